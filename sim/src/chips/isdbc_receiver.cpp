// The demodulator model as an ISDB-C receiver (QAM core, bank 40h).
//
// It takes an ISDB-C multiplex on the tuned frequency and puts out the
// stream of the TSMF selection (bank 49h): the TS id of the multiplex's
// network, or the relative number 1 to 15. A multiplex without TS ids
// carries one stream, which any selection by id gets. A selection the
// multiplex does not carry finds the carrier but no transport stream.
// QEF C/N (J.83 annex C, Reed-Solomon only): 64-QAM 24.5 dB, 256-QAM
// 30.5 dB.
#include "qam_receiver.h"

#include <algorithm>

namespace sim::chips {

namespace {
constexpr uint32_t kIfWord = 0x13BBBC;
constexpr double kQefDb[2] = {24.5, 30.5};

// The position of the selected stream in the multiplex.
std::optional<int> selected(const DemodSetup& setup, const rf::IsdbcParams& p)
{
    if (setup.tsmfRelative) {
        size_t n = setup.tsmfRelativeNumber;
        if (n >= 1 && n <= std::max<size_t>(p.tsIds.size(), 1)) return int(n - 1);
        return std::nullopt;
    }
    if (setup.tsmfNetworkId != p.networkId) return std::nullopt;
    if (p.tsIds.empty()) return 0;
    for (size_t i = 0; i < p.tsIds.size(); ++i)
        if (p.tsIds[i] == setup.tsmfTsId) return int(i);
    return std::nullopt;
}

QamState evaluate(const Reception& r)
{
    QamState s;
    if (std::optional<size_t> i = exactIfCandidate(r, rf::System::IsdbC, kIfWord)) {
        const rf::Mux& m = r.air.muxes[*i];
        s.mux = &m;
        s.snrDb = rf::effectiveSnrDb(m);
        s.constellation = m.isdbc.constellation;
        std::optional<int> stream = selected(r.setup, m.isdbc);
        s.key = {*i, stream.value_or(0)};
        qamAcquire(s, r, kQefDb[s.constellation & 1]);
        if (!stream) s.tsLock = false;
        return s;
    }
    qamAcquire(s, r, 0);
    return s;
}
}  // namespace

const ReceiverBehaviour kIsdbcReceiver = {qamReadOf<evaluate>, qamLiveStream<evaluate>};

}  // namespace sim::chips
