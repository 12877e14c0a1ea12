// The board EEPROM on I2C master 2: raw access, the four MAC addresses and
// the stored demodulator mode.
#pragma once

#include <ntddk.h>

class I2cMasters;
class RegisterWindow;

// The record the MAC address operations exchange (16 bytes).
struct MACRecord {
    ULONG index;  // MAC number 1 to 4
    UCHAR macToWrite[6];
    UCHAR macRead[6];
};

class BoardEeprom {
public:
    BoardEeprom(RegisterWindow* window, I2cMasters* i2c) : window_(window), i2c_(i2c) {}

    bool IICReadEEPROMN(UCHAR offset, PUCHAR buffer, UCHAR length);
    bool IICWriteEEPROMN(UCHAR offset, PUCHAR data, UCHAR length);
    ULONG MACAddress_get(MACRecord* record);
    ULONG MACAddress_set(MACRecord* record);
    // Whether a MAC record's index names one of the four addresses (1 to 4).
    static bool isMacIndex(ULONG index);

    // A failed read leaves *mode as it was.
    bool readStoredDemodMode(PUCHAR mode);
    bool writeStoredDemodMode(UCHAR mode);
    // Modes with a demodulator type; 2 (satellite) has none on this card.
    static bool isStorableDemodMode(ULONG mode);

private:
    RegisterWindow* window_;
    I2cMasters* i2c_;
};
