// What every marlinctl command works with: the global options and the
// simulated machine built from them.
#pragma once

#include <host/machine.h>
#include <platform/bdauser.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace marlinctl {

struct Options {
    std::string config;
    bool json = false;
    std::string debugLog;
    std::string i2cLog;
    std::string clock = "real";
};

// A channel to tune: what the tune command and capture --freq take.
struct TuneOptions {
    std::string channel;  // "A" to "D"
    uint32_t frequencyKHz = 0;
    std::optional<uint32_t> bandwidthMHz;  // OFDM and 8VSB families; default 8
    std::optional<uint32_t> symbolRate;    // kS/s, QAM family
    std::string modulation;                // "64qam", "QAM256", "256", ... (QAM family)
    size_t card = 0;
    double waitSeconds = 5;  // of machine time, for the lock
};

// A channel's tuner filter in a running graph with its network provider,
// kept for the rest of the run.
struct TunedChannel {
    TunedChannel();
    ~TunedChannel();
    void open(host::Machine& m, const TuneOptions& o);
    // Runs the tune request, waits for the lock and reads the statistics.
    NTSTATUS tune(host::Machine& m);
    NTSTATUS refresh();
    nlohmann::json json(host::Machine& m) const;
    std::string text() const;

    TuneOptions options;
    std::unique_ptr<platform::bdauser::Graph> graph;
    std::unique_ptr<platform::bdauser::NetworkProvider> provider;
    platform::bdauser::SignalStatistics stats;
};

class Context {
public:
    explicit Context(const Options& o);
    ~Context();
    host::Machine& machine() { return *machine_; }
    const Options& options() const { return opts_; }
    // Print the command's result: JSON on --json, else the text.
    void emit(const nlohmann::json& doc, const std::string& text);
    // The channels tuned in this run (they stay tuned until the run ends).
    TunedChannel& tuned(const std::string& channel, size_t card);
    TunedChannel* findTuned(const std::string& channel, size_t card);

private:
    Options opts_;
    std::unique_ptr<host::Machine> machine_;
    std::ofstream debugLog_;
    std::map<std::pair<size_t, std::string>, std::unique_ptr<TunedChannel>> tuned_;
};

std::string hex32(uint64_t v);
std::string statusText(NTSTATUS st);

int cmdInfo(Context& ctx);
int cmdLifecycle(Context& ctx);

struct CaptureOptions {
    std::string channel;  // "A" to "D"
    std::string output;
    double seconds = 0;    // of machine time; 0: not given
    uint64_t packets = 0;  // 0: not given
    size_t card = 0;
    std::optional<TuneOptions> tune;  // capture --freq: tune first
};
int cmdCapture(Context& ctx, const CaptureOptions& o);
void openOutput(host::Machine& m, const CaptureOptions& o, platform::ksuser::Filter& filter,
                platform::ksuser::Pin& pin);

int cmdTune(Context& ctx, const TuneOptions& o);
int cmdStatus(Context& ctx, const std::string& channel, size_t card);
int cmdDemo(Context& ctx, double seconds);
uint8_t cardMode(host::Machine& m, size_t card);
std::string modeName(uint8_t mode);
int channelIndex(const std::string& channel);
// A DemodSystem number as people name the standard ("DVB-C"); "-" for none.
const char* systemName(int system);

}  // namespace marlinctl
