/*
 * Shared acquisition helpers for the receiver models: ofdmSync turns an Outcome and a Timeline
 * into the sync state reached by the time elapsed since reset, and the candidate functions pick
 * the acquirable multiplex by system, frequency, bandwidth and IF word. The remaining functions
 * encode the SNR register value and the BER error count.
 */
#include "ofdm_receiver.h"

#include <algorithm>
#include <cmath>

namespace sim::chips {

namespace {
constexpr double kIfWordPerKHz = 16777216.0 / 48000.0;  // 24-bit word of the 48 MHz clock
// Relative tolerance: at 4800 kHz the wanted word is about 1677722 and may be off by about 8389.
constexpr double kIfTolerance = 0.005;
constexpr uint32_t kBerCountMax = 0x3FFFFF;  // 22 bits
constexpr double kBerTop = 0.1;

// The tuner puts the channel on this IF (kHz).
uint32_t tunerIfKHz(uint32_t bandwidthKHz)
{
    switch (bandwidthKHz) {
        case 8000:
            return 4800;
        case 7000:
            return 4200;
        case 1700:
            return 3500;
        default:
            return 3600;
    }
}
}  // namespace

SyncStatus ofdmSync(Outcome outcome, const Timeline& t, uint64_t sinceResetNs)
{
    auto reached = [sinceResetNs](uint32_t ms) { return sinceResetNs >= uint64_t(ms) * 1000000; };
    SyncStatus s;
    // With no signal only sync state 1 can be reached, so the reported state stops there.
    int top = outcome == Outcome::NoSignal ? 1 : 6;  // without a signal only the AGC settles
    for (int i = 0; i < top; ++i)
        if (reached(t.syncMs[i])) s.syncState = uint8_t(i + 1);
    s.tsLock = outcome == Outcome::Locked && reached(t.tsLockMs);
    s.unlockDetected = outcome == Outcome::NoSignal && reached(t.unlockMs);
    return s;
}

std::optional<size_t> receiverCandidate(const Reception& r, rf::System system, uint32_t tunerIfKHz)
{
    if (r.setup.system != int(system) || r.tunedKHz == 0) return std::nullopt;
    std::optional<size_t> i = r.air.acquirable(r.tunedKHz);
    if (!i) return std::nullopt;
    double wantedIf = ifWordOf(tunerIfKHz);
    bool ifMatches = std::abs(double(r.setup.ifWord) - wantedIf) <= wantedIf * kIfTolerance;
    if (r.air.muxes[*i].system != system || !ifMatches) return std::nullopt;
    return i;
}

uint32_t cableIfKHz(uint32_t bandwidthKHz)
{
    return bandwidthKHz == 6000 ? 3700 : 4900;
}

double ifWordOf(double ifKHz)
{
    return ifKHz * kIfWordPerKHz;
}

std::optional<size_t> ofdmCandidate(const Reception& r, rf::System system)
{
    std::optional<size_t> i = receiverCandidate(r, system, tunerIfKHz(r.setup.bandwidthKHz));
    if (!i || r.air.muxes[*i].bandwidthKHz != r.setup.bandwidthKHz) return std::nullopt;
    return i;
}

uint16_t ofdmSnrRegister(double snrDb, uint32_t total, double offsetDb)
{
    // The linear ratio x is split so that r / (total - r) equals x; at snrDb equal to offsetDb, x
    // is 1 and r is total / 2.
    double x = std::pow(10.0, (snrDb - offsetDb) / 10.0);
    double r = std::round(total * x / (1.0 + x));
    // The clamp keeps both r and total - r nonzero, so the log formula stays finite.
    return uint16_t(std::clamp(r, 1.0, double(total - 1)));
}

uint32_t ofdmBerErrors(double ber, double bitsPerUnit, uint8_t period, double maxPerUnit)
{
    double scale = std::ldexp(1.0, period);
    double errors = std::round(std::max(ber, 0.0) * bitsPerUnit * scale);
    // Capped by the per-unit maximum and by the 22-bit counter width.
    errors = std::min({errors, maxPerUnit * scale, double(kBerCountMax)});
    return uint32_t(errors);
}

uint8_t ofdmBerRegister(uint32_t errors, uint8_t sub)
{
    switch (sub) {
        case 0x40:
            return 0x01;
        case 0x41:
            return uint8_t(errors >> 16);
        case 0x42:
            return uint8_t(errors >> 8);
        default:
            return uint8_t(errors);
    }
}

double ofdmBerCurve(double qefBer, double decadesPerDb, double marginDb)
{
    // A negative margin raises the rate; e.g. 2e-4 at one decade per dB and -2 dB gives 2e-2.
    return std::min(kBerTop, qefBer * std::pow(10.0, -decadesPerDb * marginDb));
}

}  // namespace sim::chips
