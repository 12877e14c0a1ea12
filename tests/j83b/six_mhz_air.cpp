/*
 * Builds the inputs the 6 MHz air tests share: a multiplex fixed at 6000 kHz bandwidth carrying
 * 19390 kbit/s, and the first bytes a generated source produces for a stream key and rate.
 */
#include "six_mhz_air.h"

namespace sixmhz {

sim::rf::Mux sixMHzMux(sim::rf::System system, uint32_t frequencyKHz, double levelDbm, double snrDb)
{
    sim::rf::Mux m;
    m.frequencyKHz = frequencyKHz;
    m.system = system;
    m.bandwidthKHz = 6000;
    m.levelDbm = levelDbm;
    m.snrDb = snrDb;
    m.ts.bitrateKbps = 19390;
    return m;
}

std::vector<uint8_t> streamStart(const sim::rf::StreamKey& key, uint32_t kbps, size_t bytes)
{
    sim::ts::GeneratedSource s(sim::rf::streamConfig(key, kbps));
    std::vector<uint8_t> v(bytes);
    s.fill(v.data(), v.size());
    return v;
}

}  // namespace sixmhz
