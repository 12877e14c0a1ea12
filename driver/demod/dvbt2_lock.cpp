// DVB-T2 lock: sync state, the demodulator and TS lock checks and their
// waits, whose lengths follow the profile.
#include "ofdm_shared.h"
#include "sony_dvbt2.h"

namespace {
const UCHAR kBankDvbt2 = 0x20;
// checkLock needs a sync state of at least this; a state of 7 already makes the sync read return
// NotReady.
const UCHAR kLockedSyncState = 6;

// One lock stage of the integrated tune: the standard's wait with its own
// check, poll count and messages.
DemodResult waitStage(DemodBus bus, DemodInteg* integ, DemodLockCheck check, ULONG polls, const char* locked,
                      const char* unlocked)
{
    // A by-value copy: overriding the check, poll count and messages leaves the shared
    // kDvbt2Standard unchanged, and every other field stays DVB-T2's.
    DemodStandard stage = kDvbt2Standard;
    stage.checkLock = check;
    stage.lockPolls = polls;
    stage.lockedMessage = locked;
    stage.unlockedMessage = unlocked;
    return integWaitLock(bus, integ, stage);
}

// The result is preset to NotYet, so a failing sync read leaves that value. The unlock flag wins
// over the sync state; otherwise a state of at least 6 counts as locked, and TS lock is needed
// only when needTsLock is set. Sync 6 with TS lock 0 therefore gives Locked for the demod check
// and NotYet for the TS check.
DemodResult checkLock(DemodBus bus, DemodChip* demod, DemodLockResult* result, bool needTsLock)
{
    if (!demod || !result) return DemodResult::InvalidArgument;
    if (demod->state != DemodState::Active) return DemodResult::InvalidState;
    *result = DemodLockResult::NotYet;
    UCHAR sync = 0, ts = 0, unlock = 0;
    DEMOD_CHECK(sony_demod_dvbt2_monitor_SyncStat(bus, demod, &sync, &ts, &unlock));
    if (unlock)
        *result = DemodLockResult::NoSignal;
    else if (sync >= kLockedSyncState && (ts || !needTsLock))
        *result = DemodLockResult::Locked;
    return DemodResult::Ok;
}

DemodResult checkActiveInteg(const DemodInteg* integ)
{
    if (!integ || !integ->demod) return DemodResult::InvalidArgument;
    return integ->demod->state == DemodState::Active ? DemodResult::Ok : DemodResult::InvalidState;
}
}  // namespace

DemodResult sony_demod_dvbt2_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR syncState, PUCHAR tsLock,
                                              PUCHAR unlockDetected)
{
    DbgPrint("sony_demod_dvbt2_monitor_SyncStat");
    DEMOD_CHECK(ofdmReadSyncState(bus, demod, DemodSystem::DvbT2, kBankDvbt2, syncState, tsLock, unlockDetected));
    DbgPrint("\n");
    DbgPrint("DVBT2 pSyncStat = %d,pTSLockStat = %d,pUnlockDetected = %d \n", *syncState, *tsLock, *unlockDetected);
    // The outputs are filled and logged even when state 7 is reported as NotReady.
    return *syncState == 7 ? DemodResult::NotReady : DemodResult::Ok;
}

DemodResult sony_demod_dvbt2_CheckDemodLock(DemodBus bus, DemodChip* demod, DemodLockResult* result)
{
    DbgPrint("sony_demod_dvbt2_CheckDemodLock");
    return checkLock(bus, demod, result, false);
}

DemodResult sony_demod_dvbt2_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result)
{
    DbgPrint("sony_demod_dvbt2_CheckTSLock");
    return checkLock(bus, demod, result, true);
}

DemodResult dvbt2_WaitDemodLock(DemodBus bus, DemodInteg* integ, ULONG profile)
{
    DbgPrint("dvbt2_WaitDemodLock");
    DEMOD_CHECK(checkActiveInteg(integ));
    // Profiles 0 to 2 only: profile 0 polls 230 times, while 1 and 2 poll 200 times. An
    // out-of-range profile gives InvalidState here but InvalidArgument in the TS wait.
    if (profile > 2) return DemodResult::InvalidState;
    return waitStage(bus, integ, sony_demod_dvbt2_CheckDemodLock, profile == 0 ? 230 : 200,
                     "The DVBT2 signal Demod locked.", "The DVBT2 signal Demod unlocked!");
}

DemodResult sony_integ_dvbt2_WaitTSLock(DemodBus bus, DemodInteg* integ, ULONG profile)
{
    DbgPrint("sony_integ_dvbt2_WaitTSLock\n");
    // checkActiveInteg runs before the profile test, so a null or inactive chip is reported first.
    DEMOD_CHECK(checkActiveInteg(integ));
    if (profile > 2) return DemodResult::InvalidArgument;
    // The polls are counted from 1 while below 150 (120).
    return waitStage(bus, integ, sony_demod_dvbt2_CheckTSLock, profile == 0 ? 149 : 119, kDvbt2Standard.lockedMessage,
                     kDvbt2Standard.unlockedMessage);
}
