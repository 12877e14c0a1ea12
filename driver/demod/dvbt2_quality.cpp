// DVB-T2 quality: 0 to 100 from SNR against the reference C/N of the data
// PLP's modulation and code rate, weighted by the pre-BCH bit error rate.
#include "ofdm_shared.h"
#include "sony_dvbt2.h"

namespace {
// Reference C/N (dB x 1000): modulation, code rate 1/2, 3/5, 2/3, 3/4, 4/5,
// 5/6, 1/3, 2/5.
const LONG kCn[4][8] = {
    {3500, 4700, 5600, 6600, 7200, 7700, 1300, 2200},
    {8700, 10100, 11400, 12500, 13300, 13800, 6000, 7200},
    {13000, 14800, 16200, 17700, 18700, 19400, 9800, 11100},
    {17000, 19400, 20800, 22900, 24300, 25100, 13200, 14800},
};
}  // namespace

DemodResult dvbt2_CalcQuality(DemodBus bus, DemodChip* demod, ULONG ber, ULONG snr, PUCHAR quality)
{
    DbgPrint("dvbt2_CalcQuality");
    if (!demod || !quality) return DemodResult::InvalidArgument;
    ULONG modulation = 0, codeRate = 0;
    DEMOD_CHECK(sony_demod_dvbt2_monitor_QAM(bus, demod, kDvbt2PlpData, &modulation));
    DEMOD_CHECK(sony_demod_dvbt2_monitor_CodeRate(bus, demod, kDvbt2PlpData, &codeRate));
    if (codeRate > 7 || modulation > 3) return DemodResult::OtherError;
    *quality = ofdmBchQuality(ber, (LONG)snr - kCn[modulation][codeRate]);
    return DemodResult::Ok;
}

DemodResult sony_demod_dvbt2_monitor_Quality(DemodBus bus, DemodChip* demod, PUCHAR quality)
{
    DbgPrint("sony_demod_dvbt2_monitor_Quality");
    return demodMonitorQuality(bus, demod, DemodSystem::DvbT2, sony_demod_dvbt2_monitor_PreBCHBER,
                               sony_demod_dvbt2_monitor_SNR, dvbt2_CalcQuality, quality);
}
