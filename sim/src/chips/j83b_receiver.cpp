// The demodulator model as a J.83B receiver (QAM core, bank 40h).
//
// It takes a J.83B multiplex on the tuned frequency whose symbol rate goes
// with the IF the band setting wrote: 3.7 MHz (code 50) below 5500 kS/s,
// 3.75 MHz (code 51) from there on. QEF C/N on a Gaussian channel (J.83
// annex B, with its trellis code): 64-QAM 22 dB, 256-QAM 28 dB.
#include "qam_receiver.h"

namespace sim::chips {

namespace {
constexpr uint32_t kIfWordLow = 0x13BBBC;
constexpr uint32_t kIfWordHigh = 0x140000;
constexpr uint32_t kHighRateFromKsps = 5500;
constexpr double kQefDb[2] = {22.0, 28.0};

QamState evaluate(const Reception& r)
{
    QamState s;
    for (uint32_t ifWord : {kIfWordLow, kIfWordHigh}) {
        std::optional<size_t> i = exactIfCandidate(r, rf::System::J83b, ifWord);
        if (!i) continue;
        const rf::Mux& m = r.air.muxes[*i];
        if ((m.j83b.symbolRateKsps >= kHighRateFromKsps) != (ifWord == kIfWordHigh)) continue;
        s.mux = &m;
        s.key = {*i, 0};
        s.snrDb = rf::effectiveSnrDb(m);
        s.constellation = m.j83b.constellation;
    }
    qamAcquire(s, r, kQefDb[s.constellation & 1]);
    return s;
}
}  // namespace

const ReceiverBehaviour kJ83bReceiver = {qamReadOf<evaluate>, qamLiveStream<evaluate>};

}  // namespace sim::chips
