// The block routine between the simulated port and the output pin: ring
// figures, dropped blocks, block order and the port's start and stop.
#include "capture_fixture.h"

#include <algorithm>
#include <functional>

namespace capturetest {
namespace {

using testsupport::count;

class TsDma : public CaptureTest {
protected:
    void SetUp() override { up(); }
    const std::string stopTrace = "kestrel: @@@@@@@@@@@@@@@@stopTS\n";
};

TEST_F(TsDma, RingFiguresAndOneFrameEverySecondBlock)
{
    Capture c;
    openRunning(c, 0, 4);
    // The second block makes a frame's worth readable, and the frame leaves.
    const ULONG readable[3] = {48128, 0, 48128};
    const unsigned frames[3] = {0, 1, 1};
    for (int b = 0; b < 3; ++b) {
        push(0, 1);
        c.collect();
        EXPECT_EQ(ringReadable(&ring(0)), readable[b]) << "after block " << b + 1;
        EXPECT_EQ(c.frames, frames[b]) << "after block " << b + 1;
    }
    EXPECT_EQ(ring(0).writeIndex - ring(0).readIndex, 48128u);
    EXPECT_EQ(c.received, reference(0, kFrame));
}

TEST_F(TsDma, WithoutFramesTwentyOneBlocksWaitAndTheNextIsDropped)
{
    Capture c;
    openPin(c, 0);
    ASSERT_EQ(c.pin.setState(KSSTATE_RUN), STATUS_SUCCESS);
    push(0, 22);
    EXPECT_EQ(ring(0).writeIndex, 21 * kBlock) << "the 22nd block found no room";
    EXPECT_EQ(ring(0).readIndex, 0u);
    // Frames supplied again: the next block still finds the ring full and
    // is dropped, while a frame leaves; from then on each block gets in and
    // a frame leaves. The waiting bytes come first, then the stream goes on
    // after the hole of the two dropped blocks.
    c.supply(12);
    push(0, 1);
    c.collect();
    EXPECT_EQ(c.frames, 1u);
    EXPECT_EQ(ring(0).writeIndex, 21 * kBlock);
    push(0, 11);
    c.collect();
    EXPECT_EQ(c.frames, 12u);
    auto ref = reference(0, 30 * kBlock);
    ASSERT_EQ(c.received.size(), 24 * kBlock);
    EXPECT_TRUE(std::equal(c.received.begin(), c.received.begin() + 21 * kBlock, ref.begin()));
    EXPECT_TRUE(std::equal(c.received.begin() + 21 * kBlock, c.received.end(), ref.begin() + 23 * kBlock))
        << "blocks 22 and 23 are missing and nothing else";
}

TEST_F(TsDma, BlocksArriveInOrderAcrossTheEndOfThePortAreaAndOfTheRing)
{
    Capture c;
    openRunning(c, 0, 64);
    // Nine blocks: the ninth reads block index 0 and copies block 7 ... then
    // 23 more carry the ring's write index over its end.
    push(0, 9);
    EXPECT_EQ(m->tsPort(0, 0).blockIndex(), 1u);
    push(0, 23);
    c.collect();
    EXPECT_EQ(ring(0).writeIndex, (32 * kBlock) % kTsRingCapacity);
    EXPECT_EQ(c.frames, 16u);
    EXPECT_EQ(c.received, reference(0, 16 * kFrame));
}

TEST_F(TsDma, ALateBlockRoutineCopiesEveryBlockFinishedSinceItLastRan)
{
    // However many blocks finished while the routine waited (one interrupt
    // stands for them all), none is lost, up to a whole circle but one.
    const unsigned lates[] = {1, 2, 5, 7};
    Capture c;
    openRunning(c, 0, 64);
    unsigned pushed = 0;
    for (unsigned late : lates) {
        SCOPED_TRACE(late);
        kernel().holdDpcs(true);
        sim::ts::DmaPort& port = manualPort(0);
        port.setPacer({});  // the blocks come while the routine is held
        port.pushBlocks(late);
        kernel().holdDpcs(false);
        kernel().waitIdle();
        pushed += late;
        EXPECT_EQ(ring(0).writeIndex, (pushed * kBlock) % kTsRingCapacity);
    }
    c.collect();
    EXPECT_EQ(c.received, reference(0, c.frames * kFrame));
    EXPECT_EQ(c.frames, pushed * kBlock / kFrame);
}

TEST_F(TsDma, TheRestoreAtD0LeavesTheAreaOfAStreamingPortAlone)
{
    // Blocks the port finished before the restore whose routine has not run
    // yet are copied whole afterwards; a stopped port's area is cleared.
    Capture c;
    openRunning(c, 0, 64);
    push(0, 1);
    sim::ts::DmaPort& port = manualPort(0);
    port.setPacer({});
    kernel().holdDpcs(true);
    port.pushBlocks(4);
    uint8_t* area1 = kernel().busToHost(kernel().commonBuffers().at(0).busAddress + kTsPortArea, kTsPortArea);
    ASSERT_NE(area1, nullptr);
    std::fill(area1, area1 + kTsPortArea, 0x5A);
    device().powerUpRestore();
    kernel().holdDpcs(false);
    kernel().waitIdle();
    EXPECT_EQ(ring(0).writeIndex, 5 * kBlock);
    c.collect();
    EXPECT_EQ(c.frames, 2u);
    EXPECT_EQ(c.received, reference(0, 2 * kFrame));
    EXPECT_EQ(std::count(area1, area1 + kTsPortArea, 0), std::ptrdiff_t(kTsPortArea)) << "port 1 does not stream";
}

// A running pin captures on after the card was interrupted under it: a power
// cycle with the graph left running (the class driver pauses the pin before
// the card leaves D0 and may put it back into run before the card's own D0:
// the port starts once the card is back) and a rebalance (stop and start
// with everything left open).
TEST_F(TsDma, ARunningPinCapturesOnAfterAPowerCycleAndARebalance)
{
    const std::pair<const char*, std::function<void()>> interruptions[] = {
        {"D3 and D0",
         [&] {
             ASSERT_EQ(m->setPower(0, PowerDeviceD3), STATUS_SUCCESS);
             ASSERT_EQ(m->setPower(0, PowerDeviceD0), STATUS_SUCCESS);
         }},
        {"rebalance", [&] { ASSERT_EQ(m->rebalance(0), STATUS_SUCCESS); }},
    };
    Capture c;
    openRunning(c, 0, 64);
    push(0, 3);
    c.collect();
    ASSERT_EQ(c.frames, 1u);
    for (auto& [name, interrupt] : interruptions) {
        const unsigned before = c.frames;
        interrupt();
        EXPECT_EQ(device().ports().port(0).isRunning(), TRUE) << name;
        push(0, 3);
        c.collect();
        EXPECT_EQ(c.frames, before + 1) << name;
    }
}

// A block that finishes as the port stops leaves its interrupt waiting in
// the bridge; it comes when the port starts again, and on another processor
// the routine can run before the start has read where the port begins. The
// interrupt stands for nothing of this run (after a return to D0 the area
// is cleared: a block of zeros), so the routine copies nothing then.
TEST_F(TsDma, ARoutineThatRunsBeforeTheStartKnowsWhereThePortBeginsCopiesNothing)
{
    Capture c;
    openRunning(c, 0, 64);
    push(0, 2);
    c.collect();
    const ULONG written = ring(0).writeIndex;
    uint8_t* area = kernel().busToHost(kernel().commonBuffers().at(0).busAddress, kTsPortArea);
    ASSERT_NE(area, nullptr);
    std::fill(area, area + kTsPortArea, 0);
    device().ports().port(0).forgetStartBlock();  // between the two halves of the start
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    TSPort::tsBlockDpc(nullptr, &device().ports().port(0), nullptr, nullptr);
    KeLowerIrql(irql);
    EXPECT_EQ(ring(0).writeIndex, written) << "nothing copied";
    push(0, 2);
    c.collect();
    EXPECT_EQ(ring(0).writeIndex, written + 2 * kBlock);
    for (size_t at = 0; at < c.received.size(); at += 188) ASSERT_EQ(c.received[at], 0x47) << at;
}

TEST_F(TsDma, PauseStopsThePortAndRunStartsWithWhatComesAfterIt)
{
    Capture c;
    openPin(c, 0);
    auto& port = manualPort(0);
    ASSERT_EQ(c.pin.setState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_TRUE(port.running());
    EXPECT_EQ(bridge().portInterruptEnable(0), 1u);
    c.supply(8);
    push(0, 3);
    ASSERT_EQ(c.pin.setState(KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_FALSE(port.running());
    EXPECT_EQ(bridge().portInterruptEnable(0), 0u);
    EXPECT_FALSE(device().ports().port(0).isRunning());
    EXPECT_EQ(port.pushBlocks(1), 0u) << "a stopped port writes nothing";
    EXPECT_EQ(ringReadable(&ring(0)), kBlock) << "the ring keeps its bytes while paused";

    kernel().clearDebugText();
    ASSERT_EQ(c.pin.setState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_NE(debugText().find("kestrel: @@@@@@@@@@startTS0 \n"), std::string::npos);
    EXPECT_TRUE(port.running());
    EXPECT_EQ(ringReadable(&ring(0)), 0u) << "the run drops what the last one left";
    push(0, 1);
    EXPECT_EQ(ringReadable(&ring(0)), kBlock);
    push(0, 1);
    c.collect();
    EXPECT_EQ(c.frames, 2u);
    auto ref = reference(0, 4 * kFrame);
    std::vector<uint8_t> expected(ref.begin(), ref.begin() + kFrame);
    expected.insert(expected.end(), ref.begin() + 3 * kBlock, ref.begin() + 3 * kBlock + kFrame);
    EXPECT_EQ(c.received, expected) << "the first run's frame, then the blocks after the run";
}

TEST_F(TsDma, StopCancelsTheFramesAndTheNextRunStartsAfresh)
{
    Capture c;
    openRunning(c, 0, 3);
    push(0, 3);
    kernel().clearDebugText();
    ASSERT_EQ(c.pin.setState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(count(debugText(), stopTrace), 3u) << "pause, acquire and stop each stop the port";
    platform::ksuser::Frame f;
    unsigned cancelled = 0;
    while (c.pin.take(&f, 0) == STATUS_SUCCESS) cancelled += f.status == STATUS_CANCELLED;
    EXPECT_EQ(cancelled, 2u) << "the frames not filled come back cancelled";
    c.buffers.clear();
    c.received.clear();

    ASSERT_EQ(c.pin.setState(KSSTATE_RUN), STATUS_SUCCESS);
    c.supply(2);
    push(0, 4);
    c.collect();
    ASSERT_EQ(c.frames, 2u);
    auto ref = reference(0, 4 * kFrame);
    EXPECT_TRUE(std::equal(c.received.begin(), c.received.end(), ref.begin() + 3 * kBlock))
        << "nothing left from the first run comes first";
}

TEST_F(TsDma, AcquireFromStopLeavesThePortAloneAndStopFromAcquireStopsIt)
{
    Capture c;
    openPin(c, 0);
    kernel().clearDebugText();
    ASSERT_EQ(c.pin.setState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(count(debugText(), "stopTS"), 0u);
    EXPECT_EQ(count(debugText(), "startTS"), 0u);
    ASSERT_EQ(c.pin.setState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(count(debugText(), stopTrace), 1u);
    EXPECT_EQ(bridge().portInterruptEnable(0), 0u);
    EXPECT_FALSE(m->tsPort(0, 0).running());
}

TEST_F(TsDma, StatesWalkedOneStepAtATime)
{
    Capture c;
    openPin(c, 2);
    kernel().clearDebugText();
    ASSERT_EQ(c.pin.setState(KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(c.pin.setState(KSSTATE_STOP), STATUS_SUCCESS);
    std::string t = debugText();
    EXPECT_EQ(count(t, "TSOutputPin_C::static_SetStateTSOutputPin_C::setState"), 6u);
    EXPECT_EQ(count(t, "@@@@@@@@@@startTS2 \n"), 1u);
    EXPECT_EQ(count(t, stopTrace), 3u);
    EXPECT_EQ(count(t, "static_Process"), 0u) << "the pin never initiates processing";
    KSSTATE s;
    ASSERT_EQ(c.pin.state(&s), STATUS_SUCCESS);
    EXPECT_EQ(s, KSSTATE_STOP);
}

TEST_F(TsDma, EachChannelDrivesItsOwnPort)
{
    for (int ch = 0; ch < 4; ++ch) {
        Capture c;
        openPin(c, ch);
        ASSERT_EQ(c.pin.setState(KSSTATE_RUN), STATUS_SUCCESS);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(m->tsPort(0, p).running(), p == ch) << "channel " << ch << " port " << p;
            EXPECT_EQ(bridge().portInterruptEnable(p), p == ch ? 1u : 0u);
        }
        c.supply(2);
        push(ch, 3);
        c.collect();
        EXPECT_EQ(c.received, reference(ch, kFrame)) << "channel " << ch;
    }
}

TEST_F(TsDma, TheFramingAsksForSixtyFourFramesOfOneSize)
{
    Capture c;
    openPin(c, 0);
    ASSERT_EQ(c.pin.setState(KSSTATE_RUN), STATUS_SUCCESS);
    KSALLOCATOR_FRAMING_EX framing{};
    ASSERT_EQ(c.pin.framing(&framing), STATUS_SUCCESS);
    EXPECT_EQ(framing.CountItems, 1u);
    EXPECT_EQ(framing.OutputCompression.RatioNumerator, 1u);
    EXPECT_EQ(framing.OutputCompression.RatioDenominator, 1u);
    const KS_FRAMING_ITEM& item = framing.FramingItem[0];
    EXPECT_TRUE(IsEqualGUID(item.MemoryType, KSMEMORY_TYPE_KERNEL_NONPAGED));
    EXPECT_EQ(item.Flags, ULONG(KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY));
    EXPECT_EQ(item.Frames, 64u);
    EXPECT_EQ(item.PhysicalRange.MaxFrameSize, 0xFFFFFFFFu);
    EXPECT_EQ(item.FramingRange.Range.MinFrameSize, kFrame);
    EXPECT_EQ(item.FramingRange.Range.MaxFrameSize, kFrame);
}

// An upstream allocator may ignore the framing. Each frame still leaves with
// whole packets the ring filled, at most a frame's worth, and DataUsed says
// how many bytes; the rest of the frame is not touched.
TEST_F(TsDma, FramesOutsideTheFramingCarryOnlyWholePacketsTheRingFilled)
{
    Capture c;
    openPin(c, 0);
    ASSERT_EQ(c.pin.setState(KSSTATE_RUN), STATUS_SUCCESS);
    const ULONG sizes[] = {kBlock, 1000, 2 * kFrame, 100, kFrame};
    const ULONG used[] = {kBlock, 5 * 188, kFrame, 0, kFrame};
    for (ULONG size : sizes) c.supply(1, size);
    push(0, 8);
    auto ref = reference(0, 8 * kBlock);
    size_t at = 0;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        platform::ksuser::Frame f;
        ASSERT_EQ(c.pin.take(&f, 0), STATUS_SUCCESS) << "frame " << i;
        EXPECT_EQ(f.status, STATUS_SUCCESS);
        ASSERT_EQ(f.dataUsed, used[i]) << "frame " << i << " of " << sizes[i] << " bytes";
        auto* p = static_cast<const uint8_t*>(f.data);
        EXPECT_TRUE(std::equal(p, p + f.dataUsed, ref.begin() + long(at))) << "frame " << i;
        EXPECT_TRUE(std::all_of(p + f.dataUsed, p + f.size, [](uint8_t b) { return b == 0xEE; }))
            << "frame " << i << " beyond what was written";
        at += f.dataUsed;
    }
}

TEST_F(TsDma, ChannelChangeNotificationsOnlyTrace)
{
    Capture c;
    openRunning(c, 0, 2);
    push(0, 1);
    kernel().clearDebugText();
    EXPECT_EQ(device().ports().notifyTSPreChannelChange(), 0u);
    EXPECT_EQ(device().ports().notifyTSPostChannelChange(), 0u);
    EXPECT_EQ(debugText(), "kestrel: Device::notifyTSPreChannelChange\nkestrel: Device::notifyTSPostChannelChange\n");
    EXPECT_TRUE(m->tsPort(0, 0).running());
    EXPECT_EQ(ringReadable(&ring(0)), kBlock);
}

}  // namespace
}  // namespace capturetest
