// DVB-T quality: 0 to 100 from SNR against the reference C/N of the mode
// the TPS announce, weighted by the pre-RS bit error rate.
#include "ofdm_shared.h"
#include "sony_dvbt.h"

namespace {
const ULONG kRates = 5;
const ULONG kHierarchies = 3;
const ULONG kQamConstellations = 2;  // 16-QAM, 64-QAM

// Reference C/N (dB x 1000) without hierarchy: constellation, HP code rate.
const LONG kCnNone[3][kRates] = {
    {5100, 6900, 7900, 8900, 9700},
    {10800, 13100, 14600, 15600, 16000},
    {16500, 18700, 20200, 21600, 22500},
};
// Hierarchical modes, high-priority stream: alpha, constellation, HP rate.
const LONG kCnHigh[kHierarchies][kQamConstellations][kRates] = {
    {{9100, 12000, 13600, 15000, 16600}, {10900, 14100, 15700, 19400, 20600}},
    {{6800, 9100, 10400, 11900, 12700}, {8500, 11000, 12800, 15000, 16000}},
    {{5800, 7900, 9100, 10300, 12100}, {8000, 9300, 11600, 13000, 12900}},
};
// Hierarchical modes, low-priority stream: alpha, constellation, LP rate.
const LONG kCnLow[kHierarchies][kQamConstellations][kRates] = {
    {{12500, 14300, 15300, 16300, 16900}, {16700, 19100, 20900, 22500, 23700}},
    {{15000, 17200, 18400, 19100, 20100}, {18500, 21200, 23600, 24700, 25900}},
    {{19500, 21400, 22500, 23700, 24700}, {21900, 24200, 25600, 26900, 27800}},
};

const LONG kCnRelFloor = -7000;
const LONG kCnRelTop = 3000;
}  // namespace

DemodResult dvbt_calcQuality(DemodBus bus, DemodChip* demod, ULONG ber, ULONG snr, PUCHAR quality)
{
    DbgPrint("dvbt_calcQuality");
    if (!demod || !quality) return DemodResult::InvalidArgument;
    DvbtTpsInfo tps;
    DEMOD_CHECK(sony_demod_dvbt_monitor_TPSInfo(bus, demod, &tps));
    UCHAR profile = 0;
    if (tps.hierarchy != 0) {
        DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x10));
        DEMOD_CHECK(ReadRegister(bus, demod->slaveT, 0x67, &profile, 1));
    }
    bool lpSelected = profile & 0x01;
    if (tps.constellation >= 3 || tps.rateHP >= kRates || tps.rateLP >= kRates || tps.hierarchy > kHierarchies)
        return DemodResult::OtherError;
    if (tps.hierarchy != 0 && tps.constellation == 0) return DemodResult::OtherError;  // no hierarchical QPSK

    LONG reference;
    if (tps.hierarchy == 0)
        reference = kCnNone[tps.constellation][tps.rateHP];
    else if (lpSelected)
        reference = kCnLow[tps.hierarchy - 1][tps.constellation - 1][tps.rateLP];
    else
        reference = kCnHigh[tps.hierarchy - 1][tps.constellation - 1][tps.rateHP];
    LONG cnRel = (LONG)snr - reference;

    *quality = demodQualityOf(bus, cnRel, ber, kCnRelFloor, kCnRelTop, kCnRelTop);
    return DemodResult::Ok;
}

DemodResult sony_demod_dvbt_monitor_Quality(DemodBus bus, DemodChip* demod, PUCHAR quality)
{
    DbgPrint("sony_demod_dvbt_monitor_Quality");
    return demodMonitorQuality(bus, demod, DemodSystem::DvbT, sony_demod_dvbt_monitor_PreRSBER,
                               sony_demod_dvbt_monitor_SNR, dvbt_calcQuality, quality);
}
