// What every marlinctl command works with: the global options and the
// simulated machine built from them.
#pragma once

#include "output_file.h"

#include <host/machine.h>
#include <platform/bdauser.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marlinctl {

// Machine time, in nanoseconds.
constexpr uint64_t kMsNs = 1000000;
constexpr uint64_t kSecondNs = 1000 * kMsNs;

struct Options {
    std::string config;
    bool json = false;
    std::string debugLog;
    std::string i2cLog;
    std::string clock = "real";
    bool stdoutTaken = false;  // an output is standard output: status lines go to standard error
    std::string driverImage;  // the cross-built veltomarlin.sys instead of the linked driver
};

// A channel to tune: what the tune command and capture --freq take.
struct TuneOptions {
    std::string channel;  // "A" to "D"
    uint32_t frequencyKHz = 0;
    std::optional<uint32_t> bandwidthMHz;  // OFDM and 8VSB families; default 8
    std::optional<uint32_t> symbolRate;    // kS/s, QAM family
    std::string modulation;                // "64qam", "QAM256", "256", ... (QAM family)
    size_t card = 0;
    double waitSeconds = 5;        // of machine time, for the lock
    std::optional<uint32_t> plp;   // DVB-T2 data PLP, selected before the commit
    std::optional<uint32_t> tsid;  // ISDB-C: the TS id of the stream, selected before the commit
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
    uint8_t mode = 0;  // the mode the card runs
    std::unique_ptr<platform::bdauser::Graph> graph;
    std::unique_ptr<platform::bdauser::NetworkProvider> provider;
    platform::bdauser::SignalStatistics stats;
};

// Exit codes (also in the README).
constexpr int kExitFailed = 1;         // the cards did not start, or a check found a fault
constexpr int kExitError = 2;          // bad command line, a file error, a request that failed
constexpr int kExitStream = 3;         // the captured stream has errors or is empty
constexpr int kExitNotLocked = 4;      // the tuned channel did not lock
constexpr int kExitInterrupted = 130;  // Ctrl-C: what was recorded so far is kept

class Context {
public:
    // Builds the machine and creates the logs; throws when a log cannot be
    // written.
    explicit Context(const Options& o);
    ~Context();
    host::Machine& machine() { return *machine_; }
    const Options& options() const { return opts_; }
    // Print the command's result: the text, or on --json keep the document
    // for the run's one JSON document.
    void emit(const nlohmann::json& doc, const std::string& text);
    // The channels tuned in this run (they stay tuned until the run ends).
    TunedChannel& tuned(const std::string& channel, size_t card);
    TunedChannel* findTuned(const std::string& channel, size_t card);
    std::vector<TunedChannel*> tunedChannels(size_t card);
    // Closes what earlier commands of the run opened and takes the cards
    // down, for the commands that play the cards' life cycle themselves.
    void releaseCards();
    // A file a command writes; refused when it would be a card's state file
    // or its lock.
    std::unique_ptr<OutputFile> createOutput(const std::string& path);
    // Takes the cards down and puts the logs in place; throws when a log
    // could not be written.
    void finish();

private:
    void checkNotStateFile(const std::string& path);

    Options opts_;
    std::unique_ptr<OutputFile> debugLog_;
    std::unique_ptr<OutputFile> i2cLog_;
    std::mutex debugLogLock_;
    std::string debugLogError_;
    std::unique_ptr<host::Machine> machine_;
    std::map<std::pair<size_t, std::string>, std::unique_ptr<TunedChannel>> tuned_;
    std::vector<nlohmann::json> results_;
    friend void printJson(Context* ctx, const std::string& error, bool toStderr);
};

// --json: the run's one document on stdout, the result of its one command or
// an array of the results of chained commands; with an "error" object
// after them when the run failed.
void printJson(Context* ctx, const std::string& error, bool toStderr);

std::string hex32(uint64_t v);
// Throws with a message for a card the machine does not have.
void requireCard(host::Machine& m, size_t card);
// Brings the card and the others up; false (with the failure emitted) when
// they did not start.
bool startCards(Context& ctx, size_t card);
std::string statusText(NTSTATUS st);
// Throws "WHAT failed: STATUS" for a failed status.
void check(NTSTATUS st, const std::string& what);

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
// Runs an output pin and hands it the frames its framing asks for; they
// must live until the pin is closed.
using FrameBuffers = std::deque<std::vector<uint8_t>>;
FrameBuffers runOutput(platform::ksuser::Pin& pin);
// Takes the running pin's frames until machine time reaches endNs or
// consume returns false, and gives each back to the pin after consume has
// seen it. A frame that failed, or no frame for 5 s, is an error.
void takeFrames(host::Machine& m, platform::ksuser::Pin& pin, uint64_t endNs,
                const std::function<bool(const platform::ksuser::Frame&)>& consume);

int cmdTune(Context& ctx, const TuneOptions& o);
int cmdStatus(Context& ctx, const std::string& channel, size_t card);
int cmdDemo(Context& ctx, double seconds);
// The systems a card in the mode receives, and the tune options of a signal.
std::vector<sim::rf::System> systemsOf(uint8_t mode);
TuneOptions tuneOptionsFor(const sim::rf::Mux& mux);
// The tune request a network provider sends for the options.
platform::bdauser::TuneRequest tuneRequest(const TuneOptions& o, platform::bdauser::Family family);
// Maintenance commands over the vendor property set.
struct ModeOptions {
    size_t card = 0;
    std::string channel = "A";       // whose antenna pin carries the requests
    std::optional<std::string> set;  // mode set MODE
};
struct MacOptions {
    size_t card = 0;
    std::string channel = "A";
    std::optional<std::string> index;
    std::optional<std::string> mac;
    bool force = false;  // store a multicast, broadcast or all-zero address
};
struct FlashOptions {
    size_t card = 0;
    std::string action;  // id, erase, read, write
    std::string file;
    std::optional<std::string> offset;
    std::optional<std::string> length;
    bool noVerify = false;
};
struct RegOptions {
    size_t card = 0;
    std::string channel = "A";
    std::string action;  // read, write
    std::string address;
    std::vector<std::string> values;  // sub-address bytes (read) or data bytes (write)
    unsigned count = 1;
};
int cmdMode(Context& ctx, const ModeOptions& o);
int cmdMac(Context& ctx, const MacOptions& o);
int cmdFlash(Context& ctx, const FlashOptions& o);
int cmdReg(Context& ctx, const RegOptions& o);
int cmdPlp(Context& ctx, const std::string& channel, size_t card);
uint8_t parseMode(const std::string& text);
void selectPlp(platform::ksuser::Pin& antenna, uint32_t plp);
// ISDB-C: the TS id of the stream the next commit selects.
void selectTsId(platform::ksuser::Pin& antenna, uint32_t tsid);
// The data PLPs the signal carries (none but on DVB-T2).
std::vector<int> plpList(platform::ksuser::Pin& antenna, const std::string& what);

// The mode stored in the card's EEPROM.
uint8_t cardMode(host::Machine& m, size_t card);
// The mode the card's channels run in: a start runs a stored 0, 2, 3 or one
// above 8 as DVB-T/T2; a mode set in the run (ATSC too) runs at once, which
// the tuner filters' 8VSB family shows.
uint8_t runningMode(uint8_t stored, platform::bdauser::Family family);
// The mode a started card runs, from channel A's tuner filter.
uint8_t runningModeOf(host::Machine& m, size_t card);
// The name mode set takes for a mode ("atsc"); empty for none.
std::string modeSetName(uint8_t mode);
// "64qam", "QAM256", "256", ...: the BDA modulation; throws for others.
ULONG modulationCode(const std::string& text);

// scan: the band plan (or a range) shared out over the tuners.
constexpr size_t kMaxScanFrequencies = 10000;
struct ScanOptions {
    size_t card = 0;
    unsigned tuners = 4;
    std::string plan;  // empty: the mode's usual plan
    std::optional<uint32_t> fromKHz, toKHz, stepKHz;
    std::optional<uint32_t> bandwidthMHz;
    std::optional<uint32_t> symbolRateKsps;
    std::string output;
    std::string format = "dvbv5";
    bool formatGiven = false;  // without -o the channel file goes to standard output
};
// Refuses what the options themselves get wrong, before any card is touched.
void checkScanOptions(const ScanOptions& o);
int cmdScan(Context& ctx, const ScanOptions& o);

// zap: one service of a channel file captured on its own.
struct ZapOptions {
    std::string channelFile;
    std::string service;                   // its name, or its service id
    std::optional<uint32_t> frequencyKHz;  // of the one meant, when several match
    std::optional<size_t> line;            // its section's line in the channel file
    size_t card = 0;
    std::string channel = "A";
    std::string output;
    double seconds = 1;
    bool allPids = false;
};
int cmdZap(Context& ctx, const ZapOptions& o);

// monitor: the signal of tuned channels, again every interval.
struct MonitorOptions {
    std::vector<std::string> channels;  // empty: every channel tuned in the run
    size_t card = 0;
    double intervalSeconds = 1;
    uint64_t count = 0;  // 0: until Ctrl-C
    TuneOptions tune;    // --freq: tune the channels first
};
int cmdMonitor(Context& ctx, const MonitorOptions& o);
std::string modeName(uint8_t mode);
int channelIndex(const std::string& channel);
// A DemodSystem number as people name the standard ("DVB-C"); "-" for none.
const char* systemName(int system);

}  // namespace marlinctl
