// Object bags and descriptor editing of the kernel-streaming class driver.
#include "ks_objects.h"

#include <cstring>

using namespace platform;

namespace {
// Pool tag of the small entry block each item added to a bag costs.
const ULONG kTagBagEntry = tag("KSob");

// Size of a pool block the item lives in; 0 when it is not pool.
size_t poolSize(PVOID item)
{
    // Looks the item up in the kernel's pool map under miscLock; memory not recorded there counts
    // as size 0.
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    auto it = s.pool.find(item);
    return it == s.pool.end() ? 0 : it->second.size;
}

KsBag* bagOf(KSOBJECT_BAG bag)
{
    return static_cast<KsBag*>(bag);
}

// Every add, remove and edit needs the bag's mutex: nothing else keeps two
// threads from changing one bag at once.
void checkBagMutex(const KsBag& bag, const char* routine)
{
    // When the mutex is held there is nothing to check; otherwise the message names the expected
    // mutex from whether the bag has a control pointer.
    if (ksHoldsBagMutex(bag)) return;
    assertionFailed(std::string(routine) + " without the " +
                    (bag.control ? "filter control mutex of the filter's or pin's bag"
                                 : "device mutex of the device's or factory's bag"));
}
}  // namespace

namespace platform {

bool ksHoldsBagMutex(const KsBag& bag)
{
    // Filter and pin bags carry a control mutex pointer; other bags use their device's mutex, and
    // a bag with neither is never held.
    if (bag.control) return holdsLock(bag.control);
    return bag.device && ksHoldsDevice(bag.device);
}

void freeBag(KsBag& bag)
{
    // The items are moved out first, so the bag is already empty while callbacks run; they are
    // then freed in reverse order of adding.
    std::vector<KsBag::Item> items;
    items.swap(bag.items);
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // A free callback given when the item was added replaces ExFreePool for that item.
        if (it->free)
            it->free(it->item);
        else
            ExFreePool(it->item);
        ExFreePoolWithTag(it->entry, kTagBagEntry);
    }
}

KsObjects& ksObjects()
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    // Created on first use under miscLock; every later call returns the same object.
    if (!s.ksObjects) s.ksObjects = std::make_shared<KsObjects>();
    return *s.ksObjects;
}

KsRequest::KsRequest(UCHAR major, KsFileObject* file, KsDeviceRec* device)
{
    // One stack location, pointing at the request's own stack member, so
    // IoGetCurrentIrpStackLocation on this IRP returns it.
    irp.Size = sizeof(IRP);
    irp.StackCount = 1;
    irp.CurrentLocation = 1;
    irp.Tail.Overlay.CurrentStackLocation = &stack;
    irp.IoStatus.Status = STATUS_SUCCESS;
    stack.MajorFunction = major;
    stack.FileObject = file;
    stack.DeviceObject = device ? &device->fdo : nullptr;
}

}  // namespace platform

EXTERN_C NTSTATUS NTAPI KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free)
{
    assertPassive("KsAddItemToObjectBag");
    KsBag* bag = bagOf(ObjectBag);
    if (!bag || !Item) return STATUS_INVALID_PARAMETER;
    checkBagMutex(*bag, "KsAddItemToObjectBag");
    // The entry block is allocated before the item is listed, so on failure the bag is unchanged
    // and the caller still owns the item.
    PVOID entry = ExAllocatePoolWithTag(NonPagedPoolNx, 2 * sizeof(PVOID), kTagBagEntry);
    if (!entry) return STATUS_INSUFFICIENT_RESOURCES;
    bag->items.push_back(KsBag::Item{Item, Free, entry});
    return STATUS_SUCCESS;
}

EXTERN_C ULONG NTAPI KsRemoveItemFromObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free)
{
    assertPassive("KsRemoveItemFromObjectBag");
    KsBag* bag = bagOf(ObjectBag);
    if (!bag) return 0;
    checkBagMutex(*bag, "KsRemoveItemFromObjectBag");
    auto it = bag->items.begin();
    while (it != bag->items.end() && it->item != Item) ++it;
    if (it == bag->items.end()) return 0;
    KsBag::Item found = *it;
    bag->items.erase(it);
    // With Free false the item goes back to the caller and only its entry block is released.
    if (Free) {
        if (found.free)
            found.free(found.item);
        else
            ExFreePool(found.item);
    }
    ExFreePoolWithTag(found.entry, kTagBagEntry);
    return 1;
}

EXTERN_C NTSTATUS NTAPI _KsEdit(KSOBJECT_BAG ObjectBag, PVOID* PointerToPointerToItem, ULONG NewSize, ULONG OldSize,
                                ULONG Tag)
{
    assertPassive("_KsEdit");
    KsBag* bag = bagOf(ObjectBag);
    if (!bag || !PointerToPointerToItem) return STATUS_INVALID_PARAMETER;
    checkBagMutex(*bag, "_KsEdit");
    PVOID old = *PointerToPointerToItem;
    bool inBag = false;
    // The old item counts as owned only when this bag lists it; a null pointer never does.
    for (auto& i : bag->items) inBag = inBag || (old && i.item == old);
    // An item the object already owns and that is large enough is edited in
    // place.
    if (inBag && poolSize(old) >= NewSize) return STATUS_SUCCESS;
    auto* copy = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, NewSize, Tag));
    if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
    // keep is the smaller of the two sizes, or 0 with no old item. Old 16 and New 24 copy 16 bytes
    // and zero 8; Old 24 and New 16 copy 16 and zero none.
    ULONG keep = old ? (OldSize < NewSize ? OldSize : NewSize) : 0;
    if (keep) std::memcpy(copy, old, keep);
    std::memset(copy + keep, 0, NewSize - keep);
    // The copy is added with no callback, so freeBag releases it with ExFreePool.
    NTSTATUS st = KsAddItemToObjectBag(ObjectBag, copy, nullptr);
    if (!NT_SUCCESS(st)) {
        // The bag did not take the copy, so it is freed here and the old item stays in place.
        ExFreePoolWithTag(copy, Tag);
        return st;
    }
    // The old item is freed only once the copy is in the bag; an old item that was never in this
    // bag is left to whoever owns it.
    if (inBag) KsRemoveItemFromObjectBag(ObjectBag, old, TRUE);
    *PointerToPointerToItem = copy;
    return STATUS_SUCCESS;
}
