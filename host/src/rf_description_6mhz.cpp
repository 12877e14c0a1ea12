// The J.83B and ISDB-C sections of a multiplex in the "rf" description.
#include "description_fields.h"

#include <set>

namespace host {

namespace {
// number() takes kHighestKsps as the ceiling and the floor is checked afterwards, so 999 kS/s
// fails and 7200 passes.
constexpr uint32_t kLowestKsps = 1000;
constexpr uint32_t kHighestKsps = 7200;
constexpr size_t kMaxTsmfStreams = 15;  // the relative TS numbers 1 to 15
}  // namespace

void parseJ83b(const json& j, const std::string& w, sim::rf::J83bParams& p)
{
    onlyKnown(j, w, {"constellation", "symbol_rate_ksps"});
    if (j.contains("constellation"))
        p.constellation = named(j["constellation"], w + ".constellation", {"64qam", "256qam"});
    if (j.contains("symbol_rate_ksps")) {
        p.symbolRateKsps = number(j["symbol_rate_ksps"], w + ".symbol_rate_ksps", kHighestKsps);
        if (p.symbolRateKsps < kLowestKsps)
            throw DescriptionError(w + ".symbol_rate_ksps: expected at least " + std::to_string(kLowestKsps));
    }
}

void parseIsdbc(const json& j, const std::string& w, sim::rf::IsdbcParams& p)
{
    onlyKnown(j, w, {"constellation", "network_id", "ts_ids"});
    if (j.contains("constellation"))
        p.constellation = named(j["constellation"], w + ".constellation", {"64qam", "256qam"});
    if (j.contains("network_id")) p.networkId = uint16_t(number(j["network_id"], w + ".network_id", 0xFFFF));
    // Constellation and network id are applied first, so a description without "ts_ids" still sets
    // them.
    if (!j.contains("ts_ids")) return;
    const json& ids = j["ts_ids"];
    // An empty array is accepted; the limit is 15 ids.
    if (!ids.is_array() || ids.size() > kMaxTsmfStreams)
        throw DescriptionError(w + ".ts_ids: expected at most " + std::to_string(kMaxTsmfStreams) + " TS ids");
    std::set<uint16_t> seen;
    for (size_t i = 0; i < ids.size(); ++i) {
        std::string wi = w + ".ts_ids[" + std::to_string(i) + "]";
        // Each id ranges over 0 to 65535; a repeat is reported at the index of its second
        // occurrence.
        p.tsIds.push_back(uint16_t(number(ids[i], wi, 0xFFFF)));
        if (!seen.insert(p.tsIds.back()).second) throw DescriptionError(wi + ": used twice");
    }
}

}  // namespace host
