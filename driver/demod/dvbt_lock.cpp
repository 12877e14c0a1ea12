// DVB-T lock: sync state, TS lock check, the echo optimisation made while
// waiting, and the lock wait.
#include "ofdm_shared.h"
#include "sony_dvbt.h"

namespace {
// The bank read for both the sync state and the echo state.
const UCHAR kBankDvbt = 0x10;
const UCHAR kRegEchoState = 0x40;  // bank 10h, bits 3-2
const UCHAR kEchoNormal = 0x01;
const UCHAR kLockedSyncState = 6;
const UCHAR kEchoSyncState = 2;  // the echo state means nothing before this
}  // namespace

DemodResult sony_demod_dvbt_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR syncState, PUCHAR tsLock,
                                             PUCHAR unlockDetected)
{
    DbgPrint("sony_demod_dvbt_monitor_SyncStat");
    DEMOD_CHECK(ofdmReadSyncState(bus, demod, DemodSystem::DvbT, kBankDvbt, syncState, tsLock, unlockDetected));
    DbgPrint("DVBT pUnlockDetected = %d,pSyncStat = %d,pTSLockStat = %d", *unlockDetected, *syncState, *tsLock);
    // State 7 gives NotReady after the outputs are filled and logged.
    return *syncState == 7 ? DemodResult::NotReady : DemodResult::Ok;
}

// Needs the chip to be Active. The result starts as NotYet, the unlock flag gives NoSignal
// whatever the sync state is, and Locked needs both a sync state of at least 6 and TS lock.
DemodResult sony_demod_dvbt_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result)
{
    DbgPrint("sony_demod_dvbt_CheckTSLock");
    if (!demod || !result) return DemodResult::InvalidArgument;
    if (demod->state != DemodState::Active) return DemodResult::InvalidState;
    *result = DemodLockResult::NotYet;
    UCHAR sync = 0, ts = 0, unlock = 0;
    DemodResult r = sony_demod_dvbt_monitor_SyncStat(bus, demod, &sync, &ts, &unlock);
    if (r != DemodResult::Ok) {
        DbgPrint("Result problem = %d", (int)r);
        return r;
    }
    if (unlock) {
        *result = DemodLockResult::NoSignal;
        DbgPrint("DVBT unlock = %d", (int)DemodLockResult::NoSignal);
        return DemodResult::Ok;
    }
    if (sync >= kLockedSyncState && ts) *result = DemodLockResult::Locked;
    return DemodResult::Ok;
}

// Acts only once the sync state is 2 or more; below that, it returns the sync read's result
// without touching the equaliser.
DemodResult sony_demod_dvbt_EchoOptimization(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_dvbt_EchoOptimization");
    if (!demod) return DemodResult::InvalidArgument;
    if (demod->state != DemodState::Active) return DemodResult::InvalidState;
    // The freeze keeps the sync state and echo state in one snapshot; every path after it
    // unfreezes before returning.
    DEMOD_CHECK(FreezeRegisters(bus, demod));
    UCHAR sync = 0, ts = 0, unlock = 0, echo = 0;
    DemodResult r = sony_demod_dvbt_monitor_SyncStat(bus, demod, &sync, &ts, &unlock);
    if (r != DemodResult::Ok || sync < kEchoSyncState) {
        UnfreezeRegisters(bus, demod);
        return r;
    }
    r = demodSelectBank(bus, demod->slaveT, kBankDvbt);
    if (r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, kRegEchoState, &echo, 1);
    UnfreezeRegisters(bus, demod);
    if (r != DemodResult::Ok) return DemodResult::IoError;
    // The echo state is bits 3-2: echo 04h gives 1 and leaves the setting alone, while 0Ch gives 3
    // and takes the write below, which happens after the unfreeze.
    if (((echo >> 2) & 0x03) == kEchoNormal) return DemodResult::Ok;
    // An echo profile other than the usual one takes the other equaliser setting.
    static const UCHAR kLongEcho[2] = {0x00, 0x10};
    return demodWriteBankT(bus, demod, 0x13, 0x9C, kLongEcho, 2);
}

// Runs the shared wait with kDvbtStandard's check, count and messages.
DemodResult sony_integ_dvbt_WaitTSLock(DemodBus bus, DemodInteg* integ)
{
    DbgPrint("sony_integ_dvbt_WaitTSLock");
    return integWaitLock(bus, integ, kDvbtStandard);
}
