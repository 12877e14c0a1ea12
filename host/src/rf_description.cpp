// The "rf" section of the machine description: the multiplexes on air.
#include "description_fields.h"

#include <cmath>
#include <set>
#include <vector>

namespace host {

namespace {

using sim::rf::Mux;
using sim::rf::Plp;
using sim::rf::System;

// parseMux gives kHighestKHz to number() as the ceiling and compares against kLowestKHz itself
// afterwards, so 999 fails with "expected at least 1000" and 1200000 is still accepted.
constexpr uint32_t kLowestKHz = 1000;  // the tuner's range
constexpr uint32_t kHighestKHz = 1200000;
// Both caps are handed to parseIdList as its max: kMaxPlps for the PLP list of a DVB-T2 multiplex
// and of each DVB-C2 data slice, kMaxDataSlices for the data slices of a DVB-C2 multiplex.
constexpr size_t kMaxPlps = 255;
constexpr size_t kMaxDataSlices = 256;

// named() returns the position in this list, so the stored rateHp and rateLp run from 0 for "1/2"
// to 4 for "7/8"; reordering the list changes the stored values.
const std::vector<std::string> kDvbtRates = {"1/2", "2/3", "3/4", "5/6", "7/8"};

// {"constellation": "64qam", "hierarchy": 0, "code_rate_hp": "2/3", "code_rate_lp": "2/3", "guard": "1/4",
//  "fft": "8k", "cell_id": 1}
void parseDvbt(const json& j, const std::string& w, sim::rf::DvbtParams& p)
{
    // Every field is optional; one left out keeps whatever p already holds, so the defaults are
    // those of the DvbtParams the caller passes in.
    onlyKnown(j, w, {"constellation", "hierarchy", "code_rate_hp", "code_rate_lp", "guard", "fft", "cell_id"});
    if (j.contains("constellation"))
        p.constellation = named(j["constellation"], w + ".constellation", {"qpsk", "16qam", "64qam"});
    if (j.contains("hierarchy")) {
        // The TPS code of alpha 1, 2, 4.
        uint32_t alpha = number(j["hierarchy"], w + ".hierarchy", 4);
        if (alpha == 3) throw DescriptionError(w + ".hierarchy: expected 0 (none), 1, 2 or 4");
        p.hierarchy = uint8_t(alpha == 4 ? 3 : alpha);
    }
    if (j.contains("code_rate_hp")) p.rateHp = named(j["code_rate_hp"], w + ".code_rate_hp", kDvbtRates);
    if (j.contains("code_rate_lp")) p.rateLp = named(j["code_rate_lp"], w + ".code_rate_lp", kDvbtRates);
    if (j.contains("guard")) p.guard = named(j["guard"], w + ".guard", {"1/32", "1/16", "1/8", "1/4"});
    if (j.contains("fft")) p.fft = named(j["fft"], w + ".fft", {"2k", "8k"});
    if (j.contains("cell_id")) p.cellId = uint16_t(number(j["cell_id"], w + ".cell_id", 0xFFFF));
    // This runs after every field, so it also catches a hierarchy combined with a constellation
    // left at its default; index 0 is "qpsk".
    if (p.hierarchy && p.constellation == 0) throw DescriptionError(w + ": a hierarchical mode needs 16qam or 64qam");
}

// Absent gives nullopt, so a caller can tell "not given" from a given 0; a given value must lie
// from 0 to 0.5.
std::optional<double> parseBer(const json& j, const std::string& where)
{
    if (!j.contains("ber")) return std::nullopt;
    return real(j["ber"], where + ".ber", 0.0, 0.5);
}

// The list in field of j: 1 to max items with ids of their own, each
// parsed by parse.
template <typename Item, typename Parse>
std::vector<Item> parseIdList(const json& j, const std::string& w, const std::string& field, const std::string& what,
                              size_t max, Parse parse)
{
    // A missing field becomes a null json, which fails is_array and so gets the same message as an
    // empty or oversized list.
    const json& list = j.contains(field) ? j[field] : json();
    if (!list.is_array() || list.empty() || list.size() > max)
        throw DescriptionError(w + "." + field + ": expected 1 to " + std::to_string(max) + " " + what);
    std::vector<Item> items;
    // Ids are compared only after the item is parsed, so parse must return something with an id
    // member. For ids 0, 1, 0 the error names the second 0, at [2].id.
    std::set<int> ids;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string wi = w + "." + field + "[" + std::to_string(i) + "]";
        items.push_back(parse(list[i], wi));
        if (!ids.insert(items.back().id).second) throw DescriptionError(wi + ".id: used twice");
    }
    return items;
}

// {"id": 0, "constellation": "256qam", "code_rate": "2/3", "fec_frame": "64k", "ts": {...}, "ber": 1e-6}
Plp parsePlp(const json& j, const std::string& w)
{
    onlyKnown(j, w, {"id", "constellation", "code_rate", "fec_frame", "ts", "ber"});
    // Only the id is required, 0 to 255; the other fields keep the defaults of a fresh Plp.
    if (!j.contains("id")) throw DescriptionError(w + ": expected an \"id\"");
    Plp p;
    p.id = uint8_t(number(j["id"], w + ".id", 255));
    if (j.contains("constellation"))
        p.modulation = named(j["constellation"], w + ".constellation", {"qpsk", "16qam", "64qam", "256qam"});
    if (j.contains("code_rate"))
        p.codeRate = named(j["code_rate"], w + ".code_rate", {"1/2", "3/5", "2/3", "3/4", "4/5", "5/6", "1/3", "2/5"});
    if (j.contains("fec_frame")) p.fecFrame = named(j["fec_frame"], w + ".fec_frame", {"16k", "64k"});
    if (j.contains("ts")) parseTs(j["ts"], w + ".ts", p.ts);
    // ber is always assigned, so a PLP without "ber" carries nullopt.
    p.ber = parseBer(j, w);
    return p;
}

void parseDvbt2(const json& j, const std::string& w, Mux& m)
{
    onlyKnown(j, w, {"plps"});
    // parseIdList requires "plps" to be present, so "dvbt2" must not be an empty object.
    m.plps = parseIdList<Plp>(j, w, "plps", "PLPs", kMaxPlps, parsePlp);
}

// DVB-C2: {"id": 0, "constellation": "256qam", "code_rate": "3/4", "fec_frame": "64k", "ts": {...}, "ber": 1e-6}.
// The combinations of the standard only; 8/9 comes on short FEC frames,
// 9/10 on long ones, the others on either (long unless told).
sim::rf::C2Plp parseC2Plp(const json& j, const std::string& w)
{
    // Code rates 2/3, 3/4, 4/5, 5/6, 8/9, 9/10 each constellation allows.
    static const bool kAllowed[5][6] = {
        {false, false, true, false, true, true}, {true, false, true, false, true, true},
        {false, true, false, true, true, true},  {false, true, false, true, true, true},
        {false, false, false, true, true, true},
    };
    // The positions in these two lists index kAllowed: 16qam with 3/4 reads kAllowed[0][1], which
    // is false and refused; 256qam with 3/4 reads kAllowed[2][1], which is true.
    static const std::vector<std::string> kConstellations = {"16qam", "64qam", "256qam", "1024qam", "4096qam"};
    static const std::vector<std::string> kRates = {"2/3", "3/4", "4/5", "5/6", "8/9", "9/10"};
    onlyKnown(j, w, {"id", "constellation", "code_rate", "fec_frame", "ts", "ber"});
    // Unlike a DVB-T2 PLP, constellation and code rate cannot default, because the pair must be
    // checked against the table.
    for (const char* required : {"id", "constellation", "code_rate"})
        if (!j.contains(required)) throw DescriptionError(w + ": expected \"" + required + "\"");
    sim::rf::C2Plp p;
    p.id = uint8_t(number(j["id"], w + ".id", 255));
    uint8_t c = named(j["constellation"], w + ".constellation", kConstellations);
    uint8_t r = named(j["code_rate"], w + ".code_rate", kRates);
    if (!kAllowed[c][r])
        throw DescriptionError(w + ": " + kConstellations[c] + " does not come with code rate " + kRates[r]);
    // The stored values are one more than the list positions: 16qam is stored as 1, and 2/3 as 1.
    p.constellation = uint8_t(c + 1);
    p.codeRate = uint8_t(r + 1);
    // These constants match the positions of "16k" and "64k" in the list given to named() below,
    // so its result compares directly; without "fec_frame", 8/9 takes the short frame and every
    // other rate the long one.
    const uint8_t kShort = 0, kLong = 1;
    p.fecFrame = kRates[r] == "8/9" ? kShort : kLong;
    if (j.contains("fec_frame")) {
        uint8_t frame = named(j["fec_frame"], w + ".fec_frame", {"16k", "64k"});
        // Only 8/9 and 9/10 are bound to one frame length; the other rates accept either.
        if (kRates[r] == "8/9" && frame == kLong) throw DescriptionError(w + ".fec_frame: 8/9 comes on 16k frames");
        if (kRates[r] == "9/10" && frame == kShort) throw DescriptionError(w + ".fec_frame: 9/10 comes on 64k frames");
        p.fecFrame = frame;
    }
    if (j.contains("ts")) parseTs(j["ts"], w + ".ts", p.ts);
    p.ber = parseBer(j, w);
    return p;
}

// {"id": 0, "plps": [...]}
sim::rf::DataSlice parseDataSlice(const json& j, const std::string& w)
{
    onlyKnown(j, w, {"id", "plps"});
    if (!j.contains("id")) throw DescriptionError(w + ": expected an \"id\"");
    sim::rf::DataSlice d;
    // Slice ids are kept unique by the caller's parseIdList, but each slice calls parseIdList for
    // its own PLPs, so two slices may reuse the same PLP ids.
    d.id = uint8_t(number(j["id"], w + ".id", 255));
    d.plps = parseIdList<sim::rf::C2Plp>(j, w, "plps", "PLPs", kMaxPlps, parseC2Plp);
    return d;
}

// {"data_slices": [...]}
void parseDvbc2(const json& j, const std::string& w, Mux& m)
{
    onlyKnown(j, w, {"data_slices"});
    m.dataSlices = parseIdList<sim::rf::DataSlice>(j, w, "data_slices", "data slices", kMaxDataSlices, parseDataSlice);
}

// Used both to validate a given bandwidth and to default a missing one to 6 MHz in parseMux.
bool sixMHzOnly(System system)
{
    return system == System::J83b || system == System::Atsc || system == System::IsdbC;
}

// The megahertz value is compared exactly as a double, so 6.0 passes and 6.5 fails; the result is
// in kHz.
uint32_t bandwidthKHz(const json& j, const std::string& where, System system)
{
    if (sixMHzOnly(system)) {
        if (j.is_number() && j.get<double>() == 6) return 6000;
        throw DescriptionError(where + ": expected 6");
    }
    if (system == System::DvbC2) {
        if (j.is_number() && (j.get<double>() == 6 || j.get<double>() == 8)) return uint32_t(j.get<double>() * 1000);
        throw DescriptionError(where + ": expected 6 or 8");
    }
    // DVB-C and ISDB-T channels are 6, 7 or 8 MHz.
    bool from6 = system == System::DvbC || system == System::IsdbT;
    if (j.is_number()) {
        double mhz = j.get<double>();
        // The products are compared exactly: 7 gives 7000, while 7.2 gives 7200 and matches
        // nothing.
        for (uint32_t khz : {5000u, 6000u, 7000u, 8000u})
            if (mhz * 1000 == khz && !(from6 && khz == 5000)) return khz;
        // 1.7 is offered to DVB-T2 alone and is compared within 1e-9 rather than through the
        // loop's exact products.
        if (system == System::DvbT2 && std::abs(mhz - 1.7) < 1e-9) return 1700;
    }
    // The systems that reach here are DVB-C and ISDB-T (from6), DVB-T, and DVB-T2 as the remaining
    // case; each message lists what its system accepts.
    throw DescriptionError(where + (from6                    ? ": expected 6, 7 or 8"
                                    : system == System::DvbT ? ": expected 5, 6, 7 or 8"
                                                             : ": expected 1.7, 5, 6, 7 or 8"));
}

// The systems of the "system" field, each with its own section.
struct SystemEntry {
    const char* name;
    System system;
};
// named() returns a position in this array and systemOf maps it to the enum, so the enum's own
// order does not matter. Each name is also the key of that system's own section in a multiplex.
const SystemEntry kSystems[] = {
    {"dvbt", System::DvbT},
    {"dvbt2", System::DvbT2},
    {"dvbc", System::DvbC},
    {"dvbc2", System::DvbC2},
    {"isdbt", System::IsdbT},
    {"j83b", System::J83b},
    {"atsc", System::Atsc},
    {"isdbc", System::IsdbC},
};

// The names are built in kSystems order, so the position named() returns indexes kSystems
// directly.
System systemOf(const json& j, const std::string& where)
{
    std::vector<std::string> names;
    for (const SystemEntry& e : kSystems) names.push_back(e.name);
    return kSystems[named(j, where, names)].system;
}

Mux parseMux(const json& j, const std::string& w)
{
    // Every system's section name is known here, so a section for the wrong system passes this
    // check and is reported by the mismatch loop below, which names it.
    std::set<std::string> known = {"frequency_khz", "system", "bandwidth_mhz", "level_dbm", "snr_db", "ber", "ts"};
    for (const SystemEntry& e : kSystems) known.insert(e.name);
    onlyKnown(j, w, known);
    // All required fields are checked before any is parsed.
    for (const char* required : {"frequency_khz", "system", "level_dbm", "snr_db"})
        if (!j.contains(required)) throw DescriptionError(w + ": expected \"" + required + "\"");
    Mux m;
    m.frequencyKHz = number(j["frequency_khz"], w + ".frequency_khz", kHighestKHz);
    if (m.frequencyKHz < kLowestKHz)
        throw DescriptionError(w + ".frequency_khz: expected at least " + std::to_string(kLowestKHz));
    m.system = systemOf(j["system"], w + ".system");
    // systemOf has already succeeded, and named() only matches strings, so this read has a string
    // to get.
    std::string own = j["system"].get<std::string>();
    for (const SystemEntry& e : kSystems)
        if (j.contains(e.name) && own != e.name)
            throw DescriptionError(w + "." + e.name + ": does not go with system \"" + own + "\"");
    // A cable channel is 8 MHz unless told otherwise; the North American
    // and Japanese cable and ATSC channels are 6 MHz.
    if (j.contains("bandwidth_mhz"))
        m.bandwidthKHz = bandwidthKHz(j["bandwidth_mhz"], w + ".bandwidth_mhz", m.system);
    else if (sixMHzOnly(m.system))
        m.bandwidthKHz = 6000;
    else if (m.system != System::DvbC)
        throw DescriptionError(w + ": expected \"bandwidth_mhz\"");
    // Bounds are inclusive: level from -130 to 10 dBm, SNR from -10 to 60 dB.
    m.levelDbm = real(j["level_dbm"], w + ".level_dbm", -130.0, 10.0);
    m.snrDb = real(j["snr_db"], w + ".snr_db", -10.0, 60.0);
    m.ber = parseBer(j, w);
    // The second-generation multiplexes carry their streams per PLP.
    bool perPlp = m.system == System::DvbT2 || m.system == System::DvbC2;
    if (perPlp && j.contains("ts"))
        throw DescriptionError(w + ".ts: a " + (m.system == System::DvbT2 ? "DVB-T2" : "DVB-C2") +
                               " multiplex carries its streams per PLP");
    // DVB-T2 and DVB-C2 require their section; the others keep their defaults without one, and
    // ATSC has no section.
    switch (m.system) {
        case System::DvbT2:
            if (!j.contains("dvbt2")) throw DescriptionError(w + ": expected \"dvbt2\" with its PLPs");
            parseDvbt2(j["dvbt2"], w + ".dvbt2", m);
            break;
        case System::DvbC2:
            if (!j.contains("dvbc2")) throw DescriptionError(w + ": expected \"dvbc2\" with its data slices");
            parseDvbc2(j["dvbc2"], w + ".dvbc2", m);
            break;
        case System::DvbT:
            if (j.contains("dvbt")) parseDvbt(j["dvbt"], w + ".dvbt", m.dvbt);
            break;
        case System::DvbC:
            if (j.contains("dvbc")) parseDvbc(j["dvbc"], w + ".dvbc", m.dvbc);
            // The symbol rate times 1.15 must fit the bandwidth in kHz. An 8000 kHz channel allows
            // up to 6956 kS/s (6956·115 = 799940 ≤ 800000), a 6000 kHz one up to 5217. The check
            // also runs without a "dvbc" section, on the default rate and the bandwidth that is
            // set or defaulted.
            if (m.dvbc.symbolRateKsps * 115 > m.bandwidthKHz * 100)
                throw DescriptionError(w + ".dvbc.symbol_rate_ksps: " + std::to_string(m.dvbc.symbolRateKsps) +
                                       " kS/s does not fit a " + std::to_string(m.bandwidthKHz / 1000) +
                                       " MHz channel");
            break;
        case System::IsdbT:
            if (j.contains("isdbt")) parseIsdbt(j["isdbt"], w + ".isdbt", m.isdbt);
            break;
        case System::J83b:
            if (j.contains("j83b")) parseJ83b(j["j83b"], w + ".j83b", m.j83b);
            break;
        case System::IsdbC:
            if (j.contains("isdbc")) parseIsdbc(j["isdbc"], w + ".isdbc", m.isdbc);
            break;
        case System::Atsc:
            break;
    }
    // For the other systems the stream is parsed last, after the system's own section.
    if (!perPlp && j.contains("ts")) parseTs(j["ts"], w + ".ts", m.ts);
    return m;
}

// Two multiplexes cannot share spectrum.
void checkOverlaps(const std::vector<Mux>& muxes, const std::string& where)
{
    // Each pair is checked once, and the first overlapping pair is the one reported.
    for (size_t a = 0; a < muxes.size(); ++a)
        for (size_t b = a + 1; b < muxes.size(); ++b) {
            // The difference is taken in int64_t so that subtracting a higher frequency from a
            // lower one does not wrap.
            int64_t distance = std::llabs(int64_t(muxes[a].frequencyKHz) - int64_t(muxes[b].frequencyKHz));
            // Two multiplexes overlap when their centres are closer than half their summed
            // bandwidths, doubled here to stay in integers. At 474000 and 482000 kHz, both 8000
            // wide: 16000 < 16000 is false, so adjacent channels pass. At 481000: 14000 < 16000,
            // so they overlap.
            if (distance * 2 < int64_t(muxes[a].bandwidthKHz + muxes[b].bandwidthKHz))
                throw DescriptionError(where + ": muxes[" + std::to_string(a) + "] and muxes[" + std::to_string(b) +
                                       "] overlap");
        }
}

}  // namespace

// Both bounds are inclusive. They are printed through json so that the message shows them as JSON
// numbers.
double real(const json& j, const std::string& where, double low, double high)
{
    if (!j.is_number() || j.get<double>() < low || j.get<double>() > high)
        throw DescriptionError(where + ": expected a number from " + json(low).dump() + " to " + json(high).dump());
    return j.get<double>();
}

// Returns the position of the match. A non-string stops the loop at once and reaches the error,
// which lists the choices, for example: expected one of "16k", "64k".
uint8_t named(const json& j, const std::string& where, const std::vector<std::string>& names)
{
    for (size_t i = 0; j.is_string() && i < names.size(); ++i)
        if (j.get<std::string>() == names[i]) return uint8_t(i);
    std::string list;
    for (auto& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
    throw DescriptionError(where + ": expected one of " + list);
}

// Without "muxes" the result is empty; an empty array is also accepted. Overlaps are checked only
// once every multiplex has parsed, so indexes in the messages are array positions.
sim::rf::Environment parseRf(const json& j, const std::string& where)
{
    onlyKnown(j, where, {"muxes"});
    sim::rf::Environment air;
    if (!j.contains("muxes")) return air;
    if (!j["muxes"].is_array()) throw DescriptionError(where + ".muxes: expected an array");
    for (size_t i = 0; i < j["muxes"].size(); ++i)
        air.muxes.push_back(parseMux(j["muxes"][i], where + ".muxes[" + std::to_string(i) + "]"));
    checkOverlaps(air.muxes, where);
    return air;
}

}  // namespace host
