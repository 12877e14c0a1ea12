// ISDB-T lock and monitors: sync state, lock check and wait, SNR and RF
// level.
#include "sony_isdbt.h"

namespace {
const UCHAR kBankIsdbt = 0x60;
const UCHAR kRegSync = 0x10;   // bit 4 unlock detected, bit 1 demodulator lock, bit 0 TS lock
const UCHAR kRegSnr = 0x28;    // 28h..29h
const LONG kSnrOffset = 9031;  // dB x 1000
}  // namespace

DemodResult sony_demod_isdbt_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR dmdLock, PUCHAR tsLock,
                                              PUCHAR unlockDetected)
{
    DbgPrint("sony_demod_isdbt_monitor_SyncStat");
    if (!demod || !dmdLock || !tsLock || !unlockDetected) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::IsdbT));
    UCHAR v = 0;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, kBankIsdbt));
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, kRegSync, &v, 1));
    *unlockDetected = (v >> 4) & 0x01;
    *dmdLock = (v >> 1) & 0x01;
    *tsLock = v & 0x01;
    DbgPrint("pUnlockDetected=0x%x,pDmdLockStat=0x%x,pTSLockStat=0x%x", *unlockDetected, *dmdLock, *tsLock);
    return DemodResult::Ok;
}

DemodResult sony_demod_isdbt_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result)
{
    DbgPrint("sony_demod_isdbt_CheckTSLock");
    if (!demod || !result) return DemodResult::InvalidArgument;
    *result = DemodLockResult::NotYet;
    UCHAR dmd = 0, ts = 0, unlock = 0;
    DEMOD_CHECK(sony_demod_isdbt_monitor_SyncStat(bus, demod, &dmd, &ts, &unlock));
    if (unlock)
        *result = DemodLockResult::NoSignal;
    else if (ts)
        *result = DemodLockResult::Locked;
    return DemodResult::Ok;
}

DemodResult sony_integ_isdbt_WaitTSLock(DemodBus bus, DemodInteg* integ)
{
    DbgPrint("sony_integ_isdbt_WaitTSLock");
    return integWaitLock(bus, integ, kIsdbtStandard);
}

// Arguments and state are checked as every other monitor checks them, and
// the result stays signed: a weak signal reads below 0 dB.
DemodResult sony_demod_isdbt_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr)
{
    DbgPrint("sony_demod_isdbt_monitor_SNR");
    if (!demod || !snr) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::IsdbT));
    UCHAR raw[2] = {0, 0};
    DEMOD_CHECK(demodReadFrozen(bus, demod, kBankIsdbt, kRegSnr, raw, 2));
    ULONG r = ((ULONG)raw[0] << 8) | raw[1];
    if (r == 0) return DemodResult::NotReady;
    *snr = (LONG)CalcLog10(bus, r) * 100 - kSnrOffset;
    return DemodResult::Ok;
}

// The tuner's RSSI less the ISDB-T correction of 4.5 dB, through the
// repeater, checked as every other standard's RF level.
DemodResult sony_integ_isdbt_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level)
{
    return integMonitorRFLevel(bus, integ, DemodSystem::IsdbT, level);
}
