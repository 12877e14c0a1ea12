/*
 * Turns the machine description's JSON into a MachineDescription, refusing anything it does not
 * accept. Each level checks its object with onlyKnown and reads whole numbers through number with
 * an upper bound. Errors name the failing field by its path, as in machine.cards[0].pci.bus.
 * Fields left out keep the structs' defaults. load reads the file, parses it, then rewrites
 * relative state-file and stream-file names against the description's directory.
 */
#include <host/description.h>

#include "description_fields.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace host {

// Every caller passes the field names it reads, so a misspelt field fails instead of being
// ignored.
void onlyKnown(const json& j, const std::string& where, const std::set<std::string>& known)
{
    if (!j.is_object()) throw DescriptionError(where + ": expected an object");
    for (auto& [k, v] : j.items())
        if (!known.count(k)) throw DescriptionError(where + ": unknown field \"" + k + "\"");
}

uint32_t number(const json& j, const std::string& where, uint32_t max)
{
    // Negative numbers and fractions fail is_number_unsigned. The 64-bit read catches a value such
    // as 70000 against max 65535 before it is narrowed to 32 bits.
    if (!j.is_number_unsigned() || j.get<uint64_t>() > max)
        throw DescriptionError(where + ": expected a whole number from 0 to " + std::to_string(max));
    return j.get<uint32_t>();
}

namespace {

// [{"id": 1, "name": "...", "provider": "...", "type": "tv" | "radio"}]: the
// services of a generated stream, each id once.
std::vector<sim::rf::Service> parseServices(const json& j, const std::string& where)
{
    if (!j.is_array() || j.empty() || j.size() > sim::rf::kMaxServices)
        throw DescriptionError(where + ": expected 1 to " + std::to_string(sim::rf::kMaxServices) + " services");
    std::vector<sim::rf::Service> out;
    std::set<uint16_t> ids;
    for (size_t i = 0; i < j.size(); ++i) {
        std::string w = where + "[" + std::to_string(i) + "]";
        const json& s = j[i];
        onlyKnown(s, w, {"id", "name", "provider", "type"});
        if (!s.contains("id")) throw DescriptionError(w + ": expected \"id\"");
        sim::rf::Service service;
        service.id = uint16_t(number(s["id"], w + ".id", 0xFFFF));
        // Ids are 16-bit and 0 is refused. The set catches a repeat, so [{"id": 5}, {"id": 5}]
        // fails at [1].id.
        if (service.id == 0) throw DescriptionError(w + ".id: expected 1 to 65535 (0 names the network)");
        if (!ids.insert(service.id).second) throw DescriptionError(w + ".id: used twice");
        // Both text fields are read the same way, through a pointer to their target member. A
        // missing one keeps its default.
        for (auto [field, target] : {std::pair{"name", &service.name}, std::pair{"provider", &service.provider}}) {
            if (!s.contains(field)) continue;
            if (!s[field].is_string()) throw DescriptionError(w + "." + field + ": expected a text");
            *target = s[field].get<std::string>();
        }
        // named returns the position in the list, so "radio" gives 1 and "tv" gives 0.
        if (s.contains("type")) service.radio = named(s["type"], w + ".type", {"tv", "radio"}) == 1;
        out.push_back(service);
    }
    return out;
}

}  // namespace

// {"bitrate_kbps": 20000, "file": "x.ts", "services": [...], "transport_stream_id": 4097}
void parseTs(const json& ts, const std::string& where, TsDescription& d)
{
    onlyKnown(ts, where, {"bitrate_kbps", "file", "services", "transport_stream_id"});
    if (ts.contains("bitrate_kbps")) {
        d.bitrateKbps = number(ts["bitrate_kbps"], where + ".bitrate_kbps", 200000);
        // The accepted range is 100 to 200000 kbit/s: number caps the top and this check the
        // bottom.
        if (d.bitrateKbps < 100) throw DescriptionError(where + ".bitrate_kbps: expected at least 100");
    }
    if (ts.contains("file")) {
        // An empty file name is refused because an empty name means the generated stream.
        if (!ts["file"].is_string() || ts["file"].get<std::string>().empty())
            throw DescriptionError(where + ".file: expected a file name");
        d.file = ts["file"].get<std::string>();
    }
    if (ts.contains("transport_stream_id"))
        d.transportStreamId = uint16_t(number(ts["transport_stream_id"], where + ".transport_stream_id", 0xFFFF));
    if (ts.contains("services")) d.services = parseServices(ts["services"], where + ".services");
}

namespace {

// Bytes written as hex digits with an optional separator between the bytes
// ("00:11:22:33:44:01", "ef4015").
template <size_t N>
std::array<uint8_t, N> hexBytes(const json& j, const std::string& where, char separator, const std::string& example)
{
    std::string s = j.is_string() ? j.get<std::string>() : std::string();
    // With a separator, each byte takes three characters except the last. Six bytes take 6 × 3 − 1
    // = 17 characters, the length of "00:11:22:33:44:01". Without one, three bytes take 6, as in
    // "ef4015".
    size_t step = separator ? 3 : 2;
    bool ok = j.is_string() && s.size() == N * step - (separator ? 1 : 0);
    std::array<uint8_t, N> out{};
    for (size_t i = 0; ok && i < N; ++i) {
        const char* p = s.c_str() + i * step;
        // The separator is checked after every byte but the last, where p[2] is the string's end.
        ok = std::isxdigit(uint8_t(p[0])) && std::isxdigit(uint8_t(p[1])) &&
             (!separator || i + 1 == N || p[2] == separator);
        // Both characters were just checked as hex digits, so stoul parses them without failing.
        if (ok) out[i] = uint8_t(std::stoul(std::string(p, 2), nullptr, 16));
    }
    if (!ok) throw DescriptionError(where + ": expected a string like \"" + example + "\"");
    return out;
}

void parseStorage(const json& j, const std::string& where, CardDescription& c)
{
    if (j.contains("state_file")) {
        if (!j["state_file"].is_string() || j["state_file"].get<std::string>().empty())
            throw DescriptionError(where + ".state_file: expected a file name");
        c.stateFile = j["state_file"].get<std::string>();
    }
    if (j.contains("eeprom")) {
        const json& e = j["eeprom"];
        std::string w = where + ".eeprom";
        onlyKnown(e, w, {"demod_mode", "macs", "silent"});
        if (e.contains("silent")) {
            if (!e["silent"].is_boolean()) throw DescriptionError(w + ".silent: expected true or false");
            c.eeprom.silent = e["silent"].get<bool>();
        }
        if (e.contains("demod_mode")) c.eeprom.demodMode = uint8_t(number(e["demod_mode"], w + ".demod_mode", 255));
        if (e.contains("macs")) {
            // Up to four, the number of MAC slots initialEeprom fills.
            if (!e["macs"].is_array() || e["macs"].size() > 4)
                throw DescriptionError(w + ".macs: expected up to four MAC addresses");
            for (size_t i = 0; i < e["macs"].size(); ++i)
                c.eeprom.macs.push_back(
                    hexBytes<6>(e["macs"][i], w + ".macs[" + std::to_string(i) + "]", ':', "00:11:22:33:44:01"));
        }
    }
    if (j.contains("flash")) {
        const json& f = j["flash"];
        std::string w = where + ".flash";
        onlyKnown(f, w, {"jedec_id", "size_bytes"});
        if (f.contains("jedec_id")) c.flash.jedecId = hexBytes<3>(f["jedec_id"], w + ".jedec_id", 0, "ef4015");
        if (f.contains("size_bytes")) {
            // Three address bytes reach 16 MiB; a part is a whole number of pages.
            uint32_t size = number(f["size_bytes"], w + ".size_bytes", 16u << 20);
            // size & (size - 1) is zero only for powers of two: 4096 passes, 3000 fails.
            if (size < 256 || (size & (size - 1)))
                throw DescriptionError(w + ".size_bytes: expected a power of two from 256 to 16777216");
            c.flash.sizeBytes = size;
        }
    }
}

// "channels": {"A": {"ts": {"bitrate_kbps": 20000, "file": "x.ts"}, "rf": {...}}, ...}
void parseChannels(const json& j, const std::string& where, CardDescription& c)
{
    if (!j.contains("channels")) return;
    const json& chs = j["channels"];
    std::string w = where + ".channels";
    onlyKnown(chs, w, {"A", "B", "C", "D"});
    for (auto& [letter, ch] : chs.items()) {
        std::string wc = w + "." + letter;
        onlyKnown(ch, wc, {"ts", "rf"});
        // onlyKnown above admits only A to D, so the letter minus 'A' indexes 0 to 3.
        ChannelDescription& d = c.channels[size_t(letter[0] - 'A')];
        // A channel keeps its defaults for whatever it leaves out. An absent rf leaves the
        // optional unset, so the machine's rf applies.
        if (ch.contains("ts")) parseTs(ch["ts"], wc + ".ts", d.ts);
        if (ch.contains("rf")) d.rf = parseRf(ch["rf"], wc + ".rf");
    }
}

CardDescription parseCard(const json& j, const std::string& where)
{
    onlyKnown(j, where, {"pci", "state_file", "eeprom", "flash", "channels"});
    CardDescription c;
    // Storage and channels are read before the pci check. A card without "pci" still gets them and
    // keeps bus 2, device 5, function 0.
    parseStorage(j, where, c);
    parseChannels(j, where, c);
    if (!j.contains("pci")) return c;
    const json& p = j["pci"];
    std::string w = where + ".pci";
    onlyKnown(p, w, {"bus", "device", "function", "ui_number"});
    if (p.contains("bus")) c.bus = number(p["bus"], w + ".bus", 255);
    if (p.contains("device")) c.device = number(p["device"], w + ".device", 31);
    if (p.contains("function")) c.function = number(p["function"], w + ".function", 7);
    // An explicit null leaves uiNumber unset, the same as leaving the field out.
    if (p.contains("ui_number") && !p["ui_number"].is_null())
        c.uiNumber = number(p["ui_number"], w + ".ui_number", 0xFFFF);
    return c;
}

}  // namespace

MachineDescription MachineDescription::defaults()
{
    MachineDescription d;
    // One card with every default.
    d.cards.push_back(CardDescription{});
    return d;
}

MachineDescription MachineDescription::parse(const std::string& text)
{
    json j;
    try {
        // Any exception of the JSON library becomes a DescriptionError, so callers catch one type.
        j = json::parse(text);
    } catch (const json::exception& e) {
        // A number too large for any type is reported as out_of_range, not parse_error.
        throw DescriptionError(std::string("machine description is not valid JSON: ") + e.what());
    }
    onlyKnown(j, "machine", {"cards", "rf"});
    MachineDescription d;
    // Without rf the built-in environment stays.
    if (j.contains("rf")) d.rf = parseRf(j["rf"], "machine.rf");
    // An empty list is a machine without the card.
    if (!j.contains("cards") || !j["cards"].is_array())
        throw DescriptionError("machine.cards: expected an array of cards");
    // The count is checked before any card is parsed.
    if (j["cards"].size() > kMaxCards)
        throw DescriptionError("machine.cards: " + std::to_string(j["cards"].size()) + " cards, at most " +
                               std::to_string(kMaxCards) + " fit the machine's memory windows");
    for (size_t i = 0; i < j["cards"].size(); ++i)
        d.cards.push_back(parseCard(j["cards"][i], "machine.cards[" + std::to_string(i) + "]"));
    // Every pair is compared, at most 128 × 127 / 2 = 8128 comparisons. Defaulted addresses count
    // too, so two cards without "pci" collide at bus 2, device 5, function 0.
    for (size_t a = 0; a < d.cards.size(); ++a)
        for (size_t b = a + 1; b < d.cards.size(); ++b)
            if (d.cards[a].bus == d.cards[b].bus && d.cards[a].device == d.cards[b].device &&
                d.cards[a].function == d.cards[b].function)
                throw DescriptionError("machine.cards: two cards at the same PCI address");
    return d;
}

MachineDescription MachineDescription::load(const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw DescriptionError("cannot read machine description " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    MachineDescription d = parse(ss.str());
    // A relative state file lives next to the description that names it.
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    for (auto& c : d.cards)
        if (!c.stateFile.empty() && std::filesystem::path(c.stateFile).is_relative())
            c.stateFile = (dir / c.stateFile).string();
    // So does a replayed stream.
    auto resolve = [&dir](TsDescription& ts) {
        if (!ts.file.empty() && std::filesystem::path(ts.file).is_relative()) ts.file = (dir / ts.file).string();
    };
    // A multiplex's own stream and those of each of its plps may all name files.
    auto resolveAir = [&resolve](sim::rf::Environment& air) {
        for (auto& mux : air.muxes) {
            resolve(mux.ts);
            for (auto& plp : mux.plps) resolve(plp.ts);
        }
    };
    // The machine's environment, each channel's own rf and each channel's test feed are resolved
    // the same way.
    resolveAir(d.rf);
    for (auto& c : d.cards)
        for (auto& ch : c.channels) {
            resolve(ch.ts);
            if (ch.rf) resolveAir(*ch.rf);
        }
    return d;
}

}  // namespace host
