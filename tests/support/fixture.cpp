/*
 * Implements the machine test fixture. build() first points XDG_STATE_HOME at a temporary
 * directory created for the test, then creates the machine and routes platform assertions into a
 * list; up() adds bring-up. TearDown() removes the machine, reports bridge and SPI problems,
 * recorded assertions and leaked kernel resources, then deletes the directory and restores the
 * variable. Small helpers build trace text, capture a shell command's output and count substrings.
 */
#include "fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace testsupport {

host::Machine& MachineTest::build(const host::MachineDescription& d)
{
    // Called first, so the machine sees a state directory inside the test's temporary one, not the
    // user's.
    stateDirectory();
    m = std::make_unique<host::Machine>(d, clock);
    // Assertions are collected instead of aborting; TearDown fails the test on them unless they
    // are allowed.
    m->kernel().setAssertionHandler([this](const std::string& s) { kernel_assertions_.push_back(s); });
    built();
    return *m;
}

host::Machine& MachineTest::up(const host::MachineDescription& d)
{
    build(d);
    EXPECT_EQ(m->bringUp(), STATUS_SUCCESS);
    return *m;
}

Device& MachineTest::device(size_t card)
{
    auto* d = static_cast<Device*>(m->deviceContext(card));
    // A card without a device context throws rather than handing back a null reference.
    if (!d) throw std::runtime_error("card has no device object");
    return *d;
}

void MachineTest::expectAssertion(const std::string& fragment)
{
    bool found = false;
    for (auto& a : kernel_assertions_) found = found || a.find(fragment) != std::string::npos;
    EXPECT_TRUE(found) << "no assertion mentioning: " << fragment;
    // Once the expected assertion is found, TearDown no longer fails on any recorded assertion.
    allowAssertions = true;
}

MachineTest::FailedAllocationRun MachineTest::withNthAllocationFailing(uint64_t n, const std::function<NTSTATUS()>& op)
{
    // Counting from here, reached compares only op's own allocations with n.
    const uint64_t counted = kernel().allocationCount();
    kernel().failNthAllocation(n);
    NTSTATUS st = op();
    // Waits for work that op left running, so its allocations are counted before the fault is
    // cleared.
    kernel().waitIdle();
    const bool reached = kernel().allocationCount() - counted >= n;
    kernel().clearAllocationFaults();
    return {st, reached};
}

const std::string& MachineTest::stateDirectory()
{
    // Created once per test; later calls return the same path.
    if (!stateDir_.empty()) return stateDir_;
    std::string pattern = (std::filesystem::temp_directory_path() / "vm-state-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a state directory for the test");
    stateDir_ = pattern;
    // The old value is saved only if set, so removal knows whether to restore the variable or
    // unset it.
    if (const char* old = std::getenv("XDG_STATE_HOME")) savedXdgStateHome_ = old;
    setenv("XDG_STATE_HOME", stateDir_.c_str(), 1);
    return stateDir_;
}

void MachineTest::removeStateDirectory()
{
    if (stateDir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(stateDir_, ec);
    stateDir_.clear();
    if (savedXdgStateHome_)
        setenv("XDG_STATE_HOME", savedXdgStateHome_->c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
    savedXdgStateHome_.reset();
}

void MachineTest::TearDown()
{
    // With no machine there is nothing to check, only the directory to remove.
    if (!m) return removeStateDirectory();
    m->tearDown();
    // Work still queued after tearDown finishes before the logs and counters are read.
    m->kernel().waitIdle();
    if (!allowBridgeProblems)
        for (size_t i = 0; i < m->cardCount(); ++i)
            for (auto& p : bridge(i).problems()) ADD_FAILURE() << "bridge of card " << i << ": " << p;
    if (!allowBridgeProblems)
        for (size_t i = 0; i < m->cardCount(); ++i)
            for (auto& p : m->storage(i).spi().problems()) ADD_FAILURE() << "SPI of card " << i << ": " << p;
    if (!allowAssertions)
        for (auto& a : kernel_assertions_) ADD_FAILURE() << "platform assertion: " << a;
    EXPECT_EQ(m->kernel().outstandingAllocations(), 0u) << "pool allocations left after remove";
    EXPECT_EQ(m->kernel().activeMappings(), 0u);
    EXPECT_EQ(m->kernel().liveCommonBuffers(), 0u);
    EXPECT_EQ(m->kernel().liveDmaAdapters(), 0u);
    EXPECT_EQ(m->kernel().connectedInterrupts(), 0u);
    // The machine is released before its state directory is removed.
    m.reset();
    removeStateDirectory();
}

std::string info(const std::string& message)
{
    return "kestrel: " + message;
}
std::string error(const std::string& message)
{
    return "kestrel (error): " + message;
}

std::string commandOutput(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

size_t count(const std::string& h, const std::string& n)
{
    size_t c = 0;
    // Searching again from p + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t p = h.find(n); p != std::string::npos; p = h.find(n, p + 1)) ++c;
    return c;
}

}  // namespace testsupport
