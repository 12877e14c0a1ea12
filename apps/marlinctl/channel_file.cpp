/*
 * Reads and writes channel lists in two text forms: dvbv5-style [name] sections of KEY = VALUE
 * lines, and a JSON object holding a "channels" array. readChannelFile picks the parser from the
 * first non-blank character, and both parsers fill ChannelEntry values that record where each
 * entry came from, for messages. writeDvbv5 and toJson go the other way: dvbv5 leaves unset
 * optional fields out, and JSON writes them as null. Every parse failure is thrown as
 * std::runtime_error naming the file, and for dvbv5 also the line and the key.
 */
#include "channel_file.h"

#include <fmt/format.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace marlinctl {

namespace {

// A name fit for a section header: no brackets, no line breaks.
std::string sectionName(const std::string& name)
{
    // Characters are replaced with spaces rather than removed, so the length is kept. A ] would
    // end the header early and a line break would split it, and readDvbv5 could not read the
    // section back.
    std::string out = name;
    for (char& c : out)
        if (c == '[' || c == ']' || c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string pidList(const std::vector<uint16_t>& pids)
{
    std::string out;
    // The PIDs are separated by single spaces, as pidsOf splits them again. An empty list gives an
    // empty string.
    for (uint16_t p : pids) out += (out.empty() ? "" : " ") + std::to_string(p);
    return out;
}

std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    // For a line that is all blanks, a is npos, so the function returns an empty string instead of
    // computing a substring from the unused b.
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

uint64_t wholeNumber(const std::string& text, const std::string& where, uint64_t max)
{
    // The length cap and the digit-only test run before std::stoull, so stoull never sees a sign,
    // a blank or a number too long for 64 bits. For example, "0x10" fails the digit test, and
    // "8192" passed as a PID fails against the maximum of 0x1FFF.
    if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), ::isdigit) ||
        std::stoull(text) > max)
        throw std::runtime_error(where + ": expected a number from 0 to " + std::to_string(max));
    return std::stoull(text);
}

std::vector<uint16_t> pidsOf(const std::string& text, const std::string& where)
{
    std::vector<uint16_t> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(uint16_t(wholeNumber(word, where, 0x1FFF)));
    return out;
}

std::vector<ChannelEntry> readDvbv5(const std::string& text, const std::string& path)
{
    std::vector<ChannelEntry> out;
    std::istringstream in(text);
    std::string line;
    // n counts from 1 and includes blank and comment lines, so the messages and ChannelEntry::line
    // use the file's own line numbers.
    for (size_t n = 1; std::getline(in, line); ++n) {
        std::string where = fmt::format("{}:{}", path, n);
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // A header starts a new entry, and the lines after it fill out.back(). A key that appears
        // twice in a section keeps its last value. After trimming, a lone "[" fails the ] test,
        // and "[]" gives an empty name.
        if (line[0] == '[') {
            if (line.back() != ']') throw std::runtime_error(where + ": a section name without its ]");
            out.emplace_back();
            out.back().name = line.substr(1, line.size() - 2);
            out.back().line = n;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) throw std::runtime_error(where + ": expected KEY = VALUE");
        // A key before any header has no entry to fill, so it is an error rather than being
        // dropped.
        if (out.empty()) throw std::runtime_error(where + ": a value before the first [name]");
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        ChannelEntry& e = out.back();
        where += " " + key;
        if (key == "SERVICE_ID")
            e.serviceId = uint16_t(wholeNumber(value, where, 0xFFFF));
        else if (key == "VIDEO_PID")
            e.videoPids = pidsOf(value, where);
        else if (key == "AUDIO_PID")
            e.audioPids = pidsOf(value, where);
        else if (key == "FREQUENCY")
            e.frequencyHz = wholeNumber(value, where, 4294967295000ull);
        else if (key == "BANDWIDTH_HZ")
            e.bandwidthHz = uint32_t(wholeNumber(value, where, 100000000));
        else if (key == "SYMBOL_RATE")
            e.symbolRate = uint32_t(wholeNumber(value, where, 100000000));
        else if (key == "STREAM_ID")
            e.streamId = uint32_t(wholeNumber(value, where, 0xFFFFFFFF));
        else if (key == "DELIVERY_SYSTEM")
            e.deliverySystem = value;
        else if (key == "MODULATION")
            e.modulation = value;
        // Other keys (inversion, code rates, guard interval, ...) are left to the demodulator.
    }
    return out;
}

template <typename T>
void optionalField(const nlohmann::json& j, const char* key, std::optional<T>& out)
{
    // A key that is present but null leaves the optional empty, the same as a missing key. A value
    // of the wrong type throws a json exception, which readJson turns into a runtime_error.
    if (j.contains(key) && !j[key].is_null()) out = j[key].get<T>();
}

std::vector<ChannelEntry> readJson(const std::string& text, const std::string& path)
{
    std::vector<ChannelEntry> out;
    try {
        nlohmann::json doc = nlohmann::json::parse(text);
        // at() throws when "channels" or a required field is missing. Fields that may be left out
        // are read with value() and a default.
        for (const nlohmann::json& j : doc.at("channels")) {
            ChannelEntry e;
            // JSON has no line numbers, so line holds the entry's 1-based place in the array.
            e.line = out.size() + 1;
            e.name = j.at("name").get<std::string>();
            e.serviceId = j.at("service_id").get<uint16_t>();
            e.videoPids = j.value("video_pids", std::vector<uint16_t>{});
            e.audioPids = j.value("audio_pids", std::vector<uint16_t>{});
            e.frequencyHz = j.at("frequency_hz").get<uint64_t>();
            e.deliverySystem = j.at("delivery_system").get<std::string>();
            optionalField(j, "bandwidth_hz", e.bandwidthHz);
            optionalField(j, "symbol_rate", e.symbolRate);
            optionalField(j, "stream_id", e.streamId);
            optionalField(j, "transport_stream_id", e.transportStreamId);
            e.modulation = j.value("modulation", "");
            e.provider = j.value("provider", "");
            e.type = j.value("type", "");
            e.pmtPid = j.value("pmt_pid", uint16_t(0));
            out.push_back(e);
        }
    } catch (const nlohmann::json::exception& e) {
        // Every json exception (bad syntax, a missing key, a wrong type) becomes one error that
        // names the file.
        throw std::runtime_error(path + ": not a channel file: " + e.what());
    }
    return out;
}

}  // namespace

std::string writeDvbv5(const std::vector<ChannelEntry>& entries)
{
    std::string out;
    for (const ChannelEntry& e : entries) {
        // Only the written header is cleaned by sectionName. The name stored in the entry is not
        // changed.
        out += "[" + sectionName(e.name) + "]\n";
        out += fmt::format("\tSERVICE_ID = {}\n", e.serviceId);
        if (!e.videoPids.empty()) out += "\tVIDEO_PID = " + pidList(e.videoPids) + "\n";
        if (!e.audioPids.empty()) out += "\tAUDIO_PID = " + pidList(e.audioPids) + "\n";
        out += fmt::format("\tFREQUENCY = {}\n", e.frequencyHz);
        // SERVICE_ID, FREQUENCY and DELIVERY_SYSTEM are always written, and the rest only when
        // set. The blank line after DELIVERY_SYSTEM separates one section from the next.
        if (e.bandwidthHz) out += fmt::format("\tBANDWIDTH_HZ = {}\n", *e.bandwidthHz);
        if (e.symbolRate) out += fmt::format("\tSYMBOL_RATE = {}\n", *e.symbolRate);
        if (!e.modulation.empty()) out += "\tMODULATION = " + e.modulation + "\n";
        if (e.streamId) out += fmt::format("\tSTREAM_ID = {}\n", *e.streamId);
        out += "\tDELIVERY_SYSTEM = " + e.deliverySystem + "\n\n";
    }
    return out;
}

nlohmann::json toJson(const std::vector<ChannelEntry>& entries)
{
    nlohmann::json list = nlohmann::json::array();
    for (const ChannelEntry& e : entries) {
        nlohmann::json j = {{"name", e.name},
                            {"service_id", e.serviceId},
                            {"provider", e.provider},
                            {"type", e.type},
                            {"pmt_pid", e.pmtPid},
                            {"video_pids", e.videoPids},
                            {"audio_pids", e.audioPids},
                            {"frequency_hz", e.frequencyHz},
                            {"delivery_system", e.deliverySystem},
                            {"modulation", e.modulation}};
        // An unset optional becomes JSON null, which optionalField reads back as unset, so the two
        // forms round-trip.
        auto optional = [&j](const char* key, const auto& v) { j[key] = v ? nlohmann::json(*v) : nlohmann::json(); };
        optional("bandwidth_hz", e.bandwidthHz);
        optional("symbol_rate", e.symbolRate);
        optional("stream_id", e.streamId);
        optional("transport_stream_id", e.transportStreamId);
        list.push_back(j);
    }
    return {{"channels", list}};
}

std::vector<ChannelEntry> readChannelFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the channel file " + path);
    // The file is read in binary, so \r characters stay in the text. The dvbv5 parser's trim
    // removes them line by line, and the JSON parser treats them as whitespace.
    std::string text(std::istreambuf_iterator<char>(in), {});
    size_t first = text.find_first_not_of(" \t\r\n");
    // An empty or blank-only file takes the dvbv5 path and yields no entries rather than an error.
    return first != std::string::npos && text[first] == '{' ? readJson(text, path) : readDvbv5(text, path);
}

}  // namespace marlinctl
