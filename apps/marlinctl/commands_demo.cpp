// demo: the card's main job at a glance. The four channels of the first card
// are tuned to signals of the machine's RF environment (four different ones
// on DVB-T/T2, the North American multiplex of the mode otherwise), their
// transport streams are captured together into files in the current folder,
// and a table shows what each channel found.
#include "context.h"

#include <platform/bdauser.h>
#include <platform/ksuser.h>
#include <sim/chips/demod_model.h>
#include <sim/ts/analyzer.h>

#include <fmt/format.h>

#include <array>
#include <deque>

namespace marlinctl {

namespace {

using platform::ksuser::Filter;
using platform::ksuser::Frame;
using platform::ksuser::Pin;

constexpr uint64_t kSecondNs = 1000000000;

// What the four channels tune to in a tuner family (and, for the QAM
// family, the card's mode): signals of the built-in air.
struct DemoPlan {
    platform::bdauser::Family family;
    uint8_t mode;  // 0: any
    std::array<uint32_t, 4> frequencies;
    std::optional<uint32_t> bandwidthMHz;
    std::optional<uint32_t> symbolRate;
};
const DemoPlan kDemoPlans[] = {
    {platform::bdauser::Family::Ofdm, 0, {474000, 490000, 506000, 538000}, 8, std::nullopt},
    {platform::bdauser::Family::Vsb8, 0, {569000, 569000, 569000, 569000}, 6, std::nullopt},
    {platform::bdauser::Family::Qam, 6, {561000, 561000, 561000, 561000}, std::nullopt, 5361},
};

const DemoPlan& demoPlan(platform::bdauser::Family family, uint8_t mode)
{
    for (const DemoPlan& p : kDemoPlans)
        if (p.family == family && (p.mode == 0 || p.mode == mode)) return p;
    throw std::runtime_error("the demo has no signals for the card's mode " + modeName(mode));
}

const char* systemName(int system)
{
    switch (system) {
        case 1:
            return "DVB-T";
        case 2:
            return "DVB-T2";
        case 3:
            return "DVB-C";
        case 4:
            return "DVB-C2";
        case 5:
            return "ATSC";
        case 7:
            return "ISDB-T";
        case 8:
            return "ISDB-C";
        case 9:
            return "J.83B";
        default:
            return "-";
    }
}

struct DemoChannel {
    TunedChannel* tuned = nullptr;
    Filter filter;
    Pin pin;
    std::deque<std::vector<uint8_t>> buffers;
    std::ofstream out;
    std::string file;
    sim::ts::Analyzer analyzer;
    int system = 0;
};

}  // namespace

int cmdDemo(Context& ctx, double seconds)
{
    host::Machine& m = ctx.machine();
    NTSTATUS st = m.bringUp();
    if (!NT_SUCCESS(st)) {
        ctx.emit({{"start", statusText(st)}}, "starting the cards failed: " + statusText(st) + "\n");
        return 1;
    }
    std::array<DemoChannel, 4> ch;
    for (int i = 0; i < 4; ++i) {
        TuneOptions o;
        o.channel = std::string(1, char('A' + i));
        ch[i].tuned = &ctx.tuned(o.channel, 0);
        ch[i].tuned->open(m, o);
        const DemoPlan& plan = demoPlan(ch[i].tuned->graph->family(), cardMode(m, 0));
        ch[i].tuned->options.frequencyKHz = plan.frequencies[i];
        ch[i].tuned->options.bandwidthMHz = plan.bandwidthMHz;
        ch[i].tuned->options.symbolRate = plan.symbolRate;
    }
    for (auto& c : ch) {
        NTSTATUS t = c.tuned->tune(m);
        if (!NT_SUCCESS(t)) throw std::runtime_error("tuning channel " + c.tuned->options.channel + " failed");
        c.system = m.demod(0, channelIndex(c.tuned->options.channel) + 1).setup().system;
    }
    for (auto& c : ch) {
        CaptureOptions co;
        co.channel = c.tuned->options.channel;
        co.output = fmt::format("demo-{}.ts", co.channel);
        c.file = co.output;
        openOutput(m, co, c.filter, c.pin);
        c.out.open(c.file, std::ios::binary | std::ios::trunc);
        if (!c.out) throw std::runtime_error("cannot write " + c.file);
        KSALLOCATOR_FRAMING_EX framing{};
        if (!NT_SUCCESS(c.pin.framing(&framing))) throw std::runtime_error("asking the pin's framing failed");
        const KS_FRAMING_ITEM& item = framing.FramingItem[0];
        c.buffers.assign(item.Frames, std::vector<uint8_t>(item.FramingRange.Range.MaxFrameSize));
        if (!NT_SUCCESS(c.pin.setState(KSSTATE_RUN))) throw std::runtime_error("running the pin failed");
        for (auto& b : c.buffers) c.pin.submit(b.data(), ULONG(b.size()));
    }
    platform::Kernel& k = m.kernel();
    const uint64_t end = k.nowNs() + uint64_t(seconds * kSecondNs);
    while (k.nowNs() < end) {
        for (auto& c : ch) {
            Frame f;
            if (c.pin.take(&f, 10000000) != STATUS_SUCCESS) continue;
            if (f.status == STATUS_SUCCESS) {
                c.out.write(static_cast<const char*>(f.data), std::streamsize(f.dataUsed));
                c.analyzer.feed(static_cast<const uint8_t*>(f.data), f.dataUsed);
            }
            c.pin.submit(f.data, f.size);
        }
    }
    nlohmann::json rows = nlohmann::json::array();
    std::string text = fmt::format("{:<8}{:>10}  {:<8}{:<8}{:>9}{:>9}{:>12}{:>10}{:>12}  {}\n", "channel", "kHz",
                                   "system", "locked", "strength", "quality", "bytes", "packets", "cc errors", "file");
    int rc = 0;
    for (auto& c : ch) {
        c.pin.setState(KSSTATE_STOP);
        c.tuned->refresh();
        const auto& s = c.tuned->stats;
        const auto& n = c.analyzer.counts();
        nlohmann::json row = c.tuned->json(m);
        row["system"] = systemName(c.system);
        row["file"] = c.file;
        row["bytes"] = n.bytes;
        row["packets"] = n.packets;
        row["continuity_errors"] = n.continuityErrors;
        rows.push_back(row);
        text += fmt::format("{:<8}{:>10}  {:<8}{:<8}{:>9}{:>9}{:>12}{:>10}{:>12}  {}\n", c.tuned->options.channel,
                            c.tuned->options.frequencyKHz, systemName(c.system), s.locked ? "yes" : "no", s.strength,
                            s.quality, n.bytes, n.packets, n.continuityErrors, c.file);
        if (!s.locked || n.packets == 0 || n.continuityErrors || n.syncErrors) rc = 3;
    }
    ctx.emit(rows, text);
    return rc;
}

}  // namespace marlinctl
