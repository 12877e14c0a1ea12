// What the tuner filter and its pins need of the card they belong to: the
// channel's current tuner object, whether requests may reach the hardware,
// the board's storage and I2C masters, and the mode change. The card layer
// implements it; BDA code never sees the card itself.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>

class BDATuner;
class BoardEeprom;
class I2cMasters;
class SpiFlash;

class BdaHost {
public:
    // The card of a KS device; null when there is none.
    static BdaHost* of(PKSDEVICE ksDevice);

    // STATUS_SUCCESS while the card is started and its hardware is there,
    // else STATUS_DEVICE_NOT_READY.
    virtual NTSTATUS readyForRequests() = 0;
    // The channel's (0 to 3) tuner object as the last mode change left it,
    // with a reference the caller gives back (BDATuner::dereference); null
    // when the card is not started or has none.
    virtual BDATuner* referenceCurrentTuner(ULONG channel) = 0;
    // Stores the mode and rebuilds the four channels for it.
    virtual bool storeDemodMode(UCHAR mode) = 0;
    virtual I2cMasters& i2c() = 0;
    virtual BoardEeprom& eeprom() = 0;
    virtual SpiFlash& spi() = 0;

protected:
    ~BdaHost() {}
};
