// DVB-T on the demodulator: tune record, TPS, the standard's tune, sleep,
// lock and monitors.
#pragma once

#include "demod_skeleton.h"

// DVB-T tune request. The frequency is the channel centre in kHz, and the bandwidth is in MHz.
struct DvbtTuneParam {
    ULONG centerFreqKHz;
    ULONG bandwidth;  // 5, 6, 7 or 8 MHz
    ULONG profile;    // 0: high-priority stream, else low-priority
};

// Record filled by sony_demod_dvbt_monitor_TPSInfo. The ULONG fields hold small codes, as their
// comments give, rather than physical values.
struct DvbtTpsInfo {
    ULONG constellation;  // 0 QPSK, 1 16-QAM, 2 64-QAM
    ULONG hierarchy;      // 0 none, 1 to 3: alpha 1, 2, 4
    ULONG rateHP;         // 0 to 4: 1/2, 2/3, 3/4, 5/6, 7/8
    // Uses the same 0 to 4 coding as rateHP, for the low-priority stream.
    ULONG rateLP;
    ULONG guard;
    ULONG mode;  // FFT mode
    UCHAR fnum;
    UCHAR lengthIndicator;
    USHORT cellId;
    UCHAR reservedEven;
    UCHAR reservedOdd;
};

// A DemodStandard is what integTuneRf and integWaitLock read for the tuner system, the tune end,
// lock polling and the lock messages.
extern const DemodStandard kDvbtStandard;

DemodResult sony_integ_dvbt_Tune(DemodBus bus, DemodInteg* integ, const DvbtTuneParam* param);
DemodResult sony_demod_dvbt_SetProfile(DemodBus bus, DemodChip* demod, ULONG profile);
DemodResult sony_demod_dvbt_Tune(DemodBus bus, DemodChip* demod, const DvbtTuneParam* param);
DemodResult sony_demod_dvbt_Sleep(DemodBus bus, DemodChip* demod);
DemodResult SLtoAT(DemodBus bus, DemodChip* demod);
DemodResult SLtoAT_BandSetting(DemodBus bus, DemodChip* demod);
DemodResult ATtoAT(DemodBus bus, DemodChip* demod);
DemodResult ATtoSL(DemodBus bus, DemodChip* demod);

DemodResult sony_demod_dvbt_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR syncState, PUCHAR tsLock,
                                             PUCHAR unlockDetected);
// Has the signature integWaitLock calls through DemodStandard::checkLock. It writes Locked or
// NotYet into result and leaves errors to the return value.
DemodResult sony_demod_dvbt_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result);
DemodResult sony_demod_dvbt_EchoOptimization(DemodBus bus, DemodChip* demod);
DemodResult sony_integ_dvbt_WaitTSLock(DemodBus bus, DemodInteg* integ);

DemodResult sony_integ_dvbt_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level);
DemodResult sony_demod_dvbt_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr);
DemodResult sony_demod_dvbt_monitor_PreRSBER(DemodBus bus, DemodChip* demod, PULONG ber);
DemodResult sony_demod_dvbt_monitor_TPSInfo(DemodBus bus, DemodChip* demod, DvbtTpsInfo* info);
// Takes a BER and an SNR already read, so monitor_Quality can combine two monitor readings into
// one quality byte.
DemodResult dvbt_calcQuality(DemodBus bus, DemodChip* demod, ULONG ber, ULONG snr, PUCHAR quality);
DemodResult sony_demod_dvbt_monitor_Quality(DemodBus bus, DemodChip* demod, PUCHAR quality);
