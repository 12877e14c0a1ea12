// zap: one service of a channel file (written by scan or by dvbv5-scan):
// its multiplex tuned, its stream captured, and only its packets written
// (its PMT, PCR, video and audio, with a PAT that names it alone), or the
// whole multiplex with --all-pids.
#include "channel_file.h"
#include "context.h"
#include "interrupt.h"
#include "numbers.h"

#include <marlin/ts/service_filter.h>
#include <platform/ksuser.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <deque>

namespace marlinctl {

namespace {

using platform::ksuser::Filter;
using platform::ksuser::Frame;
using platform::ksuser::Pin;

std::string lower(std::string s)
{
    // The cast to unsigned char keeps negative char values out of std::tolower.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The entry by its exact name, else by its name in any case, else by its
// service id; --freq and --line choose among several.
const ChannelEntry& findService(const std::vector<ChannelEntry>& entries, const ZapOptions& o)
{
    // Three passes run in order, and the first that yields any match ends the search, so an exact
    // name beats a name in another case, which beats a service id. --freq and --line filter every
    // pass.
    const std::string& service = o.service;
    // At most five digits, so std::stoul cannot overflow, and the third matcher calls it only when
    // this is true.
    bool digits = !service.empty() && std::all_of(service.begin(), service.end(), ::isdigit) && service.size() < 6;
    const std::function<bool(const ChannelEntry&)> ways[] = {
        [&](const ChannelEntry& e) { return e.name == service; },
        [&](const ChannelEntry& e) { return lower(e.name) == lower(service); },
        [&](const ChannelEntry& e) { return digits && e.serviceId == std::stoul(service); }};
    std::vector<const ChannelEntry*> matches;
    for (const auto& matching : ways) {
        for (const ChannelEntry& e : entries)
            if (matching(e) && (!o.frequencyKHz || e.frequencyHz == uint64_t(*o.frequencyKHz) * 1000) &&
                (!o.line || e.line == *o.line))
                matches.push_back(&e);
        // Matches from a later pass never mix with an earlier one.
        if (!matches.empty()) break;
    }
    if (matches.empty()) throw std::runtime_error("no service \"" + service + "\" in " + o.channelFile);
    if (matches.size() == 1) return *matches.front();
    std::string all;
    for (const ChannelEntry* e : matches)
        all += fmt::format("{}\"{}\" (id {}) at {} kHz, line {}", all.empty() ? "" : "; ", e->name, e->serviceId,
                           e->frequencyHz / 1000, e->line);
    // Every match is listed with its id, frequency and line, so the user can pick one with --freq
    // or --line.
    throw std::runtime_error(
        fmt::format("service \"{}\" is ambiguous in {}: {}; give --freq KHZ or --line N", service, o.channelFile, all));
}

// The delivery systems the card's mode receives, as channel files name them.
bool receives(uint8_t mode, const std::string& system)
{
    // Mode 1 takes both DVBT and DVBT2; names are compared exactly, case included.
    static const std::pair<uint8_t, const char*> kSystems[] = {{1, "DVBT"},         {1, "DVBT2"}, {3, "ATSC"},
                                                               {4, "DVBC/ANNEX_A"}, {5, "ISDBT"}, {6, "DVBC/ANNEX_B"},
                                                               {7, "DVBC2"},        {8, "ISDBC"}};
    for (auto& [m, name] : kSystems)
        if (m == mode && system == name) return true;
    return false;
}

// The mode that receives a delivery system; 0 for none.
uint8_t modeReceiving(const std::string& system)
{
    // The lowest mode that receives the system wins.
    for (uint8_t mode = 1; mode <= 8; ++mode)
        if (receives(mode, system)) return mode;
    return 0;
}

// The tune request of the entry.
TuneOptions tuneOf(const ChannelEntry& e, const ZapOptions& o)
{
    TuneOptions t;
    t.channel = o.channel;
    t.card = o.card;
    // Below 1000 Hz the frequency would round to 0 kHz, and above UINT32_MAX kHz it would not fit
    // frequencyKHz.
    if (e.frequencyHz < 1000 || e.frequencyHz / 1000 > UINT32_MAX)
        throw std::runtime_error(fmt::format("service \"{}\": frequency {} Hz is out of range", e.name, e.frequencyHz));
    t.frequencyKHz = uint32_t(e.frequencyHz / 1000);
    if (e.symbolRate) t.symbolRate = *e.symbolRate / 1000;
    std::string mod = e.modulation;
    // "QAM/64" becomes "64qam", which modulationCode accepts; "QAM/AUTO" and non-QAM modulations
    // leave it empty, so the tune sends no modulation.
    if (mod.rfind("QAM/", 0) == 0 && mod != "QAM/AUTO") t.modulation = mod.substr(4) + "qam";
    // Rounds to the nearest MHz: 7,610,000 Hz gives (7,610,000 + 500,000) / 1,000,000 = 8.
    // Anything under 5 MHz maps to kBandwidth17.
    if (e.bandwidthHz) t.bandwidthMHz = *e.bandwidthHz < 5000000 ? kBandwidth17 : (*e.bandwidthHz + 500000) / 1000000;
    // The stream id is a PLP on DVBT2 and a TS id on ISDBC; any other delivery system ignores it.
    if (e.streamId && e.deliverySystem == "DVBT2") {
        if (*e.streamId > 255)
            throw std::runtime_error(fmt::format("service \"{}\": PLP {} is out of range", e.name, *e.streamId));
        t.plp = *e.streamId;
    }
    if (e.streamId && e.deliverySystem == "ISDBC") {
        if (*e.streamId > 0xFFFF)
            throw std::runtime_error(fmt::format("service \"{}\": TS id {} is out of range", e.name, *e.streamId));
        t.tsid = *e.streamId;
    }
    return t;
}

}  // namespace

int cmdZap(Context& ctx, const ZapOptions& o)
{
    // The file and the service are checked before the card is touched.
    std::vector<ChannelEntry> entries = readChannelFile(o.channelFile);
    const ChannelEntry& entry = findService(entries, o);
    TuneOptions t = tuneOf(entry, o);
    if (!startCards(ctx, o.card)) return kExitFailed;
    host::Machine& m = ctx.machine();
    uint8_t mode = runningModeOf(m, o.card);
    // A system the running mode cannot receive fails before any graph is built, naming the mode
    // set that would receive it when one exists.
    if (!receives(mode, entry.deliverySystem)) {
        uint8_t wanted = modeReceiving(entry.deliverySystem);
        throw std::runtime_error(fmt::format("service \"{}\" is {}; the card runs mode {} ({}){}", entry.name,
                                             entry.deliverySystem, mode, modeName(mode),
                                             wanted ? ": give mode set " + modeSetName(wanted) + " first" : ""));
    }
    TunedChannel& tuned = ctx.tuned(o.channel, o.card);
    tuned.open(m, t);
    CaptureOptions co;
    co.channel = o.channel;
    co.card = o.card;
    Filter filter;
    Pin pin;
    openOutput(m, co, filter, pin);
    check(tuned.tune(m), "tuning channel " + o.channel);
    // An unlocked tune returns before the output file is created, so nothing is written.
    if (!tuned.stats.locked) {
        ctx.emit({{"service", entry.name}, {"file", nullptr}, {"tuning", tuned.json(m)}},
                 tuned.text() + fmt::format("service \"{}\": not locked, nothing captured\n", entry.name));
        return kExitNotLocked;
    }
    std::unique_ptr<OutputFile> out = ctx.createOutput(o.output);
    FrameBuffers buffers = runOutput(pin);
    marlin::ts::ServiceFilter keep(entry.serviceId, o.allPids);
    platform::Kernel& k = m.kernel();
    uint64_t written = 0;
    std::vector<uint8_t> kept;
    // Capture runs until the deadline, o.seconds from now, or until the callback returns false,
    // which it does once the filter reports the service missing.
    takeFrames(m, pin, k.nowNs() + uint64_t(o.seconds * kSecondNs), [&](const Frame& f) {
        // Cleared for each frame so every write carries only this frame's kept packets.
        kept.clear();
        keep.feed(static_cast<const uint8_t*>(f.data), f.dataUsed, kept);
        out->write(kept.data(), kept.size());
        written += kept.size();
        return !keep.missing();
    });
    // The pin is stopped before any outcome is checked, so it stops on success and ahead of the
    // throws below.
    check(pin.setState(KSSTATE_STOP), "stopping the pin");
    bool stopped = interrupted();
    // Both throws below come before commit(), so a missing service or a PAT/PMT never seen leaves
    // the output uncommitted.
    if (keep.missing())
        throw std::runtime_error(fmt::format("service {} (\"{}\") is not in the multiplex at {} kHz", entry.serviceId,
                                             entry.name, t.frequencyKHz));
    // An interrupted run without PAT/PMT still commits what it wrote.
    if (!keep.found() && !stopped)
        throw std::runtime_error(fmt::format("no PAT/PMT of service {} (\"{}\") within {} s: give more --seconds",
                                             entry.serviceId, entry.name, o.seconds));
    out->commit();
    std::vector<uint16_t> pids;
    // With --all-pids the list stays empty and the reports say "all".
    if (!o.allPids) {
        std::set<uint16_t> set = keep.pids();
        pids.assign(set.begin(), set.end());
    }
    std::string pidText;
    for (uint16_t p : pids) pidText += (pidText.empty() ? "" : ", ") + std::to_string(p);
    ctx.emit({{"service", entry.name},
              {"service_id", entry.serviceId},
              {"channel", o.channel},
              {"frequency_khz", t.frequencyKHz},
              {"file", o.output},
              {"bytes", written},
              {"pids", o.allPids ? nlohmann::json("all") : nlohmann::json(pids)}},
             fmt::format("service \"{}\" (id {}) at {} kHz on channel {}: {} bytes to {}\n  PIDs: {}\n", entry.name,
                         entry.serviceId, t.frequencyKHz, o.channel, written, o.output, o.allPids ? "all" : pidText) +
                 (stopped ? "  interrupted: what was recorded so far is kept\n" : ""));
    // An interrupted capture exits with kExitInterrupted even though its output was committed.
    return stopped ? kExitInterrupted : 0;
}

}  // namespace marlinctl
