// ATSC lock and monitors on slave A: sync state, TS lock check and wait,
// SNR and RF level.
#include "sony_atsc.h"

namespace {
const UCHAR kBankTs = 0x0F, kRegTs = 0x11;      // bit 0 TS lock
const UCHAR kBankSync = 0x09, kRegSync = 0x62;  // bit 4 sync, bit 6 signal present
const UCHAR kBankVq = 0x0D, kRegVq = 0x86;      // bit 0 VQ lock
const UCHAR kBankSnr = 0x0D, kRegSnr = 0x70;    // 70h..72h, least significant byte first
const LONG kSnrOffset = 70418;

// Every read reselects the bank on slave A first, so no bank is assumed from an earlier call.
DemodResult readA(DemodBus bus, const DemodChip* demod, UCHAR bank, UCHAR sub, PUCHAR data, ULONG size)
{
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveA, bank));
    return ReadRegister(bus, demod->slaveA, sub, data, size);
}
}  // namespace

// Reads the TS, sync and VQ registers in that order, and each output is one bit. unlockDetected is
// 1 when bit 6 of the sync register is clear. A failed read returns before any output is written.
DemodResult sony_demod_atsc_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR vqLock, PUCHAR syncFlag,
                                             PUCHAR tsLock, PUCHAR unlockDetected)
{
    DbgPrint("sony_demod_atsc_monitor_SyncStat");
    if (!demod || !vqLock || !syncFlag || !tsLock || !unlockDetected) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::Atsc));
    UCHAR ts = 0, sync = 0, vq = 0;
    DEMOD_CHECK(readA(bus, demod, kBankTs, kRegTs, &ts, 1));
    DEMOD_CHECK(readA(bus, demod, kBankSync, kRegSync, &sync, 1));
    DEMOD_CHECK(readA(bus, demod, kBankVq, kRegVq, &vq, 1));
    *tsLock = ts & 0x01;
    *syncFlag = (sync >> 4) & 0x01;
    *unlockDetected = (sync & 0x40) ? 0 : 1;
    *vqLock = vq & 0x01;
    return DemodResult::Ok;
}

DemodResult sony_demod_atsc_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result)
{
    DbgPrint("sony_demod_atsc_CheckTSLock");
    if (!demod || !result) return DemodResult::InvalidArgument;
    // Only the Active state is checked here; the ATSC system check happens inside SyncStat.
    if (demod->state != DemodState::Active) return DemodResult::InvalidState;
    *result = DemodLockResult::NotYet;
    UCHAR vq = 0, sync = 0, ts = 0, unlock = 0;
    DEMOD_CHECK(sony_demod_atsc_monitor_SyncStat(bus, demod, &vq, &sync, &ts, &unlock));
    // Only the TS lock bit decides the result, and the VQ, sync and unlock flags are ignored.
    // Without TS lock, the result stays NotYet and the call still returns Ok.
    if (ts) *result = DemodLockResult::Locked;
    return DemodResult::Ok;
}

DemodResult sony_integ_atsc_WaitTSLock(DemodBus bus, DemodInteg* integ)
{
    DbgPrint("sony_integ_atsc_WaitTSLock");
    return integWaitLock(bus, integ, kAtscStandard);
}

DemodResult sony_demod_atsc_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr)
{
    DbgPrint("sony_demod_atsc_monitor_SNR");
    if (!demod || !snr) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::Atsc));
    UCHAR b[3] = {0, 0, 0};
    DEMOD_CHECK(readA(bus, demod, kBankSnr, kRegSnr, b, 3));
    // Bit 7 of the top byte is dropped, giving a 23-bit value. For example, bytes 10h, 20h, FFh
    // make 7F2010h. The SNR is 70418 minus 100 times CalcLog10 of that value.
    ULONG x = ((ULONG)(b[2] & 0x7F) << 16) | ((ULONG)b[1] << 8) | b[0];
    *snr = kSnrOffset - 100 * (LONG)CalcLog10(bus, x);
    return DemodResult::Ok;
}

DemodResult sony_integ_atsc_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level)
{
    // This monitor has always announced itself under the lock wait's name.
    DbgPrint("sony_integ_atsc_WaitTSLock");
    return integMonitorRFLevel(bus, integ, DemodSystem::Atsc, level);
}
