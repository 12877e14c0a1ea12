// The transport streams the signals of an environment carry.
#pragma once

#include <sim/rf/environment.h>
#include <sim/ts/source.h>

#include <memory>

namespace sim::rf {

// The settings of a stream of the environment; null when the key names none.
const TsSettings* streamSettings(const Environment& air, const StreamKey& key);

// How a generated stream of the environment looks: the multiplex's letter
// ('a' for the first) in its ids and payload, and per stream (PLP or
// priority) its own program number and PIDs.
ts::GeneratorConfig streamConfig(const StreamKey& key, uint32_t bitrateKbps);

// A source of the stream from its start; null when the key names none.
// Throws when a replayed file cannot be read.
std::unique_ptr<ts::Source> makeStream(const Environment& air, const StreamKey& key);

}  // namespace sim::rf
