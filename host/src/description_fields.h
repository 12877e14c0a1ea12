// What the parts of the machine description's parser share.
#pragma once

#include <host/description.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace host {

using nlohmann::json;

// Refuses anything but an object, and fields not in known.
void onlyKnown(const json& j, const std::string& where, const std::set<std::string>& known);
uint32_t number(const json& j, const std::string& where, uint32_t max);
// {"bitrate_kbps": 20000, "file": "x.ts"}
void parseTs(const json& ts, const std::string& where, TsDescription& d);
// A number within [low, high].
double real(const json& j, const std::string& where, double low, double high);
// One of the names; its position is the code.
uint8_t named(const json& j, const std::string& where, const std::vector<std::string>& names);
// The per-system sections of a multiplex: {"constellation": "64qam",
// "symbol_rate_ksps": 6900} and {"mode": 3, "guard": "1/8", "layers": [...]}.
void parseDvbc(const json& j, const std::string& where, sim::rf::DvbcParams& p);
void parseIsdbt(const json& j, const std::string& where, sim::rf::IsdbtParams& p);
// {"constellation": "256qam", "symbol_rate_ksps": 5361} and
// {"constellation": "64qam", "network_id": 11, "ts_ids": [16385, 16386]}.
void parseJ83b(const json& j, const std::string& where, sim::rf::J83bParams& p);
void parseIsdbc(const json& j, const std::string& where, sim::rf::IsdbcParams& p);
// {"muxes": [...]}: the signals at an antenna input.
sim::rf::Environment parseRf(const json& j, const std::string& where);

}  // namespace host
