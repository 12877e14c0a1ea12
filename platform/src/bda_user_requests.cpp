// Application-side BDA requests: node and pin properties, filter methods and
// the template topology read from a tuner filter.
#include <platform/bdauser.h>

#include <cstring>

using namespace platform;
using namespace platform::bdauser;

namespace {

KSP_NODE nodeRequest(ULONG nodeType, const GUID& set, ULONG id, ULONG flags)
{
    KSP_NODE r{};
    // The topology flag makes the request carry NodeId, which holds the node type.
    r.Property = KSPROPERTY{set, id, flags | KSPROPERTY_TYPE_TOPOLOGY};
    r.NodeId = nodeType;
    return r;
}

std::vector<uint8_t> pinRequest(const GUID& set, ULONG id, ULONG flags, const void* instance, ULONG instanceSize)
{
    KSPROPERTY p{set, id, flags};
    // One buffer holds the KSPROPERTY followed by the instance bytes. A zero instance size leaves
    // a bare KSPROPERTY.
    std::vector<uint8_t> r(sizeof p + instanceSize);
    std::memcpy(r.data(), &p, sizeof p);
    if (instanceSize) std::memcpy(r.data() + sizeof p, instance, instanceSize);
    return r;
}

// A list property of the filter: its size first, then the items.
template <typename T>
NTSTATUS readList(ksuser::Filter& filter, const void* request, ULONG requestSize, std::vector<T>* out)
{
    ULONG size = 0;
    // The first call passes no buffer, to learn the size in bytes.
    NTSTATUS st = filter.property(request, requestSize, nullptr, 0, &size);
    out->clear();
    // Success with size 0 is an empty list.
    if (st == STATUS_SUCCESS && size == 0) return st;
    // Only STATUS_BUFFER_OVERFLOW, as the driver's list answer gives for an empty buffer, leads to
    // the second read. Any other success is reported as STATUS_UNSUCCESSFUL.
    if (st != STATUS_BUFFER_OVERFLOW) return NT_SUCCESS(st) ? STATUS_UNSUCCESSFUL : st;
    // The item count is the byte size divided by the item size. For example, 12 bytes give three
    // ULONGs, and trailing bytes short of a whole item are dropped.
    out->resize(size / sizeof(T));
    return filter.property(request, requestSize, out->data(), ULONG(out->size() * sizeof(T)), &size);
}

}  // namespace

namespace platform::bdauser {

NTSTATUS getNodeProperty(ksuser::Pin& pin, ULONG nodeType, const GUID& set, ULONG id, void* data, ULONG size,
                         ULONG* returned)
{
    KSP_NODE r = nodeRequest(nodeType, set, id, KSPROPERTY_TYPE_GET);
    return pin.property(&r, sizeof r, data, size, returned);
}

NTSTATUS setNodeProperty(ksuser::Pin& pin, ULONG nodeType, const GUID& set, ULONG id, const void* data, ULONG size)
{
    KSP_NODE r = nodeRequest(nodeType, set, id, KSPROPERTY_TYPE_SET);
    ULONG n = 0;
    // The cast is needed only because property takes a non-const buffer for both directions.
    return pin.property(&r, sizeof r, const_cast<void*>(data), size, &n);
}

NTSTATUS getPinProperty(ksuser::Pin& pin, const GUID& set, ULONG id, const void* instance, ULONG instanceSize,
                        void* data, ULONG size, ULONG* returned)
{
    auto r = pinRequest(set, id, KSPROPERTY_TYPE_GET, instance, instanceSize);
    return pin.property(r.data(), ULONG(r.size()), data, size, returned);
}

NTSTATUS setPinProperty(ksuser::Pin& pin, const GUID& set, ULONG id, const void* instance, ULONG instanceSize,
                        const void* data, ULONG size)
{
    auto r = pinRequest(set, id, KSPROPERTY_TYPE_SET, instance, instanceSize);
    ULONG n = 0;
    return pin.property(r.data(), ULONG(r.size()), const_cast<void*>(data), size, &n);
}

NTSTATUS querySupported(ksuser::Pin& pin, const GUID& set, ULONG id, ULONG* typeSupport)
{
    KSPROPERTY r{set, id, KSPROPERTY_TYPE_BASICSUPPORT};
    ULONG access = 0, n = 0;
    // A basic-support query answers the access flags of the property.
    NTSTATUS st = pin.property(&r, sizeof r, &access, sizeof access, &n);
    *typeSupport = NT_SUCCESS(st) ? access & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET) : 0;
    return st;
}

NTSTATUS filterMethod(ksuser::Filter& filter, const GUID& set, ULONG id, void* data, ULONG size, ULONG* returned)
{
    KSMETHOD m{set, id, KSMETHOD_TYPE_SEND};
    return filter.method(&m, sizeof m, data, size, returned);
}

NTSTATUS readTopology(ksuser::Filter& filter, Topology* t)
{
    KSPROPERTY nodes{KSPROPSETID_BdaTopology, KSPROPERTY_BDA_NODE_DESCRIPTORS, KSPROPERTY_TYPE_GET};
    // The node descriptors, the connections and the pin types are read in that order, and the
    // first failure stops the rest.
    NTSTATUS st = readList(filter, &nodes, sizeof nodes, &t->nodes);
    if (!NT_SUCCESS(st)) return st;
    KSPROPERTY connections{KSPROPSETID_BdaTopology, KSPROPERTY_BDA_TEMPLATE_CONNECTIONS, KSPROPERTY_TYPE_GET};
    st = readList(filter, &connections, sizeof connections, &t->connections);
    if (!NT_SUCCESS(st)) return st;
    KSPROPERTY pins{KSPROPSETID_BdaTopology, KSPROPERTY_BDA_PIN_TYPES, KSPROPERTY_TYPE_GET};
    std::vector<ULONG> pinTypes;
    st = readList(filter, &pins, sizeof pins, &pinTypes);
    // Only the number of pin types is kept. It is set even when the last read fails.
    t->pinTypes = ULONG(pinTypes.size());
    return st;
}

NTSTATUS controllingPin(ksuser::Filter& filter, ULONG nodeType, ULONG inputPin, ULONG outputPin, ULONG* pin)
{
    KSP_BDA_NODE_PIN r{};
    r.Property = KSPROPERTY{KSPROPSETID_BdaTopology, KSPROPERTY_BDA_CONTROLLING_PIN_ID, KSPROPERTY_TYPE_GET};
    r.ulNodeType = nodeType;
    r.ulInputPinId = inputPin;
    r.ulOutputPinId = outputPin;
    ULONG n = 0;
    // The controlling pin id is written straight into *pin.
    return filter.property(&r, sizeof r, pin, sizeof *pin, &n);
}

NTSTATUS createTopology(ksuser::Filter& filter, ULONG inputPin, ULONG outputPin)
{
    KSM_BDA_PIN_PAIR m{};
    m.Method = KSMETHOD{KSMETHODSETID_BdaDeviceConfiguration, KSMETHOD_BDA_CREATE_TOPOLOGY, KSMETHOD_TYPE_SEND};
    m.InputPinId = inputPin;
    m.OutputPinId = outputPin;
    ULONG n = 0;
    // Creating the topology sends only the pin pair, with no data buffer.
    return filter.method(&m, sizeof m, nullptr, 0, &n);
}

NTSTATUS findCaptureByMedium(const KSPIN_MEDIUM& medium, ksuser::FilterInterface* capture, ULONG* inputPin)
{
    // Each receiver component filter is opened and searched. Those that fail to open or to count
    // pins are skipped.
    for (auto& fi : ksuser::enumerateFilters(KSCATEGORY_BDA_RECEIVER_COMPONENT)) {
        ksuser::Filter f;
        ULONG pins = 0;
        if (!NT_SUCCESS(f.open(fi)) || !NT_SUCCESS(f.pinCount(&pins))) continue;
        for (ULONG p = 0; p < pins; ++p) {
            KSPIN_DATAFLOW flow{};
            std::vector<KSPIN_MEDIUM> mediums;
            // Only input pins are matched. A pin whose flow or mediums cannot be read is skipped.
            if (!NT_SUCCESS(f.pinDataFlow(p, &flow)) || flow != KSPIN_DATAFLOW_IN) continue;
            if (!NT_SUCCESS(f.pinMediums(p, &mediums))) continue;
            for (auto& m : mediums)
                if (IsEqualGUID(m.Set, medium.Set) && m.Id == medium.Id) {
                    *capture = fi;
                    *inputPin = p;
                    return STATUS_SUCCESS;
                }
        }
    }
    // No input pin of any receiver component filter has the medium.
    return STATUS_NOT_FOUND;
}

}  // namespace platform::bdauser
