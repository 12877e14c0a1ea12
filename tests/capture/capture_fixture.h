// A machine with the capture filters at hand: open a channel's capture
// filter as an application would, create and run its output pin, supply
// frames and collect what comes back; push blocks from the simulated ports.
#pragma once

#include "support/fixture.h"

#include <capture/capture_channels.h>
#include <capture/tsring.h>
#include <platform/ksuser.h>
#include <sim/ts/source.h>

#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>

#include <deque>
#include <vector>

namespace capturetest {

constexpr ULONG kFrame = 96256;
constexpr ULONG kBlock = 48128;
constexpr ULONG kInputPin = 0;
constexpr ULONG kOutputPin = 1;

// The data range an application asks the output pin for.
KSDATARANGE transportRequest();

// One channel's capture filter and output pin on one card, with the frames
// the application keeps.
struct Capture {
    std::deque<std::vector<uint8_t>> buffers;  // stable addresses; they outlive the pin
    platform::ksuser::Filter filter;
    platform::ksuser::Pin pin;
    std::vector<uint8_t> received;  // bytes of the completed frames, in order
    unsigned frames = 0;

    // Supplies n empty frames of the given size.
    void supply(unsigned n, ULONG size = kFrame);
    // Takes every completed frame that is there now (no waiting).
    void collect();
};

class CaptureTest : public testsupport::MachineTest {
protected:
    // Every port carries its channel's test feed: nothing here tunes.
    void built() override;
    // Opens the channel's (0..3) capture filter of a card; expects success.
    void open(Capture& c, int channel, size_t card = 0);
    // open, then the output pin with the intersected format.
    void openPin(Capture& c, int channel, size_t card = 0);
    // openPin, run, and supply frames.
    void openRunning(Capture& c, int channel, unsigned frames, size_t card = 0);
    // Blocks come only when pushed.
    sim::ts::DmaPort& manualPort(int channel, size_t card = 0);
    // Pushes n blocks and lets the interrupt and block routines run.
    void push(int channel, unsigned n, size_t card = 0);
    // The first bytes of a channel's stream as the default machine generates it.
    static std::vector<uint8_t> reference(int channel, size_t bytes, uint32_t bitrateKbps = 20000);
    TSRing& ring(int channel, size_t card = 0) { return *device(card).ports().port(channel).ring(); }
    // Makes a factory of the descriptor on card 0 after its start (under the
    // device mutex, then enabled, as its maker must) and opens its one filter
    // of the category; expects success.
    void openLateFilter(const KSFILTER_DESCRIPTOR& descriptor, const GUID& category, platform::ksuser::Filter& filter);
};

}  // namespace capturetest
