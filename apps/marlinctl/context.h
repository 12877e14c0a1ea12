// What every marlinctl command works with: the global options and the
// simulated machine built from them.
#pragma once

#include <host/machine.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>

namespace marlinctl {

struct Options {
    std::string config;
    bool json = false;
    std::string debugLog;
    std::string i2cLog;
    std::string clock = "real";
};

class Context {
public:
    explicit Context(const Options& o);
    ~Context();
    host::Machine& machine() { return *machine_; }
    const Options& options() const { return opts_; }
    // Print the command's result: JSON on --json, else the text.
    void emit(const nlohmann::json& doc, const std::string& text);

private:
    Options opts_;
    std::unique_ptr<host::Machine> machine_;
    std::ofstream debugLog_;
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
};
int cmdCapture(Context& ctx, const CaptureOptions& o);

}  // namespace marlinctl
