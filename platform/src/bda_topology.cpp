// The template topology as applications read it (KSPROPSETID_BdaTopology on
// the filter, KSPROPSETID_BdaPinControl on its pins) and the library's
// automation tables that carry these sets.
#include "bda_internal.h"

#include "ks_automation.h"

#include <cstring>

using namespace platform;
using namespace platform::bda;

namespace {

ULONG outputLength(PIRP irp)
{
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

// A list answer: its size when the caller's buffer is empty, the items when
// they fit.
template <typename T>
NTSTATUS answer(PIRP irp, void* data, const std::vector<T>& items)
{
    // The size is in bytes and goes into Information before any check, so a size query learns it
    // even when it fails. For example, three ULONG types give 12 bytes: an empty output buffer
    // gets STATUS_BUFFER_OVERFLOW with Information 12, and an 8-byte buffer gets
    // STATUS_BUFFER_TOO_SMALL.
    ULONG size = ULONG(items.size() * sizeof(T));
    irp->IoStatus.Information = size;
    // An empty list succeeds with Information 0 and never touches the caller's buffer, so a size
    // query sees success with size 0.
    if (size == 0) return STATUS_SUCCESS;
    ULONG room = outputLength(irp);
    if (room == 0) return STATUS_BUFFER_OVERFLOW;
    if (room < size) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(data, items.data(), size);
    return STATUS_SUCCESS;
}

// 0 .. n-1: the types of a static template are its descriptor indices.
std::vector<ULONG> types(ULONG n)
{
    // For example, n = 3 gives {0, 1, 2}.
    std::vector<ULONG> v(n);
    for (ULONG i = 0; i < n; ++i) v[i] = i;
    return v;
}

// The GUIDs of the sets a node's table offers (properties, methods or
// events).
template <typename Set>
NTSTATUS nodeSets(PIRP irp, const KSP_NODE* request, GUID* data, ULONG KSAUTOMATION_TABLE::*count,
                  const Set* KSAUTOMATION_TABLE::*sets)
{
    // The node id of the request is used as an index into the template's node descriptors. An id
    // with no descriptor gives STATUS_NOT_FOUND.
    const BDA_FILTER_TEMPLATE* t = templateOfIrp(irp);
    if (!t) return STATUS_INVALID_DEVICE_STATE;
    const KSNODE_DESCRIPTOR* node = ksNodeDescriptor(t->pFilterDescriptor, request->NodeId);
    if (!node) return STATUS_NOT_FOUND;
    std::vector<GUID> guids;
    // A node without an automation table answers an empty list, which is success with size 0, not
    // an error.
    if (const KSAUTOMATION_TABLE* table = node->AutomationTable)
        for (ULONG i = 0; i < table->*count; ++i) guids.push_back(*(table->*sets)[i].Set);
    return answer(irp, data, guids);
}

}  // namespace

EXTERN_C NTSTATUS NTAPI BdaPropertyNodeTypes(PIRP pIrp, PKSPROPERTY, ULONG* pulProperty)
{
    assertPassive("BdaPropertyNodeTypes");
    // The template is the filter's own one if it has a context, else its factory's. A filter the
    // library knows neither way gets STATUS_INVALID_DEVICE_STATE.
    const BDA_FILTER_TEMPLATE* t = templateOfIrp(pIrp);
    if (!t) return STATUS_INVALID_DEVICE_STATE;
    // Node types are descriptor indices, so a template with 4 node descriptors answers {0, 1, 2,
    // 3}.
    return answer(pIrp, pulProperty, types(t->pFilterDescriptor->NodeDescriptorsCount));
}

EXTERN_C NTSTATUS NTAPI BdaPropertyPinTypes(PIRP pIrp, PKSPROPERTY, ULONG* pulProperty)
{
    assertPassive("BdaPropertyPinTypes");
    const BDA_FILTER_TEMPLATE* t = templateOfIrp(pIrp);
    if (!t) return STATUS_INVALID_DEVICE_STATE;
    // Pin types are pin descriptor indices, counted from the template's descriptor and not from
    // the pins that exist.
    return answer(pIrp, pulProperty, types(t->pFilterDescriptor->PinDescriptorsCount));
}

EXTERN_C NTSTATUS NTAPI BdaPropertyTemplateConnections(PIRP pIrp, PKSPROPERTY,
                                                       PKSTOPOLOGY_CONNECTION pConnectionProperty)
{
    assertPassive("BdaPropertyTemplateConnections");
    const BDA_FILTER_TEMPLATE* t = templateOfIrp(pIrp);
    if (!t) return STATUS_INVALID_DEVICE_STATE;
    const KSFILTER_DESCRIPTOR& d = *t->pFilterDescriptor;
    // The connections are copied from the template descriptor unchanged. The node numbers in them
    // are therefore node types in the same numbering as the node type list.
    std::vector<KSTOPOLOGY_CONNECTION> connections(d.Connections, d.Connections + d.ConnectionsCount);
    return answer(pIrp, pConnectionProperty, connections);
}

EXTERN_C NTSTATUS NTAPI BdaPropertyNodeProperties(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty)
{
    assertPassive("BdaPropertyNodeProperties");
    return nodeSets(pIrp, pKSProperty, pguidProperty, &KSAUTOMATION_TABLE::PropertySetsCount,
                    &KSAUTOMATION_TABLE::PropertySets);
}

EXTERN_C NTSTATUS NTAPI BdaPropertyNodeMethods(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty)
{
    assertPassive("BdaPropertyNodeMethods");
    return nodeSets(pIrp, pKSProperty, pguidProperty, &KSAUTOMATION_TABLE::MethodSetsCount,
                    &KSAUTOMATION_TABLE::MethodSets);
}

EXTERN_C NTSTATUS NTAPI BdaPropertyNodeEvents(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty)
{
    assertPassive("BdaPropertyNodeEvents");
    return nodeSets(pIrp, pKSProperty, pguidProperty, &KSAUTOMATION_TABLE::EventSetsCount,
                    &KSAUTOMATION_TABLE::EventSets);
}

EXTERN_C NTSTATUS NTAPI BdaPropertyNodeDescriptors(PIRP pIrp, PKSPROPERTY, BDANODE_DESCRIPTOR* pNodeDescriptorProperty)
{
    assertPassive("BdaPropertyNodeDescriptors");
    const BDA_FILTER_TEMPLATE* t = templateOfIrp(pIrp);
    if (!t) return STATUS_INVALID_DEVICE_STATE;
    std::vector<BDANODE_DESCRIPTOR> nodes;
    // Each entry's BDA node type is the descriptor index. Its function GUID comes from the
    // descriptor's Type and its name from Name, and a null pointer in either becomes GUID_NULL.
    for (ULONG i = 0; i < t->pFilterDescriptor->NodeDescriptorsCount; ++i) {
        const KSNODE_DESCRIPTOR* n = ksNodeDescriptor(t->pFilterDescriptor, i);
        nodes.push_back(BDANODE_DESCRIPTOR{i, n->Type ? *n->Type : GUID_NULL, n->Name ? *n->Name : GUID_NULL});
    }
    return answer(pIrp, pNodeDescriptorProperty, nodes);
}

// Of the two pins of a pairing, the one whose side of the joints holds the
// node.
EXTERN_C NTSTATUS NTAPI BdaPropertyGetControllingPinId(PIRP pIrp, PKSP_BDA_NODE_PIN pProperty,
                                                       PULONG pulControllingPinId)
{
    assertPassive("BdaPropertyGetControllingPinId");
    const BDA_FILTER_TEMPLATE* t = templateOfIrp(pIrp);
    if (!t) return STATUS_INVALID_DEVICE_STATE;
    // Node types of 64 and up are rejected before the shift, since the node masks have 64 bits and
    // shifting a 64-bit value by 64 or more is undefined. For example, node type 3 becomes mask
    // 0x8.
    if (!pProperty || !pulControllingPinId || pProperty->ulNodeType >= kMaxNodeTypes) return STATUS_INVALID_PARAMETER;
    uint64_t node = uint64_t(1) << pProperty->ulNodeType;
    // The pin ids are passed to controlledNodes as pin types. The input pin is tried first, so if
    // both pins claim the node the input pin is the answer.
    for (ULONG pin : {pProperty->ulInputPinId, pProperty->ulOutputPinId})
        if (controlledNodes(*t, pin) & node) {
            *pulControllingPinId = pin;
            pIrp->IoStatus.Information = sizeof(ULONG);
            return STATUS_SUCCESS;
        }
    // A node that lies on neither side of the pairing's joints, or a pin id that is not a pin type
    // of the template, ends here.
    return STATUS_NOT_FOUND;
}

// Pins made from the template's descriptor have their factory index as id
// and as type.
EXTERN_C NTSTATUS NTAPI BdaPropertyGetPinControl(PIRP pIrp, PKSPROPERTY pKSProperty, ULONG* pulProperty)
{
    assertPassive("BdaPropertyGetPinControl");
    // A request that reaches a filter rather than a pin has no pin and is refused.
    PKSPIN pin = KsGetPinFromIrp(pIrp);
    if (!pin) return STATUS_INVALID_DEVICE_REQUEST;
    // Both ids answer the same value. Anything past KSPROPERTY_BDA_PIN_TYPE is refused.
    if (!pulProperty || pKSProperty->Id > KSPROPERTY_BDA_PIN_TYPE) return STATUS_INVALID_PARAMETER;
    *pulProperty = pin->Id;
    pIrp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

namespace {

// The minimum sizes tell KS what input each handler may rely on. The node queries need a KSP_NODE
// for the node id, and the controlling-pin query needs a KSP_BDA_NODE_PIN and room for one ULONG.
// The list queries have no minimum output, so an empty buffer can ask for the size.
DEFINE_KSPROPERTY_TABLE(topologyItems){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_NODE_TYPES, BdaPropertyNodeTypes, sizeof(KSPROPERTY), 0, NULL, NULL, 0, NULL,
                           NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_PIN_TYPES, BdaPropertyPinTypes, sizeof(KSPROPERTY), 0, NULL, NULL, 0, NULL,
                           NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_TEMPLATE_CONNECTIONS, BdaPropertyTemplateConnections, sizeof(KSPROPERTY), 0,
                           NULL, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_NODE_METHODS, BdaPropertyNodeMethods, sizeof(KSP_NODE), 0, NULL, NULL, 0,
                           NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_NODE_PROPERTIES, BdaPropertyNodeProperties, sizeof(KSP_NODE), 0, NULL, NULL,
                           0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_NODE_EVENTS, BdaPropertyNodeEvents, sizeof(KSP_NODE), 0, NULL, NULL, 0, NULL,
                           NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_CONTROLLING_PIN_ID, BdaPropertyGetControllingPinId, sizeof(KSP_BDA_NODE_PIN),
                           sizeof(ULONG), NULL, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_NODE_DESCRIPTORS, BdaPropertyNodeDescriptors, sizeof(KSPROPERTY), 0, NULL,
                           NULL, 0, NULL, NULL, 0),
};

DEFINE_KSPROPERTY_TABLE(pinControlItems){
    // Both items share one handler, which returns the pin's Id for either.
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_PIN_ID, BdaPropertyGetPinControl, sizeof(KSPROPERTY), sizeof(ULONG), NULL,
                           NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_PIN_TYPE, BdaPropertyGetPinControl, sizeof(KSPROPERTY), sizeof(ULONG), NULL,
                           NULL, 0, NULL, NULL, 0),
};

DEFINE_KSPROPERTY_SET_TABLE(filterSets){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaTopology, SIZEOF_ARRAY(topologyItems), topologyItems, 0, NULL),
};

DEFINE_KSPROPERTY_SET_TABLE(pinSets){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaPinControl, SIZEOF_ARRAY(pinControlItems), pinControlItems, 0, NULL),
};

}  // namespace

namespace platform::bda {

// Only the topology property set is offered at filter level; this table has no methods or events.
DEFINE_KSAUTOMATION_TABLE(filterAutomation){
    DEFINE_KSAUTOMATION_PROPERTIES(filterSets),
    DEFINE_KSAUTOMATION_METHODS_NULL,
    DEFINE_KSAUTOMATION_EVENTS_NULL,
};

// The pin-level table carries only the pin control property set.
DEFINE_KSAUTOMATION_TABLE(pinAutomation){
    DEFINE_KSAUTOMATION_PROPERTIES(pinSets),
    DEFINE_KSAUTOMATION_METHODS_NULL,
    DEFINE_KSAUTOMATION_EVENTS_NULL,
};

}  // namespace platform::bda
