// scan: every multiplex and service of a band plan, the plan's frequencies
// shared out over up to four tuners (each channel's own graph, on a thread
// of its own). Each frequency is tuned as the card's standard needs and
// waited on with the standard's lock time; a locked multiplex (each data PLP
// of a DVB-T2 one) is captured briefly for its PAT, PMTs and SDT (or VCT).
#include "band_plans.h"
#include "channel_file.h"
#include "context.h"
#include "interrupt.h"
#include "numbers.h"

#include <marlin/ts/services.h>
#include <platform/bdauser.h>
#include <platform/ksuser.h>

#include <fmt/format.h>

#include <iostream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace marlinctl {

namespace {

namespace bdauser = platform::bdauser;
using platform::ksuser::Filter;
using platform::ksuser::Frame;
using platform::ksuser::Pin;

// Poll interval handed to waitForLock while tune() waits for a lock.
constexpr uint64_t kPollNs = 50 * kMsNs;
// readTables stops at this deadline even when the reader is still incomplete, so a multiplex whose
// tables are late is kept with what arrived.
constexpr uint64_t kTablesNs = 2500 * kMsNs;  // the SDT comes at least every 2 s
// Each pin.take waits at most this long; a take that times out only loops back to check the table
// deadline.
constexpr uint64_t kFrameWaitNs = 200 * kMsNs;

// One multiplex (or PLP) found.
struct Found {
    uint32_t frequencyKHz = 0;
    std::string system;  // as people name it
    // Set only for a DVB-T2 PLP; a multiplex tuned without a PLP leaves it empty.
    std::optional<int> plp;
    // The exact request that locked; entriesOf takes the symbol rate and modulation, or the
    // bandwidth, from it.
    TuneOptions tune;
    // Statistics as they stood when the stream was recorded, not refreshed later.
    bdauser::SignalStatistics stats;
    marlin::ts::MultiplexInfo tables;
};

// What the tuner threads share.
struct Shared {
    // Filled before any tuner thread starts and only read afterwards.
    std::vector<uint32_t> frequencies;
    // Claim counter: the post-increment in Tuner::run hands each index to one tuner only; it ends
    // above the list's size because each thread claims once more before returning.
    std::atomic<size_t> next{0};
    // Counts finished frequencies, locked or not; the progress bar and the interrupt message read
    // it.
    std::atomic<size_t> done{0};
    // Updated without the mutex so the progress bar can read it at any time.
    std::atomic<size_t> multiplexes{0};
    std::atomic<size_t> services{0};
    // Set by the first tuner that throws; the other tuners stop at their next claim.
    std::atomic<bool> failed{false};
    // Guards found and error; the counters are atomics and need no lock.
    std::mutex lock;
    std::vector<Found> found;
    // Message of the first exception only; later ones are dropped.
    std::string error;
};

// Turns a BDA modulation code into the channel file's name; any other code falls back to QAM/AUTO.
const char* qamName(ULONG modulation)
{
    switch (modulation) {
        case BDA_MOD_16QAM:
            return "QAM/16";
        case BDA_MOD_32QAM:
            return "QAM/32";
        case BDA_MOD_64QAM:
            return "QAM/64";
        case BDA_MOD_128QAM:
            return "QAM/128";
        case BDA_MOD_256QAM:
            return "QAM/256";
        default:
            return "QAM/AUTO";
    }
}

// One tuner channel working through the shared list.
class Tuner {
public:
    // Channel 0 becomes tuner "A", 1 "B" and so on; the graph is opened here, on the calling
    // thread, and its options are the base that options() copies for every tune.
    Tuner(host::Machine& m, const ScanOptions& o, const StandardScan& standard, const BandPlan& plan, int channel,
          Shared& shared)
        : m_(m), o_(o), standard_(standard), plan_(plan), shared_(shared)
    {
        TuneOptions t;
        t.channel = std::string(1, char('A' + channel));
        t.card = o.card;
        tuned_.open(m, t);
    }

    void run()
    {
        for (;;) {
            size_t i = shared_.next++;
            // The checks come after the claim, so an index claimed after a failure or Ctrl-C is
            // never scanned.
            if (i >= shared_.frequencies.size() || shared_.failed || interrupted()) return;
            scanFrequency(shared_.frequencies[i]);
            ++shared_.done;
        }
    }

private:
    // The tune request of a frequency, with the bandwidth or the QAM try.
    TuneOptions options(uint32_t frequencyKHz, const QamTry* qam) const
    {
        // Starting from the graph's current options keeps the channel and card; only frequency and
        // the bandwidth or QAM fields are replaced.
        TuneOptions t = tuned_.options;
        t.frequencyKHz = frequencyKHz;
        if (qam) {
            // --sr, when given, replaces the try's symbol rate but keeps its modulation.
            t.symbolRate = o_.symbolRateKsps ? *o_.symbolRateKsps : qam->symbolRateKsps;
            t.modulation = qam->modulation;
        } else {
            // --bw, when given, replaces the plan's bandwidth.
            t.bandwidthMHz = o_.bandwidthMHz ? *o_.bandwidthMHz : plan_.bandwidthMHz;
        }
        return t;
    }

    // Tunes and waits for the lock until the standard's lock time has
    // passed since the tune began.
    bool tune(const TuneOptions& t, std::optional<int> plp)
    {
        // The lock time is counted from before the request is built, so a slow tune eats into the
        // wait. Example: lockMs 800 and the tune took 300 ms, so waitForLock gets 500 ms; a tune
        // that took longer than 800 ms leaves a wait of 0.
        platform::Kernel& k = m_.kernel();
        uint64_t start = k.nowNs();
        tuned_.options = t;
        bdauser::TuneRequest r = tuneRequest(t, tuned_.graph->family());
        // The PLP is selected before the tune request is sent, so the lock found is that PLP's.
        if (plp) selectPlp(tuned_.graph->antennaPin(), uint32_t(*plp));
        check(tuned_.provider->tune(r), fmt::format("tuning channel {} to {} kHz", t.channel, t.frequencyKHz));
        uint64_t lockNs = uint64_t(standard_.lockMs) * kMsNs;
        uint64_t spent = k.nowNs() - start;
        NTSTATUS st = tuned_.provider->waitForLock(lockNs > spent ? lockNs - spent : 0, kPollNs, &tuned_.stats);
        // A timeout only means no lock in time; the statistics read next decide the result.
        if (st != STATUS_TIMEOUT) check(st, "reading the signal of channel " + t.channel);
        // Read again after the wait, so the stats, and the locked flag returned, are current even
        // on a timeout.
        check(tuned_.provider->statistics(&tuned_.stats), "reading the signal of channel " + t.channel);
        return tuned_.stats.locked;
    }

    void scanFrequency(uint32_t frequencyKHz)
    {
        // OFDM and 8VSB: one tune. QAM: the usual tries in turn; with --sr
        // each modulation once at that rate.
        std::vector<const QamTry*> tries;
        // A non-QAM standard gets one null try, which options() turns into a bandwidth tune.
        if (!standard_.qam) tries.push_back(nullptr);
        for (const QamTry& q : standard_.usual) {
            // again is true when an earlier try has the same modulation; with --sr forcing the
            // rate, repeating it would tune the same thing. Example: 64QAM/6900, 256QAM/6900,
            // 64QAM/6875 give three tries, or two with --sr.
            bool again = std::any_of(tries.begin(), tries.end(),
                                     [&q](const QamTry* t) { return std::string(t->modulation) == q.modulation; });
            if (!o_.symbolRateKsps || !again) tries.push_back(&q);
        }
        // The first try that locks decides the frequency; the return below skips the rest. A
        // frequency where no try locks records nothing.
        for (const QamTry* q : tries) {
            TuneOptions t = options(frequencyKHz, q);
            if (!tune(t, std::nullopt)) continue;
            std::vector<int> plps;
            // Only mode 1 reads the PLP list; an empty list means a DVB-T multiplex, recorded
            // once.
            if (standard_.mode == 1)
                plps = plpList(tuned_.graph->antennaPin(), "reading the PLP list of channel " + t.channel);
            if (plps.empty()) {
                record(t, std::nullopt, standard_.mode == 1 ? "DVB-T" : modeName(standard_.mode));
            } else {
                for (int plp : plps)
                    if (tune(t, plp)) record(t, plp, "DVB-T2");
            }
            return;
        }
    }

    // Reads the tables of the locked stream and keeps what was found.
    void record(const TuneOptions& t, std::optional<int> plp, const std::string& system)
    {
        // The tables are read before the mutex is taken, so a capture of up to kTablesNs does not
        // block the other tuners.
        Found f;
        f.frequencyKHz = t.frequencyKHz;
        f.system = system;
        f.plp = plp;
        f.tune = t;
        f.stats = tuned_.stats;
        f.tables = readTables(t.channel);
        // Counted as the multiplex is recorded, so the progress bar shows it before the scan ends.
        shared_.multiplexes++;
        shared_.services += f.tables.services.size();
        std::lock_guard<std::mutex> hold(shared_.lock);
        shared_.found.push_back(std::move(f));
    }

    marlin::ts::MultiplexInfo readTables(const std::string& channel)
    {
        CaptureOptions co;
        co.channel = channel;
        co.card = o_.card;
        Filter filter;
        Pin pin;
        // A capture filter and pin of the same channel and card as the tuner graph.
        openOutput(m_, co, filter, pin);
        FrameBuffers buffers = runOutput(pin);
        marlin::ts::ServiceReader reader;
        platform::Kernel& k = m_.kernel();
        uint64_t end = k.nowNs() + kTablesNs;
        // The port's ring carries on across a tune: the first frame may
        // still begin with the end of the stream tuned before.
        bool first = true;
        while (!reader.complete() && k.nowNs() < end) {
            Frame f;
            if (pin.take(&f, kFrameWaitNs) != STATUS_SUCCESS) continue;
            // Frames that failed and the first frame are still resubmitted but never fed to the
            // reader.
            if (f.status == STATUS_SUCCESS && !first) reader.feed(static_cast<const uint8_t*>(f.data), f.dataUsed);
            first = false;
            // Each taken frame goes back to the pin so it always has buffers to fill.
            check(pin.submit(f.data, f.size), "supplying a frame");
        }
        // The pin stops before the next tune of this channel, which opens a new output.
        check(pin.setState(KSSTATE_STOP), "stopping the capture pin of channel " + channel);
        return reader.result();
    }

    // All references point at objects owned by cmdScan, which outlive every Tuner.
    host::Machine& m_;
    const ScanOptions& o_;
    const StandardScan& standard_;
    const BandPlan& plan_;
    Shared& shared_;
    TunedChannel tuned_;
};

// The progress bar on stderr while the tuners work, only on a terminal.
class ProgressBar {
public:
    explicit ProgressBar(const Shared& s) : s_(s)
    {
        // Without a terminal no thread starts; the destructor's joinable check covers that case.
        if (!isatty(STDERR_FILENO)) return;
        thread_ = std::thread([this] {
            auto start = std::chrono::steady_clock::now();
            for (bool last = false; !last;) {
                // done_ is read before drawing, so once it is set there is one last draw with the
                // final counts before the newline.
                last = done_;
                draw(std::chrono::steady_clock::now() - start);
                if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::fputc('\n', stderr);
        });
    }
    ~ProgressBar()
    {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void draw(std::chrono::steady_clock::duration elapsed)
    {
        constexpr size_t kWidth = 30;
        // The clamp keeps done within the bar. Example: 40 frequencies with 10 done gives 10*30/40
        // = 7 marks; an empty list shows a full bar.
        size_t all = s_.frequencies.size(), done = std::min(s_.done.load(), all);
        size_t filled = all ? done * kWidth / all : kWidth;
        // Minutes and seconds: 125 s shows as 2:05.
        long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        std::fprintf(stderr, "\r[%s%s] %zu/%zu frequencies, %zu multiplexes, %zu services, %ld:%02ld",
                     std::string(filled, '#').c_str(), std::string(kWidth - filled, ' ').c_str(), done, all,
                     s_.multiplexes.load(), s_.services.load(), seconds / 60, seconds % 60);
        std::fflush(stderr);
    }

    const Shared& s_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

const char* typeName(uint8_t type)
{
    return type == uint8_t(marlin::ts::ServiceType::Tv)      ? "tv"
           : type == uint8_t(marlin::ts::ServiceType::Radio) ? "radio"
                                                             : "other";
}

// The channel file's entries of a multiplex, one per service.
std::vector<ChannelEntry> entriesOf(const Found& f, const StandardScan& standard)
{
    std::vector<ChannelEntry> out;
    for (const marlin::ts::ServiceInfo& s : f.tables.services) {
        ChannelEntry e;
        // A service without a name still gets a distinct entry from its id and frequency.
        e.name = s.name.empty() ? fmt::format("service {} at {} kHz", s.id, f.frequencyKHz) : s.name;
        e.serviceId = s.id;
        e.videoPids = s.videoPids;
        e.audioPids = s.audioPids;
        // Widened before the multiply so frequencies above about 4.29 GHz do not overflow 32 bits.
        e.frequencyHz = uint64_t(f.frequencyKHz) * 1000;
        // A PLP entry is written as DVBT2 whatever the standard's own delivery system is.
        e.deliverySystem = f.plp ? "DVBT2" : standard.deliverySystem;
        if (standard.qam) {
            // The ksps rate becomes symbols per second; options() always sets it for a QAM tune.
            e.symbolRate = *f.tune.symbolRate * 1000;
            e.modulation = f.tune.modulation.empty() ? "QAM/AUTO" : qamName(modulationCode(f.tune.modulation));
        } else {
            uint32_t bw = *f.tune.bandwidthMHz;
            // The kBandwidth17 code is written as 1712000 Hz; any other value is whole MHz, so 8
            // gives 8000000.
            e.bandwidthHz = bw == kBandwidth17 ? 1712000 : bw * 1000000;
            // Mode 3 is written as VSB/8; every other non-QAM mode as QAM/AUTO.
            e.modulation = standard.mode == 3 ? "VSB/8" : "QAM/AUTO";
        }
        if (f.plp) e.streamId = uint32_t(*f.plp);
        e.provider = s.provider;
        e.type = typeName(s.type);
        e.pmtPid = s.pmtPid;
        e.transportStreamId = f.tables.transportStreamId;
        out.push_back(e);
    }
    return out;
}

}  // namespace

void checkScanOptions(const ScanOptions& o)
{
    if (!o.plan.empty()) bandPlan(o.plan);
    if (o.fromKHz && *o.fromKHz > *o.toKHz)
        throw std::runtime_error(fmt::format("--from {} is above --to {}", *o.fromKHz, *o.toKHz));
    // (to - from) / step counts the steps, one less than the frequencies, in 64 bits. Example:
    // 100000 to 200000 in steps of 1000 is 100 steps and 101 frequencies, refused if
    // kMaxScanFrequencies is 100 or less.
    if (o.fromKHz && (uint64_t(*o.toKHz) - *o.fromKHz) / *o.stepKHz >= kMaxScanFrequencies)
        throw std::runtime_error(fmt::format("--from {} --to {} --step {} gives more than {} frequencies", *o.fromKHz,
                                             *o.toKHz, *o.stepKHz, kMaxScanFrequencies));
}

int cmdScan(Context& ctx, const ScanOptions& o)
{
    checkScanOptions(o);
    if (!startCards(ctx, o.card)) return kExitFailed;
    host::Machine& m = ctx.machine();
    // The stored mode and the mode the card actually runs can differ; both are needed for the
    // checks below.
    uint8_t stored = cardMode(m, o.card);
    uint8_t mode = runningModeOf(m, o.card);
    const StandardScan* standard = standardScan(mode);
    if (!standard) throw std::runtime_error("scan does not know the card's mode " + std::to_string(mode));
    const BandPlan& plan = bandPlan(o.plan.empty() ? standard->defaultPlan : o.plan);
    if (plan.mode != mode)
        throw std::runtime_error(
            fmt::format("band plan {} is for {}; the card runs mode {} ({}): give mode set {} first", plan.name,
                        modeName(plan.mode), mode, modeName(mode), modeSetName(plan.mode)));
    // Raised only without --plan: naming a plan accepts the running mode even when it differs from
    // the stored one.
    if (o.plan.empty() && stored != mode)
        throw std::runtime_error(fmt::format(
            "the card's stored mode {} ({}) runs as {} after a start: give mode set {} to run {}, or --plan {} to "
            "scan {}",
            stored, modeName(stored), modeName(mode), modeSetName(stored).empty() ? "dvbt" : modeSetName(stored),
            modeSetName(stored).empty() ? modeName(1) : modeName(stored), plan.name, modeName(mode)));
    // The dvbv5 refusal for mode 7 applies only when a file or the format was asked for
    // explicitly.
    if (mode == 7 && o.format == "dvbv5" && (!o.output.empty() || o.formatGiven))
        throw std::runtime_error(
            "DVB-C2 channels cannot be written in the dvbv5 format (the Linux DVB API has no "
            "DVB-C2): give --format json");
    if (o.symbolRateKsps && !standard->qam)
        throw std::runtime_error("--sr does not apply to " + modeName(mode) + " (it has no symbol rate)");
    if (o.bandwidthMHz && standard->qam)
        throw std::runtime_error("--bw does not apply to " + modeName(mode) + " (its raster is the plan's)");

    Shared shared;
    // A --from range replaces the plan's raster.
    shared.frequencies = o.fromKHz ? planFrequencies(*o.fromKHz, *o.toKHz, *o.stepKHz)
                                   : planFrequencies(plan.firstKHz, plan.lastKHz, plan.stepKHz);
    // The output is created before scanning; null means nothing is written to a file.
    std::unique_ptr<OutputFile> out = o.output.empty() ? nullptr : ctx.createOutput(o.output);
    platform::Kernel& k = m.kernel();
    uint64_t start = k.nowNs();
    {
        std::vector<std::unique_ptr<Tuner>> tuners;
        // Every tuner opens its graph here, on this thread, before any scan thread starts.
        for (unsigned i = 0; i < o.tuners; ++i)
            tuners.push_back(std::make_unique<Tuner>(m, o, *standard, plan, int(i), shared));
        // Declared after the tuners, so its destructor, and with it the final draw, runs after the
        // threads have joined and before the tuners close.
        ProgressBar bar(shared);
        std::vector<std::thread> threads;
        // The tuners' waits overlap on the virtual clock as on the real one.
        std::vector<platform::ClockParticipant> clocks(tuners.size());
        for (size_t i = 0; i < tuners.size(); ++i)
            threads.emplace_back([&shared, tuner = tuners[i].get(), clock = std::move(clocks[i])]() mutable {
                clock.attach();
                try {
                    tuner->run();
                } catch (const std::exception& e) {
                    std::lock_guard<std::mutex> hold(shared.lock);
                    // exchange lets only the first failing thread store its message.
                    if (!shared.failed.exchange(true)) shared.error = e.what();
                }
            });
        for (auto& t : threads) t.join();
    }
    // Failures are thrown on this thread only after every tuner has stopped.
    if (shared.failed) throw std::runtime_error(shared.error);
    // Measured on the machine kernel's clock, virtual or real as the machine runs.
    double machineSeconds = double(k.nowNs() - start) / 1e9;

    // Threads finish out of order; sorting by frequency then PLP, with no PLP as -1, makes the
    // output stable.
    std::sort(shared.found.begin(), shared.found.end(), [](const Found& a, const Found& b) {
        return std::make_pair(a.frequencyKHz, a.plp.value_or(-1)) < std::make_pair(b.frequencyKHz, b.plp.value_or(-1));
    });
    std::vector<ChannelEntry> entries;
    nlohmann::json rows = nlohmann::json::array();
    std::string text =
        fmt::format("{:>10}  {:<8}{:>4}{:>9}{:>9}  {}\n", "kHz", "system", "PLP", "strength", "quality", "services");
    for (const Found& f : shared.found) {
        std::vector<ChannelEntry> mine = entriesOf(f, *standard);
        std::string names;
        for (const ChannelEntry& e : mine) names += (names.empty() ? "" : ", ") + e.name;
        text += fmt::format("{:>10}  {:<8}{:>4}{:>9}{:>9}  {}\n", f.frequencyKHz, f.system,
                            f.plp ? std::to_string(*f.plp) : "-", f.stats.strength, f.stats.quality,
                            names.empty() ? "(none)" : names);
        rows.push_back({{"frequency_khz", f.frequencyKHz},
                        {"system", f.system},
                        {"plp", f.plp ? nlohmann::json(*f.plp) : nlohmann::json()},
                        {"strength", f.stats.strength},
                        {"quality", f.stats.quality},
                        {"transport_stream_id",
                         f.tables.transportStreamId ? nlohmann::json(*f.tables.transportStreamId) : nlohmann::json()},
                        {"services", toJson(mine)["channels"]}});
        entries.insert(entries.end(), mine.begin(), mine.end());
    }
    nlohmann::json doc = {{"card", o.card},
                          {"plan", o.fromKHz ? nlohmann::json() : nlohmann::json(plan.name)},
                          {"frequencies", shared.frequencies.size()},
                          {"tuners", o.tuners},
                          {"machine_seconds", machineSeconds},
                          {"file", o.output.empty() ? nlohmann::json() : nlohmann::json(o.output)},
                          {"multiplexes", rows}};
    // The body is built first but written only after the interrupt and empty checks pass.
    std::string body = o.format == "json" ? toJson(entries).dump(2) + "\n" : writeDvbv5(entries);
    // Ctrl-C or nothing found: an existing channel file stays as it was.
    if (interrupted()) {
        // Clamped like the progress bar's count.
        size_t done = std::min(shared.done.load(), shared.frequencies.size());
        std::string why = fmt::format("interrupted after {} of {} frequencies ({} multiplexes found){}", done,
                                      shared.frequencies.size(), shared.found.size(),
                                      out ? ": the channel file was not changed" : "");
        doc["file"] = nullptr;
        doc["interrupted"] = why;
        ctx.emit(doc, text + why + "\n");
        return kExitInterrupted;
    }
    if (shared.found.empty()) {
        std::string why =
            fmt::format("no multiplex found on {} frequencies of the card's mode {} ({}){}", shared.frequencies.size(),
                        mode, modeName(mode), out ? ": the channel file was not changed" : "");
        doc["file"] = nullptr;
        doc["error"] = why;
        ctx.emit(doc, why + "\n");
        return kExitNotLocked;
    }
    text += fmt::format("{} multiplexes, {} services on {} frequencies\n", shared.found.size(), entries.size(),
                        shared.frequencies.size());
    if (out) {
        out->write(body.data(), body.size());
        out->commit();
    } else if (o.formatGiven && !ctx.options().json) {
        // The channel file on standard output, the table beside it on
        // standard error.
        std::cout << body;
        std::cerr << text;
        return 0;
    }
    ctx.emit(doc, text);
    return 0;
}

}  // namespace marlinctl
