// A machine whose cards carry the driver's own tuner filters: find a
// channel's tuner filter by its friendly name as an application does, open
// it with its antenna and transport pins, and send node properties and
// change-set methods to it.
#pragma once

#include "support/fixture.h"

#include <platform/bdauser.h>
#include <platform/ksuser.h>

#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace bdafilter {

constexpr ULONG kAntennaPin = 0;
constexpr ULONG kTransportPin = 1;
constexpr ULONG kTunerNode = 0;
constexpr ULONG kDemodNode = 1;
constexpr ULONG kNotSet = 0xFFFFFFFF;

// The vendor's own sets, as an application names them.
extern const GUID kBdaCtrlSet;
extern const GUID kDemodExtensionSet;

// A tuner filter instance with both its pins.
struct OpenTuner {
    platform::ksuser::Filter filter;
    platform::ksuser::Pin antenna;
    platform::ksuser::Pin transport;

    NTSTATUS method(ULONG id, ULONG* state = nullptr);
    NTSTATUS start() { return method(KSMETHOD_BDA_START_CHANGES); }
    NTSTATUS commit() { return method(KSMETHOD_BDA_COMMIT_CHANGES); }
    NTSTATUS changeState(ULONG* state) { return method(KSMETHOD_BDA_GET_CHANGE_STATE, state); }
    // A node's property through the given pin.
    NTSTATUS put(platform::ksuser::Pin& pin, ULONG node, const GUID& set, ULONG id, ULONG value);
    NTSTATUS get(platform::ksuser::Pin& pin, ULONG node, const GUID& set, ULONG id, ULONG* value);
    // The properties of node 0 go to the antenna pin, node 1 to the transport pin.
    NTSTATUS put(ULONG node, const GUID& set, ULONG id, ULONG value)
    {
        return put(node == kTunerNode ? antenna : transport, node, set, id, value);
    }
    NTSTATUS get(ULONG node, const GUID& set, ULONG id, ULONG* value)
    {
        return get(node == kTunerNode ? antenna : transport, node, set, id, value);
    }
    NTSTATUS antennaState(KSSTATE state) { return antenna.setState(state); }
    // A change set of one frequency: start, put, commit; the first failure.
    NTSTATUS tuneTo(ULONG frequency);
};

// A channel tuned through its graph, with the capture filter's output pin.
struct GraphChannel {
    platform::bdauser::Graph graph;
    std::unique_ptr<platform::bdauser::NetworkProvider> provider;
    platform::ksuser::Pin output;
    std::deque<std::vector<uint8_t>> buffers;
    std::vector<uint8_t> received;
    platform::bdauser::SignalStatistics stats;
};

class TunerFilterTest : public testsupport::MachineTest {
protected:
    void SetUp() override;
    // The machine; by default one card in DVB-T/T2 mode.
    virtual host::MachineDescription description() { return host::MachineDescription::defaults(); }
    static host::MachineDescription withMode(uint8_t mode, size_t cards = 1);

    // The channel's (0 to 3) tuner filter of a card, found by friendly name.
    platform::ksuser::FilterInterface tunerOf(int channel, size_t card = 0);
    // Opens the filter and both pins; expects success.
    void open(OpenTuner& t, int channel = 0, size_t card = 0);
    // The debug output since the last call.
    std::string newTrace();
    // The output pin of the channel's capture filter running, with frames
    // supplied.
    static void startCapture(GraphChannel& c);
    // Takes the frames of the channels' running output pins for ns of
    // machine time into received, handing each frame back.
    void collectFor(const std::vector<GraphChannel*>& channels, uint64_t ns);

private:
    size_t traceMark_ = 0;
};

}  // namespace bdafilter
