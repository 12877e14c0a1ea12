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
// The same with the stream's services and transport stream id: service i
// has its PMT on 0x1000 + 16 i, video on 0x0100 + 16 i and audio on
// 0x0200 + 16 i, each plus the stream number (modulo 16).
ts::GeneratorConfig streamConfig(const StreamKey& key, const TsSettings& settings);

// A source of the stream from its start; null when the key names none.
// Throws when a replayed file cannot be read.
std::unique_ptr<ts::Source> makeStream(const Environment& air, const StreamKey& key);

}  // namespace sim::rf
