#include "fixture.h"

namespace testsupport {

host::Machine& MachineTest::build(const host::MachineDescription& d)
{
    m = std::make_unique<host::Machine>(d, platform::ClockMode::Virtual);
    m->kernel().setAssertionHandler([this](const std::string& s) { kernel_assertions_.push_back(s); });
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
    if (!d) throw std::runtime_error("card has no device object");
    return *d;
}

void MachineTest::expectAssertion(const std::string& fragment)
{
    bool found = false;
    for (auto& a : kernel_assertions_) found = found || a.find(fragment) != std::string::npos;
    EXPECT_TRUE(found) << "no assertion mentioning: " << fragment;
    allowAssertions = true;
}

void MachineTest::TearDown()
{
    if (!m) return;
    m->tearDown();
    m->kernel().waitIdle();
    if (!allowBridgeProblems)
        for (size_t i = 0; i < m->cardCount(); ++i)
            for (auto& p : bridge(i).problems()) ADD_FAILURE() << "bridge of card " << i << ": " << p;
    if (!allowAssertions)
        for (auto& a : kernel_assertions_) ADD_FAILURE() << "platform assertion: " << a;
    EXPECT_EQ(m->kernel().outstandingAllocations(), 0u) << "pool allocations left after remove";
    EXPECT_EQ(m->kernel().activeMappings(), 0u);
    EXPECT_EQ(m->kernel().liveCommonBuffers(), 0u);
    EXPECT_EQ(m->kernel().liveDmaAdapters(), 0u);
    EXPECT_EQ(m->kernel().connectedInterrupts(), 0u);
    m.reset();
}

std::string info(const std::string& message) { return "kestrel: " + message; }
std::string error(const std::string& message) { return "kestrel (error): " + message; }

size_t count(const std::string& h, const std::string& n)
{
    size_t c = 0;
    for (size_t p = h.find(n); p != std::string::npos; p = h.find(n, p + 1)) ++c;
    return c;
}

}  // namespace testsupport
