// J.83B (ITU-T J.83 annex B, 64/256-QAM in 6 MHz) on the demodulator: the
// tune record, the standard's tune, sleep, lock and monitors.
#pragma once

#include "demod_skeleton.h"

struct J83bTuneParam {
    ULONG centerFreqKHz;  // not 0
    ULONG bandwidth;      // symbol-rate code: 50 below 5500 kS/s, else 51
};

const ULONG kJ83bCodeLow = 50;
const ULONG kJ83bCodeHigh = 51;

extern const DemodStandard kJ83bStandard;

DemodResult sony_integ_j83b_Tune(DemodBus bus, DemodInteg* integ, const J83bTuneParam* param);
DemodResult sony_demod_j83b_Tune(DemodBus bus, DemodChip* demod, const J83bTuneParam* param);
DemodResult sony_demod_j83b_Sleep(DemodBus bus, DemodChip* demod);
DemodResult SLtoACC(DemodBus bus, DemodChip* demod);
DemodResult SLtoACC_BandSetting(DemodBus bus, DemodChip* demod);
DemodResult ACCtoACC(DemodBus bus, DemodChip* demod);
DemodResult ACCtoSL(DemodBus bus, DemodChip* demod);

DemodResult sony_demod_j83b_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR arLock, PUCHAR tsLock,
                                             PUCHAR unlockDetected);
DemodResult sony_demod_j83b_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result);
DemodResult sony_integ_j83b_WaitTSLock(DemodBus bus, DemodInteg* integ);
DemodResult sony_demod_j83b_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr);
DemodResult sony_integ_j83b_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level);
