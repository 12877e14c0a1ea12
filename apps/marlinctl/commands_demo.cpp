// demo: the card's main job at a glance. The four channels of the first card
// are tuned to four different signals of the machine's RF environment, their
// transport streams are captured together into files in the current folder,
// and a table shows what each channel found.
#include "context.h"
#include "interrupt.h"
#include "numbers.h"

#include <platform/bdauser.h>
#include <platform/ksuser.h>
#include <sim/chips/demod_model.h>
#include <marlin/ts/analyzer.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>

namespace marlinctl {

namespace {

using platform::ksuser::Filter;
using platform::ksuser::Frame;
using platform::ksuser::Pin;

// The table is indexed by a constellation number from 0 to 4.
const char* const kQamNames[5] = {"16qam", "32qam", "64qam", "128qam", "256qam"};
constexpr uint32_t kIsdbcKsps = 5274;

// Four channels to tune: the signals of the card's standard on channel A's
// antenna, in the order they are on air, each again when there are fewer
// than four.
std::array<TuneOptions, 4> demoTunes(host::Machine& m, uint8_t mode)
{
    std::vector<sim::rf::System> wanted = systemsOf(mode);
    // Only channel A's antenna, numbered 1, is searched, and all four demo channels use the
    // signals found there.
    std::shared_ptr<const sim::rf::Environment> air = m.antenna(0, 1).environment();
    std::vector<const sim::rf::Mux*> found;
    for (const sim::rf::Mux& mux : air->muxes)
        if (std::find(wanted.begin(), wanted.end(), mux.system) != wanted.end()) found.push_back(&mux);
    if (found.empty())
        throw std::runtime_error("the air carries no " + modeName(mode) + " signal for the card's mode " +
                                 std::to_string(mode));
    std::array<TuneOptions, 4> tunes;
    // Found signals are reused in turn. With two found, channels A and C get the first and B and D
    // the second.
    for (size_t i = 0; i < tunes.size(); ++i) {
        tunes[i] = tuneOptionsFor(*found[i % found.size()]);
        tunes[i].channel = std::string(1, char('A' + i));
    }
    return tunes;
}

struct DemoChannel {
    TunedChannel* tuned = nullptr;
    Filter filter;
    Pin pin;
    std::deque<std::vector<uint8_t>> buffers;
    std::unique_ptr<OutputFile> out;
    std::string file;
    marlin::ts::Analyzer analyzer;
    int system = 0;
};

}  // namespace

std::vector<sim::rf::System> systemsOf(uint8_t mode)
{
    // Mode 1 covers both DVB-T and DVB-T2. Mode 2 and unknown modes give an empty list, which
    // demoTunes reports as no signal.
    switch (mode) {
        case 1:
            return {sim::rf::System::DvbT, sim::rf::System::DvbT2};
        case 4:
            return {sim::rf::System::DvbC};
        case 5:
            return {sim::rf::System::IsdbT};
        case 3:
            return {sim::rf::System::Atsc};
        case 6:
            return {sim::rf::System::J83b};
        case 7:
            return {sim::rf::System::DvbC2};
        case 8:
            return {sim::rf::System::IsdbC};
        default:
            return {};
    }
}

TuneOptions tuneOptionsFor(const sim::rf::Mux& mux)
{
    TuneOptions o;
    o.frequencyKHz = mux.frequencyKHz;
    if (mux.system == sim::rf::System::DvbC) {
        o.symbolRate = mux.dvbc.symbolRateKsps;
        o.modulation = kQamNames[mux.dvbc.constellation];
    } else if (mux.system == sim::rf::System::J83b) {
        o.symbolRate = mux.j83b.symbolRateKsps;
        // A nonzero J.83B constellation gives 256qam and zero gives 64qam.
        o.modulation = kQamNames[mux.j83b.constellation ? 4 : 2];
    } else if (mux.system == sim::rf::System::IsdbC) {
        // The chip takes ISDB-C's symbol rate from the standard; the TS id
        // picks the multiplex's first stream.
        o.symbolRate = kIsdbcKsps;
        if (!mux.isdbc.tsIds.empty()) o.tsid = mux.isdbc.tsIds.front();
    } else {
        // Bandwidths under 5000 kHz map to kBandwidth17. Others become whole MHz, so 7000 kHz
        // gives 7 and 8000 kHz gives 8.
        o.bandwidthMHz = mux.bandwidthKHz < 5000 ? kBandwidth17 : mux.bandwidthKHz / 1000;
    }
    return o;
}

int cmdDemo(Context& ctx, double seconds)
{
    host::Machine& m = ctx.machine();
    requireCard(m, 0);
    NTSTATUS st = m.bringUp();
    if (!NT_SUCCESS(st)) {
        ctx.emit({{"start", statusText(st)}}, "starting the cards failed: " + statusText(st) + "\n");
        return 1;
    }
    std::array<DemoChannel, 4> ch;
    // Each channel is opened first with only its letter set, so that channel A's mode is known
    // before the tunes are chosen.
    for (int i = 0; i < 4; ++i) {
        TuneOptions o;
        o.channel = std::string(1, char('A' + i));
        ch[i].tuned = &ctx.tuned(o.channel, 0);
        ch[i].tuned->open(m, o);
    }
    // Channel A's mode picks the signals for all four channels.
    uint8_t mode = ch[0].tuned->mode;
    std::array<TuneOptions, 4> tunes = demoTunes(m, mode);
    for (int i = 0; i < 4; ++i) ch[i].tuned->options = tunes[i];
    for (auto& c : ch) {
        NTSTATUS t = c.tuned->tune(m);
        if (!NT_SUCCESS(t)) throw std::runtime_error("tuning channel " + c.tuned->options.channel + " failed");
        // The demodulator index is the channel's index plus one, the same numbering the antenna
        // uses for channel A.
        c.system = m.demod(0, channelIndex(c.tuned->options.channel) + 1).setup().system;
    }
    for (auto& c : ch) {
        CaptureOptions co;
        co.channel = c.tuned->options.channel;
        co.output = fmt::format("demo-{}.ts", co.channel);
        c.file = co.output;
        openOutput(m, co, c.filter, c.pin);
        c.out = ctx.createOutput(c.file);
        KSALLOCATOR_FRAMING_EX framing{};
        if (!NT_SUCCESS(c.pin.framing(&framing))) throw std::runtime_error("asking the pin's framing failed");
        const KS_FRAMING_ITEM& item = framing.FramingItem[0];
        // These are the same framing, run and submit steps as runOutput, done here for each
        // channel so that all four stream at once.
        c.buffers.assign(item.Frames, std::vector<uint8_t>(item.FramingRange.Range.MaxFrameSize));
        if (!NT_SUCCESS(c.pin.setState(KSSTATE_RUN))) throw std::runtime_error("running the pin failed");
        for (auto& b : c.buffers) c.pin.submit(b.data(), ULONG(b.size()));
    }
    platform::Kernel& k = m.kernel();
    const uint64_t end = k.nowNs() + uint64_t(seconds * kSecondNs);
    // Polls the four pins in turn with a wait of 10000000 ns (10 ms) each, so a silent channel
    // delays the others by at most that much per round.
    while (k.nowNs() < end && !interrupted()) {
        for (auto& c : ch) {
            Frame f;
            if (c.pin.take(&f, 10000000) != STATUS_SUCCESS) continue;
            // A failed frame is not written or analyzed, but its buffer still goes back to the
            // pin.
            if (f.status == STATUS_SUCCESS) {
                c.out->write(f.data, f.dataUsed);
                c.analyzer.feed(static_cast<const uint8_t*>(f.data), f.dataUsed);
            }
            c.pin.submit(f.data, f.size);
        }
    }
    nlohmann::json rows = nlohmann::json::array();
    std::string text = fmt::format("{:<8}{:>10}  {:<8}{:<8}{:>9}{:>9}{:>12}{:>10}{:>12}  {}\n", "channel", "kHz",
                                   "system", "locked", "strength", "quality", "bytes", "packets", "cc errors", "file");
    int rc = 0;
    // All four files are committed before any pin is stopped or statistics are read.
    for (auto& c : ch) c.out->commit();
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
        // An unlocked channel, an empty stream, or any sync or continuity error gives kExitStream.
        // The table still lists all four channels.
        if (!s.locked || n.packets == 0 || n.continuityErrors || n.syncErrors) rc = kExitStream;
    }
    if (interrupted()) {
        text += "interrupted: what was recorded so far is kept\n";
        // An interruption replaces the exit code of any stream failure.
        rc = kExitInterrupted;
    }
    ctx.emit(rows, text);
    return rc;
}

}  // namespace marlinctl
