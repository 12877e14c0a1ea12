// DVB-C on the demodulator: tune record, the standard's tune, sleep, lock
// and monitors.
#pragma once

#include "demod_skeleton.h"

// Input to both DVB-C tune calls.
struct DvbcTuneParam {
    ULONG centerFreqKHz;  // not 0
    ULONG bandwidth;      // 6, 7 or 8 MHz
};

// Constellation codes of bank 40h register 19h bits 2-0; 5 to 7 are not valid.
enum DvbcConstellation : ULONG {
    // Each code step up doubles the QAM order, from 16 at code 0 to 256 at code 4.
    DvbcQam16 = 0,
    DvbcQam32 = 1,
    DvbcQam64 = 2,
    DvbcQam128 = 3,
    DvbcQam256 = 4,
};
// The named codes are 0 up to one below this count, so a raw 3-bit code is one of them only when
// it is below 5.
const ULONG kDvbcConstellations = 5;

extern const DemodStandard kDvbcStandard;

DemodResult sony_integ_dvbc_Tune(DemodBus bus, DemodInteg* integ, const DvbcTuneParam* param);
DemodResult sony_demod_dvbc_Tune(DemodBus bus, DemodChip* demod, const DvbcTuneParam* param);
DemodResult sony_demod_dvbc_Sleep(DemodBus bus, DemodChip* demod);
DemodResult SLtoAC(DemodBus bus, DemodChip* demod);
DemodResult SLtoAC_BandSetting(DemodBus bus, DemodChip* demod);
DemodResult ACtoAC(DemodBus bus, DemodChip* demod);
DemodResult ACtoSL(DemodBus bus, DemodChip* demod);

// Three status bytes come out of this call. ArLock, tsLock and unlockDetected are all written by
// the call itself.
DemodResult sony_demod_dvbc_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR arLock, PUCHAR tsLock,
                                             PUCHAR unlockDetected);
DemodResult sony_demod_dvbc_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result);
DemodResult sony_integ_dvbc_WaitTSLock(DemodBus bus, DemodInteg* integ);

DemodResult sony_integ_dvbc_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level);
DemodResult sony_demod_dvbc_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr);
DemodResult sony_demod_dvbc_monitor_PreRSBER(DemodBus bus, DemodChip* demod, PULONG ber);
DemodResult sony_demod_dvbc_monitor_QAM(DemodBus bus, DemodChip* demod, PULONG constellation);
// Quality is computed from a BER and an SNR that have already been read, as its own step separate
// from the Quality monitor.
DemodResult dvbc_calcQuality(DemodBus bus, DemodChip* demod, ULONG ber, ULONG snr, PUCHAR quality);
DemodResult sony_demod_dvbc_monitor_Quality(DemodBus bus, DemodChip* demod, PUCHAR quality);
