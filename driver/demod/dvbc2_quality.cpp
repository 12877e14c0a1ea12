// DVB-C2 quality: 0 to 100 from SNR against the reference C/N of the data
// slice's modulation and code rate, weighted by the pre-BCH bit error rate.
#include "ofdm_shared.h"
#include "sony_dvbc2.h"

namespace {
const ULONG kModulations = 6;
const ULONG kCodeRates = 7;

// Reference C/N (dB x 1000) by modulation code 0 to 5 and code-rate code 0
// to 6; 0 where the combination has no reference.
const LONG kCn[kModulations][kCodeRates] = {
    {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 12900, 0, 15000, 15000},
    {0, 15600, 0, 18200, 0, 20700, 20700},
    {0, 0, 22200, 0, 24300, 26500, 26500},
    {0, 0, 27300, 0, 30300, 33600, 33600},
    {0, 0, 0, 0, 39900, 41800, 41800},
};
}  // namespace

DemodResult sony_demod_dvbc2_monitor_Quality(DemodBus bus, DemodChip* demod, PUCHAR quality)
{
    DbgPrint("sony_demod_dvbc2_monitor_Quality");
    if (!demod || !quality) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::DvbC2));
    ULONG codeRate = 0, modulation = 0, ber = 0;
    LONG snr = 0;
    DEMOD_CHECK(sony_demod_dvbc2_monitor_CodeRate(bus, demod, kDvbc2DataSlice, &codeRate));
    DEMOD_CHECK(sony_demod_dvbc2_monitor_QAM(bus, demod, kDvbc2DataSlice, &modulation));
    DEMOD_CHECK(sony_demod_dvbc2_monitor_PreBCHBER(bus, demod, &ber));
    DEMOD_CHECK(sony_demod_dvbc2_monitor_SNR(bus, demod, &snr));
    if (codeRate >= kCodeRates || modulation >= kModulations) return DemodResult::OtherError;
    *quality = ofdmBchQuality(ber, snr - kCn[modulation][codeRate]);
    return DemodResult::Ok;
}
