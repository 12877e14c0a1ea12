// The demodulator model as an ISDB-T receiver (slave T, bank 60h).
//
// It locks when the tuner sits on an ISDB-T multiplex of the bandwidth
// the band registers give (D7h, as DVB-T codes it), the IF word matches,
// and the SNR it sees (the signal's own with the receiver's noise, see
// rf::effectiveSnrDb) reaches the required C/N of its most demanding used
// layer less 1 dB; from 3 dB SNR on it synchronises (demodulator lock)
// without delivering a stream; below, or with nothing matching, it reports
// unlock.
//
// Required C/N (dB) for a bit error rate of 2e-4 after the inner code on a
// Gaussian channel (ARIB STD-B31), by carrier modulation and code rate
// 1/2, 2/3, 3/4, 5/6, 7/8:
//   DQPSK 6.2 7.7 8.7 9.6 10.4; QPSK 4.9 6.6 7.5 8.5 9.1;
//   16-QAM 11.5 13.5 14.6 15.6 16.2; 64-QAM 16.5 18.7 20.1 21.3 22.0.
#include "ofdm_receiver.h"

#include <algorithm>
#include <cmath>

namespace sim::chips {

namespace {
constexpr uint8_t kBank = 0x60;
constexpr uint8_t kRegSync = 0x10;      // bit 4 unlock detected, bit 1 demodulator lock, bit 0 TS lock
constexpr uint8_t kRegSnr = 0x28;       // 28h..29h
constexpr uint32_t kDemodLockMs = 300;  // TMCC decoded: a mode 3 frame is about 0.23 s
constexpr uint32_t kTsLockMs = 450;
constexpr uint32_t kUnlockMs = 500;
constexpr double kDetectDb = 3.0;
constexpr double kLockMarginDb = 1.0;
constexpr double kSnrOffsetDb = 9.031;

constexpr double kRequiredCnDb[4][5] = {
    {6.2, 7.7, 8.7, 9.6, 10.4},
    {4.9, 6.6, 7.5, 8.5, 9.1},
    {11.5, 13.5, 14.6, 15.6, 16.2},
    {16.5, 18.7, 20.1, 21.3, 22.0},
};

// Where the tuner puts an ISDB-T channel (kHz).
uint32_t tunerIfKHz(uint32_t bandwidthKHz)
{
    switch (bandwidthKHz) {
        case 8000:
            return 4750;
        case 7000:
            return 4150;
        default:
            return 3550;
    }
}

double requiredCnDb(const rf::IsdbtParams& p)
{
    double need = 0;
    for (const rf::IsdbtLayer& l : p.layers)
        if (l.segments)
            need = std::max(need, kRequiredCnDb[std::min<uint8_t>(l.modulation, 3)][std::min<uint8_t>(l.codeRate, 4)]);
    return need;
}

// The SNR register the driver's formula (100 log10 r x 100 - 9031) turns
// back into snrDb.
uint16_t snrRegister(double snrDb)
{
    double r = std::round(std::pow(10.0, (snrDb + kSnrOffsetDb) / 10.0));
    return uint16_t(std::clamp(r, 1.0, 65535.0));
}

struct State {
    Outcome outcome = Outcome::NoSignal;
    size_t index = 0;
    double snrDb = 0;
    bool demodLock = false, tsLock = false, unlock = false;
};

State evaluate(const Reception& r)
{
    State s;
    std::optional<size_t> i = receiverCandidate(r, rf::System::IsdbT, tunerIfKHz(r.setup.bandwidthKHz));
    if (i && r.air.muxes[*i].bandwidthKHz == r.setup.bandwidthKHz) {
        const rf::Mux& m = r.air.muxes[*i];
        s.index = *i;
        s.snrDb = rf::effectiveSnrDb(m);
        if (s.snrDb >= kDetectDb)
            s.outcome = s.snrDb >= requiredCnDb(m.isdbt) - kLockMarginDb ? Outcome::Locked : Outcome::SyncOnly;
    }
    auto reached = [&](uint32_t ms) { return r.sinceResetNs >= uint64_t(ms) * 1000000; };
    s.demodLock = s.outcome != Outcome::NoSignal && reached(kDemodLockMs);
    s.tsLock = s.outcome == Outcome::Locked && reached(kTsLockMs);
    s.unlock = s.outcome == Outcome::NoSignal && reached(kUnlockMs);
    return s;
}

std::optional<uint8_t> read(const Reception& r, DemodSlave slave, uint8_t bank, uint8_t sub)
{
    if (slave != DemodSlave::T || bank != kBank) return std::nullopt;
    if (sub != kRegSync && sub != kRegSnr && sub != kRegSnr + 1) return std::nullopt;
    State s = evaluate(r);
    if (sub == kRegSync) return uint8_t((s.unlock ? 0x10 : 0) | (s.demodLock ? 0x02 : 0) | (s.tsLock ? 0x01 : 0));
    uint16_t v = s.demodLock ? snrRegister(s.snrDb) : 0;
    return uint8_t(sub == kRegSnr ? v >> 8 : v);
}

std::optional<rf::StreamKey> liveStream(const Reception& r)
{
    State s = evaluate(r);
    if (!s.tsLock || !r.setup.tsOutputOn) return std::nullopt;
    return rf::StreamKey{s.index, 0};
}
}  // namespace

const ReceiverBehaviour kIsdbtReceiver = {read, liveStream};

}  // namespace sim::chips
