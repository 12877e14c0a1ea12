// A capture after the first on a port: the pin that starts the port gets
// what the port receives from then on, nothing of the run before.
#include "air_fixture.h"

#include <sim/rf/streams.h>

#include <algorithm>

using namespace dvbttest;

namespace {

class CaptureRestart : public AirTest {};

uint16_t pid(const uint8_t* packet)
{
    return uint16_t(((packet[1] & 0x1F) << 8) | packet[2]);
}
// The transport stream id of a PAT section that begins in the packet.
uint16_t patStreamId(const uint8_t* packet)
{
    const uint8_t* section = packet + 5 + packet[4];  // after the pointer field
    return uint16_t((section[3] << 8) | section[4]);
}

TEST_F(CaptureRestart, SecondMultiplexPatComesFirst)
{
    start(air({dvbtMux(474000, -55.0, 24.0), dvbtMux(490000, -55.0, 24.0)}));
    capturetest::Capture c;
    openRunning(c, 0, 8);
    ASSERT_EQ(tuneT(474000), DemodResult::Ok);
    // An odd number of blocks: half a frame of the first multiplex is left
    // over when the pin stops.
    push(0, 3);
    c.collect();
    ASSERT_EQ(c.frames, 1u);

    ASSERT_EQ(c.pin.setState(KSSTATE_STOP), STATUS_SUCCESS);
    platform::ksuser::Frame cancelled;
    while (c.pin.take(&cancelled, 0) == STATUS_SUCCESS) {
    }
    c.buffers.clear();
    c.received.clear();
    ASSERT_EQ(tuneT(490000), DemodResult::Ok);
    ASSERT_EQ(c.pin.setState(KSSTATE_RUN), STATUS_SUCCESS);
    c.supply(4);
    push(0, 2);
    c.collect();
    ASSERT_EQ(c.received.size(), capturetest::kFrame) << "two blocks make a frame";

    const uint8_t* first = c.received.data();
    std::vector<uint8_t> second = streamStart({1, 0}, 19900, capturetest::kFrame);
    EXPECT_EQ(first[0], 0x47);
    EXPECT_EQ(pid(first), 0) << "packet 0 is a PAT";
    EXPECT_EQ(patStreamId(first), patStreamId(second.data())) << "of the second multiplex";
    EXPECT_NE(patStreamId(first), patStreamId(streamStart({0, 0}, 19900, 188).data()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), first)) << "the second multiplex from its start";
}

}  // namespace
