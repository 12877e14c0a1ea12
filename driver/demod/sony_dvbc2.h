// DVB-C2 on the demodulator: tune record and tune sequence, the standard's
// transitions, the step-wise integrated tune and the monitors.
#pragma once

#include "demod_skeleton.h"

struct Dvbc2TuneParam {
    ULONG centerFreqKHz;  // not 0
    ULONG bandwidth;      // 6 or 8 MHz
    UCHAR dataSliceId;
    UCHAR dataPlpId;
    UCHAR reserved1;
    ULONG reserved2;
};

// Steps of the tune sequence.
enum Dvbc2Step : ULONG {
    Dvbc2StepTune = 0,           // standard tune, preset release, RF tune asked for
    Dvbc2StepDemodSetting = 1,   // data slice and PLP, tune end
    Dvbc2StepWaitLock = 10,      // TS lock polled once per step
    Dvbc2StepFirstTrial = 11,    // first-trial setting after lock
    Dvbc2StepFinish = 12,        // the sequence ends
};

// The state of one integrated tune, on its caller's stack.
struct Dvbc2TuneSeq {
    UCHAR running;   // 1 while steps are left
    UCHAR needTune;  // the RF tuner is to be tuned to tuneFreqKHz before the next step
    ULONG tuneFreqKHz;
    const Dvbc2TuneParam* param;
    ULONG bandwidth;
    ULONG step;    // Dvbc2Step
    ULONG result;  // returned when the loop ends without an error
};

// Modulation codes (bank 52h 16h bits 6-4) and code-rate codes (bits 2-0).
const ULONG kDvbc2Qam16 = 1;
const ULONG kDvbc2Qam4096 = 5;
const ULONG kDvbc2Rate89 = 5;   // 9/10 on long FEC frames
const ULONG kDvbc2Rate910 = 6;
// The signalling of the received data slice (the monitors' type argument).
const ULONG kDvbc2DataSlice = 2;

extern const DemodStandard kDvbc2Standard;

DemodResult sony_integ_dvbc2_Tune(DemodBus bus, DemodInteg* integ, const Dvbc2TuneParam* param);
DemodResult sony_demod_dvbc2_InitTuneSeq(DemodBus bus, DemodChip* demod, const Dvbc2TuneParam* param,
                                         Dvbc2TuneSeq* seq);
DemodResult sony_demod_dvbc2_TuneSeq(DemodBus bus, DemodChip* demod, Dvbc2TuneSeq* seq);
DemodResult sony_demod_dvbc2_Tune(DemodBus bus, DemodChip* demod, const Dvbc2TuneParam* param);
DemodResult sony_demod_dvbc2_Sleep(DemodBus bus, DemodChip* demod);
DemodResult SLtoAC2(DemodBus bus, DemodChip* demod);
DemodResult SLtoAC2_BandSetting(DemodBus bus, DemodChip* demod);
DemodResult AC2toAC2(DemodBus bus, DemodChip* demod);
DemodResult AC2toSL(DemodBus bus, DemodChip* demod);
DemodResult ReleasePreset(DemodBus bus, DemodChip* demod);
DemodResult Change1stTrial(DemodBus bus, DemodChip* demod);
DemodResult DemodSetting2(DemodBus bus, DemodChip* demod, Dvbc2TuneSeq* seq);
DemodResult CheckTuneDemodLock(DemodBus bus, DemodChip* demod, Dvbc2TuneSeq* seq);
DemodResult CalculateCarrierTunePosition(DemodBus bus, PULONG position, ULONG frequencyKHz, ULONG bandwidth);

DemodResult sony_demod_dvbc2_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR syncState, PUCHAR tsLock,
                                              PUCHAR unlockDetected);
DemodResult sony_demod_dvbc2_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result);
DemodResult sony_integ_dvbc2_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level);
DemodResult sony_demod_dvbc2_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr);
DemodResult sony_demod_dvbc2_monitor_QAM(DemodBus bus, DemodChip* demod, ULONG type, PULONG modulation);
DemodResult sony_demod_dvbc2_monitor_CodeRate(DemodBus bus, DemodChip* demod, ULONG type, PULONG codeRate);
DemodResult sony_demod_dvbc2_monitor_PreBCHBER(DemodBus bus, DemodChip* demod, PULONG ber);
DemodResult sony_demod_dvbc2_monitor_Quality(DemodBus bus, DemodChip* demod, PUCHAR quality);
