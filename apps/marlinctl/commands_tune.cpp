// tune, status and demo: a channel tuned the way a BDA application does it
// (the tuner filter found by its friendly name, paired with the capture
// filter by medium, the tune request run as a change set) and its signal
// statistics read back.
#include "context.h"
#include "numbers.h"

#include <platform/bdauser.h>
#include <platform/ksuser.h>

#include <fmt/format.h>

#include <sim/chips/demod_model.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace marlinctl {

namespace bdauser = platform::bdauser;

namespace {

// The poll period handed to waitForLock: 100,000,000 ns, so the lock is checked every 100 ms until
// the wait runs out.
constexpr uint64_t kPollNs = 100000000;

// Indexed by the card's mode byte; modeName gives "unknown" for any value of 9 or more, so index 0
// and out-of-range modes read the same.
const char* const kModeNames[9] = {"unknown", "DVB-T/T2", "DVB-S/S2", "ATSC",  "DVB-C",
                                   "ISDB-T",  "J.83B",    "DVB-C2",   "ISDB-C"};

// A progress line on stderr while a long step runs, only on a terminal.
class Progress {
public:
    // The spinner thread starts only when stderr is a terminal; otherwise no thread exists and the
    // destructor has nothing to join.
    explicit Progress(std::string what) : what_(std::move(what))
    {
        if (!isatty(STDERR_FILENO)) return;
        // The thread reads what_ and done_ through this, so the object must outlive it, which the
        // join in the destructor ensures.
        thread_ = std::thread([this] {
            const char spin[] = "|/-\\";
            for (unsigned i = 0; !done_; ++i) {
                // The carriage return rewrites the same line, and the spinner character advances
                // once per 100 ms sleep, cycling through the four characters.
                std::fprintf(stderr, "\r%s %c", what_.c_str(), spin[i % 4]);
                std::fflush(stderr);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // Blanks the text, the space and the spinner character (size + 2 columns) and returns
            // to column 0, so the next output starts on a clean line.
            std::fprintf(stderr, "\r%*s\r", int(what_.size() + 2), "");
            std::fflush(stderr);
        });
    }
    ~Progress()
    {
        // The loop sees done_ after at most one more sleep, so destruction can block for about 100
        // ms.
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::string what_;
    // Atomic because the spinner thread reads it while the owning thread writes it.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Any family other than these three reads as "unknown" in the JSON output.
std::string familyName(bdauser::Family f)
{
    switch (f) {
        case bdauser::Family::Ofdm:
            return "OFDM";
        case bdauser::Family::Qam:
            return "QAM";
        case bdauser::Family::Vsb8:
            return "8VSB";
        default:
            return "unknown";
    }
}

// What the tune options may carry in a card's mode, and why not: the QAM
// family takes symbol rate and modulation but no bandwidth, the others a
// bandwidth; a PLP exists on DVB-T2 and DVB-C2 only, a TS id on ISDB-C.
struct ModeOptionRules {
    uint8_t mode;
    const char* noBandwidth;  // why --bw does not apply; null when it does
    const char* noQam;        // why --sr and --mod do not apply; null when they do
    // True where --plp is accepted, modes 1 and 7 in the table.
    bool plp;
    // True only for mode 8, the one mode whose tune always selects a TS id.
    bool tsid;
};

// clang-format off
const ModeOptionRules kModeOptionRules[] = {
    {1, nullptr,                                  "it has no symbol rate; the multiplex signals its modulation", true,  false},
    {3, nullptr,                                  "it is 8VSB at a fixed symbol rate",                           false, false},
    {4, "the channel is tuned as 8 MHz",          nullptr,                                                       false, false},
    {5, nullptr,                                  "it has no symbol rate; the multiplex signals its own",        false, false},
    {6, "the channel is a 6 MHz cable channel",   nullptr,                                                       false, false},
    {7, nullptr,                                  "it has no symbol rate; each PLP signals its modulation",      true,  false},
    {8, "the channel is a 6 MHz cable channel",   nullptr,                                                       false, true},
};
// clang-format on

void checkOptionsForMode(uint8_t mode, const TuneOptions& o)
{
    const std::string name = modeName(mode);
    const ModeOptionRules* rules = nullptr;
    // There is no break, so the last row for a mode wins; modes with no row, 0 and 2, get no
    // checks at all.
    for (const ModeOptionRules& r : kModeOptionRules)
        if (r.mode == mode) rules = &r;
    if (!rules) return;
    if (o.bandwidthMHz && rules->noBandwidth)
        throw std::runtime_error(fmt::format("--bw does not apply to {} ({})", name, rules->noBandwidth));
    if (o.symbolRate && rules->noQam)
        throw std::runtime_error(fmt::format("--sr does not apply to {} ({})", name, rules->noQam));
    if (!o.modulation.empty() && rules->noQam)
        throw std::runtime_error(fmt::format("--mod does not apply to {} ({})", name, rules->noQam));
    // Called only for its throw: an unrecognised --mod text fails here, before the graph runs, and
    // the code itself is discarded.
    if (!o.modulation.empty()) modulationCode(o.modulation);
    if (o.plp && !rules->plp)
        throw std::runtime_error(fmt::format("--plp does not apply to {} (PLPs exist on DVB-T2 and DVB-C2)", name));
    if (o.tsid && !rules->tsid)
        throw std::runtime_error(fmt::format("--tsid does not apply to {} (TS ids select a stream on ISDB-C)", name));
    // Mode 5 keeps --bw allowed by its row, and this narrows it to 6 through 8 MHz: --bw 7 passes,
    // --bw 5 throws.
    if (mode == 5 && o.bandwidthMHz && (*o.bandwidthMHz < 6 || *o.bandwidthMHz > 8))
        throw std::runtime_error(fmt::format("--bw {}: {} takes 6, 7 or 8 MHz", bandwidthName(*o.bandwidthMHz), name));
}

// The standard the channel's demodulator is locked to; null when not locked.
nlohmann::json lockedSystem(host::Machine& m, const TuneOptions& o, bool locked)
{
    if (!locked) return nullptr;
    // Demodulators are numbered from 1 while channel letters count from 0, so channel "B" reads
    // demodulator 2.
    return systemName(m.demod(o.card, channelIndex(o.channel) + 1).setup().system);
}

}  // namespace

// Accepts the digits with an optional "qam" prefix or suffix in any case: "QAM64" and "64qam" both
// reduce to "64" and give BDA_MOD_64QAM.
ULONG modulationCode(const std::string& text)
{
    static const std::pair<const char*, ULONG> table[] = {{"16", BDA_MOD_16QAM},
                                                          {"32", BDA_MOD_32QAM},
                                                          {"64", BDA_MOD_64QAM},
                                                          {"128", BDA_MOD_128QAM},
                                                          {"256", BDA_MOD_256QAM}};
    std::string digits = text;
    for (char& c : digits) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The suffix branch needs more than three characters, so a bare "qam" takes the prefix branch,
    // leaves no digits and throws below.
    if (digits.rfind("qam", 0) == 0)
        digits = digits.substr(3);
    else if (digits.size() > 3 && digits.compare(digits.size() - 3, 3, "qam") == 0)
        digits = digits.substr(0, digits.size() - 3);
    for (auto& [name, value] : table)
        if (digits == name) return value;
    throw std::runtime_error("unknown modulation " + text + " (16qam, 32qam, 64qam, 128qam or 256qam)");
}

uint8_t cardMode(host::Machine& m, size_t card)
{
    std::vector<uint8_t> image = m.storage(card).eeprom().image();
    // An image too short to hold the mode byte reads as mode 0.
    return image.size() > 0x94 ? image[0x94] : 0;
}

uint8_t runningMode(uint8_t stored, bdauser::Family family)
{
    if (family == bdauser::Family::Vsb8) return 3;
    // A Vsb8 graph always runs as 3 whatever is stored; otherwise stored 0, 2, 3 or anything above
    // 8 runs as 1, while stored 4 runs as 4.
    return stored == 0 || stored == 2 || stored == 3 || stored > 8 ? 1 : stored;
}

std::string modeSetName(uint8_t mode)
{
    // Modes without a name in the set (0, 2, and 9 or more) give an empty string.
    static const char* const names[9] = {"", "dvbt", "", "atsc", "dvbc", "isdbt", "j83b", "dvbc2", "isdbc"};
    return mode < 9 ? names[mode] : "";
}

std::string modeName(uint8_t mode)
{
    return mode < 9 ? kModeNames[mode] : "unknown";
}

int channelIndex(const std::string& channel)
{
    // "A" gives 0 and "B" gives 1; an empty string throws std::out_of_range from at().
    return channel.at(0) - 'A';
}

TunedChannel::TunedChannel() = default;
TunedChannel::~TunedChannel() = default;

const char* systemName(int system)
{
    // The values are the demodulator's setup().system as lockedSystem passes them; any not listed,
    // 6 included, prints "-".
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

// Order matters: the graph is built before family() can give the running mode, the options are
// checked before the graph runs so a bad option fails early, and the network provider is created
// only on a running graph.
void TunedChannel::open(host::Machine& m, const TuneOptions& o)
{
    requireCard(m, o.card);
    options = o;
    // Tuner filters are named by the zero-based channel index, so channel "A" looks for the name
    // ending in 0.
    std::string name = fmt::format("Velto Marlin Tuner {}", channelIndex(o.channel));
    platform::ksuser::FilterInterface fi;
    // The search is limited to the filters of this card's device object.
    if (!platform::ksuser::findFilter(KSCATEGORY_BDA_NETWORK_TUNER, name, &fi, m.pdo(o.card)))
        throw std::runtime_error("no tuner filter named \"" + name + "\"");
    graph = std::make_unique<bdauser::Graph>();
    check(graph->build(fi), "building the graph of " + name);
    mode = runningMode(cardMode(m, o.card), graph->family());
    checkOptionsForMode(mode, o);
    check(graph->run(), "running the graph of " + name);
    provider = std::make_unique<bdauser::NetworkProvider>(*graph);
}

// The frequency goes in kHz with a multiplier of 1000. The QAM family sends symbol rate and
// modulation only when given and never a bandwidth; every other family always sends one, 8 MHz
// when --bw is absent.
bdauser::TuneRequest tuneRequest(const TuneOptions& o, bdauser::Family family)
{
    bdauser::TuneRequest r;
    r.frequency = o.frequencyKHz;
    r.multiplier = 1000;
    if (family == bdauser::Family::Qam) {
        if (o.symbolRate) r.symbolRate = *o.symbolRate;
        if (!o.modulation.empty()) r.modulation = modulationCode(o.modulation);
    } else {
        r.bandwidth = o.bandwidthMHz ? *o.bandwidthMHz : 8;
    }
    return r;
}

NTSTATUS TunedChannel::tune(host::Machine& m)
{
    bdauser::TuneRequest r = tuneRequest(options, graph->family());
    NTSTATUS st;
    {
        // The Progress is scoped to this block, so its line is erased before the statistics are
        // read and anything is printed.
        Progress p(fmt::format("tuning channel {} to {} kHz", options.channel, options.frequencyKHz));
        // The selections are taken by the commit of this tune.
        if (options.plp) selectPlp(graph->antennaPin(), *options.plp);
        // ISDB-C always selects a TS id, 0 when --tsid is not given.
        if (mode == 8) selectTsId(graph->antennaPin(), options.tsid.value_or(0));
        st = provider->tune(r);
        if (NT_SUCCESS(st)) {
            uint64_t wait = uint64_t(options.waitSeconds * kSecondNs);
            st = provider->waitForLock(wait, kPollNs, &stats);
            // A timeout is not an error: the channel stays open and unlocked, and callers decide
            // by stats.locked.
            if (st == STATUS_TIMEOUT) st = STATUS_SUCCESS;
        }
    }
    // Read again after the wait, so stats hold the final state rather than the last poll.
    if (NT_SUCCESS(st)) st = provider->statistics(&stats);
    (void)m;
    // Only an unlocked tune with --plp asks for the carried list; an empty list adds no message
    // and the status is returned as it is.
    if (NT_SUCCESS(st) && options.plp && !stats.locked) {
        // A PLP the signal does not carry: say which it does.
        std::vector<int> carried = plpList(graph->antennaPin(), "reading the PLP list of channel " + options.channel);
        if (!carried.empty() && std::find(carried.begin(), carried.end(), int(*options.plp)) == carried.end()) {
            std::string list;
            // Joins the carried PLPs with commas, e.g. "1, 3, 5".
            for (int p : carried) list += (list.empty() ? "" : ", ") + std::to_string(p);
            throw std::runtime_error(fmt::format("PLP {} is not carried ({})", *options.plp, list));
        }
    }
    return st;
}

NTSTATUS TunedChannel::refresh()
{
    return provider->statistics(&stats);
}

nlohmann::json TunedChannel::json(host::Machine& m) const
{
    // "system" is null whenever stats.locked is false, and the demodulator is read only when
    // locked.
    return {{"channel", options.channel},
            {"card", options.card},
            {"frequency_khz", options.frequencyKHz},
            {"mode", mode},
            {"mode_name", modeName(mode)},
            {"family", familyName(graph->family())},
            {"system", lockedSystem(m, options, stats.locked)},
            {"present", stats.present},
            {"locked", stats.locked},
            {"strength", stats.strength},
            {"quality", stats.quality}};
}

std::string TunedChannel::text() const
{
    return fmt::format("channel {} at {} kHz: {}\n  signal present: {}, signal locked: {}, strength: {}, quality: {}\n",
                       options.channel, options.frequencyKHz, stats.locked ? "locked" : "not locked",
                       stats.present ? "yes" : "no", stats.locked ? "yes" : "no", stats.strength, stats.quality);
}

TunedChannel& Context::tuned(const std::string& channel, size_t card)
{
    // operator[] creates the slot when absent. Assigning a fresh TunedChannel destroys any channel
    // tuned earlier for the same card and letter, graph included.
    auto& slot = tuned_[{card, channel}];
    slot = std::make_unique<TunedChannel>();
    return *slot;
}

TunedChannel* Context::findTuned(const std::string& channel, size_t card)
{
    auto it = tuned_.find({card, channel});
    return it == tuned_.end() ? nullptr : it->second.get();
}

std::vector<TunedChannel*> Context::tunedChannels(size_t card)
{
    std::vector<TunedChannel*> out;
    // Empty slots are skipped; the order follows the map's key order.
    for (auto& [key, t] : tuned_)
        if (key.first == card && t) out.push_back(t.get());
    return out;
}

int cmdTune(Context& ctx, const TuneOptions& o)
{
    host::Machine& m = ctx.machine();
    // A bring-up failure returns 1 before any tuned slot is created.
    NTSTATUS st = m.bringUp();
    if (!NT_SUCCESS(st)) {
        ctx.emit({{"start", statusText(st)}}, "starting the cards failed: " + statusText(st) + "\n");
        return 1;
    }
    TunedChannel& t = ctx.tuned(o.channel, o.card);
    t.open(m, o);
    // Only a failing status throws; an unlocked channel still prints its statistics and exits with
    // kExitNotLocked.
    check(t.tune(m), "tuning channel " + o.channel);
    ctx.emit(t.json(m), t.text());
    return t.stats.locked ? 0 : kExitNotLocked;
}

int cmdStatus(Context& ctx, const std::string& channel, size_t card)
{
    // Only channels tuned through this Context earlier in the same run are found; status tunes
    // nothing itself.
    TunedChannel* t = ctx.findTuned(channel, card);
    if (!t) {
        ctx.emit({{"channel", channel}, {"error", "not tuned"}},
                 "channel " + channel + " is not tuned in this run (give tune or capture --freq first)\n");
        return kExitFailed;
    }
    // Fresh statistics are read on each call rather than reusing those of the tune.
    check(t->refresh(), "reading the statistics of channel " + channel);
    ctx.emit(t->json(ctx.machine()), t->text());
    return 0;
}

}  // namespace marlinctl
