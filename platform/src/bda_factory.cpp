// BDA filter factories: a KS filter factory whose descriptor carries the
// library's topology and pin sets, and whose pins carry the automation of
// the nodes they control, so that a request sent to a pin without naming a
// node reaches the sets of that pin's nodes.
#include "bda_internal.h"

#include "ks_automation.h"

#include <cstring>

using namespace platform;
using namespace platform::bda;

namespace {

// Callers pass only indexes already checked against kMaxNodeTypes, so the shift stays inside the
// 64-bit mask that the node sets use.
uint64_t bit(ULONG n)
{
    return uint64_t(1) << n;
}

// Joints are indexes into the descriptor's Connections array, so a joint is a connection that the
// walk never crosses.
bool isJoint(const BDA_PIN_PAIRING& pair, ULONG connection)
{
    for (ULONG j = 0; j < pair.ulcTopologyJoints; ++j)
        if (pair.pTopologyJoints[j] == connection) return true;
    return false;
}

// The nodes reached from a pin, downstream for an input pin and upstream
// for an output pin, without crossing the pairing's joints.
uint64_t walk(const KSFILTER_DESCRIPTOR& d, const BDA_PIN_PAIRING& pair, ULONG pin, bool downstream)
{
    // Bit n of found is set when node n is reached. Setting it before queueing the node means each
    // node is queued at most once, so a cycle in the topology still ends the walk.
    uint64_t found = 0;
    std::vector<ULONG> todo;
    auto follow = [&](ULONG index) {
        const KSTOPOLOGY_CONNECTION& c = d.Connections[index];
        ULONG next = downstream ? c.ToNode : c.FromNode;
        if (isJoint(pair, index) || next == KSFILTER_NODE || next >= kMaxNodeTypes || (found & bit(next))) return;
        found |= bit(next);
        todo.push_back(next);
    };
    // The walk starts at connections whose filter-side end is this pin, marked by KSFILTER_NODE.
    // For example, take pin 0 to node 2 as connection 0, node 2 to node 3 as connection 1, and
    // node 3 to pin 1 as connection 2. If connection 1 is a joint, a downstream walk from pin 0
    // yields 0x4, which is node 2 only.
    for (ULONG i = 0; i < d.ConnectionsCount; ++i) {
        const KSTOPOLOGY_CONNECTION& c = d.Connections[i];
        ULONG node = downstream ? c.FromNode : c.ToNode;
        ULONG nodePin = downstream ? c.FromNodePin : c.ToNodePin;
        if (node == KSFILTER_NODE && nodePin == pin) follow(i);
    }
    // Each queued node rescans every connection, so the cost grows with nodes times connections.
    while (!todo.empty()) {
        ULONG node = todo.back();
        todo.pop_back();
        for (ULONG i = 0; i < d.ConnectionsCount; ++i)
            if ((downstream ? d.Connections[i].FromNode : d.Connections[i].ToNode) == node) follow(i);
    }
    return found;
}

// A null table to add leaves *table as it is. On failure *table also keeps its old value. On
// success *table points at a new table that KsMergeAutomationTables ties to the bag.
NTSTATUS merge(KSOBJECT_BAG bag, const KSAUTOMATION_TABLE** table, const KSAUTOMATION_TABLE* more)
{
    if (!more) return STATUS_SUCCESS;
    PKSAUTOMATION_TABLE merged = nullptr;
    NTSTATUS st = KsMergeAutomationTables(&merged, const_cast<PKSAUTOMATION_TABLE>(*table),
                                          const_cast<PKSAUTOMATION_TABLE>(more), bag);
    if (NT_SUCCESS(st)) *table = merged;
    return st;
}

// The minidriver's own items win over the library's and the nodes'.
NTSTATUS addAutomation(KSOBJECT_BAG bag, FactoryBlock& block)
{
    KSFILTER_DESCRIPTOR& d = block.descriptor;
    NTSTATUS st = merge(bag, &d.AutomationTable, &filterAutomation);
    // The loop stops at the first failed merge. The continue below still lets the loop condition
    // see the pin merge's status.
    for (ULONG p = 0; NT_SUCCESS(st) && p < d.PinDescriptorsCount; ++p) {
        // Casting away const is sound here because BdaCreateFilterFactoryEx copied the pin
        // descriptors into the block, so the tables written belong to the library.
        auto* pin = const_cast<KSPIN_DESCRIPTOR_EX*>(ksPinDescriptor(&d, p));
        st = merge(bag, &pin->AutomationTable, &pinAutomation);
        // With this setting off, pins get only pinAutomation and none of the node sets.
        if (!kernelState().kindness.mergeNodeTablesIntoPins) continue;
        uint64_t nodes = controlledNodes(*block.tmpl, p);
        for (ULONG n = 0; NT_SUCCESS(st) && n < d.NodeDescriptorsCount && n < kMaxNodeTypes; ++n)
            if (nodes & bit(n)) st = merge(bag, &pin->AutomationTable, ksNodeDescriptor(&d, n)->AutomationTable);
    }
    return st;
}

}  // namespace

namespace platform::bda {

// Later code indexes pins, node descriptors and connections from the template without its own
// checks, so every count and index is bounded here. Any failure returns STATUS_INVALID_PARAMETER.
NTSTATUS checkTemplate(const BDA_FILTER_TEMPLATE& t)
{
    const KSFILTER_DESCRIPTOR* d = t.pFilterDescriptor;
    if (!d || d->NodeDescriptorsCount > kMaxNodeTypes || t.ulcPinPairs > kMaxPinPairs) return STATUS_INVALID_PARAMETER;
    if (t.ulcPinPairs && !t.pPinPairs) return STATUS_INVALID_PARAMETER;
    for (ULONG p = 0; p < t.ulcPinPairs; ++p) {
        const BDA_PIN_PAIRING& pair = t.pPinPairs[p];
        if (pair.ulInputPin >= d->PinDescriptorsCount || pair.ulOutputPin >= d->PinDescriptorsCount)
            return STATUS_INVALID_PARAMETER;
        if (pair.ulcTopologyJoints && !pair.pTopologyJoints) return STATUS_INVALID_PARAMETER;
        for (ULONG j = 0; j < pair.ulcTopologyJoints; ++j)
            if (pair.pTopologyJoints[j] >= d->ConnectionsCount) return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

// The result is the union over all pairings. Pairings where the pin is the input are walked
// downstream, and pairings where it is the output are walked upstream. A pin in both roles gets
// both sets.
uint64_t controlledNodes(const BDA_FILTER_TEMPLATE& t, ULONG pinType)
{
    uint64_t nodes = 0;
    for (ULONG p = 0; p < t.ulcPinPairs; ++p) {
        const BDA_PIN_PAIRING& pair = t.pPinPairs[p];
        if (pair.ulInputPin == pinType) nodes |= walk(*t.pFilterDescriptor, pair, pinType, true);
        if (pair.ulOutputPin == pinType) nodes |= walk(*t.pFilterDescriptor, pair, pinType, false);
    }
    return nodes;
}

}  // namespace platform::bda

// The descriptor and its pins are copied into one nonpaged block so their automation tables can be
// replaced without touching the caller's arrays. The template itself is kept only by pointer.
EXTERN_C NTSTATUS NTAPI BdaCreateFilterFactoryEx(PKSDEVICE pKSDevice,
                                                 const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                                 const BDA_FILTER_TEMPLATE* pBdaFilterTemplate,
                                                 PKSFILTERFACTORY* ppKSFilterFactory)
{
    assertPassive("BdaCreateFilterFactoryEx");
    const KSFILTER_DESCRIPTOR* d = pInitialFilterDescriptor;
    if (!pKSDevice || !d || !pBdaFilterTemplate) return STATUS_INVALID_PARAMETER;
    NTSTATUS st = checkTemplate(*pBdaFilterTemplate);
    if (!NT_SUCCESS(st)) return st;
    // A PinDescriptorSize of zero means the default stride. For example, 3 pins at that stride
    // give pinBytes equal to 3 times the size of KSPIN_DESCRIPTOR_EX.
    ULONG pinStride = d->PinDescriptorSize ? d->PinDescriptorSize : ULONG(sizeof(KSPIN_DESCRIPTOR_EX));
    size_t pinBytes = size_t(d->PinDescriptorsCount) * pinStride;
    auto* block =
        static_cast<FactoryBlock*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(FactoryBlock) + pinBytes, kTagBda));
    if (!block) return STATUS_INSUFFICIENT_RESOURCES;
    block->descriptor = *d;
    block->tmpl = pBdaFilterTemplate;
    block->device = pKSDevice;
    if (pinBytes) {
        // The pin copies sit directly after the FactoryBlock in the same allocation.
        std::memcpy(block + 1, d->PinDescriptors, pinBytes);
        block->descriptor.PinDescriptors = reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(block + 1);
        block->descriptor.PinDescriptorSize = pinStride;
    }
    // Until the block is in the device bag it is freed by hand. After that, the bag frees it
    // through freeFactoryBlock.
    st = KsAddItemToObjectBag(pKSDevice->Bag, block, freeFactoryBlock);
    if (!NT_SUCCESS(st)) {
        ExFreePoolWithTag(block, kTagBda);
        return st;
    }
    rememberFactory(block);
    st = addAutomation(pKSDevice->Bag, *block);
    PKSFILTERFACTORY factory = nullptr;
    // Which flags the library gives its factories is not documented.
    const ULONG flags = kernelState().kindness.bdaFactoriesFreedAtStop ? KSCREATE_ITEM_FREEONSTOP : 0;
    if (NT_SUCCESS(st))
        st = KsCreateFilterFactory(pKSDevice->FunctionalDeviceObject, &block->descriptor, nullptr, nullptr, flags,
                                   nullptr, nullptr, &factory);
    // Removing the block with TRUE frees it, together with the pin copies, whether the merge or
    // the factory creation failed.
    if (!NT_SUCCESS(st)) {
        KsRemoveItemFromObjectBag(pKSDevice->Bag, block, TRUE);
        return st;
    }
    // The out pointer is optional. BdaCreateFilterFactory passes null.
    if (ppKSFilterFactory) *ppKSFilterFactory = factory;
    return STATUS_SUCCESS;
}

EXTERN_C NTSTATUS NTAPI BdaCreateFilterFactory(PKSDEVICE pKSDevice, const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                               const BDA_FILTER_TEMPLATE* pBdaFilterTemplate)
{
    assertPassive("BdaCreateFilterFactory");
    return BdaCreateFilterFactoryEx(pKSDevice, pInitialFilterDescriptor, pBdaFilterTemplate, nullptr);
}

// Without a descriptor the cache takes every pin the template can have.
EXTERN_C NTSTATUS NTAPI BdaFilterFactoryUpdateCacheData(PKSFILTERFACTORY pFilterFactory,
                                                        const KSFILTER_DESCRIPTOR* pFilterDescriptor)
{
    assertPassive("BdaFilterFactoryUpdateCacheData");
    if (!pFilterFactory) return STATUS_INVALID_PARAMETER;
    const KSFILTER_DESCRIPTOR* d = pFilterDescriptor;
    // The block is found by the factory's descriptor pointer, and the template's own descriptor is
    // used. If no block matches, the factory's current descriptor is used.
    if (!d) {
        const FactoryBlock* block = factoryOf(KsGetDevice(pFilterFactory), pFilterFactory->FilterDescriptor);
        d = block ? block->tmpl->pFilterDescriptor : pFilterFactory->FilterDescriptor;
    }
    return KsFilterFactoryUpdateCacheData(pFilterFactory, d);
}
