// What the air tests of the 6 MHz standards (J.83B, ATSC, ISDB-C) share:
// a multiplex of the system and the start of a generated stream.
#pragma once

#include <sim/rf/environment.h>
#include <sim/rf/streams.h>

#include <vector>

namespace sixmhz {

// A 6 MHz multiplex carrying a 19390 kbit/s stream.
sim::rf::Mux sixMHzMux(sim::rf::System system, uint32_t frequencyKHz, double levelDbm, double snrDb);
std::vector<uint8_t> streamStart(const sim::rf::StreamKey& key, uint32_t kbps, size_t bytes);

}  // namespace sixmhz
