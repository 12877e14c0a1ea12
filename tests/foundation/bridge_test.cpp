// The simulated bridge on its own: what a piece puts on the wire, when it
// completes, and how the interrupt block drives the line.
#include <sim/bridge.h>
#include <support/register_file.h>

#include <gtest/gtest.h>

#include <map>

namespace {

// Stands in for time: due timers wait in a multimap keyed by their due time, and nothing runs
// until runAll, so a test can look at the state between a piece starting and completing.
class ManualScheduler : public sim::Scheduler {
public:
    uint64_t nowNs() const override { return now; }
    uint64_t after(uint64_t d, std::function<void()> fn) override
    {
        timers.emplace(now + d, std::move(fn));
        // Ids count up from one; cancel ignores them, so a cancelled timer still runs in runAll.
        return ++ids;
    }
    void cancel(uint64_t) override {}
    void runAll()
    {
        while (!timers.empty()) {
            // Takes the earliest timer, moves the clock to its due time and erases it before
            // calling it, so a callback may schedule more timers, which run in the same loop.
            auto it = timers.begin();
            now = it->first;
            auto fn = std::move(it->second);
            timers.erase(it);
            fn();
        }
    }
    uint64_t now = 0, ids = 0;
    std::multimap<uint64_t, std::function<void()>> timers;
};

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.setInterruptOutput([this](bool a) { line = a; });
        dev = std::make_shared<testsupport::RegisterFile>(0xC8);
        b.bus(1).attach(dev);
        // Configuration before each test; the misuse test relies on the block at 0x4000 being left
        // unconfigured.
        b.write32(0x5008, 0x27);
        b.write32(0xC004, 1);
    }
    ManualScheduler sched;
    sim::Bridge b{sched};
    std::shared_ptr<testsupport::RegisterFile> dev;
    bool line = false;
};

TEST_F(Bridge, AWritePieceRunsOnTheWireAndCompletesLaterWithAnInterrupt)
{
    b.write32(0x5004, 0x44332211);
    b.write32(0x5000, 0x2010C8C6);  // first+last, 6 bytes: pointer 10, then 20 11 22 33 44
    EXPECT_EQ(dev->regs[0x10], 0x20);
    EXPECT_EQ(dev->regs[0x11], 0x11);
    EXPECT_EQ(dev->regs[0x14], 0x44);
    // 0x15 stays zero: the device receives no byte past the count in the control word.
    EXPECT_EQ(dev->regs[0x15], 0x00);
    EXPECT_EQ(b.status() & 2, 0u) << "completes only after the bus time";
    EXPECT_FALSE(line);
    sched.runAll();
    // Each byte with its acknowledge is nine bits of 2500 ns, 22500 ns; seven bytes make 157500
    // ns, and START plus STOP add 10000 ns, 167500 ns in all.
    EXPECT_EQ(sched.now, 7u * 22500 + 2 * 5000) << "address, six bytes, START and STOP at 400 kHz";
    EXPECT_EQ(b.status(), 2u);
    EXPECT_TRUE(line);
    b.write32(0xC000, 2);
    EXPECT_FALSE(line);
    EXPECT_EQ(b.i2cLog(), (std::vector<std::string>{"m1 wr c8 10 20 11 22 33 44"}));
}

TEST_F(Bridge, MisuseIsRecordedAndNeverCompletes)
{
    b.write32(0x5000, 0x0000C904);  // continuation with nothing open
    b.write32(0x4000, 0x0000C8C1);  // master 0 was never configured
    b.write32(0x5000, 0x0000C9C5);  // five-byte read
    sched.runAll();
    EXPECT_EQ(b.status(), 0u);
    auto p = b.problems();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NE(p[0].find("continuation piece without an open transfer"), std::string::npos);
    EXPECT_NE(p[1].find("master not configured"), std::string::npos);
    EXPECT_NE(p[2].find("byte count 5 out of range"), std::string::npos);

    // Problems are appended in order, so these two follow the three above at indices 3 and 4.
    b.write32(0x5000, 0x0000C9C1);
    b.write32(0x5000, 0x0000C9C1);  // while the first is on the bus
    b.read32(0x5004);
    sched.runAll();
    p = b.problems();
    EXPECT_NE(p[3].find("control word written while a piece is in progress"), std::string::npos);
    EXPECT_NE(p[4].find("data register read while a piece is in progress"), std::string::npos);
}

TEST_F(Bridge, InterruptLineFollowsMasterAndPortEnables)
{
    b.write32(0xC004, 0);
    b.raiseStatus(0x20);  // TS port 1
    EXPECT_FALSE(line);
    b.write32(0xC004, 1);
    EXPECT_FALSE(line) << "port 1's interrupt is not enabled";
    b.write32(0xC01C, 1);
    EXPECT_TRUE(line);
    b.write32(0xC000, 0x20);
    EXPECT_FALSE(line);
    b.raiseStatus(0x800);
    EXPECT_TRUE(line);
    // 0x800 has no bit in common with 0xFF, so it stays set and keeps the line up.
    b.write32(0xC000, 0x0FF);
    EXPECT_TRUE(line) << "only the bits written are cleared";
    EXPECT_EQ(b.status(), 0x800u);
}

TEST_F(Bridge, ResetListenersSeeEdgesOfBitZeroOnly)
{
    std::vector<bool> seen;
    b.onResetLine(2, [&](bool r) { seen.push_back(r); });
    b.write32(0x8, 0x10);
    b.write32(0x8, 0x30);
    // Three writes bring two calls: the second write changes only bit 5, not bit zero.
    b.write32(0x8, 0x31);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_EQ(b.read32(0x8), 0x31u);
}

}  // namespace
