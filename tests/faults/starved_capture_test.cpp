// Frames not supplied to a running capture pin: the ring fills, later
// blocks are dropped whole, never in part, and the stream goes on at a
// block boundary once frames come back; the other channels never notice.
#include "capture/capture_fixture.h"

namespace faults {
namespace {

using capturetest::Capture;
using capturetest::kBlock;
using capturetest::kFrame;

constexpr uint64_t kMs = 1000000;

// Finds the received blocks in the reference stream in order; returns how
// many blocks were skipped. A block that is not a whole block of the
// stream fails.
size_t droppedBlocks(const std::vector<uint8_t>& received, const std::vector<uint8_t>& reference)
{
    EXPECT_EQ(received.size() % kBlock, 0u);
    size_t next = 0, dropped = 0;
    for (size_t at = 0; at + kBlock <= received.size(); at += kBlock) {
        size_t j = next;
        while ((j + 1) * kBlock <= reference.size() &&
               !std::equal(received.begin() + long(at), received.begin() + long(at + kBlock),
                           reference.begin() + long(j * kBlock)))
            ++j;
        if ((j + 1) * kBlock > reference.size()) {
            ADD_FAILURE() << "received block " << at / kBlock << " is no whole block of the stream after block "
                          << next;
            return dropped;
        }
        dropped += j - next;
        next = j + 1;
    }
    return dropped;
}

class StarvedCapture : public capturetest::CaptureTest {};

TEST_F(StarvedCapture, DropsWholeBlocksAndGoesOnWhenFramesReturnWhileOtherChannelsRunOn)
{
    up();
    Capture starved, fed;
    openRunning(starved, 0, 2);
    openRunning(fed, 1, 64);
    // 1.5 s of stream at 20 Mbit/s is about 78 blocks: the starved pin's
    // two frames and its ring take 25 of them.
    kernel().advanceTo(kernel().nowNs() + 1500 * kMs);
    starved.collect();
    fed.collect();
    EXPECT_EQ(starved.frames, 2u);
    const size_t beforeReturn = starved.received.size();

    starved.supply(40);
    kernel().advanceTo(kernel().nowNs() + 700 * kMs);
    starved.collect();
    fed.collect();

    for (Capture* c : {&starved, &fed}) EXPECT_EQ(c->received.size(), size_t(c->frames) * kFrame) << "whole frames";
    EXPECT_GT(starved.received.size(), beforeReturn + 21 * kBlock) << "the stream goes on after the ring's blocks";
    const auto ref = reference(0, 200 * kBlock);
    size_t dropped = droppedBlocks(starved.received, ref);
    EXPECT_GT(dropped, 30u);

    EXPECT_GE(fed.frames, 50u);
    EXPECT_EQ(droppedBlocks(fed.received, reference(1, fed.received.size())), 0u);
    EXPECT_EQ(fed.pin.setState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(starved.pin.setState(KSSTATE_STOP), STATUS_SUCCESS);
}

}  // namespace
}  // namespace faults
