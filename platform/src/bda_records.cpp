// Where the BDA support library keeps its records: a factory's block in the
// KS device's bag, a filter's context in the filter's bag, so that they go
// with their object. The library finds them again through lists of its own
// under its own lock: a bag is the minidriver's to change under its
// object's mutex, not something to read from any thread.
#include "bda_internal.h"

#include <map>

using namespace platform;
using namespace platform::bda;

namespace {

std::mutex g_records;
std::map<const KSFILTER_DESCRIPTOR*, FactoryBlock*> g_factories;  // by the factory's descriptor
std::map<PKSFILTER, FilterContext*> g_filters;

}  // namespace

namespace platform::bda {

void rememberFactory(FactoryBlock* block)
{
    std::lock_guard<std::mutex> g(g_records);
    g_factories[&block->descriptor] = block;
}

void rememberFilter(FilterContext* context)
{
    std::lock_guard<std::mutex> g(g_records);
    g_filters[context->filter] = context;
}

void NTAPI freeFactoryBlock(PVOID block)
{
    {
        std::lock_guard<std::mutex> g(g_records);
        g_factories.erase(&static_cast<FactoryBlock*>(block)->descriptor);
    }
    ExFreePool(block);
}

void NTAPI freeFilterContext(PVOID context)
{
    {
        std::lock_guard<std::mutex> g(g_records);
        auto it = g_filters.find(static_cast<FilterContext*>(context)->filter);
        if (it != g_filters.end() && it->second == context) g_filters.erase(it);
    }
    ExFreePool(context);
}

const FactoryBlock* factoryOf(PKSDEVICE device, const KSFILTER_DESCRIPTOR* descriptor)
{
    if (!device || !descriptor) return nullptr;
    std::lock_guard<std::mutex> g(g_records);
    auto it = g_factories.find(descriptor);
    return it != g_factories.end() && it->second->device == device ? it->second : nullptr;
}

const FactoryBlock* factoryOf(PKSFILTER filter)
{
    return filter ? factoryOf(KsGetDevice(filter), filter->Descriptor) : nullptr;
}

FilterContext* contextOf(PKSFILTER filter)
{
    if (!filter) return nullptr;
    std::lock_guard<std::mutex> g(g_records);
    auto it = g_filters.find(filter);
    return it == g_filters.end() ? nullptr : it->second;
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
