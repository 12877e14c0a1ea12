// DVB-C2 multiplexes for the tests' air.
#pragma once

#include <sim/rf/environment.h>

#include <vector>

namespace dvbc2test {

// A PLP of a data slice, coded as the environment holds it.
struct PlpSpec {
    uint8_t slice, id, constellation, codeRate, fecFrame;
    uint32_t kbps;
};

// A DVB-C2 multiplex with the PLPs given (their slices in order of first
// mention); by default data slice 0 with PLP 0, 1024-QAM 3/4 on long frames.
sim::rf::Mux c2Mux(uint32_t frequencyKHz, double levelDbm, double snrDb,
                   const std::vector<PlpSpec>& plps = {{0, 0, 4, 2, 1, 24000}}, uint32_t bandwidthKHz = 8000);

}  // namespace dvbc2test
