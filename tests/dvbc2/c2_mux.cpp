/*
 * Builds a simulated DVB-C2 multiplex from a level, an SNR, a bandwidth and a flat list of PLPs,
 * grouping the PLPs into data slices by slice id.
 */
#include "c2_mux.h"

#include <algorithm>

namespace dvbc2test {

sim::rf::Mux c2Mux(uint32_t frequencyKHz, double levelDbm, double snrDb, const std::vector<PlpSpec>& plps,
                   uint32_t bandwidthKHz)
{
    sim::rf::Mux m;
    m.frequencyKHz = frequencyKHz;
    m.system = sim::rf::System::DvbC2;
    m.bandwidthKHz = bandwidthKHz;
    m.levelDbm = levelDbm;
    m.snrDb = snrDb;
    for (const PlpSpec& s : plps) {
        // A slice is appended the first time its id appears, so slices follow the order of first
        // mention. Within a slice, PLPs keep the order of the list.
        auto slice = std::find_if(m.dataSlices.begin(), m.dataSlices.end(),
                                  [&](const sim::rf::DataSlice& d) { return d.id == s.slice; });
        if (slice == m.dataSlices.end()) slice = m.dataSlices.insert(m.dataSlices.end(), {s.slice, {}});
        sim::rf::C2Plp p;
        p.id = s.id;
        p.constellation = s.constellation;
        p.codeRate = s.codeRate;
        p.fecFrame = s.fecFrame;
        p.ts.bitrateKbps = s.kbps;
        slice->plps.push_back(p);
    }
    return m;
}

}  // namespace dvbc2test
