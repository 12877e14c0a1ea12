// monitor: the signal of tuned channels, read again every interval as
// dvbv5-zap's and dvb-fe-tool's monitors do: a table redrawn in place on a
// terminal, else one line (or one JSON object) per channel and interval.
#include "context.h"
#include "interrupt.h"

#include <platform/bdauser.h>

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <unistd.h>

namespace marlinctl {

namespace {

// Machine time passes in a timed wait: on the virtual clock it jumps once
// the machine has nothing left to do.
void waitMachineTime(uint64_t ns)
{
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    LARGE_INTEGER wait;
    wait.QuadPart = -LONGLONG(std::max<uint64_t>(1, ns / 100));
    KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &wait);
}

// The figures of one channel at one moment.
nlohmann::json sample(host::Machine& m, TunedChannel& t, double seconds)
{
    NTSTATUS st = t.refresh();
    nlohmann::json row = t.json(m);
    row["seconds"] = seconds;
    if (!NT_SUCCESS(st)) row["error"] = statusText(st);
    if (t.stats.locked && (t.mode == 1 || t.mode == 7)) {
        row["plp"] = t.options.plp ? nlohmann::json(*t.options.plp) : nlohmann::json();
        row["plps"] = plpList(t.graph->antennaPin(), "reading the PLP list of channel " + t.options.channel);
    }
    if (t.options.tsid) row["tsid"] = *t.options.tsid;
    return row;
}

std::string line(const nlohmann::json& r)
{
    std::string system = r["system"].is_null() ? "-" : r["system"].get<std::string>();
    std::string plp = r.contains("plp") && !r["plp"].is_null() ? std::to_string(r["plp"].get<int>()) : "-";
    return fmt::format("{:>8.1f}  {:<7}{:>10}  {:<8}{:<8}{:<8}{:>9}{:>9}{:>5}", r["seconds"].get<double>(),
                       r["channel"].get<std::string>(), r["frequency_khz"].get<uint32_t>(), system,
                       r["present"].get<bool>() ? "yes" : "no", r["locked"].get<bool>() ? "yes" : "no",
                       r["strength"].get<long>(), r["quality"].get<long>(), plp);
}

const char* const kHeader = "       s  channel       kHz  system  signal  locked  strength  quality  PLP";

}  // namespace

int cmdMonitor(Context& ctx, const MonitorOptions& o)
{
    host::Machine& m = ctx.machine();
    std::vector<TunedChannel*> channels;
    if (o.tune.frequencyKHz) {
        if (!startCards(ctx, o.card)) return kExitFailed;
        std::vector<std::string> names;
        // A channel named twice is watched once: tuning it again would free
        // the graph its first row reads.
        for (const std::string& ch : o.channels.empty() ? std::vector<std::string>{"A"} : o.channels)
            if (std::find(names.begin(), names.end(), ch) == names.end()) names.push_back(ch);
        for (const std::string& ch : names) {
            TuneOptions t = o.tune;
            t.channel = ch;
            t.card = o.card;
            TunedChannel& tuned = ctx.tuned(ch, o.card);
            tuned.open(m, t);
            NTSTATUS st = tuned.tune(m);
            if (!NT_SUCCESS(st)) throw std::runtime_error("tuning channel " + ch + " failed: " + statusText(st));
            channels.push_back(&tuned);
        }
    } else {
        for (const std::string& ch : o.channels) {
            TunedChannel* t = ctx.findTuned(ch, o.card);
            if (!t)
                throw std::runtime_error("channel " + ch + " is not tuned in this run (give tune first, or --freq)");
            if (std::find(channels.begin(), channels.end(), t) == channels.end()) channels.push_back(t);
        }
        if (o.channels.empty()) channels = ctx.tunedChannels(o.card);
        if (channels.empty())
            throw std::runtime_error("no channel is tuned in this run (give tune first, or CH --freq)");
    }
    bool json = ctx.options().json;
    bool live = !json && isatty(STDOUT_FILENO);
    std::ostream& out = ctx.options().stdoutTaken ? std::cerr : std::cout;
    platform::Kernel& k = m.kernel();
    uint64_t start = k.nowNs();
    if (!json) out << kHeader << '\n';
    for (uint64_t n = 0; (!o.count || n < o.count) && !interrupted(); ++n) {
        if (n) waitMachineTime(uint64_t(o.intervalSeconds * kSecondNs));
        if (interrupted()) break;
        double seconds = double(k.nowNs() - start) / kSecondNs;
        // A live table goes back over its rows.
        if (live && n) out << fmt::format("\x1b[{}A", channels.size());
        for (TunedChannel* t : channels) {
            nlohmann::json r = sample(m, *t, seconds);
            out << (json ? r.dump() : line(r) + (live ? "\x1b[K" : "")) << '\n';
        }
        out.flush();
    }
    return interrupted() ? kExitInterrupted : 0;
}

}  // namespace marlinctl
