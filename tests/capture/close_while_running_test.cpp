// An application that goes away while its pin runs and the block routine
// delivers: the class driver stops and closes what it left open, nothing is
// delivered into a closed pin and nothing is left allocated.
#include "capture_fixture.h"

#include <atomic>
#include <thread>

namespace capturetest {
namespace {

enum class Leave { PinFirst, FilterFirst, DeviceStops };

class CloseWhileRunning : public CaptureTest, public ::testing::WithParamInterface<Leave> {};

TEST_P(CloseWhileRunning, NothingIsDeliveredAfterTheCloseAndNothingLeaks)
{
    up();
    size_t started = kernel().outstandingAllocations();
    auto c = std::make_unique<Capture>();
    sim::ts::DmaPort& port = manualPort(0);
    openRunning(*c, 0, 64);

    std::atomic<bool> stop{false};
    std::atomic<unsigned> pushed{0};
    std::thread card([&] {
        while (!stop) pushed += port.pushBlocks(1);
    });
    platform::ksuser::Frame f;
    unsigned taken = 0;
    while (taken < 5)
        if (c->pin.take(&f, 1000000) == STATUS_SUCCESS) ++taken;

    switch (GetParam()) {
        case Leave::PinFirst:
            c->pin.close();
            c->filter.close();
            break;
        case Leave::FilterFirst:
            c->filter.close();  // the filter stays until its pin is gone
            EXPECT_TRUE(port.running());
            c->pin.close();
            break;
        case Leave::DeviceStops:
            // The pin stays open in run across the stop; its port does not.
            ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
            EXPECT_EQ(c->pin.setState(KSSTATE_RUN), STATUS_SUCCESS);
            break;
    }
    EXPECT_FALSE(port.running()) << "the port stopped with the pin";
    stop = true;
    card.join();
    EXPECT_GT(pushed.load(), 5u);
    EXPECT_EQ(port.pushBlocks(3), 0u);
    c.reset();
    kernel().waitIdle();
    if (GetParam() != Leave::DeviceStops) {
        EXPECT_EQ(kernel().outstandingAllocations(), started) << "filter and pin left nothing behind";
    }
}

std::string leaveName(const ::testing::TestParamInfo<Leave>& i)
{
    const char* names[] = {"PinFirst", "FilterFirst", "DeviceStops"};
    return names[int(i.param)];
}

INSTANTIATE_TEST_SUITE_P(Capture, CloseWhileRunning,
                         ::testing::Values(Leave::PinFirst, Leave::FilterFirst, Leave::DeviceStops), leaveName);

TEST_F(CaptureTest, ProcessExitClosesEverythingOpen)
{
    up();
    {
        std::array<Capture, 4> c;
        for (int ch = 0; ch < 4; ++ch) {
            openRunning(c[ch], ch, 8);
            push(ch, 5);
        }
        kernel().clearDebugText();
        // The handles go in whatever order the process leaves them.
    }
    std::string t = debugText();
    for (const char* cls : {"TSOutputPin", "TSOutputPin_B", "TSOutputPin_C", "TSOutputPin_D"}) {
        std::string s = cls;
        EXPECT_EQ(testsupport::count(t, s + "::static_SetState" + s + "::setState"), 3u) << s;
        EXPECT_EQ(testsupport::count(t, s + "::~" + s), 1u) << s;
    }
    for (int p = 0; p < 4; ++p) EXPECT_FALSE(m->tsPort(0, p).running());
}

}  // namespace
}  // namespace capturetest
