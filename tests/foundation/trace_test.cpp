// Trace prefixes, thresholds, the entry/exit tracer and allocation traces.
#include <core/delay.h>
#include <support/fixture.h>

using namespace testsupport;

namespace {

// Resets debugLevel to 1 and breakOnError to 0 after each test, so a test that changes either does
// not leave a different threshold or break setting for the next test.
class Trace : public MachineTest {
protected:
    void TearDown() override
    {
        debugLevel = 1;
        breakOnError = 0;
        MachineTest::TearDown();
    }
};

TEST_F(Trace, ScopeTraceKeepsAtMost255CharactersOfTheName)
{
    build();
    std::string name(300, 'x');
    // These mark the edge of the cut. 'A' is the 255th character and must appear in the trace,
    // while 'B' is the 256th and must not, so the expected text pins the cut at exactly 255.
    name[254] = 'A';
    name[255] = 'B';
    {
        ScopeTrace t(name.c_str());
    }
    std::string cut = name.substr(0, 255);
    // The exit line has two spaces after "Exiting", which keeps the name in the same column as it
    // is on the entry line.
    EXPECT_EQ(debugText(), info("Entering " + cut + "\n") + info("Exiting  " + cut + "\n"));
}

TEST_F(Trace, ThresholdsDecideWhatIsPrinted)
{
    build();
    struct Case {
        LONG level;
        bool entry, information, allocation;
    } cases[] = {{-1, false, false, false}, {0, true, false, false}, {1, true, true, false}, {3, true, true, true}};
    for (auto c : cases) {
        kernel().clearDebugText();
        debugLevel = c.level;
        {
            ScopeTrace t("f");
            Delay::sleepMs(0);
        }
        VM_TRACE(kTraceInfo, "info line\n");
        // Goes through the global operator new that takes a pool type and tag. At level 3 its
        // trace names the pool type as 512, which is the value of NonPagedPoolNx.
        void* p = ::operator new(16, NonPagedPoolNx, platform::tag("Test"));
        std::string text = debugText();
        EXPECT_EQ(text.find("Entering f") != std::string::npos, c.entry) << c.level;
        EXPECT_EQ(text.find(info("info line\n")) != std::string::npos, c.information) << c.level;
        EXPECT_EQ(text.find("POOL_TYPE = 512\n") != std::string::npos, c.allocation) << c.level;
        // Freed in every iteration, so no case leaves pool outstanding under the test tag.
        ExFreePool(p);
    }
}

TEST_F(Trace, ErrorTracesBreakWhenAsked)
{
    build();
    // Level 0 is enough for error traces to print. The first error must not break, because
    // breakOnError is still 0.
    debugLevel = 0;
    VM_ERROR("bad %d\n", 7);
    EXPECT_EQ(debugText(), error("bad 7\n"));
    EXPECT_EQ(kernel().breakpoints(), 0u);
    breakOnError = 1;
    VM_ERROR("worse\n");
    EXPECT_EQ(kernel().breakpoints(), 1u);
}

TEST_F(Trace, AllocationOperatorsUseThePoolAndTraceAtLevelThree)
{
    up();
    debugLevel = 3;
    // The driver's own pool (the KS device's bag also holds the BDA
    // library's factory records, which are not the driver's).
    auto driverPool = [&] {
        // Sums three tags, because the driver allocates under more than one tag and these are the
        // ones it owns.
        return kernel().outstandingAllocations(platform::tag("Vmrl")) +
               kernel().outstandingAllocations(platform::tag("VMRL")) +
               kernel().outstandingAllocations(platform::tag("VEDT"));
    };
    size_t before = driverPool();
    kernel().clearDebugText();
    // A stop and start cycle frees and reallocates the driver's buffers between clearing and
    // reading the debug text, so their new and delete traces are captured.
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    ASSERT_EQ(m->start(0), STATUS_SUCCESS);
    std::string text = debugText();
    EXPECT_NE(text.find("kestrel: new(100014) returned "), std::string::npos) << "the rings";
    EXPECT_NE(text.find(" POOL_TYPE = 512\n"), std::string::npos);
    EXPECT_NE(text.find("kestrel: delete("), std::string::npos);
    // Every allocation and every free of the driver went through the traced
    // operators: the traces account for what pool holds.
    size_t allocations = count(text, "kestrel: new(") + count(text, "kestrel: generic replacement new [] size ");
    // A delete of a null pointer is traced but frees nothing, so it is taken out of the free
    // count.
    size_t frees = count(text, "kestrel: delete(") - count(text, "kestrel: delete((nil))");
    // Outstanding pool must move by exactly the traced difference. For example, if the cycle
    // traces 6 allocations and 6 real frees, driverPool() must equal before.
    EXPECT_EQ(driverPool(), before + allocations - frees);
    EXPECT_EQ(kernel().outstandingAllocations(platform::tag("VEDT")), 4u);
}

}  // namespace
