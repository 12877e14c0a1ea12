// The kernel-streaming class driver: driver initialisation, the device object
// it creates for the minidriver, PnP and power dispatch into the minidriver's
// device dispatch table, and filter factories.
#include "ks_objects.h"

#include <algorithm>
#include <vector>

using namespace platform;

namespace {

// The device record of a functional device object; the caller may hold the
// kernel's lock already.
KsDeviceRec* recOf(PDEVICE_OBJECT fdo, bool lock = true)
{
    auto& s = kernelState();
    std::unique_lock<std::mutex> g(s.miscLock, std::defer_lock);
    if (lock) g.lock();
    auto it = s.ksDevices.find(fdo);
    return it == s.ksDevices.end() ? nullptr : it->second.get();
}

NTSTATUS complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS passDown(KsDeviceRec* r, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(r->ks.NextDeviceObject, irp);
}

// Sends the request down synchronously and returns its status; the IRP stays
// with the caller afterwards.
NTSTATUS forwardAndWait(KsDeviceRec* r, PIRP irp)
{
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The bus driver completes PnP requests synchronously here; the upper
    // request is completed by the caller once it has run the minidriver.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP lower = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, r->ks.NextDeviceObject, nullptr, 0, nullptr, &done, nullptr);
    if (!lower) return STATUS_INSUFFICIENT_RESOURCES;
    *IoGetNextIrpStackLocation(lower) = *IoGetNextIrpStackLocation(irp);
    NTSTATUS st = IoCallDriver(r->ks.NextDeviceObject, lower);
    if (st == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return st == STATUS_PENDING ? STATUS_SUCCESS : st;
}

// Takes the factory at index i off the device; the caller holds the
// kernel's lock and frees its bag once it has let go of it.
std::unique_ptr<KsFactoryRec> takeFactory(KsDeviceRec* r, size_t i)
{
    std::unique_ptr<KsFactoryRec> f = std::move(r->factories[i]);
    kernelState().ksOwner.erase(&f->ks);
    r->factories.erase(r->factories.begin() + long(i));
    r->factoryInfo.erase(r->factoryInfo.begin() + long(i));
    return f;
}

void freeFactories(KsDeviceRec* r, std::vector<std::unique_ptr<KsFactoryRec>> gone)
{
    if (gone.empty()) return;
    const bool held = ksHoldsDevice(r);
    if (!held) ksAcquireDevice(r);
    for (auto& f : gone) freeBag(f->bag);
    if (!held) ksReleaseDevice(r);
}

void dropFactories(KsDeviceRec* r, bool onlyFreeOnStop)
{
    auto& s = kernelState();
    std::vector<std::unique_ptr<KsFactoryRec>> gone;
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        for (size_t i = 0; i < r->factories.size();) {
            if (!onlyFreeOnStop || (r->factoryInfo[i].createItemFlags & KSCREATE_ITEM_FREEONSTOP))
                gone.push_back(takeFactory(r, i));
            else
                ++i;
        }
    }
    freeFactories(r, std::move(gone));
}

void deleteDevice(KsDeviceRec* r)
{
    dropFactories(r, false);
    ksAcquireDevice(r);
    freeBag(*r->bag);
    ksReleaseDevice(r);
    auto& s = kernelState();
    if (r->pdo) r->pdo->AttachedDevice = nullptr;
    std::lock_guard<std::mutex> g(s.miscLock);
    s.ksOwner.erase(&r->ks);
    auto it = s.ksDevices.find(&r->fdo);
    if (it == s.ksDevices.end()) return;
    s.deletedKsDevices.push_back(std::move(it->second));
    s.ksDevices.erase(it);
}

// Stop is not among the requests AVStream is documented to hold the device
// mutex for; holding it is a kindness some drivers rely on.
void stopMinidriver(KsDeviceRec* r, PIRP irp)
{
    PKSDEVICE dev = &r->ks;
    const KSDEVICE_DISPATCH* d = dev->Descriptor ? dev->Descriptor->Dispatch : nullptr;
    const bool hold = kernelState().kindness.deviceMutexHeldDuringStop;
    if (hold) ksAcquireDevice(r);
    if (dev->Started && d && d->Stop) d->Stop(dev, irp);
    dev->Started = FALSE;
    if (hold) ksReleaseDevice(r);
}

NTSTATUS NTAPI ksPnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    KsDeviceRec* r = recOf(fdo);
    PKSDEVICE dev = &r->ks;
    const KSDEVICE_DISPATCH* d = dev->Descriptor ? dev->Descriptor->Dispatch : nullptr;
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    switch (sl->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            NTSTATUS st = forwardAndWait(r, irp);  // the bus starts first
            // Factories the minidriver creates from here to the end of
            // post-start get their interfaces enabled by the class driver.
            ksAcquireDevice(r);
            r->inStart = true;
            if (NT_SUCCESS(st) && d && d->Start)
                st = d->Start(dev, irp, sl->Parameters.StartDevice.AllocatedResourcesTranslated,
                              sl->Parameters.StartDevice.AllocatedResources);
            if (NT_SUCCESS(st) && d && d->PostStart) st = d->PostStart(dev);
            r->inStart = false;
            dev->Started = NT_SUCCESS(st);
            ksReleaseDevice(r);
            if (!NT_SUCCESS(st)) dropFactories(r, true);
            return complete(irp, st);
        }
        case IRP_MN_QUERY_STOP_DEVICE: {
            // Open handles do not refuse a stop: without a QueryStop routine
            // the class driver takes it that the minidriver can stop.
            ksAcquireDevice(r);
            NTSTATUS st = d && d->QueryStop ? d->QueryStop(dev, irp) : STATUS_SUCCESS;
            ksReleaseDevice(r);
            return complete(irp, st);
        }
        case IRP_MN_CANCEL_STOP_DEVICE:
            if (d && d->CancelStop) d->CancelStop(dev, irp);
            return complete(irp, STATUS_SUCCESS);
        case IRP_MN_STOP_DEVICE:
            // Rebalancing is transparent to applications: what they have
            // open stays open across the stop and the start that follows,
            // and their requests still reach the minidriver meanwhile. Only
            // the create items flagged free-on-stop go.
            stopMinidriver(r, irp);
            dropFactories(r, true);
            forwardAndWait(r, irp);
            return complete(irp, STATUS_SUCCESS);
        case IRP_MN_SURPRISE_REMOVAL:
            // The hardware is gone while handles are still open; nothing can
            // be opened any more, and the remove follows the last close.
            r->surpriseRemoved = true;
            if (d && d->SurpriseRemoval) d->SurpriseRemoval(dev, irp);
            forwardAndWait(r, irp);
            return complete(irp, STATUS_SUCCESS);
        case IRP_MN_REMOVE_DEVICE:
            // An orderly remove follows a query-remove that applications
            // answered by closing their handles: what is left is closed here.
            // After a surprise removal nothing is left open.
            ksCloseDeviceObjects(r);
            stopMinidriver(r, irp);
            if (d && d->Remove) d->Remove(dev, irp);
            forwardAndWait(r, irp);
            complete(irp, STATUS_SUCCESS);
            deleteDevice(r);
            return STATUS_SUCCESS;
        case IRP_MN_QUERY_INTERFACE:
            if (d && d->QueryInterface) {
                NTSTATUS st = d->QueryInterface(dev, irp);
                if (st != STATUS_NOT_SUPPORTED) return complete(irp, st);
            }
            return passDown(r, irp);
        default:
            return passDown(r, irp);
    }
}

NTSTATUS NTAPI ksPower(PDEVICE_OBJECT fdo, PIRP irp)
{
    KsDeviceRec* r = recOf(fdo);
    PKSDEVICE dev = &r->ks;
    const KSDEVICE_DISPATCH* d = dev->Descriptor ? dev->Descriptor->Dispatch : nullptr;
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    if (sl->Parameters.Power.Type != DevicePowerState) return passDown(r, irp);
    DEVICE_POWER_STATE to = sl->Parameters.Power.State.DeviceState;
    DEVICE_POWER_STATE from = dev->DevicePowerState;
    if (sl->MinorFunction == IRP_MN_QUERY_POWER) {
        NTSTATUS st = STATUS_SUCCESS;
        ksAcquireDevice(r);
        if (d && d->QueryPower)
            st = d->QueryPower(dev, irp, to, from, dev->SystemPowerState, dev->SystemPowerState, PowerActionNone);
        ksReleaseDevice(r);
        return complete(irp, st);
    }
    if (sl->MinorFunction == IRP_MN_SET_POWER) {
        ksAcquireDevice(r);
        // Running pins are paused before the device leaves D0. On the way
        // back they return to run first: the minidriver sees a pin's pause
        // to run before its own SetPower to D0.
        // The bus powers the card down after the minidriver has seen the
        // low-power state, and up before its SetPower to D0 (when the pins
        // may have asked to run already).
        const bool leaving = from == PowerDeviceD0 && to != PowerDeviceD0;
        const bool waking = to == PowerDeviceD0 && from != PowerDeviceD0;
        if (leaving) ksPausePinsForPower(r);
        if (waking) {
            ksResumePinsAfterPower(r);
            forwardAndWait(r, irp);
        }
        if (d && d->SetPower) d->SetPower(dev, irp, to, from);
        if (!waking) forwardAndWait(r, irp);
        dev->DevicePowerState = to;
        ksReleaseDevice(r);
        return complete(irp, STATUS_SUCCESS);
    }
    return passDown(r, irp);
}

NTSTATUS NTAPI ksAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    auto& s = kernelState();
    auto r = std::make_unique<KsDeviceRec>();
    const KSDEVICE_DESCRIPTOR* desc;
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        desc = s.drivers.at(driver)->ksDescriptor;
    }
    r->bag = std::make_shared<KsBag>();
    r->bag->device = r.get();
    r->ks.Bag = r->bag.get();
    r->pdo = pdo;
    r->fdo.DriverObject = driver;
    r->fdo.StackSize = CHAR(pdo->StackSize + 1);
    r->fdo.ReferenceCount = 1;
    r->ks.Descriptor = desc;
    r->ks.FunctionalDeviceObject = &r->fdo;
    r->ks.PhysicalDeviceObject = pdo;
    r->ks.NextDeviceObject = pdo;
    r->ks.SystemPowerState = PowerSystemWorking;
    r->ks.DevicePowerState = PowerDeviceD0;
    r->extension.header = r.get();
    r->fdo.DeviceExtension = &r->extension;
    KeInitializeMutex(&r->mutex, 0);
    KsDeviceRec* raw = r.get();
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        s.ksOwner[&raw->ks] = &raw->ks;
        s.ksDevices[&raw->fdo] = std::move(r);
    }
    pdo->AttachedDevice = &raw->fdo;
    NTSTATUS st = STATUS_SUCCESS;
    if (desc && desc->Dispatch && desc->Dispatch->Add) st = desc->Dispatch->Add(&raw->ks);
    if (!NT_SUCCESS(st)) deleteDevice(raw);
    return st;
}

}  // namespace

EXTERN_C NTSTATUS NTAPI KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING,
                                           const KSDEVICE_DESCRIPTOR* Descriptor)
{
    assertPassive("KsInitializeDriver");
    auto& s = kernelState();
    if (s.faults.ksInitializeDriver) return STATUS_INSUFFICIENT_RESOURCES;
    std::lock_guard<std::mutex> g(s.miscLock);
    auto it = s.drivers.find(DriverObject);
    if (it == s.drivers.end()) return STATUS_INVALID_PARAMETER;
    it->second->ksDescriptor = Descriptor;
    DriverObject->DriverExtension->AddDevice = ksAddDevice;
    DriverObject->MajorFunction[IRP_MJ_PNP] = ksPnp;
    DriverObject->MajorFunction[IRP_MJ_POWER] = ksPower;
    return STATUS_SUCCESS;
}

EXTERN_C NTSTATUS NTAPI KsCreateFilterFactory(PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor, PWSTR,
                                              PSECURITY_DESCRIPTOR, ULONG CreateItemFlags, PFNKSFILTERFACTORYPOWER,
                                              PFNKSFILTERFACTORYPOWER, PKSFILTERFACTORY* FilterFactory)
{
    assertPassive("KsCreateFilterFactory");
    auto& s = kernelState();
    KsDeviceRec* r = recOf(DeviceObject);
    if (!r || !Descriptor) return STATUS_INVALID_PARAMETER;
    if (s.faults.ksCreateFilterFactory) return STATUS_INSUFFICIENT_RESOURCES;
    if (s.faults.ksCreateFilterFactoryAfter == 0) return STATUS_INSUFFICIENT_RESOURCES;
    if (s.faults.ksCreateFilterFactoryAfter > 0) --s.faults.ksCreateFilterFactoryAfter;
    // Outside start and post-start the minidriver must hold the device
    // mutex, and the factory's interfaces stay disabled until it enables
    // them (KsFilterFactorySetDeviceClassesState).
    const bool late = !r->inStart;
    if (late && !ksHoldsDevice(r)) assertionFailed("KsCreateFilterFactory after start without the device mutex");
    auto f = std::make_unique<KsFactoryRec>();
    f->ks.FilterDescriptor = Descriptor;
    f->ks.Context = r->ks.Context;  // objects start with their parent's context
    f->bag.device = r;
    f->ks.Bag = &f->bag;
    PKSFILTERFACTORY p = &f->ks;
    std::lock_guard<std::mutex> g(s.miscLock);
    ksAddInterfaces(*r, *Descriptor);
    r->factories.push_back(std::move(f));
    r->factoryInfo.push_back(FilterFactoryInfo{&r->ks, Descriptor, CreateItemFlags, 0, !late});
    s.ksOwner[p] = &r->ks;
    if (FilterFactory) *FilterFactory = p;
    return STATUS_SUCCESS;
}

namespace {
// Runs fn on the record of a live factory under the kernel's lock.
template <typename Fn>
NTSTATUS withFactoryInfo(PKSFILTERFACTORY factory, Fn fn)
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    for (auto& [fdo, r] : s.ksDevices)
        for (size_t i = 0; i < r->factories.size(); ++i)
            if (&r->factories[i]->ks == factory) {
                fn(r->factoryInfo[i]);
                return STATUS_SUCCESS;
            }
    return STATUS_INVALID_PARAMETER;
}
}  // namespace

EXTERN_C NTSTATUS NTAPI KsFilterFactoryUpdateCacheData(PKSFILTERFACTORY FilterFactory,
                                                       const KSFILTER_DESCRIPTOR* FilterDescriptor)
{
    assertPassive("KsFilterFactoryUpdateCacheData");
    // The factory's own interfaces only, whatever other factories share
    // its categories.
    return withFactoryInfo(FilterFactory, [&](FilterFactoryInfo& i) {
        ++i.cacheUpdates;
        KsDeviceRec* r = recOf(i.device->FunctionalDeviceObject, false);
        if (r) ksWriteCacheData(*r, *i.descriptor, FilterDescriptor ? *FilterDescriptor : *i.descriptor);
    });
}

EXTERN_C NTSTATUS NTAPI KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY FilterFactory, BOOLEAN NewState)
{
    assertPassive("KsFilterFactorySetDeviceClassesState");
    int& failsAt = kernelState().faults.ksSetDeviceClassesStateFailsAt;
    if (failsAt > 0 && --failsAt == 0) return STATUS_INSUFFICIENT_RESOURCES;
    return withFactoryInfo(FilterFactory, [&](FilterFactoryInfo& i) { i.interfacesEnabled = NewState != FALSE; });
}

EXTERN_C NTSTATUS NTAPI KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER Header, PVOID Context)
{
    assertPassive("KsFreeObjectCreateItemsByContext");
    auto& s = kernelState();
    std::unique_lock<std::mutex> g(s.miscLock);
    auto device = std::find_if(s.ksDevices.begin(), s.ksDevices.end(),
                               [Header](const auto& d) { return d.second->extension.header == Header; });
    if (device == s.ksDevices.end()) {
        // The real class driver follows the pointer into whatever it is.
        g.unlock();
        assertionFailed("KsFreeObjectCreateItemsByContext with a header that is no device's");
        return STATUS_INVALID_PARAMETER;
    }
    KsDeviceRec* r = device->second.get();
    for (size_t i = 0; i < r->factories.size(); ++i)
        if (&r->factories[i]->ks == Context) {
            // Filters the factory made stay open; nothing opens through it again.
            std::vector<std::unique_ptr<KsFactoryRec>> gone;
            gone.push_back(takeFactory(r, i));
            g.unlock();
            freeFactories(r, std::move(gone));
            return STATUS_SUCCESS;
        }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

EXTERN_C PVOID NTAPI KsGetParent(PVOID Object)
{
    return KsGetDevice(Object);
}

EXTERN_C PKSDEVICE NTAPI KsGetDevice(PVOID Object)
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    auto it = s.ksOwner.find(Object);
    return it == s.ksOwner.end() ? nullptr : it->second;
}

EXTERN_C PKSDEVICE NTAPI KsGetDeviceForDeviceObject(PDEVICE_OBJECT FunctionalDeviceObject)
{
    KsDeviceRec* r = recOf(FunctionalDeviceObject);
    return r ? &r->ks : nullptr;
}

namespace platform {

PDRIVER_OBJECT Kernel::loadDriver(DRIVER_INITIALIZE* entry, NTSTATUS* status)
{
    auto r = std::make_unique<DriverRec>();
    r->module = moduleOf(reinterpret_cast<const void*>(entry));
    r->object.DriverExtension = &r->ext;
    r->ext.DriverObject = &r->object;
    PDRIVER_OBJECT d = &r->object;
    {
        std::lock_guard<std::mutex> g(s_->miscLock);
        s_->drivers[d] = std::move(r);
    }
    static WCHAR path[] = {'v', 'e', 'l', 't', 'o', 0};
    UNICODE_STRING reg{10, 12, path};
    NTSTATUS st = entry(d, &reg);
    if (status) *status = st;
    if (!NT_SUCCESS(st)) {
        unloadDriver(d);
        return nullptr;
    }
    return d;
}

void Kernel::unloadDriver(PDRIVER_OBJECT driver)
{
    if (driver && driver->DriverUnload) driver->DriverUnload(driver);
    const void* module = nullptr;
    {
        std::lock_guard<std::mutex> g(s_->miscLock);
        auto it = s_->drivers.find(driver);
        if (it != s_->drivers.end()) module = it->second->module;
        s_->drivers.erase(driver);
    }
    // As a verifier does: pool the driver's own code allocated and never
    // freed is reported when its image goes.
    std::string left = module ? outstandingPoolOf(module) : std::string();
    if (!left.empty()) assertionFailed("driver unloaded with pool allocations outstanding: " + left);
}

NTSTATUS Kernel::addDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    if (!driver->DriverExtension->AddDevice) return STATUS_INVALID_DEVICE_REQUEST;
    return driver->DriverExtension->AddDevice(driver, pdo);
}

PKSDEVICE Kernel::ksDeviceOf(PDEVICE_OBJECT pdo) const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    for (auto& [fdo, r] : s_->ksDevices)
        if (r->pdo == pdo) return &r->ks;
    return nullptr;
}

std::vector<FilterFactoryInfo> Kernel::filterFactories(PKSDEVICE device) const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    for (auto& [fdo, r] : s_->ksDevices)
        if (&r->ks == device) return r->factoryInfo;
    return {};
}

Kindness& Kernel::kindness()
{
    return s_->kindness;
}

}  // namespace platform
