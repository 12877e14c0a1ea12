#include <host/description.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

namespace host {

using nlohmann::json;

namespace {

void onlyKnown(const json& j, const std::string& where, const std::set<std::string>& known)
{
    if (!j.is_object()) throw DescriptionError(where + ": expected an object");
    for (auto& [k, v] : j.items())
        if (!known.count(k)) throw DescriptionError(where + ": unknown field \"" + k + "\"");
}

uint32_t number(const json& j, const std::string& where, uint32_t max)
{
    if (!j.is_number_unsigned() || j.get<uint64_t>() > max)
        throw DescriptionError(where + ": expected a whole number from 0 to " + std::to_string(max));
    return j.get<uint32_t>();
}

CardDescription parseCard(const json& j, const std::string& where)
{
    onlyKnown(j, where, {"pci"});
    CardDescription c;
    if (!j.contains("pci")) return c;
    const json& p = j["pci"];
    std::string w = where + ".pci";
    onlyKnown(p, w, {"bus", "device", "function", "ui_number"});
    if (p.contains("bus")) c.bus = number(p["bus"], w + ".bus", 255);
    if (p.contains("device")) c.device = number(p["device"], w + ".device", 31);
    if (p.contains("function")) c.function = number(p["function"], w + ".function", 7);
    if (p.contains("ui_number") && !p["ui_number"].is_null())
        c.uiNumber = number(p["ui_number"], w + ".ui_number", 0xFFFF);
    return c;
}

}  // namespace

MachineDescription MachineDescription::defaults()
{
    MachineDescription d;
    d.cards.push_back(CardDescription{});
    return d;
}

MachineDescription MachineDescription::parse(const std::string& text)
{
    json j;
    try {
        j = json::parse(text);
    } catch (const json::parse_error& e) {
        throw DescriptionError(std::string("machine description is not valid JSON: ") + e.what());
    }
    onlyKnown(j, "machine", {"cards"});
    MachineDescription d;
    if (!j.contains("cards") || !j["cards"].is_array() || j["cards"].empty())
        throw DescriptionError("machine.cards: expected a non-empty array of cards");
    for (size_t i = 0; i < j["cards"].size(); ++i)
        d.cards.push_back(parseCard(j["cards"][i], "machine.cards[" + std::to_string(i) + "]"));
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
    return parse(ss.str());
}

}  // namespace host
