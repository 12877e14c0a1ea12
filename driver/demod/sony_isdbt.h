// ISDB-T on the demodulator: tune record, the standard's tune, sleep, lock
// and monitors.
#pragma once

#include "demod_skeleton.h"

// ISDB-T tune request, which carries no profile. tvSystemIndex maps bandwidth 6, 7 or 8 to tuner
// index 11, 12 or 13, and any other value to 0, which the tuner refuses.
struct IsdbtTuneParam {
    ULONG centerFreqKHz;
    ULONG bandwidth;  // 6, 7 or 8 MHz
};

extern const DemodStandard kIsdbtStandard;

DemodResult sony_integ_isdbt_Tune(DemodBus bus, DemodInteg* integ, const IsdbtTuneParam* param);
DemodResult sony_demod_isdbt_Tune(DemodBus bus, DemodChip* demod, const IsdbtTuneParam* param);
DemodResult sony_demod_isdbt_Sleep(DemodBus bus, DemodChip* demod);
DemodResult SLtoAIT(DemodBus bus, DemodChip* demod);
DemodResult SLtoAIT_CommonSetting(DemodBus bus, DemodChip* demod);
DemodResult SLtoAIT_BandSetting(DemodBus bus, DemodChip* demod);
DemodResult AITtoAIT(DemodBus bus, DemodChip* demod);
DemodResult AITtoSL(DemodBus bus, DemodChip* demod);
DemodResult AITtoSL_CommonSetting(DemodBus bus, DemodChip* demod);

// unlockDetected is reported beside the two lock flags, so a caller can tell an unlock from a lock
// still pending.
DemodResult sony_demod_isdbt_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR dmdLock, PUCHAR tsLock,
                                              PUCHAR unlockDetected);
// Has the checkLock signature that integWaitLock polls.
DemodResult sony_demod_isdbt_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result);
DemodResult sony_integ_isdbt_WaitTSLock(DemodBus bus, DemodInteg* integ);
DemodResult sony_demod_isdbt_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr);
// Uses offset 450 in the tuner's RF-level correction before the integration scales the result by
// 10.
DemodResult sony_integ_isdbt_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level);
