// Board commands: info and lifecycle.
#include "context.h"

#include <fmt/format.h>

namespace marlinctl {

namespace {

// Where the card keeps its demodulator mode in the EEPROM, and the
// standards the modes stand for.
constexpr size_t kDemodModeOffset = 0x94;

// Modes 1 to 8 index the table from 0. Mode 0 and anything above 8 give "unknown".
std::string demodModeName(uint8_t mode)
{
    static const char* const names[] = {"DVB-T/T2", "DVB-S/S2", "ATSC", "DVB-C", "ISDB-T", "J.83B", "DVB-C2", "ISDB-C"};
    return mode >= 1 && mode <= 8 ? names[mode - 1] : "unknown";
}

std::string tagText(ULONG tag)
{
    std::string s;
    // The low byte becomes the first character. For example, 0x6C6F6F50 gives "Pool".
    for (int i = 0; i < 4; ++i) s += char((tag >> (8 * i)) & 0xFF);
    return s;
}

// The board id as a graph builder sees it: the medium instance id of the
// capture filter's input pin.
std::optional<uint32_t> boardIdOf(host::Machine& m, size_t i)
{
    // Scans the card's filter factories in order and returns the Id of the first medium of the
    // first factory whose first pin is an input with at least one medium. A card with no such
    // factory gives nullopt, which is shown as unknown.
    auto factories = m.kernel().filterFactories(m.ksDevice(i));
    for (auto& f : factories) {
        const KSFILTER_DESCRIPTOR* d = f.descriptor;
        if (d->PinDescriptorsCount && d->PinDescriptors[0].PinDescriptor.DataFlow == KSPIN_DATAFLOW_IN &&
            d->PinDescriptors[0].PinDescriptor.MediumsCount)
            return d->PinDescriptors[0].PinDescriptor.Mediums[0].Id;
    }
    return std::nullopt;
}

nlohmann::json leaks(host::Machine& m)
{
    nlohmann::json j = nlohmann::json::object();
    // The object has one key per pool tag that still holds allocations, with its count as the
    // value. An empty object means nothing was left over.
    for (auto& [tag, n] : m.kernel().outstandingByTag()) j[tagText(tag)] = n;
    return j;
}

}  // namespace

int cmdInfo(Context& ctx)
{
    // Plays the cards' bring-up itself: what earlier commands opened goes first.
    ctx.releaseCards();
    host::Machine& m = ctx.machine();
    nlohmann::json doc;
    std::string text;
    int rc = 0;
    // If the load fails, the command ends with rc 1 before any card is touched.
    NTSTATUS st = m.loadDriver();
    if (!NT_SUCCESS(st)) {
        ctx.emit({{"driver_entry", statusText(st)}}, "DriverEntry failed: " + statusText(st) + "\n");
        return 1;
    }
    doc["cards"] = nlohmann::json::array();
    if (m.cardCount() == 0) {
        // Nothing to describe is no failure, but it is said.
        ctx.emit({{"cards", doc["cards"]}, {"note", "the machine has no cards"}}, "the machine has no cards\n");
        return 0;
    }
    // Each card is added, started, described, stopped and removed before the next one, so the leak
    // check after the loop sees what the removes left behind.
    for (size_t i = 0; i < m.cardCount(); ++i) {
        nlohmann::json c;
        const auto& pci = m.card(i).config().pci;
        c["pci"] = {{"bus", pci.bus}, {"device", pci.device}, {"function", pci.function}};
        text += fmt::format("card {}: PCI {:02x}:{:02x}.{}\n", i, pci.bus, pci.device, pci.function);
        // start runs only when add succeeded, so st reports whichever of the two failed.
        st = m.add(i);
        if (NT_SUCCESS(st)) st = m.start(i);
        c["start"] = statusText(st);
        text += fmt::format("  start: {}\n", statusText(st));
        if (NT_SUCCESS(st)) {
            auto id = boardIdOf(m, i);
            c["board_id"] = id ? nlohmann::json(hex32(*id)) : nlohmann::json(nullptr);
            text += fmt::format("  board id: {}\n", id ? hex32(*id) : "unknown");

            // The stored mode is read straight from the EEPROM image at its fixed offset, not
            // asked of the running driver.
            uint8_t mode = m.storage(i).eeprom().image()[kDemodModeOffset];
            c["demod_mode"] = {{"number", mode}, {"name", demodModeName(mode)}};
            c["state_file"] = m.storage(i).path();
            text += fmt::format("  stored demodulator mode: {} ({})\n", mode, demodModeName(mode));
            text += fmt::format("  state file: {}\n", m.storage(i).path());

            host::CardResources r = m.resources(i);
            bool mapped = m.kernel().isMapped(r.bar0);
            c["bars"] = nlohmann::json::array({{{"index", 0},
                                                {"type", "memory"},
                                                {"physical", hex32(r.bar0)},
                                                {"length", hex32(r.bar0Length)},
                                                {"mapped", mapped}}});
            text += fmt::format("  BAR0: memory {} length {} {}\n", hex32(r.bar0), hex32(r.bar0Length),
                                mapped ? "mapped" : "not mapped");

            bool connected = m.kernel().connectedInterrupts() > 0;
            c["interrupt"] = {{"vector", hex32(r.vector)},
                              {"irql", r.irql},
                              {"mode", r.interruptFlags == CM_RESOURCE_INTERRUPT_LATCHED ? "latched" : "level"},
                              {"connected", connected}};
            text += fmt::format("  interrupt: vector {} IRQL {} {} {}\n", hex32(r.vector), r.irql,
                                r.interruptFlags == CM_RESOURCE_INTERRUPT_LATCHED ? "latched" : "level-sensitive",
                                connected ? "connected" : "not connected");

            const auto& cfg = m.card(i).configSpace();
            nlohmann::json words = nlohmann::json::array();
            text += "  configuration space:\n";
            // Dumps the first 64 bytes of configuration space as 4 rows of 16, each row as four
            // 32-bit words put together little-endian. For example, bytes 01 02 03 04 at offset 0
            // give 04030201.
            for (int row = 0; row < 4; ++row) {
                text += fmt::format("    {:02x}:", row * 16);
                for (int w = 0; w < 4; ++w) {
                    size_t o = size_t(row * 16 + w * 4);
                    uint32_t v = uint32_t(cfg[o]) | uint32_t(cfg[o + 1]) << 8 | uint32_t(cfg[o + 2]) << 16 |
                                 uint32_t(cfg[o + 3]) << 24;
                    words.push_back(hex32(v));
                    text += fmt::format(" {:08x}", v);
                }
                text += "\n";
            }
            c["config_space"] = words;

            // Only the adapter whose PDO is this card's PDO is shown.
            for (auto& a : m.kernel().dmaAdapters())
                if (a.pdo == m.pdo(i)) {
                    c["dma_adapter"] = {{"map_registers", a.mapRegisters}, {"maximum_length", hex32(a.maximumLength)}};
                    text += fmt::format("  DMA adapter: {} map registers\n", a.mapRegisters);
                }
            for (auto& b : m.kernel().commonBuffers()) {
                c["common_buffer"] = {{"bus_address", hex32(b.busAddress)}, {"length", hex32(b.length)}};
                text +=
                    fmt::format("  common buffer: bus address {} length {}\n", hex32(b.busAddress), hex32(b.length));
            }
            // The status of stop is kept in st but does not change rc.
            st = m.stop(i);
        } else {
            rc = 1;
        }
        // remove runs for every card, whether or not it started, before the next card is brought
        // up.
        m.remove(i);
        doc["cards"].push_back(c);
    }
    // Any allocation still outstanding after every card is removed sets rc to 1, even when each
    // card started.
    doc["outstanding_allocations"] = leaks(m);
    if (doc["outstanding_allocations"].empty()) {
        text += "outstanding pool allocations after remove: none\n";
    } else {
        rc = 1;
        text += "outstanding pool allocations after remove: " + doc["outstanding_allocations"].dump() + "\n";
    }
    ctx.emit(doc, text);
    return rc;
}

int cmdLifecycle(Context& ctx)
{
    ctx.releaseCards();
    host::Machine& m = ctx.machine();
    nlohmann::json steps = nlohmann::json::array();
    std::string text;
    int rc = 0;
    // Records each step's status in both the JSON and the text. A failing step sets rc to 1, but
    // the sequence goes on.
    auto step = [&](const std::string& name, NTSTATUS st) {
        steps.push_back({{"step", name}, {"status", statusText(st)}});
        text += fmt::format("{:<10} {}\n", name, statusText(st));
        if (!NT_SUCCESS(st)) rc = 1;
    };
    step("load", m.loadDriver());
    for (size_t i = 0; i < m.cardCount(); ++i) {
        step("add", m.add(i));
        step("start", m.start(i));
        // Power goes to D3 and back to D0, and the card is stopped and started again, before the
        // held-filter part runs.
        step("query D3", m.queryPower(i, PowerDeviceD3));
        step("set D3", m.setPower(i, PowerDeviceD3));
        step("query D0", m.queryPower(i, PowerDeviceD0));
        step("set D0", m.setPower(i, PowerDeviceD0));
        step("stop", m.stop(i));
        step("start", m.start(i));
        {
            // Rebalancing with a filter open: it stays open across the stop
            // and its requests reach the card again after the start.
            platform::ksuser::Filter held;
            platform::ksuser::FilterInterface fi;
            // The empty name accepts any receiver-component filter of this card's PDO. When none
            // is found, the open step records STATUS_OBJECT_NAME_NOT_FOUND.
            bool found = platform::ksuser::findFilter(KSCATEGORY_BDA_RECEIVER_COMPONENT, "", &fi, m.pdo(i));
            step("open", found ? held.open(fi) : STATUS_OBJECT_NAME_NOT_FOUND);
            step("query stop", m.queryStop(i));
            step("stop", m.stop(i));
            ULONG pins = 0;
            // pinCount is asked before and after the restart to check that the handle opened
            // before the stop still gets answers. The count itself is not used.
            step("held", held.pinCount(&pins));
            step("start", m.start(i));
            step("held", held.pinCount(&pins));
            // Pulled out with the filter open: the remove waits for its close.
            step("pull", m.surpriseRemove(i));
            // With the filter still open, remove has to return STATUS_PENDING. Any other result is
            // recorded as a failure of the step.
            NTSTATUS pending = m.remove(i);
            step("remove", pending == STATUS_PENDING ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
            // Closing the held handle lets the pending remove finish, which pulled then reports.
            held.close();
            step("removed", m.pulled(i) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
            step("plug in", m.plugIn(i));
        }
    }
    nlohmann::json doc{{"steps", steps}, {"outstanding_allocations", leaks(m)}};
    if (!doc["outstanding_allocations"].empty()) rc = 1;
    text += "outstanding pool allocations after remove: " +
            (doc["outstanding_allocations"].empty() ? std::string("none") : doc["outstanding_allocations"].dump()) +
            "\n";
    ctx.emit(doc, text);
    return rc;
}

}  // namespace marlinctl
