// Filters of the kernel-streaming class driver: create and close dispatch,
// the control mutex, and the close of everything a stopping device has open.
#include "ks_objects.h"

#include <algorithm>

using namespace platform;

namespace {

KsFileObject* fileOf(PIRP irp)
{
    // A null IRP, an IRP with no current stack location, or a file object without kKsFileMagic is
    // not a class-driver file, and the result is null.
    if (!irp || !irp->Tail.Overlay.CurrentStackLocation) return nullptr;
    auto* f = static_cast<KsFileObject*>(IoGetCurrentIrpStackLocation(irp)->FileObject);
    return f && f->magic == kKsFileMagic ? f : nullptr;
}

void registerOwner(const void* object, KsDeviceRec* device)
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    // Maps a filter object to its device's ks member; registering the same object again overwrites
    // the entry.
    s.ksOwner[object] = &device->ks;
}

void unregisterOwner(const void* object)
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    s.ksOwner.erase(object);
}

void unlist(const KsFilterRec* filter)
{
    auto& o = ksObjects();
    std::lock_guard<std::mutex> g(o.lock);
    // Removal is by address. Dropping the list's shared_ptr may leave other holders, such as
    // copies from filtersOf, as the last references.
    o.filters.erase(std::remove_if(o.filters.begin(), o.filters.end(),
                                   [&](const std::shared_ptr<KsFilterRec>& f) { return f.get() == filter; }),
                    o.filters.end());
}

// The filter a filter or pin object belongs to.
KsFilterRec* filterOfObject(const void* object)
{
    auto& o = ksObjects();
    std::lock_guard<std::mutex> g(o.lock);
    // A filter matches by the address of its ks member; anything else is looked up in the pin map,
    // and unknown objects give null.
    for (auto& f : o.filters)
        if (&f->ks == object) return f.get();
    auto it = o.pins.find(object);
    return it == o.pins.end() ? nullptr : it->second->filter.get();
}

// The device's open filters.
std::vector<std::shared_ptr<KsFilterRec>> filtersOf(KsDeviceRec* device)
{
    // The filters are copied out under o.lock, so callers can take device and control mutexes and
    // close filters while iterating without holding it.
    std::vector<std::shared_ptr<KsFilterRec>> mine;
    auto& o = ksObjects();
    std::lock_guard<std::mutex> g(o.lock);
    for (auto& f : o.filters)
        if (f->device == device) mine.push_back(f);
    return mine;
}

}  // namespace

namespace platform {

const KSPIN_DESCRIPTOR_EX* ksPinDescriptor(const KSFILTER_DESCRIPTOR* d, ULONG id)
{
    if (!d || id >= d->PinDescriptorsCount) return nullptr;
    // Same stride rule as node descriptors: a size of 0 means sizeof(KSPIN_DESCRIPTOR_EX).
    ULONG stride = d->PinDescriptorSize ? d->PinDescriptorSize : ULONG(sizeof(KSPIN_DESCRIPTOR_EX));
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(reinterpret_cast<const UCHAR*>(d->PinDescriptors) +
                                                        size_t(id) * stride);
}

// A mutex that is not recursive: its holder taking it again waits for
// itself for ever. That is an assertion here; the wait then goes through,
// so that the releases still pair.
void ksAcquireControl(KsFilterRec& filter)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) assertionFailed("filter control mutex taken above PASSIVE_LEVEL");
    if (holdsLock(&filter.control))
        assertionFailed("the filter control mutex is not recursive: taken again by its holder (a deadlock)");
    KeWaitForSingleObject(&filter.control, Executive, KernelMode, FALSE, nullptr);
}

void ksReleaseControl(KsFilterRec& filter)
{
    KeReleaseMutex(&filter.control, FALSE);
}

NTSTATUS ksCreateFilter(KsDeviceRec* device, const KSFILTER_DESCRIPTOR* d, PVOID factoryContext,
                        std::shared_ptr<KsFilterRec>* out)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) assertionFailed("filter create above PASSIVE_LEVEL");
    auto f = std::make_shared<KsFilterRec>();
    f->ks.Descriptor = d;
    // The filter's bag points at the control mutex, so bag calls on it are checked against that
    // mutex.
    f->ks.Bag = &f->bag;
    f->bag.control = &f->control;
    f->ks.Context = factoryContext;
    // The filter's own file has no pin, which is how KsGetPinFromIrp returns null for filter
    // requests.
    f->file = KsFileObject{kKsFileMagic, f.get(), nullptr};
    f->device = device;
    // One instance counter per pin descriptor, all starting at zero.
    f->instances.assign(d->PinDescriptorsCount, 0);
    KeInitializeMutex(&f->control, 0);
    // The filter is registered and listed before Create runs, so KsAcquireControl and
    // KsPinGetParentFilter called from Create can find it.
    registerOwner(&f->ks, device);
    {
        auto& o = ksObjects();
        std::lock_guard<std::mutex> g(o.lock);
        o.filters.push_back(f);
    }
    KsRequest req(IRP_MJ_CREATE, &f->file, device);
    ksAcquireControl(*f);
    NTSTATUS st = d->Dispatch && d->Dispatch->Create ? d->Dispatch->Create(&f->ks, req.get()) : STATUS_SUCCESS;
    // On a failed Create, anything it put in the bag is freed while the control mutex is still
    // held.
    if (!NT_SUCCESS(st)) freeBag(f->bag);
    ksReleaseControl(*f);
    // A failed filter is marked closed, unregistered and unlisted, and out is left untouched.
    if (!NT_SUCCESS(st)) {
        f->open = false;
        unregisterOwner(&f->ks);
        unlist(f.get());
        return st;
    }
    *out = f;
    return STATUS_SUCCESS;
}

void ksCloseFilter(KsFilterRec& filter)
{
    // The open flag makes closing happen once; later calls return at once.
    if (!filter.open) return;
    filter.open = false;
    const KSFILTER_DESCRIPTOR* d = filter.ks.Descriptor;
    KsRequest req(IRP_MJ_CLOSE, &filter.file, filter.device);
    // Close's status is ignored, and the bag is freed only after Close so Close can still use the
    // items in it.
    if (d && d->Dispatch && d->Dispatch->Close) d->Dispatch->Close(&filter.ks, req.get());
    freeBag(filter.bag);
    unregisterOwner(&filter.ks);
    unlist(&filter);
}

void ksCloseFilterHandle(const std::shared_ptr<KsFilterRec>& filter)
{
    ksAcquireControl(*filter);
    // Only the handle flag changes here; the filter itself closes once its pins are gone as well.
    filter->handleOpen = false;
    ksReleaseControl(*filter);
    ksCloseFilterIfUnused(*filter);
}

// AVStream synchronises the creation and destruction of filters with the
// device mutex.
void ksCloseFilterIfUnused(KsFilterRec& filter)
{
    // Device mutex first, then control, the same order ksCloseDeviceObjects uses.
    ksAcquireDevice(filter.device);
    ksAcquireControl(filter);
    if (!filter.handleOpen && filter.pins.empty()) ksCloseFilter(filter);
    ksReleaseControl(filter);
    ksReleaseDevice(filter.device);
}

void ksCloseDeviceObjects(KsDeviceRec* device)
{
    // Each filter is closed under both mutexes, with its pins closed last to first before it.
    for (auto& f : filtersOf(device)) {
        ksAcquireDevice(device);
        ksAcquireControl(*f);
        while (!f->pins.empty()) ksClosePin(f->pins.back());
        ksCloseFilter(*f);
        ksReleaseControl(*f);
        ksReleaseDevice(device);
    }
}

size_t ksOpenFilterCount(KsDeviceRec* device)
{
    // Filters that have closed are unlisted, so only open ones are counted.
    return filtersOf(device).size();
}

void ksFilterClosed(KsDeviceRec* device)
{
    // The device is removed only after a surprise removal, only while no remove has been sent, and
    // only once its last filter has closed.
    if (!device || !device->surpriseRemoved || device->removeSent || ksOpenFilterCount(device) > 0) return;
    Kernel::current().removeDevice(device->pdo);
}

void ksPausePinsForPower(KsDeviceRec* device)
{
    // Only pins that were running and that accepted KSSTATE_PAUSE are recorded, so resume touches
    // no other pins.
    device->pausedForPower.clear();
    for (auto& f : filtersOf(device)) {
        ksAcquireControl(*f);
        for (auto& pin : f->pins)
            if (pin->open && pin->ks.DeviceState == KSSTATE_RUN && NT_SUCCESS(ksSetPinState(*pin, KSSTATE_PAUSE)))
                device->pausedForPower.push_back(pin);
        ksReleaseControl(*f);
    }
}

void ksResumePinsAfterPower(KsDeviceRec* device)
{
    // Pins closed since the pause are skipped by the expired weak pointer, and pins moved off
    // PAUSE meanwhile are left as they are.
    for (auto& weak : device->pausedForPower) {
        auto pin = weak.lock();
        if (!pin) continue;
        ksAcquireControl(*pin->filter);
        if (pin->open && pin->ks.DeviceState == KSSTATE_PAUSE) ksSetPinState(*pin, KSSTATE_RUN);
        ksReleaseControl(*pin->filter);
    }
    device->pausedForPower.clear();
}

}  // namespace platform

EXTERN_C PKSFILTER NTAPI KsGetFilterFromIrp(PIRP Irp)
{
    KsFileObject* f = fileOf(Irp);
    return f ? &f->filter->ks : nullptr;
}

EXTERN_C PKSPIN NTAPI KsGetPinFromIrp(PIRP Irp)
{
    KsFileObject* f = fileOf(Irp);
    // The file of a filter has no pin, so this gives null for filter requests.
    return f && f->pin ? &f->pin->ks : nullptr;
}

EXTERN_C PKSFILTER NTAPI KsPinGetParentFilter(PKSPIN Pin)
{
    // Passing a filter object returns that filter itself, because filterOfObject matches filters
    // before pins.
    KsFilterRec* f = filterOfObject(Pin);
    return f ? &f->ks : nullptr;
}

EXTERN_C void NTAPI KsAcquireControl(PVOID Object)
{
    KsFilterRec* f = filterOfObject(Object);
    // A pin resolves to its filter, so a filter and its pins share one control mutex.
    if (!f) return assertionFailed("KsAcquireControl on an object that is not an open filter or pin");
    ksAcquireControl(*f);
}

EXTERN_C void NTAPI KsReleaseControl(PVOID Object)
{
    KsFilterRec* f = filterOfObject(Object);
    if (!f) return assertionFailed("KsReleaseControl on an object that is not an open filter or pin");
    ksReleaseControl(*f);
}
