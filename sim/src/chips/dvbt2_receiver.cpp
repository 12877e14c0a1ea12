// The demodulator model as a DVB-T2 receiver (slave T, banks 20h to 24h).
//
// It finds a multiplex when the tuner sits on a DVB-T2 signal of the
// bandwidth and IF the band registers give, the profile setting accepts
// base-profile frames and the SNR it sees (rf::effectiveSnrDb) is at least
// 0 dB; it then decodes the L1 signalling (demodulator lock: sync state 6,
// the PLP list readable) and delivers a stream when the selected data PLP
// is carried and the SNR reaches that PLP's QEF C/N less 0.5 dB.
//
// SNR-to-BER curve: the pre-BCH (post-LDPC) bit error rate is 1e-7 at the
// QEF C/N of the PLP's modulation and code rate on a Gaussian channel and,
// LDPC being steep, falls three decades per dB above it, rises below it,
// and is held at 0.1 at most. A PLP's (or else the multiplex's) "ber"
// replaces the curve.
#include "ofdm_receiver.h"

namespace sim::chips {

namespace {
constexpr uint8_t kBankStatus = 0x20;
constexpr uint8_t kBankL1 = 0x22;
constexpr uint8_t kBankPlpMore = 0x23;
constexpr uint8_t kBankBer = 0x24;
constexpr Timeline kTimeline = {{20, 50, 100, 200, 300, 400}, 600, 500};
constexpr double kDetectDb = 0.0;
constexpr double kLockMarginDb = 0.5;
constexpr double kQefBer = 1e-7;
constexpr double kDecadesPerDb = 3.0;
constexpr uint8_t kBerPeriod = 12;
constexpr uint32_t kSnrTotal = 12600;
constexpr double kSnrOffsetDb = 32.0;
constexpr uint8_t kSnrSyncState = 5;
constexpr uint8_t kL1SyncState = 6;
constexpr size_t kPlpsInFirstBank = 128;
constexpr double kShortFrameExtraDb = 0.3;

// QEF C/N (dB) on a Gaussian channel with 64K frames: modulation, code rate
// 1/2, 3/5, 2/3, 3/4, 4/5, 5/6, 1/3, 2/5.
constexpr double kQefDb[4][8] = {
    {1.0, 2.2, 3.1, 4.1, 4.7, 5.2, -1.2, -0.3},
    {6.2, 7.6, 8.9, 10.0, 10.8, 11.3, 3.4, 4.6},
    {10.5, 12.3, 13.6, 15.1, 16.1, 16.7, 6.6, 7.9},
    {14.4, 16.7, 18.1, 20.3, 21.7, 22.8, 9.6, 11.1},
};
// BCH information bits per FEC frame: 16K, 64K frames by code rate.
constexpr double kBchBits[2][8] = {
    {7200, 9720, 10800, 11880, 12600, 13320, 5400, 6480},
    {32400, 38880, 43200, 48600, 51840, 54000, 21600, 25920},
};

struct State {
    Outcome outcome = Outcome::NoSignal;
    const rf::Mux* mux = nullptr;
    const rf::Plp* plp = nullptr;  // the selected data PLP, when carried
    rf::StreamKey key;
    double snrDb = 0;
    SyncStatus sync;
};

double qefDb(const rf::Plp& p)
{
    return kQefDb[p.modulation & 3][p.codeRate & 7] + (p.fecFrame == 0 ? kShortFrameExtraDb : 0.0);
}

State evaluate(const Reception& r)
{
    State s;
    std::optional<size_t> i = ofdmCandidate(r, rf::System::DvbT2);
    // Every multiplex of the air sends base-profile frames.
    if (i && r.setup.t2Profile != DemodSetup::T2Profile::Lite) {
        s.mux = &r.air.muxes[*i];
        s.snrDb = rf::effectiveSnrDb(*s.mux);
        if (r.setup.plpId >= 0)
            s.plp = s.mux->plp(r.setup.plpId);
        else if (!s.mux->plps.empty())
            s.plp = &s.mux->plps.front();
        if (s.snrDb >= kDetectDb)
            s.outcome = s.plp && s.snrDb >= qefDb(*s.plp) - kLockMarginDb ? Outcome::Locked : Outcome::SyncOnly;
        if (s.plp) s.key = {*i, s.plp->id};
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

std::optional<uint8_t> l1(const State& s, uint8_t sub)
{
    bool valid = s.sync.syncState >= kL1SyncState;
    const rf::Plp* p = valid ? s.plp : nullptr;
    switch (sub) {
        case 0x12:
            return valid ? 0x01 : 0x00;
        case 0x5B:
            return p ? p->codeRate : 0x00;
        case 0x5C:
            return p ? p->modulation : 0x00;
        case 0x5E:
            return p ? p->fecFrame : 0x00;
        case 0x6E:
        case 0x6F:
        case 0x74:
            return 0x00;  // no common PLP
        case 0x7F:
            return valid ? uint8_t(s.mux->plps.size()) : 0x00;
        default:
            if (sub < 0x80) return std::nullopt;
            size_t n = sub - 0x80;
            return valid && n < s.mux->plps.size() ? s.mux->plps[n].id : 0x00;
    }
}

uint8_t ber(const State& s, uint8_t sub)
{
    if (!s.sync.tsLock) return 0x00;
    const rf::Plp& p = *s.plp;
    std::optional<double> given = p.ber ? p.ber : s.mux->ber;
    double rate = given ? *given : ofdmBerCurve(kQefBer, kDecadesPerDb, s.snrDb - qefDb(p));
    double k = kBchBits[p.fecFrame ? 1 : 0][p.codeRate & 7];
    uint32_t errors = ofdmBerErrors(rate, k, kBerPeriod, k);
    return ofdmBerRegister(errors, sub);
}

bool computed(uint8_t bank, uint8_t sub)
{
    switch (bank) {
        case kBankStatus:
            return sub == 0x10 || sub == 0x28 || sub == 0x29 || sub == 0x72;
        case kBankL1:
            return sub == 0x12 || sub == 0x5B || sub == 0x5C || sub == 0x5E || sub == 0x6E || sub == 0x6F ||
                   sub == 0x74 || sub >= 0x7F;
        case kBankPlpMore:
            return sub >= 0x10 && sub < 0x10 + (255 - kPlpsInFirstBank);
        case kBankBer:
            return sub >= 0x40 && sub <= 0x43;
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
        case kBankL1:
            return l1(s, sub);
        case kBankPlpMore: {
            size_t n = kPlpsInFirstBank + (sub - 0x10);
            bool valid = s.sync.syncState >= kL1SyncState;
            // Beyond the list the registers keep what was written there.
            if (!valid || n >= s.mux->plps.size()) return std::nullopt;
            return s.mux->plps[n].id;
        }
        default:
            return ber(s, sub);
    }
}
}  // namespace

const ReceiverBehaviour kDvbt2Receiver = {read, ofdmLiveStream<State, evaluate>};

}  // namespace sim::chips
