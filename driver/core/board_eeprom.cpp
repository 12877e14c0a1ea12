// The board EEPROM on I2C master 2: raw access and the four MAC addresses.
#include "board_eeprom.h"

#include "i2c_masters.h"
#include "delay.h"
#include "register_window.h"
#include "trace.h"

// Reads and writes the board EEPROM at I2C address 0xA0 on master 2, each transfer inside the
// register window's lock, and builds the MAC address and stored demodulator mode accessors on
// those two calls. MAC number n lives at offset n*16 and moves as a 4-byte and then a 2-byte
// transfer; the mode is one byte at 0x94. A write sleeps out the EEPROM's write cycle before the
// lock is released, so the next access does not meet an unanswering chip.
#define VM_SOURCE "device"

namespace {
const UCHAR kEepromAddress = 0xA0;
const ULONG kEepromWriteCycleMs = 30;
const ULONG kEepromStage = 56;  // offset byte and up to 55 data bytes
const ULONG kMacLength = 6;

// EEPROM offset of MAC address 1 to 4, after the operation's own trace; 0
// for any other index.
UCHAR macBase(ULONG index, const char* operationTrace)
{
    VM_TRACE(kTraceInfo, operationTrace, (int)index);
    // Index 1 to 4 gives 0x10 to 0x40, e.g. 3 gives 0x30 with the six bytes ending at 0x35 inside
    // its 16-byte slot; zero is never a valid base, so callers take it as the failure marker.
    if (BoardEeprom::isMacIndex(index)) return (UCHAR)(index << 4);
    VM_TRACE(kTraceInfo, "MACAddress_get wrong index value");
    return 0;
}

void traceMac(ULONG index, const char* byteTrace, const UCHAR* mac)
{
    for (ULONG i = 0; i < kMacLength; ++i) VM_TRACE(kTraceInfo, byteTrace, (int)index, (int)i, mac[i]);
}
}  // namespace

bool BoardEeprom::isMacIndex(ULONG index)
{
    return index >= 1 && index <= 4;
}

bool BoardEeprom::IICReadEEPROMN(UCHAR offset, PUCHAR buffer, UCHAR length)
{
    VM_ASSERT(buffer);
    VM_ASSERT_PASSIVE();
    bool ok = window_->enterRegisters();
    // The lock is released only when entering succeeded.
    if (ok) {
        // The offset goes out as a one-byte sub-address, then length bytes are read back from
        // there.
        ok = i2c_->IICReadSubRetry(Reg::I2cBus2, kEepromAddress, &offset, 1, buffer, length);
        window_->releaseRegisterLock();
    }
    if (!ok) VM_TRACE(kTraceInfo, "IICReadEEPROMN false\n");
    return ok;
}

bool BoardEeprom::IICWriteEEPROMN(UCHAR offset, PUCHAR data, UCHAR length)
{
    VM_ASSERT(data);
    VM_ASSERT_PASSIVE();
    // The offset and the data are staged in one area; more than 55 data
    // bytes would not fit.
    if ((ULONG)length + 1 > kEepromStage) {
        VM_TRACE(kTraceInfo, "IICWriteEEPROMN false\n");
        return false;
    }
    UCHAR stage[kEepromStage];
    stage[0] = offset;
    for (ULONG i = 0; i < length; ++i) stage[1 + i] = data[i];
    if (!window_->enterRegisters()) {
        VM_TRACE(kTraceInfo, "IICWriteEEPROMN false\n");
        return false;
    }
    // The burst is the offset byte plus the data, e.g. 4 data bytes make a 5-byte write.
    bool ok = i2c_->IICWriteBurstRetry(Reg::I2cBus2, kEepromAddress, (ULONG)length + 1, stage);
    if (!ok) VM_TRACE(kTraceInfo, "IICWriteEEPROMN false\n");
    // The EEPROM does not acknowledge during its write cycle.
    Delay::sleepMs(kEepromWriteCycleMs);
    window_->releaseRegisterLock();
    return ok;
}

ULONG BoardEeprom::MACAddress_get(MACRecord* record)
{
    VM_ASSERT(record);
    UCHAR base = macBase(record->index, "MACAddress_get Info: Read MAC %d nIndex is:");
    if (!base) return 0;
    bool ok = IICReadEEPROMN(base, record->macRead, 4);
    // The call comes before "&& ok" so the second part is always transferred, even after the first
    // failed; the result is 1 only if both succeeded.
    ok = IICReadEEPROMN((UCHAR)(base + 4), record->macRead + 4, 2) && ok;
    // Traced even on failure, showing whatever the buffer then holds.
    traceMac(record->index, "Tuner %d !!!!!readbytes[%d]=%x\n", record->macRead);
    return ok ? 1 : 0;
}

ULONG BoardEeprom::MACAddress_set(MACRecord* record)
{
    VM_ASSERT(record);
    UCHAR base = macBase(record->index, "MACAddress_get Info: Write MAC %d nIndex is:");
    if (!base) return 0;
    bool ok = IICWriteEEPROMN(base, record->macToWrite, 4);
    ok = IICWriteEEPROMN((UCHAR)(base + 4), record->macToWrite + 4, 2) && ok;
    traceMac(record->index, "Tuner %d !!!!!writebytes[%d]=%x\n", record->macToWrite);
    return ok ? 1 : 0;
}

namespace {
const UCHAR kDemodModeOffset = 0x94;
}  // namespace

bool BoardEeprom::isStorableDemodMode(ULONG mode)
{
    return mode == 1 || (mode >= 3 && mode <= 8);
}

bool BoardEeprom::readStoredDemodMode(PUCHAR mode)
{
    VM_ASSERT(mode);
    return IICReadEEPROMN(kDemodModeOffset, mode, 1);
}

bool BoardEeprom::writeStoredDemodMode(UCHAR mode)
{
    return IICWriteEEPROMN(kDemodModeOffset, &mode, 1);
}
