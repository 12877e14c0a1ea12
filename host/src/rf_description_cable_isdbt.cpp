// The DVB-C and ISDB-T sections of a multiplex in the "rf" description.
#include "description_fields.h"

namespace host {

namespace {
// Same range as J.83B, but this file's error message names both ends.
constexpr uint32_t kLowestKsps = 1000;
constexpr uint32_t kHighestKsps = 7200;
constexpr size_t kIsdbtLayers = 3;
constexpr uint32_t kIsdbtSegments = 13;

// {"modulation": "64qam", "code_rate": "3/4", "segments": 12}
void parseLayer(const json& j, const std::string& w, sim::rf::IsdbtLayer& l)
{
    onlyKnown(j, w, {"modulation", "code_rate", "segments"});
    if (j.contains("modulation"))
        l.modulation = named(j["modulation"], w + ".modulation", {"dqpsk", "qpsk", "16qam", "64qam"});
    if (j.contains("code_rate"))
        l.codeRate = named(j["code_rate"], w + ".code_rate", {"1/2", "2/3", "3/4", "5/6", "7/8"});
    // Each layer may claim 0 to 13 segments; the limit on their sum is enforced by parseIsdbt.
    if (j.contains("segments")) l.segments = uint8_t(number(j["segments"], w + ".segments", kIsdbtSegments));
}
}  // namespace

void parseDvbc(const json& j, const std::string& w, sim::rf::DvbcParams& p)
{
    onlyKnown(j, w, {"constellation", "symbol_rate_ksps"});
    if (j.contains("constellation"))
        p.constellation =
            named(j["constellation"], w + ".constellation", {"16qam", "32qam", "64qam", "128qam", "256qam"});
    if (j.contains("symbol_rate_ksps")) {
        p.symbolRateKsps = number(j["symbol_rate_ksps"], w + ".symbol_rate_ksps", kHighestKsps);
        if (p.symbolRateKsps < kLowestKsps)
            throw DescriptionError(w + ".symbol_rate_ksps: expected " + std::to_string(kLowestKsps) + " to " +
                                   std::to_string(kHighestKsps));
    }
}

// {"mode": 3, "guard": "1/8", "layers": [{...}, {...}]}: layers A to C;
// those not given carry nothing.
void parseIsdbt(const json& j, const std::string& w, sim::rf::IsdbtParams& p)
{
    onlyKnown(j, w, {"mode", "guard", "layers"});
    if (j.contains("mode")) {
        p.mode = uint8_t(number(j["mode"], w + ".mode", 3));
        // number() caps the mode at 3 and 0 is refused here, leaving 1 to 3.
        if (p.mode == 0) throw DescriptionError(w + ".mode: expected 1, 2 or 3");
    }
    if (j.contains("guard")) p.guard = named(j["guard"], w + ".guard", {"1/32", "1/16", "1/8", "1/4"});
    if (!j.contains("layers")) return;
    const json& layers = j["layers"];
    if (!layers.is_array() || layers.empty() || layers.size() > kIsdbtLayers)
        throw DescriptionError(w + ".layers: expected 1 to 3 layers (A, B, C)");
    uint32_t total = 0;
    // The loop runs over all three layers and resets each one, so any layer beyond the given list
    // is cleared to an empty IsdbtLayer and carries nothing.
    for (size_t i = 0; i < kIsdbtLayers; ++i) {
        p.layers[i] = sim::rf::IsdbtLayer{};
        if (i >= layers.size()) continue;
        std::string wl = w + ".layers[" + std::to_string(i) + "]";
        // A given layer counts one segment unless its object says otherwise.
        p.layers[i].segments = 1;
        parseLayer(layers[i], wl, p.layers[i]);
        total += p.layers[i].segments;
    }
    // With layers of 12 and 1 segments the total is 13 and passes; 12 and 2 make 14 and fail. Zero
    // can arise only when every given layer sets its segments to 0.
    if (total == 0 || total > kIsdbtSegments)
        throw DescriptionError(w + ".layers: expected 1 to 13 segments in all, not " + std::to_string(total));
}

}  // namespace host
