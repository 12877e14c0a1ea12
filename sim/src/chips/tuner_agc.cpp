// The tuner's level detector: how far the IF and RF AGC loops turn the gain
// down for a given input level. The gain reduction of each stage is
// piecewise linear in its AGC code; the reported level is minus the total
// gain of the chain.
#include <sim/chips/tuner_model.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdlib>

namespace sim {

namespace {
constexpr int32_t kAgcStep = 140;  // gain units per AGC code
constexpr uint8_t kIfAgcTop = 71;  // the IF loop saturates here, the RF loop takes over
constexpr int32_t kLnaGainDb[16] = {0, 0, 0, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 20};

// Front-end gain (1/100 dB) by frequency band: {band starts above kHz, gain}.
constexpr std::pair<uint32_t, int32_t> kFrontEnd[] = {
    {700000, 4150}, {600000, 4130}, {532000, 4170}, {464000, 4050}, {400000, 4280},
    {350000, 4260}, {320000, 4110}, {285000, 4310}, {215000, 4250}, {184000, 4020},
    {172000, 3920}, {150000, 4080}, {86000, 4180},  {65000, 4200},  {0, 4020},
};

// RF attenuation segments: from gain, fixed part, slope numerator / 255.
struct Segment {
    int32_t from, fixed, slope;
};
constexpr Segment kRfSegments[] = {
    {30090, 5722, 160}, {24786, 4536, 57}, {8823, 154, 70}, {5457, 154, 0}, {4896, 0, 70}, {0, 0, 0},
};

int32_t frontEndGain(uint32_t f)
{
    for (auto& [above, gain] : kFrontEnd)
        if (f > above) return gain;
    return kFrontEnd[std::size(kFrontEnd) - 1].second;
}

int32_t rfAttenuation(int32_t gain)
{
    for (const Segment& s : kRfSegments)
        if (gain >= s.from) return s.fixed + ((gain - s.from) * s.slope + (s.slope ? 127 : 0)) / 255;
    return 0;
}

// Level (1/100 dBm) the chain reports for a pair of codes.
int32_t reportedLevel(uint8_t ifAgc, uint8_t rfAgc, uint32_t f, uint8_t lna)
{
    int32_t lnaGain = kLnaGainDb[lna & 0x0F] * 100;
    int32_t ifGain = ifAgc * kAgcStep;
    int32_t ifChain = lnaGain + 870 + (ifGain > 9945 ? 0 : ((9945 - ifGain) * 769 + 1275) / 2550);
    int32_t rfChain = frontEndGain(f) - rfAttenuation(std::max(ifAgc, rfAgc) * kAgcStep);
    return -ifChain - rfChain;
}
}  // namespace

std::pair<uint8_t, uint8_t> tunerAgcFor(int32_t centiDbm, uint32_t frequencyKHz, uint8_t lnaSetting)
{
    // The loops close one after the other: IF first, then RF.
    std::pair<uint8_t, uint8_t> best{0, 0};
    int32_t bestError = INT32_MAX;
    for (int code = 0; code <= 255; ++code) {
        uint8_t ifAgc = uint8_t(std::min(code, int(kIfAgcTop)));
        int32_t error = std::abs(reportedLevel(ifAgc, uint8_t(code), frequencyKHz, lnaSetting) - centiDbm);
        if (error < bestError) {
            bestError = error;
            best = {ifAgc, uint8_t(code)};
        }
    }
    return best;
}

}  // namespace sim
