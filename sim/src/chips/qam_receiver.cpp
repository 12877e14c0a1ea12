// The QAM core of the demodulator model (J.83B and ISDB-C).
//
// It finds the carrier once the SNR is within 6 dB of the constellation's
// QEF C/N and delivers a transport stream from the QEF C/N on; below, or
// with nothing matching, it reports unlock after a while.
//
// SNR monitor: the chip counts r with SNR = 95.941 - 9.5 ln(r) dB (13 bits;
// the driver takes counts below 126 as 126).
#include "qam_receiver.h"

#include <algorithm>
#include <cmath>

namespace sim::chips {

namespace {
constexpr uint8_t kBank = 0x40;
constexpr double kCarrierBelowQefDb = 6.0;
constexpr uint32_t kCarrierMs = 40;
constexpr uint32_t kTsLockMs = 120;
constexpr uint32_t kUnlockMs = 250;
constexpr double kSnrOffsetDb = 95.941;
constexpr double kSnrPerLn = 9.5;
constexpr double kSnrCountMax = 0x1FFF;
constexpr uint8_t kConstellationCode[2] = {2, 4};  // 64-QAM, 256-QAM in 19h bits 2-0

uint16_t snrCount(double snrDb)
{
    return uint16_t(std::clamp(std::round(std::exp((kSnrOffsetDb - snrDb) / kSnrPerLn)), 1.0, kSnrCountMax));
}
}  // namespace

std::optional<size_t> exactIfCandidate(const Reception& r, rf::System system, uint32_t ifWord)
{
    if (r.setup.system != int(system) || r.tunedKHz == 0) return std::nullopt;
    std::optional<size_t> i = r.air.acquirable(r.tunedKHz);
    if (!i) return std::nullopt;
    const rf::Mux& m = r.air.muxes[*i];
    if (m.system != system || m.bandwidthKHz != r.setup.bandwidthKHz || r.setup.ifWord != ifWord) return std::nullopt;
    return i;
}

void qamAcquire(QamState& s, const Reception& r, double qefDb)
{
    auto reached = [&r](uint32_t ms) { return r.sinceResetNs >= uint64_t(ms) * 1000000; };
    if (s.mux && s.snrDb >= qefDb - kCarrierBelowQefDb)
        s.outcome = s.snrDb >= qefDb ? Outcome::Locked : Outcome::SyncOnly;
    s.carrierLock = s.outcome != Outcome::NoSignal && reached(kCarrierMs);
    s.tsLock = s.outcome == Outcome::Locked && reached(kTsLockMs);
    s.unlockDetected = s.outcome == Outcome::NoSignal && reached(kUnlockMs);
}

std::optional<uint8_t> qamRead(const QamState& s, DemodSlave slave, uint8_t bank, uint8_t sub)
{
    if (slave != DemodSlave::T || bank != kBank) return std::nullopt;
    uint16_t count = s.carrierLock ? snrCount(s.snrDb) : 0;
    switch (sub) {
        case 0x88:
            return uint8_t((s.carrierLock ? 0x01 : 0) | (s.unlockDetected ? 0x02 : 0));
        case 0x10:
            return uint8_t(s.tsLock ? 0x20 : 0x00);
        case 0x19:
            return s.carrierLock ? kConstellationCode[s.constellation & 1] : 0x00;
        case 0x4C:
            return uint8_t(count >> 8);
        case 0x4D:
            return uint8_t(count);
        default:
            return std::nullopt;
    }
}

}  // namespace sim::chips
