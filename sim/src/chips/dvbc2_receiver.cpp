// The demodulator model as a DVB-C2 receiver (slave T, banks 20h, 24h, 52h).
//
// It finds a multiplex when the tuner sits on a DVB-C2 signal of the
// bandwidth and cable IF (3.7 MHz at 6 MHz, 4.9 MHz at 8 MHz) the band
// registers give and the SNR it sees (rf::effectiveSnrDb) is at least 6 dB,
// enough for the preamble; otherwise the unlock-detected flag comes up. It
// then synchronises (sync state 6) and delivers a stream when the data
// slice and PLP selection has been written with a carrier position within
// the carrier recovery range (bandwidth / 40) of the multiplex's centre, the
// multiplex carries that PLP in that data slice, and the SNR reaches the
// PLP's QEF C/N less 0.5 dB.
//
// Carrier position: 448 carriers per MHz at 8 MHz, 1792/3 at 6 MHz, counted
// from 0 Hz, as the selection registers 7Ah..7Ch carry it.
//
// QEF C/N (pre-BCH bit error rate 1e-7, Gaussian channel, long FEC frames;
// short frames need 0.3 dB more), dB, by code rate 2/3, 3/4, 4/5, 5/6, 8/9,
// 9/10 (8/9 counted on its short frames):
//   16-QAM      -     -   10.7    -   12.3  12.8
//   64-QAM    13.5    -   16.1    -   17.5  18.0
//   256-QAM     -   19.5    -   21.3  22.8  23.3
//   1024-QAM    -   24.1    -   26.6  28.2  28.8
//   4096-QAM    -     -     -   31.9  33.6  34.2
// SNR-to-BER curve: as for DVB-T2, 1e-7 at the QEF C/N, three decades per
// dB above it, rising below it, at most 0.1. A PLP's (or else the
// multiplex's) "ber" replaces the curve.
#include "ofdm_receiver.h"

#include <cmath>

namespace sim::chips {

namespace {
constexpr uint8_t kBankStatus = 0x20;
constexpr uint8_t kBankBer = 0x24;
constexpr uint8_t kBankL1Part2 = 0x52;
constexpr Timeline kTimeline = {{20, 40, 80, 120, 160, 200}, 260, 300};
constexpr double kDetectDb = 6.0;
constexpr double kLockMarginDb = 0.5;
constexpr double kQefBer = 1e-7;
constexpr double kDecadesPerDb = 3.0;
constexpr uint8_t kBerPeriod = 12;
constexpr uint32_t kSnrTotal = 55000;
constexpr double kSnrOffsetDb = 38.4;
constexpr uint8_t kSnrSyncState = 5;
constexpr double kShortFrameExtraDb = 0.3;
constexpr uint32_t kCarrierRangeShare = 40;
constexpr uint8_t kRate89 = 5;  // the chip's code for 8/9 and 9/10

// Indexed by constellation 1 to 5 and code rate 1 to 6 less one; 0 where
// the combination is not part of the standard.
constexpr double kQefDb[5][6] = {
    {0, 0, 10.7, 0, 12.3, 12.8},       {13.5, 0, 16.1, 0, 17.5, 18.0},    {0, 19.5, 0, 21.3, 22.8, 23.3},
    {0, 24.1, 0, 26.6, 28.2, 28.8},    {0, 0, 0, 31.9, 33.6, 34.2},
};
// BCH information bits per FEC frame by the chip's code-rate code 0 to 5.
constexpr double kBchBits[2][6] = {
    {0, 10800, 11880, 12600, 13320, 14400},
    {0, 43200, 48600, 51840, 54000, 58320},
};

struct State {
    Outcome outcome = Outcome::NoSignal;
    const rf::Mux* mux = nullptr;
    const rf::C2Plp* plp = nullptr;  // the selected PLP, when carried
    rf::StreamKey key;
    double snrDb = 0;
    SyncStatus sync;
};

double qefDb(const rf::C2Plp& p)
{
    if (p.constellation < 1 || p.constellation > 5 || p.codeRate < 1 || p.codeRate > 6) return 0.0;
    bool shortExtra = p.fecFrame == 0 && p.codeRate != kRate89;
    return kQefDb[p.constellation - 1][p.codeRate - 1] + (shortExtra ? kShortFrameExtraDb : 0.0);
}

// The chip's code rate: 8/9 and 9/10 share code 5.
uint8_t chipCodeRate(const rf::C2Plp& p)
{
    return p.codeRate > kRate89 ? kRate89 : p.codeRate;
}

// The centre (kHz) the selection's carrier position points at.
double positionKHz(const DemodSetup& s)
{
    return s.bandwidthKHz == 6000 ? s.c2CarrierPosition * 3000.0 / 1792.0 : s.c2CarrierPosition * 1000.0 / 448.0;
}

State evaluate(const Reception& r)
{
    State s;
    std::optional<size_t> i = receiverCandidate(r, rf::System::DvbC2, cableIfKHz(r.setup.bandwidthKHz));
    if (i && r.air.muxes[*i].bandwidthKHz != r.setup.bandwidthKHz) i.reset();
    if (i) {
        s.mux = &r.air.muxes[*i];
        s.snrDb = rf::effectiveSnrDb(*s.mux);
        bool selected = r.setup.c2DataSlice >= 0 && std::abs(positionKHz(r.setup) - s.mux->frequencyKHz) <=
                                                         double(s.mux->bandwidthKHz / kCarrierRangeShare);
        int stream = selected ? s.mux->c2Stream(r.setup.c2DataSlice, r.setup.plpId) : -1;
        s.plp = stream >= 0 ? s.mux->c2Plp(stream) : nullptr;
        if (s.snrDb >= kDetectDb)
            s.outcome = s.plp && s.snrDb >= qefDb(*s.plp) - kLockMarginDb ? Outcome::Locked : Outcome::SyncOnly;
        if (s.plp) s.key = {*i, stream};
    }
    s.sync = ofdmSync(s.outcome, kTimeline, r.sinceResetNs);
    return s;
}

uint8_t status(const State& s, uint8_t sub)
{
    if (sub == 0x10) return s.sync.byte();
    if (sub == 0x72) return kBerPeriod;
    uint16_t v = s.sync.syncState >= kSnrSyncState ? ofdmSnrRegister(s.snrDb, kSnrTotal, kSnrOffsetDb) : 0;
    return uint8_t(sub == 0x28 ? v >> 8 : v);
}

// The L1 part 2 of the data slice: valid with TS lock.
uint8_t l1Part2(const State& s, uint8_t sub)
{
    if (!s.sync.tsLock) return 0x00;
    const rf::C2Plp& p = *s.plp;
    if (sub == 0x15) return p.fecFrame ? 0x10 : 0x00;
    return uint8_t(p.constellation << 4 | chipCodeRate(p));
}

uint8_t ber(const State& s, uint8_t sub)
{
    if (!s.sync.tsLock) return 0x00;
    const rf::C2Plp& p = *s.plp;
    std::optional<double> given = p.ber ? p.ber : s.mux->ber;
    double rate = given ? *given : ofdmBerCurve(kQefBer, kDecadesPerDb, s.snrDb - qefDb(p));
    double k = kBchBits[p.fecFrame ? 1 : 0][chipCodeRate(p)];
    uint32_t errors = ofdmBerErrors(rate, k, kBerPeriod, k);
    return ofdmBerRegister(errors, sub);
}

bool computed(uint8_t bank, uint8_t sub)
{
    switch (bank) {
        case kBankStatus:
            return sub == 0x10 || sub == 0x28 || sub == 0x29 || sub == 0x72;
        case kBankBer:
            return sub >= 0x40 && sub <= 0x43;
        case kBankL1Part2:
            return sub == 0x15 || sub == 0x16;
        default:
            return false;
    }
}

std::optional<uint8_t> read(const Reception& r, DemodSlave slave, uint8_t bank, uint8_t sub)
{
    if (slave != DemodSlave::T || !computed(bank, sub)) return std::nullopt;
    State s = evaluate(r);
    switch (bank) {
        case kBankStatus:
            return status(s, sub);
        case kBankL1Part2:
            return l1Part2(s, sub);
        default:
            return ber(s, sub);
    }
}
}  // namespace

const ReceiverBehaviour kDvbc2Receiver = {read, ofdmLiveStream<State, evaluate>};

}  // namespace sim::chips
