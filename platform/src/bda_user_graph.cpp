// The application's BDA graph of one channel: the tuner filter with its two
// pins and their topology, paired by medium with a capture filter.
#include <platform/bdauser.h>

using namespace platform;
using namespace platform::bdauser;

namespace {

Family familyOf(const GUID& node)
{
    // The family is chosen by the node's function GUID. Any other GUID is Unknown, which
    // buildTuner does not take as a demodulator.
    if (IsEqualGUID(node, KSNODE_BDA_COFDM_DEMODULATOR)) return Family::Ofdm;
    if (IsEqualGUID(node, KSNODE_BDA_QAM_DEMODULATOR)) return Family::Qam;
    if (IsEqualGUID(node, KSNODE_BDA_8VSB_DEMODULATOR)) return Family::Vsb8;
    return Family::Unknown;
}

// The first pin factory of the filter with this data flow.
NTSTATUS pinOfFlow(ksuser::Filter& filter, KSPIN_DATAFLOW wanted, ULONG* pinId)
{
    ULONG pins = 0;
    NTSTATUS st = filter.pinCount(&pins);
    // The scan stops at the first failing query and returns that status. If every query succeeds
    // and no pin has the wanted flow, the result is STATUS_NOT_FOUND.
    for (ULONG p = 0; NT_SUCCESS(st) && p < pins; ++p) {
        KSPIN_DATAFLOW flow{};
        st = filter.pinDataFlow(p, &flow);
        if (NT_SUCCESS(st) && flow == wanted) {
            *pinId = p;
            return STATUS_SUCCESS;
        }
    }
    return NT_SUCCESS(st) ? STATUS_NOT_FOUND : st;
}

// A pin connected with the format its first data range intersects to.
NTSTATUS createPin(ksuser::Filter& filter, ULONG pinId, ksuser::Pin& pin)
{
    std::vector<std::vector<uint8_t>> ranges;
    NTSTATUS st = filter.pinDataRanges(pinId, &ranges);
    if (!NT_SUCCESS(st)) return st;
    // A pin with no data ranges cannot be connected. Only the first range is intersected, and no
    // later one is tried if it fails.
    if (ranges.empty()) return STATUS_NO_MATCH;
    std::vector<uint8_t> format;
    st = filter.intersect(pinId, {reinterpret_cast<const KSDATARANGE*>(ranges[0].data())}, &format);
    if (!NT_SUCCESS(st)) return st;
    return pin.create(filter, pinId, format);
}

}  // namespace

namespace platform::bdauser {

NTSTATUS Graph::build(const ksuser::FilterInterface& tuner)
{
    // Closing first drops any previous graph. Closing again on any failure means a failed build
    // leaves nothing open and the family Unknown.
    close();
    tunerInterface_ = tuner;
    NTSTATUS st = buildTuner();
    if (NT_SUCCESS(st)) st = pairCapture();
    if (!NT_SUCCESS(st)) close();
    return st;
}

NTSTATUS Graph::buildTuner()
{
    NTSTATUS st = tuner_.open(tunerInterface_);
    if (NT_SUCCESS(st)) st = readTopology(tuner_, &topology_);
    if (NT_SUCCESS(st)) st = pinOfFlow(tuner_, KSPIN_DATAFLOW_IN, &antennaId_);
    if (NT_SUCCESS(st)) st = pinOfFlow(tuner_, KSPIN_DATAFLOW_OUT, &transportId_);
    if (!NT_SUCCESS(st)) return st;
    bool haveTuner = false, haveDemod = false;
    // The first RF tuner node and the first node of a known demodulator family are taken, and
    // later ones are ignored. A tuner node is never also taken as the demodulator, because of the
    // else.
    for (auto& n : topology_.nodes) {
        if (IsEqualGUID(n.guidFunction, KSNODE_BDA_RF_TUNER) && !haveTuner) {
            tunerNode_ = n.ulBdaNodeType;
            haveTuner = true;
        } else if (familyOf(n.guidFunction) != Family::Unknown && !haveDemod) {
            demodNode_ = n.ulBdaNodeType;
            family_ = familyOf(n.guidFunction);
            haveDemod = true;
        }
    }
    if (!haveTuner || !haveDemod) return STATUS_NOT_FOUND;
    // The controlling pins are asked for before the topology is created. The pins are created only
    // after KSMETHOD_BDA_CREATE_TOPOLOGY has joined the antenna and transport pins.
    st = controllingPin(tuner_, tunerNode_, antennaId_, transportId_, &tunerPin_);
    if (NT_SUCCESS(st)) st = controllingPin(tuner_, demodNode_, antennaId_, transportId_, &demodPin_);
    if (NT_SUCCESS(st)) st = createTopology(tuner_, antennaId_, transportId_);
    if (NT_SUCCESS(st)) st = createPin(tuner_, antennaId_, antenna_);
    if (NT_SUCCESS(st)) st = createPin(tuner_, transportId_, transport_);
    return st;
}

NTSTATUS Graph::pairCapture()
{
    std::vector<KSPIN_MEDIUM> mediums;
    NTSTATUS st = tuner_.pinMediums(transportId_, &mediums);
    if (!NT_SUCCESS(st)) return st;
    // Only the first medium of the transport pin is used to find the capture filter.
    medium_ = mediums.at(0);
    ULONG inputPin = 0;
    st = findCaptureByMedium(medium_, &captureInterface_, &inputPin);
    if (NT_SUCCESS(st)) st = capture_.open(captureInterface_);
    if (NT_SUCCESS(st)) st = createPin(capture_, inputPin, captureInput_);
    return st;
}

void Graph::close()
{
    // The pins are closed before the filters, starting with the capture input.
    captureInput_.close();
    transport_.close();
    antenna_.close();
    capture_.close();
    tuner_.close();
    family_ = Family::Unknown;
}

NTSTATUS Graph::setState(KSSTATE state)
{
    NTSTATUS first = STATUS_SUCCESS;
    // Every open pin is set, in order from capture input to antenna, even after a failure. The
    // first failure is the one returned.
    for (ksuser::Pin* p : {&captureInput_, &transport_, &antenna_}) {
        if (!p->isOpen()) continue;
        NTSTATUS st = p->setState(state);
        if (NT_SUCCESS(first) && !NT_SUCCESS(st)) first = st;
    }
    return first;
}

ksuser::Pin& Graph::pinFor(ULONG nodeType)
{
    // Any node type other than the tuner node is routed by the demodulator's controlling pin. A
    // controlling pin other than the antenna id maps to the transport pin.
    ULONG pin = nodeType == tunerNode_ ? tunerPin_ : demodPin_;
    return pin == antennaId_ ? antenna_ : transport_;
}

}  // namespace platform::bdauser
