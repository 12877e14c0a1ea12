// BDA filter instances: the template a filter is initialised with, the
// topology created between its pins, change sets, and the check that a node
// property request came to the pin that controls the node.
#include "bda_internal.h"

using namespace platform;
using namespace platform::bda;

namespace {

// Change-set calls on a filter the library was never given.
constexpr NTSTATUS kNotBdaFilter = STATUS_INVALID_DEVICE_STATE;

// The class driver does not serialise method requests: the library guards
// the change-set records itself.
std::mutex g_changes;

}  // namespace

EXTERN_C NTSTATUS NTAPI BdaInitFilter(PKSFILTER pKSFilter, const BDA_FILTER_TEMPLATE* pBdaFilterTemplate)
{
    assertPassive("BdaInitFilter");
    if (!pKSFilter) return STATUS_INVALID_PARAMETER;
    const BDA_FILTER_TEMPLATE* t = pBdaFilterTemplate;
    if (!t) {
        const FactoryBlock* block = factoryOf(pKSFilter);
        if (!block) return STATUS_INVALID_PARAMETER;
        t = block->tmpl;
    }
    NTSTATUS st = checkTemplate(*t);
    if (!NT_SUCCESS(st)) return st;
    if (FilterContext* c = contextOf(pKSFilter)) {
        *c = FilterContext{pKSFilter, t, false, 0, 0};
        return STATUS_SUCCESS;
    }
    auto* c = static_cast<FilterContext*>(ExAllocatePoolWithTag(PagedPool, sizeof(FilterContext), kTagBda));
    if (!c) return STATUS_INSUFFICIENT_RESOURCES;
    *c = FilterContext{pKSFilter, t, false, 0, 0};
    st = KsAddItemToObjectBag(pKSFilter->Bag, c, freeFilterContext);
    if (!NT_SUCCESS(st)) {
        ExFreePoolWithTag(c, kTagBda);
        return st;
    }
    rememberFilter(c);
    return st;
}

EXTERN_C NTSTATUS NTAPI BdaUninitFilter(PKSFILTER pKSFilter)
{
    assertPassive("BdaUninitFilter");
    if (FilterContext* c = contextOf(pKSFilter)) KsRemoveItemFromObjectBag(pKSFilter->Bag, c, TRUE);
    return STATUS_SUCCESS;
}

// Inside a change set the new topology is pending until the commit; outside
// one it exists at once.
EXTERN_C NTSTATUS NTAPI BdaCreateTopology(PKSFILTER pKSFilter, ULONG InputPinId, ULONG OutputPinId)
{
    assertPassive("BdaCreateTopology");
    std::lock_guard<std::mutex> g(g_changes);
    FilterContext* c = contextOf(pKSFilter);
    if (!c) return kNotBdaFilter;
    for (ULONG p = 0; p < c->tmpl->ulcPinPairs; ++p) {
        const BDA_PIN_PAIRING& pair = c->tmpl->pPinPairs[p];
        if (pair.ulInputPin != InputPinId || pair.ulOutputPin != OutputPinId) continue;
        uint64_t joint = uint64_t(1) << p;
        if (c->inChangeSet && !(c->createdJoints & joint))
            c->pendingJoints |= joint;
        else
            c->createdJoints |= joint;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

EXTERN_C NTSTATUS NTAPI BdaMethodCreateTopology(PIRP pIrp, PKSMETHOD pKSMethod, PVOID)
{
    assertPassive("BdaMethodCreateTopology");
    if (!pIrp || !pKSMethod) return STATUS_INVALID_PARAMETER;
    if (IoGetCurrentIrpStackLocation(pIrp)->Parameters.DeviceIoControl.InputBufferLength < sizeof(KSM_BDA_PIN_PAIR))
        return STATUS_INVALID_PARAMETER;
    const auto* pair = reinterpret_cast<const KSM_BDA_PIN_PAIR*>(pKSMethod);
    return BdaCreateTopology(KsGetFilterFromIrp(pIrp), pair->InputPinId, pair->OutputPinId);
}

// A new change set starts from the topology that exists; what an earlier,
// uncommitted set asked for is dropped.
EXTERN_C NTSTATUS NTAPI BdaStartChanges(PIRP pIrp)
{
    assertPassive("BdaStartChanges");
    std::lock_guard<std::mutex> g(g_changes);
    FilterContext* c = contextOfIrp(pIrp);
    if (!c) return kNotBdaFilter;
    c->pendingJoints = 0;
    c->inChangeSet = true;
    return STATUS_SUCCESS;
}

// Pending topology was checked against the template when it was asked for.
EXTERN_C NTSTATUS NTAPI BdaCheckChanges(PIRP pIrp)
{
    assertPassive("BdaCheckChanges");
    return contextOfIrp(pIrp) ? STATUS_SUCCESS : kNotBdaFilter;
}

EXTERN_C NTSTATUS NTAPI BdaCommitChanges(PIRP pIrp)
{
    assertPassive("BdaCommitChanges");
    std::lock_guard<std::mutex> g(g_changes);
    FilterContext* c = contextOfIrp(pIrp);
    if (!c) return kNotBdaFilter;
    c->createdJoints |= c->pendingJoints;
    c->pendingJoints = 0;
    c->inChangeSet = false;
    return STATUS_SUCCESS;
}

EXTERN_C NTSTATUS NTAPI BdaGetChangeState(PIRP pIrp, PBDA_CHANGE_STATE pChangeState)
{
    assertPassive("BdaGetChangeState");
    if (!pChangeState) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_changes);
    FilterContext* c = contextOfIrp(pIrp);
    if (!c) return kNotBdaFilter;
    *pChangeState = c->pendingJoints ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE;
    return STATUS_SUCCESS;
}

// A request that names no node came through the pin's own table, which
// holds only the sets of the nodes the pin controls.
EXTERN_C NTSTATUS NTAPI BdaValidateNodeProperty(PIRP pIrp, PKSPROPERTY pKSProperty)
{
    assertPassive("BdaValidateNodeProperty");
    if (!pIrp || !pKSProperty) return STATUS_INVALID_PARAMETER;
    PKSPIN pin = KsGetPinFromIrp(pIrp);
    if (!pin) return STATUS_INVALID_DEVICE_REQUEST;
    if (!(pKSProperty->Flags & KSPROPERTY_TYPE_TOPOLOGY)) return STATUS_SUCCESS;
    const BDA_FILTER_TEMPLATE* t = templateOfIrp(pIrp);
    if (!t) return kNotBdaFilter;
    if (IoGetCurrentIrpStackLocation(pIrp)->Parameters.DeviceIoControl.InputBufferLength < sizeof(KSP_NODE))
        return STATUS_INVALID_PARAMETER;
    ULONG node = reinterpret_cast<const KSP_NODE*>(pKSProperty)->NodeId;
    if (node >= kMaxNodeTypes || !(controlledNodes(*t, pin->Id) & (uint64_t(1) << node)))
        return STATUS_INVALID_DEVICE_REQUEST;
    return STATUS_SUCCESS;
}
