// What the parts of the machine description's parser share.
#pragma once

#include <host/description.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace host {

using nlohmann::json;

// Refuses anything but an object, and fields not in known.
void onlyKnown(const json& j, const std::string& where, const std::set<std::string>& known);
uint32_t number(const json& j, const std::string& where, uint32_t max);
// {"bitrate_kbps": 20000, "file": "x.ts"}
void parseTs(const json& ts, const std::string& where, TsDescription& d);
// {"muxes": [...]}: the signals at an antenna input.
sim::rf::Environment parseRf(const json& j, const std::string& where);

}  // namespace host
