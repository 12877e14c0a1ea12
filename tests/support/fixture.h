// A simulated machine for a test: assertion failures of the platform are
// recorded instead of aborting, and the fixture checks at the end that none
// happened, that the bridge saw no protocol fault and that nothing the
// driver allocated is left.
#pragma once

#include <host/machine.h>

#include <card/device.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class MachineTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Runs at the end of build(), before anything is brought up.
    virtual void built() {}
    // Builds the machine (default: one card at bus 2, device 5).
    host::Machine& build(const host::MachineDescription& d = host::MachineDescription::defaults());
    // Builds and brings every card up; expects success.
    host::Machine& up(const host::MachineDescription& d = host::MachineDescription::defaults());
    Device& device(size_t card = 0);
    sim::Bridge& bridge(size_t card = 0) { return m->card(card).bridge(); }
    platform::Kernel& kernel() { return m->kernel(); }
    std::string debugText() { return kernel().debugText(); }
    // Call fn on a passive thread of the driver's world (the test thread).
    std::vector<std::string> assertions() const { return kernel_assertions_; }
    void expectAssertion(const std::string& fragment);
    // Runs op with the nth pool allocation from now failing, then lets the
    // machine go idle: op's status, and whether op allocated that often.
    struct FailedAllocationRun {
        NTSTATUS status;
        bool reached;
    };
    FailedAllocationRun withNthAllocationFailing(uint64_t n, const std::function<NTSTATUS()>& op);
    // The test's own directory for card state files: while the test runs the
    // default state directory lies inside it, never in the user's.
    const std::string& stateDirectory();

    std::unique_ptr<host::Machine> m;
    // The clock build() gives the machine; the real one only for races that
    // need true concurrency.
    platform::ClockMode clock = platform::ClockMode::Virtual;
    bool allowBridgeProblems = false;
    bool allowAssertions = false;

private:
    void removeStateDirectory();

    std::vector<std::string> kernel_assertions_;
    std::string stateDir_;
    std::optional<std::string> savedXdgStateHome_;
};

// The trace text a line prints: prefix and message.
std::string info(const std::string& message);
std::string error(const std::string& message);
size_t count(const std::string& haystack, const std::string& needle);
// What a shell command prints (stdout); empty when it cannot run.
std::string commandOutput(const std::string& command);

}  // namespace testsupport
