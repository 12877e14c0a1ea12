// The demodulator model as a DVB-C receiver (slave T, bank 40h).
//
// It locks when the tuner sits on a DVB-C multiplex whose occupied band
// (symbol rate x 1.15, the 0.15 roll-off of EN 300 429) fits the bandwidth
// of the band registers, the IF word matches, and the pre-Reed-Solomon bit
// error rate at the SNR it sees (the signal's own with the receiver's
// noise, see rf::effectiveSnrDb) is at most 1e-3, where RS(204,188) still
// corrects nearly every packet. From 6 dB below that it finds the carrier
// and symbol rate (AR lock) without delivering a stream; below, or with
// nothing matching, it reports unlock. The symbol rate is found by the
// chip, so none is programmed.
//
// SNR-to-BER curve: uncoded M-QAM on a Gaussian channel,
// BER = (4 / log2 M) (1 - 1 / sqrt M) Q(sqrt(3 SNR / (M - 1))), which
// gives 2e-4 (the quasi-error-free point before RS) at 17.8, 20.8, 23.8,
// 26.8 and 29.7 dB for 16, 32, 64, 128 and 256-QAM; the cross
// constellations (32, 128) take the same form. A multiplex's "ber"
// replaces the curve.
#include "ofdm_receiver.h"

#include <algorithm>
#include <cmath>

namespace sim::chips {

namespace {
using rf::DvbcParams;

constexpr uint8_t kBank = 0x40;
constexpr uint8_t kRegTsLock = 0x10;  // bit 5
constexpr uint8_t kRegConstellation = 0x19;
constexpr uint8_t kRegSnr = 0x4C;     // 4Ch bits 4-0, 4Dh
constexpr uint8_t kRegArLock = 0x88;  // bit 0 AR lock, bit 1 unlock detected
constexpr uint8_t kRegBerPeriod = 0x60;
constexpr uint8_t kRegBerCount = 0x62;  // 62h..64h

constexpr uint32_t kArLockMs = 60;  // carrier and symbol rate found
constexpr uint32_t kTsLockMs = 100;
constexpr uint32_t kUnlockMs = 150;  // the symbol-rate search gave up
constexpr double kLockBer = 1e-3;
constexpr double kArLockBelowDb = 6.0;
constexpr double kRollOff = 1.15;
constexpr uint8_t kBerPeriod = 10;
constexpr double kBerBitsPerPacket = 1632;
constexpr double kBerTop = 0.1;
constexpr uint32_t kSnrMax = 0x1FFF;
constexpr double kBitsPerSymbol[5] = {4, 5, 6, 7, 8};

double qFunction(double x)
{
    return 0.5 * std::erfc(x / std::sqrt(2.0));
}

double qamBer(uint8_t constellation, double snrDb)
{
    double k = kBitsPerSymbol[std::min<uint8_t>(constellation, 4)];
    double m = std::pow(2.0, k);
    double snr = std::pow(10.0, snrDb / 10.0);
    double ber = 4.0 / k * (1.0 - 1.0 / std::sqrt(m)) * qFunction(std::sqrt(3.0 * snr / (m - 1.0)));
    return std::min(ber, kBerTop);
}

// The SNR register the driver's formula turns back into snrDb: square
// constellations 95.941 - 0.95 ln r, cross ones 86.999 - 0.88 ln r (dB).
uint16_t snrRegister(uint8_t constellation, double snrDb)
{
    bool cross = constellation == 1 || constellation == 3;
    double offset = cross ? 86999 : 95941, slope = cross ? 88 : 95;
    double r = std::round(std::exp((offset - snrDb * 1000.0) / (slope * 100.0)));
    return uint16_t(std::clamp(r, 1.0, double(kSnrMax)));
}

struct State {
    enum class Outcome { NoSignal, ArOnly, Locked } outcome = Outcome::NoSignal;
    const rf::Mux* mux = nullptr;
    size_t index = 0;
    double snrDb = 0;
    double ber = 0;
    bool arLock = false, tsLock = false, unlock = false;
};

State evaluate(const Reception& r)
{
    State s;
    std::optional<size_t> i = receiverCandidate(r, rf::System::DvbC, cableIfKHz(r.setup.bandwidthKHz));
    if (i) {
        const rf::Mux& m = r.air.muxes[*i];
        if (m.dvbc.symbolRateKsps * kRollOff <= r.setup.bandwidthKHz) {
            s.mux = &m;
            s.index = *i;
            s.snrDb = rf::effectiveSnrDb(m);
            s.ber = m.ber ? *m.ber : qamBer(m.dvbc.constellation, s.snrDb);
            if (s.ber <= kLockBer)
                s.outcome = State::Outcome::Locked;
            else if (qamBer(m.dvbc.constellation, s.snrDb + kArLockBelowDb) <= kLockBer)
                s.outcome = State::Outcome::ArOnly;
        }
    }
    auto reached = [&](uint32_t ms) { return r.sinceResetNs >= uint64_t(ms) * 1000000; };
    s.arLock = s.outcome != State::Outcome::NoSignal && reached(kArLockMs);
    s.tsLock = s.outcome == State::Outcome::Locked && reached(kTsLockMs);
    s.unlock = s.outcome == State::Outcome::NoSignal && reached(kUnlockMs);
    return s;
}

uint8_t berCount(const State& s, uint8_t sub)
{
    if (!s.tsLock) return 0x00;
    uint32_t errors = ofdmBerErrors(s.ber, kBerBitsPerPacket, kBerPeriod, kBerBitsPerPacket);
    if (sub == kRegBerCount) return uint8_t(0x80 | (errors >> 16));
    return uint8_t(sub == kRegBerCount + 1 ? errors >> 8 : errors);
}

std::optional<uint8_t> read(const Reception& r, DemodSlave slave, uint8_t bank, uint8_t sub)
{
    if (slave != DemodSlave::T || bank != kBank) return std::nullopt;
    bool known = sub == kRegTsLock || sub == kRegConstellation || sub == kRegSnr || sub == kRegSnr + 1 ||
                 sub == kRegArLock || sub == kRegBerPeriod || (sub >= kRegBerCount && sub <= kRegBerCount + 2);
    if (!known) return std::nullopt;
    State s = evaluate(r);
    switch (sub) {
        case kRegArLock:
            return uint8_t((s.arLock ? 0x01 : 0) | (s.unlock ? 0x02 : 0));
        case kRegTsLock:
            return uint8_t(s.tsLock ? 0x20 : 0x00);
        case kRegConstellation:
            return s.arLock ? s.mux->dvbc.constellation : 0x00;
        case kRegSnr:
        case kRegSnr + 1: {
            uint16_t v = s.arLock ? snrRegister(s.mux->dvbc.constellation, s.snrDb) : 0;
            return uint8_t(sub == kRegSnr ? v >> 8 : v);
        }
        case kRegBerPeriod:
            return kBerPeriod;
        default:
            return berCount(s, sub);
    }
}

std::optional<rf::StreamKey> liveStream(const Reception& r)
{
    State s = evaluate(r);
    if (!s.tsLock || !r.setup.tsOutputOn) return std::nullopt;
    return rf::StreamKey{s.index, 0};
}
}  // namespace

const ReceiverBehaviour kDvbcReceiver = {read, liveStream};

}  // namespace sim::chips
