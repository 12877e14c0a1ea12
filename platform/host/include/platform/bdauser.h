// The application's side of BDA: node and pin properties as the platform's
// BDA plug-ins send them, the template topology of a tuner filter, a graph
// that pairs a tuner filter with the capture filter of its medium, and a
// client that tunes and reads signal statistics the way a network provider
// does. Everything goes through kernel-streaming requests.
#pragma once

#include <platform/ksuser.h>

#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::bdauser {

// ---------------------------------------------------------------- properties and methods
// A property of a node, sent to the pin that controls it: a KSP_NODE with
// the topology flag.
NTSTATUS getNodeProperty(ksuser::Pin& pin, ULONG nodeType, const GUID& set, ULONG id, void* data, ULONG size,
                         ULONG* returned);
NTSTATUS setNodeProperty(ksuser::Pin& pin, ULONG nodeType, const GUID& set, ULONG id, const void* data, ULONG size);
// A property of a pin that names no node: the KSPROPERTY followed by the
// instance data, as a property-set interface on the pin sends it.
NTSTATUS getPinProperty(ksuser::Pin& pin, const GUID& set, ULONG id, const void* instance, ULONG instanceSize,
                        void* data, ULONG size, ULONG* returned);
NTSTATUS setPinProperty(ksuser::Pin& pin, const GUID& set, ULONG id, const void* instance, ULONG instanceSize,
                        const void* data, ULONG size);
// Which of KSPROPERTY_TYPE_GET and KSPROPERTY_TYPE_SET the pin offers for
// the item (basic support).
NTSTATUS querySupported(ksuser::Pin& pin, const GUID& set, ULONG id, ULONG* typeSupport);
// A method of the filter with no arguments beyond the KSMETHOD.
NTSTATUS filterMethod(ksuser::Filter& filter, const GUID& set, ULONG id, void* data, ULONG size, ULONG* returned);

// ---------------------------------------------------------------- topology
struct Topology {
    std::vector<BDANODE_DESCRIPTOR> nodes;  // by node type
    std::vector<KSTOPOLOGY_CONNECTION> connections;
    ULONG pinTypes = 0;
};
NTSTATUS readTopology(ksuser::Filter& filter, Topology* topology);
// The pin (of the pair) that controls the node.
NTSTATUS controllingPin(ksuser::Filter& filter, ULONG nodeType, ULONG inputPin, ULONG outputPin, ULONG* pin);
NTSTATUS createTopology(ksuser::Filter& filter, ULONG inputPin, ULONG outputPin);

// The demodulator family of a tuner filter, by its demodulator node.
enum class Family { Unknown, Ofdm, Qam, Vsb8 };

// The receiver component (capture filter) with an input pin of this medium
// (set and instance id).
NTSTATUS findCaptureByMedium(const KSPIN_MEDIUM& medium, ksuser::FilterInterface* capture, ULONG* inputPin);

// ---------------------------------------------------------------- the graph
// One channel's graph: the tuner filter with its antenna (input) and
// transport (output) pins and the topology between them, and the capture
// filter paired by the transport pin's medium with its input pin. Pins are
// created with the formats their own data ranges intersect to.
class Graph {
public:
    Graph() = default;
    ~Graph() { close(); }
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    NTSTATUS build(const ksuser::FilterInterface& tuner);
    // Closes the pins, then the filters.
    void close();
    // Every pin of the graph to the state, downstream pins first; the first
    // refusal is returned.
    NTSTATUS setState(KSSTATE state);
    NTSTATUS run() { return setState(KSSTATE_RUN); }
    NTSTATUS stop() { return setState(KSSTATE_STOP); }

    ksuser::Filter& tuner() { return tuner_; }
    ksuser::Filter& capture() { return capture_; }
    ksuser::Pin& antennaPin() { return antenna_; }
    ksuser::Pin& transportPin() { return transport_; }
    const ksuser::FilterInterface& tunerInterface() const { return tunerInterface_; }
    const ksuser::FilterInterface& captureInterface() const { return captureInterface_; }
    const KSPIN_MEDIUM& medium() const { return medium_; }
    const Topology& topology() const { return topology_; }
    Family family() const { return family_; }
    ULONG tunerNode() const { return tunerNode_; }
    ULONG demodulatorNode() const { return demodNode_; }
    // The graph's pin that controls the node.
    ksuser::Pin& pinFor(ULONG nodeType);

private:
    NTSTATUS buildTuner();
    NTSTATUS pairCapture();

    ksuser::FilterInterface tunerInterface_{};
    ksuser::FilterInterface captureInterface_{};
    ksuser::Filter tuner_;
    ksuser::Filter capture_;
    ksuser::Pin antenna_;
    ksuser::Pin transport_;
    ksuser::Pin captureInput_;
    ULONG antennaId_ = 0;
    ULONG transportId_ = 0;
    KSPIN_MEDIUM medium_{};
    Topology topology_;
    Family family_ = Family::Unknown;
    ULONG tunerNode_ = 0;
    ULONG demodNode_ = 0;
    ULONG tunerPin_ = 0;  // controlling pins of the two nodes
    ULONG demodPin_ = 0;
};

// ---------------------------------------------------------------- the network provider
struct TuneRequest {
    ULONG frequency = 0;  // in units of the multiplier: kHz with 1000
    ULONG multiplier = 1000;
    std::optional<ULONG> bandwidth;   // MHz; put in the OFDM and 8VSB families
    std::optional<ULONG> modulation;  // ModulationType; put in the QAM family
    std::optional<ULONG> symbolRate;  // kS/s; put in the QAM family
};

struct SignalStatistics {
    bool present = false;
    bool locked = false;
    LONG strength = 0;
    LONG quality = 0;
};

class NetworkProvider {
public:
    explicit NetworkProvider(Graph& graph) : graph_(graph) {}

    // Start changes, the puts on the tuner node (and the demodulator node in
    // the QAM family), check changes, commit changes. After a successful
    // start the sequence always ends with the commit; the first failure is
    // returned.
    NTSTATUS tune(const TuneRequest& request);
    // Strength and presence from the tuner node, quality and lock from the
    // demodulator node.
    NTSTATUS statistics(SignalStatistics* s);
    // Reads the statistics until locked or the machine time is up.
    NTSTATUS waitForLock(uint64_t timeoutNs, uint64_t intervalNs, SignalStatistics* s);

    NTSTATUS startChanges();
    NTSTATUS checkChanges();
    NTSTATUS commitChanges();
    NTSTATUS changeState(BDA_CHANGE_STATE* state);

    NTSTATUS putTuner(const GUID& set, ULONG id, ULONG value);
    NTSTATUS getTuner(const GUID& set, ULONG id, ULONG* value);
    NTSTATUS putDemodulator(const GUID& set, ULONG id, ULONG value);
    NTSTATUS getDemodulator(const GUID& set, ULONG id, ULONG* value);

private:
    NTSTATUS changeSync(ULONG method);
    NTSTATUS put(ULONG node, const GUID& set, ULONG id, ULONG value);
    NTSTATUS get(ULONG node, const GUID& set, ULONG id, ULONG* value);

    Graph& graph_;
};

}  // namespace platform::bdauser
