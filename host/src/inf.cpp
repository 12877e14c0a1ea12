/*
 * Reads driver installation text (INI-like sections of key=value lines plus a Strings table) and
 * turns each AddInterface directive into an InfInterface, then registers those interfaces with the
 * platform. readInfInterfaces loads a file and hands its text to parseInfInterfaces. That function
 * calls parse to build an Inf, scans every section for AddInterface lines, and follows each one's
 * third field to a section whose AddReg lists name more sections; a FriendlyName registry line
 * found there supplies the friendly name. installInfInterfaces takes the result, turns each
 * category text into a GUID and passes it on.
 */
#include <host/inf.h>

#include <platform/ksuser.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace host {

namespace {

std::string trim(const std::string& s)
{
    // Both ends use the same whitespace set, so b is valid whenever a is found; a string of only
    // whitespace gives an empty result.
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string lower(std::string s)
{
    // The cast to uint8_t keeps negative char values out of std::tolower.
    for (auto& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

// The line without its comment (a ';' outside quotes).
std::string uncomment(const std::string& line)
{
    // Each '"' flips the quoted state, so a ';' inside quotes is kept: `a="x;y" ; note` becomes
    // `a="x;y" `.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ';' && !quoted) return line.substr(0, i);
    }
    return line;
}

// Parsed file: section lines in file order under lower-case section names, plus the Strings table
// used by expand.
struct Inf {
    // section (lower case) -> its lines, each split at '=' into key and value
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;
    std::map<std::string, std::string> strings;  // lower-case key -> text

    // Comma-separated fields with %strkey% replaced and quotes removed.
    std::vector<std::string> fields(const std::string& value) const
    {
        std::vector<std::string> out;
        std::string cur;
        bool quoted = false;
        // The appended ',' flushes the last field, so an empty value still yields one empty field.
        // Quotes are dropped but protect commas: `"a,b", %k%` gives "a,b" and the expansion of
        // %k%.
        for (char c : value + ",") {
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                out.push_back(expand(trim(cur)));
                cur.clear();
            } else {
                cur += c;
            }
        }
        return out;
    }

    std::string expand(const std::string& s) const
    {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            // A '%' opens a key only if another '%' follows; the key lookup is case-insensitive.
            // With strings {"dev": "Tuner"}, "%DEV% 1" becomes "Tuner 1"; an unknown key is copied
            // with its percent signs, and a lone '%' is copied as is.
            size_t end = s[i] == '%' ? s.find('%', i + 1) : std::string::npos;
            if (end == std::string::npos) {
                out += s[i];
                continue;
            }
            auto it = strings.find(lower(s.substr(i + 1, end - i - 1)));
            out += it == strings.end() ? s.substr(i, end - i + 1) : it->second;
            i = end;
        }
        return out;
    }

    const std::vector<std::pair<std::string, std::string>>& section(const std::string& name) const
    {
        // A static empty list lets a missing section return a reference that stays valid after the
        // call.
        static const std::vector<std::pair<std::string, std::string>> none;
        auto it = sections.find(lower(name));
        return it == sections.end() ? none : it->second;
    }
};

Inf parse(const std::string& text)
{
    Inf inf;
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
        line = trim(uncomment(line));
        if (line.empty()) continue;
        // Lines before any header go to the section with an empty name. Indexing the map creates
        // the section, so a header with no lines still exists.
        if (line.front() == '[' && line.back() == ']') {
            current = lower(trim(line.substr(1, line.size() - 2)));
            inf.sections[current];
            continue;
        }
        size_t eq = line.find('=');
        // A line without '=' gets an empty key and keeps the whole line as its value.
        std::string key = eq == std::string::npos ? std::string() : trim(line.substr(0, eq));
        std::string value = eq == std::string::npos ? line : trim(line.substr(eq + 1));
        inf.sections[current].emplace_back(key, value);
    }
    // Only the Strings section feeds the table. Surrounding quotes are removed, and a later
    // duplicate key overwrites an earlier one.
    for (auto& [key, value] : inf.section("Strings")) {
        std::string v = value;
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        inf.strings[lower(key)] = v;
    }
    return inf;
}

}  // namespace

std::vector<InfInterface> parseInfInterfaces(const std::string& text)
{
    Inf inf = parse(text);
    std::vector<InfInterface> out;
    // AddInterface is searched for in every section, not only install sections. Output follows the
    // map order of lower-case section names, then line order.
    for (auto& [name, lines] : inf.sections) {
        for (auto& [key, value] : lines) {
            if (lower(key) != "addinterface") continue;
            auto f = inf.fields(value);
            // The first two fields fill the interface; the third names the section searched for
            // AddReg lines. Lines with fewer than three fields are skipped.
            if (f.size() < 3) continue;
            InfInterface i{f[0], f[1], {}};
            for (auto& [k, v] : inf.section(f[2]))
                if (lower(k) == "addreg")
                    for (auto& reg : inf.fields(v))
                        for (auto& [rk, rv] : inf.section(reg)) {
                            // parse split registry lines at their first '='; rejoining the key
                            // restores any value that itself contained '='.
                            auto r = inf.fields(rk.empty() ? rv : rk + "=" + rv);
                            // Fields are root, subkey, value name, flags, data: only an HKR line
                            // with an empty subkey naming FriendlyName counts, and the last match
                            // wins.
                            if (r.size() >= 5 && lower(r[0]) == "hkr" && r[1].empty() && lower(r[2]) == "friendlyname")
                                i.friendlyName = r[4];
                        }
            // The interface is kept even if no friendly name was found.
            out.push_back(i);
        }
    }
    return out;
}

std::vector<InfInterface> readInfInterfaces(const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read driver installation file " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return parseInfInterfaces(ss.str());
}

void installInfInterfaces(const std::vector<InfInterface>& interfaces)
{
    for (auto& i : interfaces) {
        GUID g{};
        unsigned d4[8];
        // Braces and dashes must match exactly, with all 11 numbers read. The last eight use
        // unsigned temporaries because %2x stores an unsigned int, narrowed to bytes below.
        // Interfaces before a bad GUID have already been installed when the exception is thrown.
        if (std::sscanf(i.category.c_str(), "{%8x-%4hx-%4hx-%2x%2x-%2x%2x%2x%2x%2x%2x}", &g.Data1, &g.Data2, &g.Data3,
                        &d4[0], &d4[1], &d4[2], &d4[3], &d4[4], &d4[5], &d4[6], &d4[7]) != 11)
            throw std::runtime_error("driver installation file: \"" + i.category + "\" is not a GUID");
        for (int b = 0; b < 8; ++b) g.Data4[b] = uint8_t(d4[b]);
        platform::ksuser::installInterfaceName(g, i.referenceString, i.friendlyName);
    }
}

}  // namespace host
