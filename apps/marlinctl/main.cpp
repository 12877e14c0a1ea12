// marlinctl: the command-line front end to a simulated machine with Velto
// Marlin cards.
#include "context.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <iostream>

namespace marlinctl {

Context::Context(const Options& o) : opts_(o)
{
    auto desc = o.config.empty() ? host::MachineDescription::defaults() : host::MachineDescription::load(o.config);
    machine_ = std::make_unique<host::Machine>(
        desc, o.clock == "virtual" ? platform::ClockMode::Virtual : platform::ClockMode::Real);
    if (!o.debugLog.empty()) {
        debugLog_.open(o.debugLog, std::ios::binary | std::ios::trunc);
        if (!debugLog_) throw std::runtime_error("cannot write debug log " + o.debugLog);
        machine_->kernel().setDebugSink([this](const std::string& s) {
            debugLog_ << s;
            debugLog_.flush();
        });
    }
}

Context::~Context()
{
    // Graphs close before their cards go.
    tuned_.clear();
    machine_->tearDown();
    if (!opts_.i2cLog.empty()) {
        std::ofstream out(opts_.i2cLog, std::ios::trunc);
        for (auto& l : machine_->i2cLog()) out << l << '\n';
    }
    machine_.reset();
}

void Context::emit(const nlohmann::json& doc, const std::string& text)
{
    if (opts_.json)
        std::cout << doc.dump(2) << '\n';
    else
        std::cout << text;
}

std::string hex32(uint64_t v)
{
    return fmt::format("0x{:08x}", v);
}

std::string statusText(NTSTATUS st)
{
    switch (uint32_t(st)) {
        case 0x00000000:
            return "STATUS_SUCCESS";
        case 0xC0000001:
            return "STATUS_UNSUCCESSFUL";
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
        default:
            return fmt::format("0x{:08X}", uint32_t(st));
    }
}

}  // namespace marlinctl

namespace {

// The tune request's options, on tune (frequency required) and capture.
void addTuneOptions(CLI::App* cmd, marlinctl::TuneOptions& t, bool frequencyRequired)
{
    auto* f = cmd->add_option("--freq", t.frequencyKHz, "frequency in kHz")->check(CLI::PositiveNumber);
    if (frequencyRequired) f->required();
    cmd->add_option("--bw", t.bandwidthMHz, "bandwidth in MHz (OFDM and 8VSB; default 8; ISDB-T 6, 7 or 8)");
    cmd->add_option("--sr", t.symbolRate, "symbol rate in kS/s (DVB-C and the QAM family)");
    cmd->add_option("--mod", t.modulation, "QAM modulation: 16qam, 32qam, 64qam, 128qam or 256qam (QAM family)");
    cmd->add_option("--wait", t.waitSeconds, "seconds to wait for the lock")->check(CLI::NonNegativeNumber);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace marlinctl;
    CLI::App app{"marlinctl: drive Velto Marlin cards in a simulated machine"};
    Options o;
    app.add_option("--config", o.config, "machine description (JSON); default: one card at bus 2, device 5")
        ->check(CLI::ExistingFile);
    app.add_flag("--json", o.json, "machine-readable output");
    app.add_option("--debug-log", o.debugLog, "write everything the driver prints to FILE");
    app.add_option("--i2c-log", o.i2cLog, "write every I2C transaction to FILE");
    app.add_option("--clock", o.clock, "real or virtual time")->check(CLI::IsMember({"real", "virtual"}));
    auto* info = app.add_subcommand("info", "bring the cards up, describe them, take them down");
    auto* life = app.add_subcommand("lifecycle", "add, start, D3, D0, stop, start, stop, remove");
    CaptureOptions co;
    auto* capture = app.add_subcommand("capture", "write a channel's transport stream to a file (default: 1 s)");
    capture->add_option("channel", co.channel, "A, B, C or D")->required()->check(CLI::IsMember({"A", "B", "C", "D"}));
    capture->add_option("-o,--output", co.output, "the file to write")->required();
    auto* seconds = capture->add_option("--seconds", co.seconds, "seconds of stream")->check(CLI::PositiveNumber);
    capture->add_option("--packets", co.packets, "number of 188-byte packets")
        ->check(CLI::PositiveNumber)
        ->excludes(seconds);
    capture->add_option("--card", co.card, "the card, counted from 0");
    TuneOptions captureTune;
    addTuneOptions(capture, captureTune, false);
    TuneOptions to;
    auto* tune = app.add_subcommand("tune", "tune a channel as a BDA application does and show its signal");
    tune->add_option("channel", to.channel, "A, B, C or D")->required()->check(CLI::IsMember({"A", "B", "C", "D"}));
    tune->add_option("--card", to.card, "the card, counted from 0");
    addTuneOptions(tune, to, true);
    std::string statusChannel;
    size_t statusCard = 0;
    auto* status = app.add_subcommand("status", "the signal of a channel tuned earlier in this run");
    status->add_option("channel", statusChannel, "A, B, C or D")
        ->required()
        ->check(CLI::IsMember({"A", "B", "C", "D"}));
    status->add_option("--card", statusCard, "the card, counted from 0");
    double demoSeconds = 3;
    auto* demo = app.add_subcommand("demo", "tune the four channels to four signals and capture them together");
    demo->add_option("--seconds", demoSeconds, "seconds of stream per channel")->check(CLI::PositiveNumber);
    // Commands run one after the other in one machine (status reads a
    // channel an earlier tune or capture tuned).
    app.require_subcommand(1, 0);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    try {
        Context ctx(o);
        int rc = 0;
        for (CLI::App* sub : app.get_subcommands()) {
            if (sub == info) rc = cmdInfo(ctx);
            if (sub == life) rc = cmdLifecycle(ctx);
            if (sub == capture) {
                if (captureTune.frequencyKHz) {
                    captureTune.channel = co.channel;
                    captureTune.card = co.card;
                    co.tune = captureTune;
                }
                rc = cmdCapture(ctx, co);
            }
            if (sub == tune) rc = cmdTune(ctx, to);
            if (sub == status) rc = cmdStatus(ctx, statusChannel, statusCard);
            if (sub == demo) rc = cmdDemo(ctx, demoSeconds);
            if (rc) return rc;
        }
        return rc;
    } catch (const std::exception& e) {
        std::cerr << "marlinctl: " << e.what() << '\n';
        return 2;
    }
    return 0;
}
