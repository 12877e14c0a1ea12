// What the QAM core's standards share on this chip: J.83 annexes B (J.83B)
// and C (ISDB-C) its wake-up, 6 MHz filter, IF write, lock check and the SNR
// of 64- and 256-QAM; annex A (DVB-C) too the sync state of bank 40h.
#pragma once

#include "demod_sequence.h"

// Slave X system code, then the core woken up (steps shared by both
// Sleep-to-Active transitions).
DemodResult j83WakeUp(DemodBus bus, const DemodChip* demod, UCHAR systemCode);
// Bank 10h A6h..B3h: the channel filter of 6 MHz QAM.
DemodResult j83WriteFilter(DemodBus bus, const DemodChip* demod);
// Bank 10h B6h..B8h, most significant byte first.
DemodResult j83WriteIf(DemodBus bus, const DemodChip* demod, ULONG ifWord);
// Bank 40h: 88h bit 0 carrier lock, bit 1 unlock detected; 10h bit 5 TS
// lock. All outputs required; Active in the system.
DemodResult j83ReadSyncState(DemodBus bus, DemodChip* demod, DemodSystem system, PUCHAR arLock, PUCHAR tsLock,
                             PUCHAR unlockDetected);
// Carrier lock, then TS lock decide; the unlock flag is not used.
DemodResult j83CheckLock(DemodBus bus, DemodChip* demod, DemodSystem system, DemodLockResult* result);
// SNR in dB x 1000 of 64- and 256-QAM; NotReady for other constellations
// or no measurement.
DemodResult j83Snr(DemodBus bus, DemodChip* demod, DemodSystem system, LONG* snr);

// The monitor entry points of a J.83 standard (sync state, lock check, lock
// wait, SNR, RF level), each tracing its own name; std is the name part
// (j83b, isdbc).
#define J83_MONITOR_ENTRY_POINTS(std, system, standard)                                                           \
    DemodResult sony_demod_##std##_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR arLock, PUCHAR tsLock, \
                                                    PUCHAR unlockDetected)                                        \
    {                                                                                                             \
        DbgPrint("sony_demod_" #std "_monitor_SyncStat");                                                         \
        return j83ReadSyncState(bus, demod, system, arLock, tsLock, unlockDetected);                              \
    }                                                                                                             \
    DemodResult sony_demod_##std##_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result)           \
    {                                                                                                             \
        DbgPrint("sony_demod_" #std "_CheckTSLock");                                                              \
        return j83CheckLock(bus, demod, system, result);                                                          \
    }                                                                                                             \
    DemodResult sony_integ_##std##_WaitTSLock(DemodBus bus, DemodInteg* integ)                                    \
    {                                                                                                             \
        DbgPrint("sony_integ_" #std "_WaitTSLock");                                                               \
        return integWaitLock(bus, integ, standard);                                                               \
    }                                                                                                             \
    DemodResult sony_demod_##std##_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr)                         \
    {                                                                                                             \
        DbgPrint("sony_demod_" #std "_monitor_SNR");                                                              \
        return j83Snr(bus, demod, system, snr);                                                                   \
    }                                                                                                             \
    DemodResult sony_integ_##std##_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level)                  \
    {                                                                                                             \
        DbgPrint("sony_integ_" #std "_monitor_RFLevel");                                                          \
        return integMonitorRFLevel(bus, integ, system, level);                                                    \
    }
