// Where the BDA support library keeps its records: a factory's block in the
// KS device's bag, a filter's context in the filter's bag. Both are found by
// the free callback they were added with, so they go with their object.
#include "bda_internal.h"

using namespace platform;

namespace {

// The item of a bag that was added with this free callback (and, when given,
// is this item).
PVOID bagItem(KSOBJECT_BAG bag, PFNKSFREE free, const void* item)
{
    auto* b = static_cast<KsBag*>(bag);
    if (!b) return nullptr;
    std::lock_guard<std::mutex> g(b->lock);
    for (auto& i : b->items)
        if (i.free == free && (!item || i.item == item)) return i.item;
    return nullptr;
}

}  // namespace

namespace platform::bda {

void NTAPI freeFactoryBlock(PVOID block)
{
    ExFreePool(block);
}

void NTAPI freeFilterContext(PVOID context)
{
    ExFreePool(context);
}

const FactoryBlock* factoryOf(PKSDEVICE device, const KSFILTER_DESCRIPTOR* descriptor)
{
    if (!device || !descriptor) return nullptr;
    return static_cast<const FactoryBlock*>(bagItem(device->Bag, freeFactoryBlock, descriptor));
}

const FactoryBlock* factoryOf(PKSFILTER filter)
{
    return filter ? factoryOf(KsGetDevice(filter), filter->Descriptor) : nullptr;
}

FilterContext* contextOf(PKSFILTER filter)
{
    return filter ? static_cast<FilterContext*>(bagItem(filter->Bag, freeFilterContext, nullptr)) : nullptr;
}

FilterContext* contextOfIrp(PIRP irp)
{
    return contextOf(KsGetFilterFromIrp(irp));
}

const BDA_FILTER_TEMPLATE* templateOfIrp(PIRP irp)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    if (FilterContext* c = contextOf(filter)) return c->tmpl;
    const FactoryBlock* b = factoryOf(filter);
    return b ? b->tmpl : nullptr;
}

}  // namespace platform::bda
