// DVB-T2 on the demodulator: tune record, PLP and profile, the standard's
// tune, sleep, the two lock stages and the monitors.
#pragma once

#include "demod_skeleton.h"

// DVB-T2 tune request. dataPlpId picks the data PLP to decode, and bandwidth 1 stands for 1.7 MHz;
// the tuner maps this to TV-system index 18.
struct Dvbt2TuneParam {
    ULONG centerFreqKHz;
    ULONG bandwidth;  // 1 (1.7 MHz), 5, 6, 7 or 8 MHz
    UCHAR dataPlpId;
    ULONG profile;  // 0, 1 or 2
    ULONG reserved;
};

// Codes of the L1 signalling.
const ULONG kDvbt2PlpCommon = 0;
// These codes tell the common PLP from the data PLP, which is the choice the plpType argument of
// the QAM and code-rate monitors makes.
const ULONG kDvbt2PlpData = 1;
// Equals the largest count a UCHAR numPlps can report, so a buffer of this size holds any list
// monitor_DataPLPs returns.
const ULONG kDvbt2MaxPlps = 255;

extern const DemodStandard kDvbt2Standard;

DemodResult sony_integ_dvbt2_Tune(DemodBus bus, DemodInteg* integ, const Dvbt2TuneParam* param);
DemodResult sony_demod_dvbt2_SetPLPConfig(DemodBus bus, DemodChip* demod, UCHAR autoPlp, UCHAR plpId);
DemodResult sony_demod_dvbt2_SetProfile(DemodBus bus, DemodChip* demod, ULONG profile);
DemodResult sony_demod_dvbt2_Tune(DemodBus bus, DemodChip* demod, const Dvbt2TuneParam* param);
DemodResult sony_demod_dvbt2_Sleep(DemodBus bus, DemodChip* demod);
DemodResult SLtoAT2(DemodBus bus, DemodChip* demod);
DemodResult SLtoAT2_BandSetting(DemodBus bus, DemodChip* demod);
DemodResult AT2toAT2(DemodBus bus, DemodChip* demod);
DemodResult AT2toSL(DemodBus bus, DemodChip* demod);

DemodResult sony_demod_dvbt2_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR syncState, PUCHAR tsLock,
                                              PUCHAR unlockDetected);
// Covers the first of the two lock stages. dvbt2_WaitDemodLock waits on demodulator lock and
// sony_integ_dvbt2_WaitTSLock on TS lock, and each wait receives the tuned profile.
DemodResult sony_demod_dvbt2_CheckDemodLock(DemodBus bus, DemodChip* demod, DemodLockResult* result);
DemodResult sony_demod_dvbt2_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result);
DemodResult dvbt2_WaitDemodLock(DemodBus bus, DemodInteg* integ, ULONG profile);
DemodResult sony_integ_dvbt2_WaitTSLock(DemodBus bus, DemodInteg* integ, ULONG profile);

DemodResult sony_integ_dvbt2_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level);
DemodResult sony_demod_dvbt2_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr);
DemodResult sony_demod_dvbt2_monitor_QAM(DemodBus bus, DemodChip* demod, ULONG plpType, PULONG modulation);
DemodResult sony_demod_dvbt2_monitor_CodeRate(DemodBus bus, DemodChip* demod, ULONG plpType, PULONG codeRate);
DemodResult sony_demod_dvbt2_monitor_PreBCHBER(DemodBus bus, DemodChip* demod, PULONG ber);
// Takes a BER and an SNR already read, so the quality monitor can combine them into one byte
// without touching the chip again.
DemodResult dvbt2_CalcQuality(DemodBus bus, DemodChip* demod, ULONG ber, ULONG snr, PUCHAR quality);
DemodResult sony_demod_dvbt2_monitor_Quality(DemodBus bus, DemodChip* demod, PUCHAR quality);
// plpIds, when given, has room for kDvbt2MaxPlps identifiers.
DemodResult sony_demod_dvbt2_monitor_DataPLPs(DemodBus bus, DemodChip* demod, PUCHAR plpIds, PUCHAR numPlps);
