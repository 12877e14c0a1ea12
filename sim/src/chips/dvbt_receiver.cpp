// The demodulator model as a DVB-T receiver (slave T, bank 10h).
//
// It locks when the tuner sits on a DVB-T multiplex of the bandwidth and IF
// the band registers give and the SNR it sees (the signal's own with the
// receiver's noise, see rf::effectiveSnrDb) reaches the mode's QEF C/N less
// 1 dB; from 3 dB SNR on it synchronises without delivering a stream;
// below, or with nothing matching, it finds nothing and reports unlock.
//
// SNR-to-BER curve: the pre-Reed-Solomon (post-Viterbi) bit error rate is
// 2e-4 at the QEF C/N of the mode on a Gaussian channel (EN 300 744,
// annex A) and falls one decade per dB above it, rises below it, and is
// held at 0.1 at most. A multiplex's "ber" replaces the curve.
#include "ofdm_receiver.h"

#include <cmath>

namespace sim::chips {

namespace {
using rf::DvbtParams;

constexpr uint8_t kBank = 0x10;
constexpr Timeline kTimeline = {{10, 30, 60, 100, 150, 180}, 220, 300};
constexpr double kDetectDb = 3.0;
constexpr double kLockMarginDb = 1.0;
constexpr double kQefBer = 2e-4;
constexpr double kDecadesPerDb = 1.0;
constexpr uint8_t kBerPeriod = 11;  // the chip's measurement period, 2^11 units
constexpr double kBerBitsPerUnit = 8160;
constexpr double kBerMaxPerUnit = 1632;
constexpr uint32_t kSnrTotal = 5350;
constexpr double kSnrOffsetDb = 28.5;
constexpr uint8_t kTpsSyncState = 4;        // TPS decoded, SNR measured from here on
constexpr uint8_t kEchoSyncState = 2;       // guard and echo profile known
constexpr uint8_t kLengthIndicator = 0x1F;  // TPS with cell id

// QEF C/N (dB) on a Gaussian channel: constellation, code rate.
constexpr double kQefDb[3][5] = {
    {3.1, 4.9, 5.9, 6.9, 7.7},
    {8.8, 11.1, 12.5, 13.5, 13.9},
    {14.4, 16.5, 18.0, 19.3, 20.1},
};
// Hierarchical modes: what the embedded QPSK (high priority) and the rest
// (low priority) need beyond the plain constellations, by alpha 1, 2, 4.
constexpr double kHpExtraDb[2][3] = {{4.0, 2.0, 1.0}, {6.0, 4.0, 2.5}};  // 16-QAM, 64-QAM
constexpr double kLpExtraDb[2][3] = {{1.5, 4.0, 8.0}, {0.5, 3.0, 5.5}};

struct State {
    Outcome outcome = Outcome::NoSignal;
    const rf::Mux* mux = nullptr;
    rf::StreamKey key;
    double snrDb = 0;
    SyncStatus sync;
};

bool lowPriority(const Reception& r, const rf::Mux& m)
{
    return m.dvbt.hierarchy != 0 && r.setup.lowPriority;
}

double qefDb(const DvbtParams& p, bool lp)
{
    if (p.hierarchy == 0 || p.constellation == 0) return kQefDb[p.constellation][p.rateHp];
    int c = p.constellation - 1, a = p.hierarchy - 1;
    return lp ? kQefDb[p.constellation][p.rateLp] + kLpExtraDb[c][a] : kQefDb[0][p.rateHp] + kHpExtraDb[c][a];
}

State evaluate(const Reception& r)
{
    State s;
    if (std::optional<size_t> i = ofdmCandidate(r, rf::System::DvbT)) {
        s.mux = &r.air.muxes[*i];
        bool lp = lowPriority(r, *s.mux);
        s.key = {*i, lp ? 1 : 0};
        s.snrDb = rf::effectiveSnrDb(*s.mux);
        if (s.snrDb >= kDetectDb)
            s.outcome = s.snrDb >= qefDb(s.mux->dvbt, lp) - kLockMarginDb ? Outcome::Locked : Outcome::SyncOnly;
    }
    s.sync = ofdmSync(s.outcome, kTimeline, r.sinceResetNs);
    return s;
}

uint8_t tps(const DvbtParams& p, uint8_t sub)
{
    switch (sub) {
        case 0x2F:
            return uint8_t(p.constellation << 6 | p.hierarchy << 3 | p.rateHp);
        case 0x30:
            return uint8_t(p.rateLp << 5 | p.guard << 3 | p.fft << 1);
        case 0x31:
            return kLengthIndicator;
        case 0x32:
            return uint8_t(p.cellId >> 8);
        case 0x33:
            return uint8_t(p.cellId);
        default:
            return 0x00;
    }
}

uint8_t ber(const State& s, uint8_t sub)
{
    if (!s.sync.tsLock) return 0x00;
    bool lp = s.key.stream == 1;
    double rate = s.mux->ber ? *s.mux->ber : ofdmBerCurve(kQefBer, kDecadesPerDb, s.snrDb - qefDb(s.mux->dvbt, lp));
    uint32_t errors = ofdmBerErrors(rate, kBerBitsPerUnit, kBerPeriod, kBerMaxPerUnit);
    if (sub == 0x62) return uint8_t(0x80 | (errors >> 16));
    return uint8_t(sub == 0x63 ? errors >> 8 : errors);
}

std::optional<uint8_t> read(const Reception& r, DemodSlave slave, uint8_t bank, uint8_t sub)
{
    if (slave != DemodSlave::T || bank != kBank) return std::nullopt;
    if (sub != 0x10 && sub != 0x28 && sub != 0x29 && (sub < 0x2F || sub > 0x35) && sub != 0x40 && sub != 0x60 &&
        (sub < 0x62 || sub > 0x64))
        return std::nullopt;
    State s = evaluate(r);
    bool tpsKnown = s.sync.syncState >= kTpsSyncState;
    switch (sub) {
        case 0x10:
            return s.sync.byte();
        case 0x28:
        case 0x29: {
            uint16_t v = tpsKnown ? ofdmSnrRegister(s.snrDb, kSnrTotal, kSnrOffsetDb) : 0;
            return uint8_t(sub == 0x28 ? v >> 8 : v);
        }
        case 0x40:
            if (s.sync.syncState < kEchoSyncState) return 0x00;
            return s.mux->dvbt.longEcho ? 0x08 : 0x04;  // bits 3-2: 01b the usual profile
        case 0x60:
            return kBerPeriod;
        case 0x62:
        case 0x63:
        case 0x64:
            return ber(s, sub);
        default:
            return tpsKnown ? tps(s.mux->dvbt, sub) : 0x00;
    }
}
}  // namespace

const ReceiverBehaviour kDvbtReceiver = {read, ofdmLiveStream<State, evaluate>};

}  // namespace sim::chips
