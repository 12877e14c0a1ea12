// Automation tables of the class driver: finding a set's item, the table a
// request goes to (a node's when it names one), running a minidriver
// handler with the sizes its item asks for, and method requests.
#pragma once

#include "ks_objects.h"

namespace platform {

// How a table reaches its sets and their items (properties and methods are
// laid out alike under different names).
template <typename Set, typename Item>
struct AutomationShape {
    ULONG KSAUTOMATION_TABLE::*setCount;
    ULONG KSAUTOMATION_TABLE::*itemSize;
    const Set* KSAUTOMATION_TABLE::*sets;
    ULONG Set::*itemCount;
    const Item* Set::*items;
    ULONG Item::*id;
};
extern const AutomationShape<KSPROPERTY_SET, KSPROPERTY_ITEM> kPropertyShape;
extern const AutomationShape<KSMETHOD_SET, KSMETHOD_ITEM> kMethodShape;

template <typename Set, typename Item>
ULONG itemStride(const AutomationShape<Set, Item>& shape, const KSAUTOMATION_TABLE& table)
{
    ULONG size = table.*shape.itemSize;
    return size ? size : ULONG(sizeof(Item));
}

// The item with the id in the named set; setFound tells whether the table
// has the set at all.
template <typename Set, typename Item>
const Item* ksFindItem(const AutomationShape<Set, Item>& shape, const KSAUTOMATION_TABLE* table, const GUID& set,
                       ULONG id, bool* setFound)
{
    *setFound = false;
    if (!table) return nullptr;
    const Set* sets = table->*shape.sets;
    for (ULONG s = 0; s < table->*shape.setCount; ++s) {
        if (!IsEqualGUID(*sets[s].Set, set)) continue;
        *setFound = true;
        const auto* base = reinterpret_cast<const UCHAR*>(sets[s].*shape.items);
        for (ULONG i = 0; i < sets[s].*shape.itemCount; ++i) {
            const auto* item = reinterpret_cast<const Item*>(base + size_t(i) * itemStride(shape, *table));
            if (item->*shape.id == id) return item;
        }
        return nullptr;
    }
    return nullptr;
}

// A node of a filter descriptor; null when there is no such node.
const KSNODE_DESCRIPTOR* ksNodeDescriptor(const KSFILTER_DESCRIPTOR* descriptor, ULONG node);
// The table of the node a topology request (KSP_NODE, KSM_NODE) names.
// Whether a request that names a node goes to the node's table: on a
// filter, whose table the nodes' join; on a pin only as a kindness (pins
// answer from their own tables, where the minidriver puts the node sets
// the pin controls).
bool ksNodeTableAnswers(const KsFileObject* file);
NTSTATUS ksNodeTable(const KSFILTER_DESCRIPTOR* descriptor, const KSIDENTIFIER* request, ULONG requestSize,
                     const KSAUTOMATION_TABLE** table);

// Fills the stack location of a property or method request.
void ksDeviceControl(KsRequest& request, ULONG ioctl, const void* input, ULONG inputSize, ULONG outputSize);

// Runs a minidriver handler once the request and data are as large as its
// item asks; no handler means the request is not supported. The handler
// gets its own copy of the request and the byte count it reports is
// returned.
NTSTATUS ksRunHandler(PIRP irp, PFNKSHANDLER handler, const KSIDENTIFIER* request, ULONG requestSize, ULONG minRequest,
                      ULONG minData, ULONG presetReturned, PVOID data, ULONG dataSize, ULONG* returned);

// ---- methods (ks_method.cpp); the caller holds the filter's control mutex
NTSTATUS ksMethod(KsFileObject* file, const KSMETHOD* request, ULONG requestSize, PVOID data, ULONG dataSize,
                  ULONG* returned);

}  // namespace platform
