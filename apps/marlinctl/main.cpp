// marlinctl: the command-line front end to a simulated machine with Velto
// Marlin cards.
#include "band_plans.h"
#include "context.h"
#include "interrupt.h"
#include "numbers.h"
#include "soak.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

namespace marlinctl {

// The machine is built before any log is created: createOutput checks each path against the cards'
// state files, which it reads from machine_.
Context::Context(const Options& o) : opts_(o)
{
    auto desc = o.config.empty() ? host::MachineDescription::defaults() : host::MachineDescription::load(o.config);
    machine_ = std::make_unique<host::Machine>(
        desc, o.clock == "virtual" ? platform::ClockMode::Virtual : platform::ClockMode::Real);
    if (!o.driverImage.empty()) machine_->useDriverImage(o.driverImage);
    // The logs record failed runs too; a log that cannot be written stops
    // the run before it starts.
    if (!o.i2cLog.empty()) i2cLog_ = createOutput(o.i2cLog);
    if (!o.debugLog.empty()) {
        debugLog_ = createOutput(o.debugLog);
        // Writes are serialized under debugLogLock_. An exception from a failed write is kept in
        // debugLogError_ rather than thrown into the kernel, later lines are dropped, and finish()
        // rethrows the kept message.
        machine_->kernel().setDebugSink([this](const std::string& s) {
            std::lock_guard<std::mutex> hold(debugLogLock_);
            if (!debugLogError_.empty()) return;
            try {
                debugLog_->write(s.data(), s.size());
            } catch (const std::exception& e) {
                debugLogError_ = e.what();
            }
        });
    }
}

// finish() resets machine_, so teardown here happens only for a run that never reached finish(),
// such as one whose step threw.
Context::~Context()
{
    // Graphs close before their cards go.
    tuned_.clear();
    if (machine_) machine_->tearDown();
    machine_.reset();
}

// tuned_ is cleared before tearDown so that each tuned channel's graph and provider are destroyed
// while their card is still up.
void Context::releaseCards()
{
    tuned_.clear();
    machine_->tearDown();
}

// The order matters. The i2c lines are copied out before the machine is destroyed. Each card's
// state is saved, and a save that fails discards that card's changes; only the first failure's
// message is kept. The logs are committed only after the machine is gone. A debug-log write error
// is thrown first and leaves that log uncommitted, ahead of any lost-state error.
void Context::finish()
{
    releaseCards();
    std::vector<std::string> i2c = machine_->i2cLog();
    // A change the card's state file cannot keep fails the run: the next
    // run would not find it.
    std::string lost;
    for (size_t i = 0; i < machine_->cardCount(); ++i) {
        try {
            machine_->saveState(i);
        } catch (const std::exception& e) {
            machine_->storage(i).discardChanges();
            if (lost.empty()) lost = fmt::format("card {}: {}: the change was not kept", i, e.what());
        }
    }
    machine_.reset();
    if (i2cLog_) {
        for (auto& l : i2c) {
            i2cLog_->write(l.data(), l.size());
            i2cLog_->write("\n", 1);
        }
        i2cLog_->commit();
    }
    if (debugLog_) {
        if (!debugLogError_.empty()) throw std::runtime_error(debugLogError_);
        debugLog_->commit();
    }
    if (!lost.empty()) throw std::runtime_error(lost);
}

// weakly_canonical resolves a path whose file does not exist yet, and equivalent also matches
// another spelling of an existing file; their error codes are ignored, so a failure there is just
// no match. Example: with card 0's state at /d/c0.state, the output /d/./c0.state.lock matches the
// ".lock" entry and is refused as the lock file of the state file of card 0.
void Context::checkNotStateFile(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    static const std::pair<const char*, const char*> kOwnFiles[] = {
        {"", "the state file"}, {".lock", "the lock file of the state file"}, {".tmp", "the temporary state file"}};
    for (size_t i = 0; i < machine_->cardCount(); ++i) {
        const std::string& state = machine_->storage(i).path();
        for (auto& [suffix, name] : kOwnFiles) {
            std::string own = state + suffix;
            std::error_code e1, e2;
            if (fs::weakly_canonical(own, e1) == out || fs::equivalent(own, path, e2))
                throw std::runtime_error(fmt::format("{} is {} of card {}: give another file", path, name, i));
        }
    }
}

std::unique_ptr<OutputFile> Context::createOutput(const std::string& path)
{
    checkNotStateFile(path);
    return std::make_unique<OutputFile>(path);
}

// Under --json nothing is printed here; the documents are buffered and printed together by
// printJson when the run ends. When an output goes to standard output, the text goes to standard
// error so it cannot mix into the data.
void Context::emit(const nlohmann::json& doc, const std::string& text)
{
    if (opts_.json)
        results_.push_back(doc);
    else
        (opts_.stdoutTaken ? std::cerr : std::cout) << text;
}

// ctx is null when parsing failed or for a soak; then only the error can be printed. One entry is
// printed as itself and several as an array. Example: a tune and a status that both succeed give a
// two-element array; a tune that emitted and then failed gives its result followed by {"error":
// ...}.
void printJson(Context* ctx, const std::string& error, bool toStderr)
{
    std::vector<nlohmann::json> all = ctx ? ctx->results_ : std::vector<nlohmann::json>{};
    if (!error.empty()) all.push_back({{"error", error}});
    if (all.empty()) return;
    nlohmann::json doc = all.size() == 1 ? all.front() : nlohmann::json(all);
    (toStderr ? std::cerr : std::cout) << doc.dump(2) << '\n';
}

// The value is padded to at least eight hex digits and grows past eight for wider values: 0x1234
// gives "0x00001234".
std::string hex32(uint64_t v)
{
    return fmt::format("0x{:08x}", v);
}

// A machine with no cards at all gets its own message, so that card 0 is not reported as missing.
void requireCard(host::Machine& m, size_t card)
{
    if (m.cardCount() == 0) throw std::runtime_error("there is no card: the machine has none");
    if (card >= m.cardCount()) throw std::runtime_error(fmt::format("there is no card {}", card));
}

// Only the given card index is validated, but bringUp starts every card. A failure is emitted
// rather than thrown, so the caller chooses the exit code.
bool startCards(Context& ctx, size_t card)
{
    requireCard(ctx.machine(), card);
    NTSTATUS st = ctx.machine().bringUp();
    if (NT_SUCCESS(st)) return true;
    ctx.emit({{"start", statusText(st)}}, "starting the cards failed: " + statusText(st) + "\n");
    return false;
}

// Example: check(0xC00000A3, "start") throws "start failed: STATUS_DEVICE_NOT_READY"; any success
// status returns quietly.
void check(NTSTATUS st, const std::string& what)
{
    if (!NT_SUCCESS(st)) throw std::runtime_error(what + " failed: " + statusText(st));
}

// The status is cast to unsigned so the switch and the fallback print the code as eight uppercase
// hex digits. A code not listed, such as 0xC0000022, comes back as "0xC0000022".
std::string statusText(NTSTATUS st)
{
    switch (uint32_t(st)) {
        case 0x00000000:
            return "STATUS_SUCCESS";
        case 0xC0000001:
            return "STATUS_UNSUCCESSFUL";
        case 0xC000000D:
            return "STATUS_INVALID_PARAMETER";
        case 0xC0000023:
            return "STATUS_BUFFER_TOO_SMALL";
        case 0xC000009A:
            return "STATUS_INSUFFICIENT_RESOURCES";
        case 0xC00000A0:
            return "STATUS_MEMORY_NOT_ALLOCATED";
        case 0xC00000A3:
            return "STATUS_DEVICE_NOT_READY";
        case 0xC00000BB:
            return "STATUS_NOT_SUPPORTED";
        case 0xC00000C2:
            return "STATUS_ADAPTER_HARDWARE_ERROR";
        case 0xC0000182:
            return "STATUS_DEVICE_CONFIGURATION_ERROR";
        case 0xC0000225:
            return "STATUS_NOT_FOUND";
        default:
            return fmt::format("0x{:08X}", uint32_t(st));
    }
}

}  // namespace marlinctl

namespace {

using namespace marlinctl;

// The tune request's options, on tune (frequency required) and capture.
void addTuneOptions(CLI::App* cmd, marlinctl::TuneOptions& t, bool frequencyRequired)
{
    // Only tune makes --freq required. Capture and monitor read a frequency of 0 as "do not tune
    // first".
    auto* f = cmd->add_option("--freq", t.frequencyKHz, "frequency in kHz")->transform(numberIn(kFrequency));
    if (frequencyRequired) f->required();
    // The validator checks the text first; then bandwidthCode converts it, including 1.7, and sets
    // the optional, which stays empty when --bw is not given.
    cmd->add_option_function<std::string>(
           "--bw", [&t](const std::string& v) { t.bandwidthMHz = bandwidthCode(v); },
           "bandwidth in MHz (OFDM and 8VSB; default 8; DVB-T2 also 1.7; ISDB-T 6, 7 or 8)")
        ->check(CLI::Validator([](std::string& v) { return checkBandwidth(v); }, "MHz"));
    cmd->add_option("--sr", t.symbolRate, "symbol rate in kS/s (DVB-C and the QAM family)")
        ->transform(numberIn(kSymbolRate));
    cmd->add_option("--mod", t.modulation, "QAM modulation: 16qam, 32qam, 64qam, 128qam or 256qam (QAM family)");
    cmd->add_option("--wait", t.waitSeconds, "seconds to wait for the lock")->transform(numberIn(kWaitSeconds));
    cmd->add_option("--plp", t.plp, "DVB-T2 or DVB-C2 data PLP to receive (0 to 255)")->transform(numberIn(kPlp));
    cmd->add_option("--tsid", t.tsid, "ISDB-C: the TS id of the stream to receive (default 0)")
        ->transform(numberIn(kTsId));
}

// Joins the plan names with commas for the --plan help text.
std::string bandPlanNames()
{
    std::string names;
    for (const BandPlan& p : bandPlans()) names += (names.empty() ? "" : ", ") + std::string(p.name);
    return names;
}

void addCard(CLI::App* cmd, size_t& card)
{
    cmd->add_option("--card", card, "the card, counted from 0")->transform(cardNumber());
}

// One command of the chain as given: what it runs, the files it reads and
// writes, and what it refuses before any card starts. A soak carries its
// options instead: it builds a machine of its own.
struct Step {
    // The defaults let add({lambda}) build a step from its run function alone; inputs and outputs
    // list the files for checkFileRoles.
    Step(std::function<int(Context&)> r = {}, std::vector<NamedFile> in = {}, std::vector<NamedFile> out = {})
        : run(std::move(r)), inputs(std::move(in)), outputs(std::move(out))
    {
    }
    std::function<int(Context&)> run;
    std::vector<NamedFile> inputs;
    std::vector<NamedFile> outputs;
    // Runs before any card starts, in the same pass as the other steps' checks.
    std::function<void()> check;
    // When set, run is empty: main calls cmdSoak with these options instead of building a Context.
    std::optional<SoakOptions> soak;
};

// The value a command was given; the variable goes back to its default for
// the command's next time in the chain.
template <class T>
T take(T& v, T fresh = T{})
{
    // Example: take(demoSeconds, 3.0) returns the value given, say 10, and puts 3.0 back. A plain
    // take(x) would reset to T{}, which is 0 and wrong for a default of 3.
    T out = std::move(v);
    v = std::move(fresh);
    return out;
}

// A word the command line does not know, named as an unknown command or
// option rather than as an unexpected argument.
std::string unknownWords(const CLI::App& app)
{
    // get_subcommands() lists only the commands that were parsed, so leftovers are gathered from
    // them and the app. Only the first leftover is named. get_subcommands({}) with an empty filter
    // lists every command for the hint.
    std::vector<std::string> left = app.remaining();
    for (const CLI::App* sub : app.get_subcommands()) {
        std::vector<std::string> more = sub->remaining();
        left.insert(left.end(), more.begin(), more.end());
    }
    if (left.empty()) return {};
    const std::string& w = left.front();
    if (!w.empty() && w[0] == '-') return "unknown option " + w;
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
    return "unknown command \"" + w + "\" (commands: " + names + ")";
}

}  // namespace

// Parsing only collects steps. The checks, the file roles and the machine come afterward, and then
// the steps run in order on one Context.
int main(int argc, char** argv)
{
    using namespace marlinctl;
    CLI::App app{"marlinctl: drive Velto Marlin cards in a simulated machine"};
    Options o;
    app.add_option("--config", o.config, "machine description (JSON); default: one card at bus 2, device 5")
        ->check(CLI::ExistingFile);
    // Stored as soon as it is read: a command checks its options when it
    // ends, and an error there is also reported as JSON.
    app.add_flag("--json", o.json, "machine-readable output")->trigger_on_parse();
    app.add_option("--debug-log", o.debugLog, "write everything the driver prints to FILE");
    app.add_option("--i2c-log", o.i2cLog, "write every I2C transaction to FILE");
    app.add_option("--clock", o.clock, "real or virtual time")->check(CLI::IsMember({"real", "virtual"}));
    app.add_option("--driver-image", o.driverImage, "load the driver from FILE (veltomarlin.sys, x64 PE)")
        ->check(CLI::ExistingFile);
    auto* info = app.add_subcommand("info", "bring the cards up, describe them, take them down");
    auto* life = app.add_subcommand(
        "lifecycle", "add, start, D3, D0, stop, start; stop and start with a filter open; pull it out, plug it in");
    CaptureOptions co;
    auto* capture = app.add_subcommand("capture", "write a channel's transport stream to a file (default: 1 s)");
    capture->add_option("channel", co.channel, "A, B, C or D")->required()->check(CLI::IsMember({"A", "B", "C", "D"}));
    capture->add_option("-o,--output", co.output, "the file to write")->required();
    // --seconds and --packets exclude each other; when neither is given, the command's own default
    // of 1 s applies.
    auto* seconds =
        capture->add_option("--seconds", co.seconds, "seconds of stream")->transform(numberIn(kCaptureSeconds));
    capture->add_option("--packets", co.packets, "number of 188-byte packets")
        ->transform(numberIn(kPackets))
        ->excludes(seconds);
    addCard(capture, co.card);
    // Kept apart from co: capture takes these tune options only when a frequency was given.
    TuneOptions captureTune;
    addTuneOptions(capture, captureTune, false);
    TuneOptions to;
    auto* tune = app.add_subcommand("tune", "tune a channel as a BDA application does and show its signal");
    tune->add_option("channel", to.channel, "A, B, C or D")->required()->check(CLI::IsMember({"A", "B", "C", "D"}));
    addCard(tune, to.card);
    addTuneOptions(tune, to, true);
    std::string statusChannel;
    size_t statusCard = 0;
    auto* status = app.add_subcommand("status", "the signal of a channel tuned earlier in this run");
    status->add_option("channel", statusChannel, "A, B, C or D")
        ->required()
        ->check(CLI::IsMember({"A", "B", "C", "D"}));
    addCard(status, statusCard);
    double demoSeconds = 3;
    auto* demo = app.add_subcommand("demo", "tune the four channels to four signals and capture them together");
    demo->add_option("--seconds", demoSeconds, "seconds of stream per channel")->transform(numberIn(kCaptureSeconds));
    ModeOptions mo;
    auto* mode = app.add_subcommand("mode", "the card's stored demodulator mode");
    addCard(mode, mo.card);
    mode->add_option("--channel", mo.channel, "the channel whose tuner filter is used (default A)")
        ->check(CLI::IsMember({"A", "B", "C", "D"}));
    // Kept apart from mo, so that ModeOptions::set is filled only when the "set" command itself
    // was parsed.
    std::string modeSet;
    auto* modeSetCmd = mode->add_subcommand("set", "store a new mode and rebuild the four channels");
    modeSetCmd->add_option("MODE", modeSet, "a number or dvbt, atsc, dvbc, isdbt, j83b, dvbc2, isdbc")->required();
    MacOptions macOpts;
    // Kept as strings and copied into the optionals only when given, so an explicit empty value
    // stays distinguishable from no value at all.
    std::string macIndex, macValue;
    auto* mac = app.add_subcommand("mac", "the four MAC addresses, one, or set one");
    auto* macIndexGiven = mac->add_option("INDEX", macIndex, "1 to 4");
    auto* macValueGiven = mac->add_option("MAC", macValue, "aa:bb:cc:dd:ee:ff: store it as MAC INDEX");
    mac->add_flag("--force", macOpts.force, "store a multicast, broadcast or all-zero address too");
    addCard(mac, macOpts.card);
    mac->add_option("--channel", macOpts.channel, "the channel whose tuner filter is used (default A)")
        ->check(CLI::IsMember({"A", "B", "C", "D"}));
    FlashOptions fo;
    // An empty string means "not given": the flash callback sets the optional only for a non-empty
    // value.
    std::string flashOffset, flashLength;
    auto* flash = app.add_subcommand("flash", "the board's SPI flash");
    addCard(flash, fo.card);
    // Exactly one flash action is required; this lets the callback treat "write" as the remaining
    // case.
    flash->require_subcommand(1, 1);
    auto* flashId = flash->add_subcommand("id", "the JEDEC identification");
    auto* flashErase = flash->add_subcommand("erase", "erase the whole chip");
    auto* flashRead = flash->add_subcommand("read", "copy the flash (or a part) to a file");
    flashRead->add_option("-o,--output", fo.file, "the file to write")->required();
    flashRead->add_option("--offset", flashOffset, "first byte (default 0)");
    flashRead->add_option("--length", flashLength, "number of bytes (default: to the end)");
    auto* flashWrite = flash->add_subcommand("write", "erase the chip, program a file and compare");
    flashWrite->add_option("FILE", fo.file, "the file to program")->required()->check(CLI::ExistingFile);
    flashWrite->add_option("--offset", flashOffset, "where the file starts (default 0)");
    flashWrite->add_flag("--no-verify", fo.noVerify, "do not read back and compare");
    RegOptions ro;
    auto* reg = app.add_subcommand("reg", "raw registers of an I2C device on the first master");
    addCard(reg, ro.card);
    reg->add_option("--channel", ro.channel, "the channel whose tuner filter is used (default A)")
        ->check(CLI::IsMember({"A", "B", "C", "D"}));
    reg->require_subcommand(1, 1);
    auto* regRead = reg->add_subcommand("read", "read 1 to 4 bytes from a sub-address");
    regRead->add_option("ADDR", ro.address, "8-bit device address")->required();
    // SUB takes one or two bytes; --count is bounded by kRegisterBytes.
    regRead->add_option("SUB", ro.values, "one or two sub-address bytes")->required()->expected(1, 2);
    regRead->add_option("--count", ro.count, "bytes to read, 1 to 4")->transform(numberIn(kRegisterBytes));
    auto* regWrite = reg->add_subcommand("write", "write a zero sub-address and the bytes");
    regWrite->add_option("ADDR", ro.address, "8-bit device address")->required();
    regWrite->add_option("BYTE", ro.values, "1 to 55 data bytes")->required();
    // Options of the parent (--card, --channel) also after the nested command.
    for (CLI::App* nested : {modeSetCmd, flashId, flashErase, flashRead, flashWrite, regRead, regWrite})
        nested->fallthrough();
    std::string plpChannel;
    size_t plpCard = 0;
    auto* plp = app.add_subcommand("plp", "the data PLPs of a channel tuned earlier in this run");
    plp->add_option("channel", plpChannel, "A, B, C or D")->required()->check(CLI::IsMember({"A", "B", "C", "D"}));
    addCard(plp, plpCard);
    ScanOptions so;
    auto* scan = app.add_subcommand("scan", "find every multiplex and service of a band plan with up to four tuners");
    addCard(scan, so.card);
    scan->add_option("--tuners", so.tuners, "tuners to share the plan over, 1 to 4 (default 4)")
        ->transform(numberIn(kTuners));
    auto* plan = scan->add_option("--plan", so.plan, "band plan: " + bandPlanNames() + " (default: the mode's own)");
    auto* scanFrom = scan->add_option("--from", so.fromKHz, "first frequency in kHz")->transform(numberIn(kFrequency));
    auto* scanTo = scan->add_option("--to", so.toKHz, "last frequency in kHz")->transform(numberIn(kFrequency));
    auto* scanStep = scan->add_option("--step", so.stepKHz, "step in kHz")->transform(numberIn(kFrequency));
    // A range is all of --from, --to and --step, or none of them, and it cannot be combined with
    // --plan.
    scanFrom->needs(scanTo)->needs(scanStep)->excludes(plan);
    scanTo->needs(scanFrom);
    scanStep->needs(scanFrom);
    scan->add_option_function<std::string>(
            "--bw", [&so](const std::string& v) { so.bandwidthMHz = bandwidthCode(v); },
            "bandwidth in MHz (OFDM and 8VSB; default: the plan's)")
        ->check(CLI::Validator([](std::string& v) { return checkBandwidth(v); }, "MHz"));
    scan->add_option("--sr", so.symbolRateKsps, "symbol rate in kS/s (QAM family; default: the usual ones)")
        ->transform(numberIn(kSymbolRate));
    // The pointer is kept so the callback can tell "-o" given with an empty name from no -o at
    // all.
    auto* scanOutput = scan->add_option("-o,--output", so.output, "the channel file to write");
    auto* scanFormat =
        scan->add_option("--format", so.format, "dvbv5 (default) or json; without -o the file goes to standard output")
            ->check(CLI::IsMember({"dvbv5", "json"}));
    ZapOptions zo;
    auto* zap = app.add_subcommand("zap", "capture one service of a channel file");
    zap->add_option("-c,--channels", zo.channelFile, "channel file (from scan or dvbv5-scan)")
        ->required()
        ->check(CLI::ExistingFile);
    zap->add_option("SERVICE", zo.service, "the service's name or id")->required();
    addCard(zap, zo.card);
    zap->add_option("--channel", zo.channel, "the tuner channel to use, A to D (default A)")
        ->check(CLI::IsMember({"A", "B", "C", "D"}));
    zap->add_option("-o,--output", zo.output, "the file to write")->required();
    zap->add_option("--seconds", zo.seconds, "seconds of stream (default 1)")->transform(numberIn(kCaptureSeconds));
    zap->add_flag("--all-pids", zo.allPids, "keep the whole multiplex");
    zap->add_option("--freq", zo.frequencyKHz, "the service's frequency in kHz, when several have its name")
        ->transform(numberIn(kFrequency));
    zap->add_option("--line", zo.line, "the line of the service's section in the channel file")
        ->transform(numberIn(kLine));
    MonitorOptions mono;
    auto* monitor = app.add_subcommand("monitor", "the signal of tuned channels, live, every interval");
    monitor->add_option("CH", mono.channels, "A, B, C or D (default: every channel tuned in the run)")
        ->check(CLI::IsMember({"A", "B", "C", "D"}));
    addCard(monitor, mono.card);
    monitor->add_option("--interval", mono.intervalSeconds, "seconds between readings (default 1)")
        ->transform(numberIn(kMonitorSeconds));
    monitor->add_option("--count", mono.count, "readings to take (default: until Ctrl-C)")
        ->transform(numberIn(kReadings));
    addTuneOptions(monitor, mono.tune, false);
    SoakOptions soakOptions;
    auto* soak = app.add_subcommand("soak", "keep cards busy for minutes at random and check what that leaves");
    soak->add_option("--minutes", soakOptions.minutes, "minutes of machine time (default 1)")
        ->transform(numberIn(kSoakMinutes));
    soak->add_option("--cards", soakOptions.cards, "cards in the machine (default 2)")->transform(numberIn(kSoakCards));
    soak->add_option_function<uint64_t>(
            "--seed", [&soakOptions](uint64_t s) { soakOptions.seed = s; },
            "the seed of the run, to repeat it (default: from the clock)")
        ->transform(numberIn(kSoakSeed));
    // Commands run one after the other in one machine (status reads a
    // channel an earlier tune or capture tuned), and a command may come
    // again in the chain. Each one is taken as it is parsed, with a copy of
    // its options, which then go back to their defaults for its next time.
    // Nothing runs before the whole line is parsed and checked. The global
    // options may also stand after a command.
    std::vector<Step> steps;
    // Each command's callback pushes its step here the moment that command finishes parsing.
    auto add = [&steps](Step s) { steps.push_back(std::move(s)); };
    info->callback([&] { add({[](Context& c) { return cmdInfo(c); }}); });
    life->callback([&] { add({[](Context& c) { return cmdLifecycle(c); }}); });
    // The capture's channel and card are copied into the tune options, so a capture with --freq
    // tunes the same channel it records.
    capture->callback([&] {
        CaptureOptions c = take(co);
        TuneOptions t = take(captureTune);
        if (t.frequencyKHz) {
            t.channel = c.channel;
            t.card = c.card;
            c.tune = t;
        }
        // The output is named "capture -o" so that a clash found by checkFileRoles points at the
        // option.
        add({[c](Context& ctx) { return cmdCapture(ctx, c); }, {}, {{"capture -o", c.output}}});
    });
    // The init-capture runs take(to) when the callback fires, so each tune in the chain keeps its
    // own copy.
    tune->callback([&] { add({[t = take(to)](Context& c) { return cmdTune(c, t); }}); });
    status->callback([&] {
        add({[ch = take(statusChannel), card = take(statusCard)](Context& c) { return cmdStatus(c, ch, card); }});
    });
    demo->callback([&] {
        // cmdDemo writes demo-A.ts to demo-D.ts, and these are listed as outputs so they take part
        // in the file-role check.
        Step s{[seconds = take(demoSeconds, 3.0)](Context& c) { return cmdDemo(c, seconds); }};
        for (char c : std::string("ABCD")) s.outputs.push_back({"demo", fmt::format("demo-{}.ts", c)});
        add(std::move(s));
    });
    mode->callback([&] {
        ModeOptions m = take(mo);
        std::string set = take(modeSet);
        // The set value is taken, and so reset, either way, but it is used only when the nested
        // "set" command was parsed.
        if (modeSetCmd->parsed()) m.set = set;
        add({[m](Context& c) { return cmdMode(c, m); }});
    });
    mac->callback([&] {
        MacOptions m = take(macOpts);
        std::string index = take(macIndex), value = take(macValue);
        // count() tells whether the positional was given on this occurrence of mac.
        if (macIndexGiven->count()) m.index = index;
        if (macValueGiven->count()) m.mac = value;
        add({[m](Context& c) { return cmdMac(c, m); }});
    });
    flash->callback([&] {
        FlashOptions f = take(fo);
        std::string offset = take(flashOffset), length = take(flashLength);
        // With exactly one action required, a parse that is not id, erase or read must be write.
        f.action = flashId->parsed() ? "id" : flashErase->parsed() ? "erase" : flashRead->parsed() ? "read" : "write";
        // Offset and length are left for cmdFlash to parse.
        if (!offset.empty()) f.offset = offset;
        if (!length.empty()) f.length = length;
        Step s{[f](Context& c) { return cmdFlash(c, f); }};
        // The flash write's file is an input and the flash read's file an output, so neither can
        // clash with the logs or other outputs.
        if (f.action == "write") s.inputs.push_back({"flash write", f.file});
        if (f.action == "read") s.outputs.push_back({"flash read -o", f.file});
        add(std::move(s));
    });
    reg->callback([&] {
        RegOptions r = take(ro);
        // reg requires one action, so anything other than read is write.
        r.action = regRead->parsed() ? "read" : "write";
        add({[r](Context& c) { return cmdReg(c, r); }});
    });
    plp->callback([&] {
        add({[ch = take(plpChannel), card = take(plpCard)](Context& c) { return cmdPlp(c, ch, card); }});
    });
    scan->callback([&] {
        ScanOptions sc = take(so);
        // An empty -o would otherwise look like "no -o" and send the channel file to standard
        // output; it is refused in check, before any card starts.
        bool noName = scanOutput->count() && sc.output.empty();
        // Tells cmdScan whether --format was given explicitly.
        sc.formatGiven = scanFormat->count() > 0;
        Step s{[sc](Context& c) { return cmdScan(c, sc); }};
        s.check = [sc, noName] {
            if (noName) throw std::runtime_error("scan -o: give a file name");
            checkScanOptions(sc);
        };
        // Without -o the channel file has no path to check.
        if (!sc.output.empty()) s.outputs.push_back({"scan -o", sc.output});
        add(std::move(s));
    });
    zap->callback([&] {
        ZapOptions z = take(zo);
        add({[z](Context& c) { return cmdZap(c, z); }, {{"zap channel", z.channelFile}}, {{"zap -o", z.output}}});
    });
    monitor->callback([&] { add({[m = take(mono)](Context& c) { return cmdMonitor(c, m); }}); });
    // A soak step has no run function; main detects it by its soak options.
    soak->callback([&] {
        Step s;
        s.soak = take(soakOptions);
        add(std::move(s));
    });
    // At least one command is required, with no upper limit, so commands can be chained.
    app.require_subcommand(1, 0);
    // fallthrough lets the global options appear after a command. immediate_callback fires each
    // callback as soon as its command is parsed, so a command that comes twice is captured before
    // its second occurrence overwrites the shared variables.
    for (CLI::App* command : app.get_subcommands({})) command->fallthrough()->immediate_callback();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // An exit code of 0 means help was asked for; CLI11 prints it.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        // A stray word can surface as an extra argument, or as a missing required one when it
        // stood where a command or option belonged.
        bool leftOver = dynamic_cast<const CLI::ExtrasError*>(&e) || dynamic_cast<const CLI::RequiredError*>(&e);
        std::string unknown = leftOver ? unknownWords(app) : "";
        std::string message = unknown.empty() ? e.what() : unknown;
        std::cerr << "marlinctl: " << message << "\nRun with --help for more information.\n";
        // There is no Context yet, so the JSON document holds only the error.
        if (o.json) printJson(nullptr, message, false);
        return kExitError;
    }
    // The files the run reads and writes: no output may be an input or
    // another output, and one on standard output sends the status lines to
    // standard error.
    auto checkRunFiles = [&](Options& opts) {
        // The config is the only global input; the two logs are outputs beside the steps' own
        // files.
        std::vector<NamedFile> inputs, outputs;
        if (!opts.config.empty()) inputs.push_back({"--config", opts.config});
        if (!opts.debugLog.empty()) outputs.push_back({"--debug-log", opts.debugLog});
        if (!opts.i2cLog.empty()) outputs.push_back({"--i2c-log", opts.i2cLog});
        for (const Step& s : steps) {
            inputs.insert(inputs.end(), s.inputs.begin(), s.inputs.end());
            outputs.insert(outputs.end(), s.outputs.begin(), s.outputs.end());
        }
        checkFileRoles(inputs, outputs);
        // This runs before the Context copies the options, so stdoutTaken reaches emit.
        for (const NamedFile& f : outputs)
            if (isStandardOutput(f.path)) opts.stdoutTaken = true;
    };
    // The soak is handled before any Context is built, because it makes a machine of its own.
    if (std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.soak.has_value(); })) {
        // The soak builds a machine of its own and is the run's one command.
        try {
            if (steps.size() > 1) throw std::runtime_error("soak runs alone: give no other command");
            // Ctrl-C ends the soak early; its directory of state files goes.
            catchInterrupt();
            int soakRc = cmdSoak(o, *steps.front().soak);
            // An interrupt reports 130 whatever the soak itself returned.
            return interrupted() ? kExitInterrupted : soakRc;
        } catch (const std::exception& e) {
            std::cerr << "marlinctl: " << e.what() << '\n';
            if (o.json) printJson(nullptr, e.what(), false);
            return kExitError;
        }
    }
    std::unique_ptr<Context> context;
    int rc = 0;
    std::string error;
    try {
        // Every step's checks and the file roles are tested before the machine is built, so a
        // mistake anywhere in the chain touches no card.
        for (const Step& s : steps)
            if (s.check) s.check();
        checkRunFiles(o);
        // From here on, a first Ctrl-C only sets the flag, and each command checks it at its own
        // safe points.
        catchInterrupt();
        context = std::make_unique<Context>(o);
        for (const Step& s : steps) {
            rc = s.run(*context);
            // A step that ended cleanly after a Ctrl-C still reports 130. Any nonzero code stops
            // the chain, and the remaining steps do not run.
            if (!rc && interrupted()) rc = kExitInterrupted;
            if (rc) break;
        }
    } catch (const std::exception& e) {
        error = e.what();
        std::cerr << "marlinctl: " << error << '\n';
        rc = kExitError;
    }
    // finish runs after a failure or an interrupt too, so state files are saved and logs
    // committed. Its error becomes the result only when the run had none; otherwise the first
    // error is kept.
    if (context) {
        try {
            context->finish();
        } catch (const std::exception& e) {
            std::cerr << "marlinctl: " << e.what() << '\n';
            if (!rc) {
                rc = kExitError;
                error = e.what();
            }
        }
    }
    // When an output goes to standard output, the JSON document goes to standard error so it
    // cannot mix into that stream.
    if (o.json) printJson(context.get(), error, o.stdoutTaken);
    return rc;
}
