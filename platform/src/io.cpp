// Device objects of the bus, IRPs and their stack locations, device
// properties, and the PnP and power manager that sends requests to a stack.
#include "ks_objects.h"

#include <cstring>

using namespace platform;

namespace {

// The bus driver that owns the physical device objects.
DRIVER_OBJECT g_busDriver{};

// Finds the bus record behind a device object under miscLock. It returns null for any object that
// createPdo did not make, such as a functional device object, or for one that deletePdo has
// already removed.
Pdo* pdoOf(PDEVICE_OBJECT d)
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    auto it = s.pdos.find(d);
    return it == s.pdos.end() ? nullptr : it->second.get();
}

// Stores the status before completing, because completion copies IoStatus out to the caller. The
// status is returned from the argument, not from the IRP, because completing a synchronous request
// frees it.
NTSTATUS completeWith(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The bottom of every stack. Config-space reads and writes go to the PDO's configSpace callback,
// and its return value becomes IoStatus.Information. Every other request is completed here and
// never passed further down.
NTSTATUS NTAPI busPnp(PDEVICE_OBJECT dev, PIRP irp)
{
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    Pdo* pdo = pdoOf(dev);
    if (!pdo) return completeWith(irp, STATUS_INVALID_DEVICE_REQUEST);
    switch (sl->MinorFunction) {
        case IRP_MN_READ_CONFIG:
        case IRP_MN_WRITE_CONFIG: {
            // A request is refused with STATUS_IO_DEVICE_ERROR if it asks for any space other than
            // PCI config, if the failConfigAccess fault is set, or if no configSpace callback
            // exists.
            if (sl->Parameters.ReadWriteConfig.WhichSpace != PCI_WHICHSPACE_CONFIG || pdo->config.failConfigAccess ||
                !pdo->config.configSpace)
                return completeWith(irp, STATUS_IO_DEVICE_ERROR);
            bool write = sl->MinorFunction == IRP_MN_WRITE_CONFIG;
            auto cfg = pdo->config.configSpace;
            auto* buf = static_cast<UCHAR*>(sl->Parameters.ReadWriteConfig.Buffer);
            ULONG off = sl->Parameters.ReadWriteConfig.Offset, len = sl->Parameters.ReadWriteConfig.Length;
            if (!pdo->config.pendConfigAccess) {
                irp->IoStatus.Information = cfg(write, off, buf, len);
                return completeWith(irp, STATUS_SUCCESS);
            }
            // The IRP is marked pending before the helper exists, because the helper may complete
            // it before this routine returns STATUS_PENDING.
            IoMarkIrpPending(irp);
            auto& s = kernelState();
            std::lock_guard<std::mutex> g(s.miscLock);
            // Each pended access runs on its own helper thread, which the kernel joins only when
            // it is destroyed. The lambda captures the callback and the request's parameters by
            // value, but the caller's buffer must stay valid until the helper completes the IRP.
            s.helpers.emplace_back([=] {
                irp->IoStatus.Information = cfg(write, off, buf, len);
                completeWith(irp, STATUS_SUCCESS);
            });
            return STATUS_PENDING;
        }
        case IRP_MN_START_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
            return completeWith(irp, STATUS_SUCCESS);
        default:
            // A PnP request nobody handles keeps the status it was sent with.
            return completeWith(irp, irp->IoStatus.Status);
    }
}

// Only a set-power request for a device power state reaches the PDO's power callback. Query-power,
// system-power and every other minor code succeed without any effect.
NTSTATUS NTAPI busPower(PDEVICE_OBJECT pdo, PIRP irp)
{
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    if (sl->MinorFunction == IRP_MN_SET_POWER && sl->Parameters.Power.Type == DevicePowerState)
        if (Pdo* p = pdoOf(pdo); p && p->config.power) p->config.power(sl->Parameters.Power.State.DeviceState);
    return completeWith(irp, STATUS_SUCCESS);
}

// A request with its stack locations right after it. The caller fills the
// next location, the last one; each IoCallDriver moves one location down.
struct IrpBlock {
    IRP irp;
    IO_STACK_LOCATION stack[IRP_STACK_DEPTH];
};
static_assert(offsetof(IrpBlock, stack) == sizeof(IRP), "stack locations follow the request");

// A stack size outside 1..IRP_STACK_DEPTH becomes IRP_STACK_DEPTH. The block always holds
// IRP_STACK_DEPTH locations, and stackSize only sets where the walk begins. For stackSize 2,
// CurrentLocation starts at 3 with the pointer at stack+2. The caller fills stack[1], the first
// IoCallDriver moves down to it, and a second moves to stack[0].
PIRP allocateIrp(CHAR stackSize)
{
    if (stackSize < 1 || stackSize > IRP_STACK_DEPTH) stackSize = IRP_STACK_DEPTH;
    auto* block = new IrpBlock{};
    PIRP irp = &block->irp;
    irp->Size = USHORT(sizeof(IRP) + stackSize * sizeof(IO_STACK_LOCATION));
    irp->StackCount = stackSize;
    irp->CurrentLocation = CHAR(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = block->stack + stackSize;
    // This is the status an unhandled PnP request keeps, because busPnp's default case completes
    // with it.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    return irp;
}

// The cast is valid only for IRPs from allocateIrp, whose IRP is the first member of the block.
void freeIrp(PIRP irp)
{
    delete reinterpret_cast<IrpBlock*>(irp);
}

}  // namespace

EXTERN_C NTSTATUS NTAPI IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    // At location 1 there is no lower location left to move into, so the request is refused before
    // any state changes.
    if (Irp->CurrentLocation <= 1) {
        assertionFailed("IoCallDriver: no stack location left (NO_MORE_IRP_STACK_LOCATIONS)");
        return STATUS_INVALID_PARAMETER;
    }
    --Irp->CurrentLocation;
    PIO_STACK_LOCATION sl = --Irp->Tail.Overlay.CurrentStackLocation;
    sl->DeviceObject = DeviceObject;
    PDRIVER_DISPATCH fn = DeviceObject->DriverObject->MajorFunction[sl->MajorFunction];
    // A driver with no handler for this major code gets the request completed here. For a
    // synchronous request, that completion also frees it.
    if (!fn) return completeWith(Irp, STATUS_INVALID_DEVICE_REQUEST);
    return fn(DeviceObject, Irp);
}

EXTERN_C void NTAPI IoCompleteRequest(PIRP Irp, CHAR)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) assertionFailed("IoCompleteRequest above DISPATCH_LEVEL");
    // The status block is filled before the event is set, so a waiter that wakes reads the final
    // status.
    if (Irp->UserIosb) *Irp->UserIosb = Irp->IoStatus;
    // The event is read into a local before freeIrp, because freeing a synchronous request deletes
    // the IRP that holds it.
    PKEVENT ev = Irp->UserEvent;
    bool synchronous = (Irp->Flags & IRP_SYNCHRONOUS_API) != 0;
    if (synchronous) freeIrp(Irp);  // the I/O manager frees a synchronous FSD request on completion
    if (ev) KeSetEvent(ev, IO_NO_INCREMENT, FALSE);
}

// Only the major function of the next location is set; Length and StartingOffset are ignored. A
// null device, or the buildIrp fault, yields null. The IRP is sized from the target device's
// StackSize.
EXTERN_C PIRP NTAPI IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
                                                 ULONG Length, PLARGE_INTEGER StartingOffset, PKEVENT Event,
                                                 PIO_STATUS_BLOCK IoStatusBlock)
{
    assertPassive("IoBuildSynchronousFsdRequest");
    auto& s = kernelState();
    if (s.faults.buildIrp || !DeviceObject) return nullptr;
    PIRP irp = allocateIrp(DeviceObject->StackSize);
    irp->UserEvent = Event;
    irp->UserIosb = IoStatusBlock;
    irp->AssociatedIrp.SystemBuffer = Buffer;
    irp->Flags |= IRP_SYNCHRONOUS_API;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = UCHAR(MajorFunction);
    (void)Length;
    (void)StartingOffset;
    return irp;
}

EXTERN_C PDEVICE_OBJECT NTAPI IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject)
{
    // The loop walks AttachedDevice to the top of the stack. The reference it takes must be
    // released with ObDereferenceObject.
    PDEVICE_OBJECT top = DeviceObject;
    while (top->AttachedDevice) top = top->AttachedDevice;
    ObReferenceObject(top);
    return top;
}

EXTERN_C void NTAPI ObReferenceObject(PVOID Object)
{
    // Only device objects come here, because the count lives in DEVICE_OBJECT. Reaching zero frees
    // nothing.
    __atomic_add_fetch(&static_cast<PDEVICE_OBJECT>(Object)->ReferenceCount, 1, __ATOMIC_SEQ_CST);
}

EXTERN_C void NTAPI ObDereferenceObject(PVOID Object)
{
    if (__atomic_sub_fetch(&static_cast<PDEVICE_OBJECT>(Object)->ReferenceCount, 1, __ATOMIC_SEQ_CST) < 0)
        assertionFailed("ObDereferenceObject below zero references");
}

// Only the bus number, address and UI number are known. Any other property fails with
// STATUS_INVALID_PARAMETER_2 before ResultLength is touched.
EXTERN_C NTSTATUS NTAPI IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                            ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength)
{
    assertPassive("IoGetDeviceProperty");
    Pdo* pdo = pdoOf(DeviceObject);
    if (!pdo) return STATUS_INVALID_DEVICE_REQUEST;
    std::optional<ULONG> v;
    switch (DeviceProperty) {
        case DevicePropertyBusNumber:
            v = pdo->config.busNumber;
            break;
        case DevicePropertyAddress:
            v = pdo->config.address;
            break;
        case DevicePropertyUINumber:
            v = pdo->config.uiNumber;
            break;
        default:
            return STATUS_INVALID_PARAMETER_2;
    }
    if (ResultLength) *ResultLength = 0;
    // A property left unset in the PDO's config reports a length of 0 and
    // STATUS_OBJECT_NAME_NOT_FOUND.
    if (!v) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (ResultLength) *ResultLength = sizeof(ULONG);
    // A buffer that is too small still gets ResultLength set to 4, so the caller can retry with
    // that size.
    if (BufferLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(PropertyBuffer, &*v, sizeof(ULONG));
    return STATUS_SUCCESS;
}

namespace platform {

PDEVICE_OBJECT Kernel::createPdo(const PdoConfig& config)
{
    // The bus driver's dispatch table is filled when the first PDO is created.
    if (!g_busDriver.MajorFunction[IRP_MJ_PNP]) {
        g_busDriver.MajorFunction[IRP_MJ_PNP] = busPnp;
        g_busDriver.MajorFunction[IRP_MJ_POWER] = busPower;
    }
    auto p = std::make_unique<Pdo>();
    p->config = config;
    p->object.DriverObject = &g_busDriver;
    // The stack size is 1 because the PDO uses only the bus driver's location. Each device
    // attached above it adds one more, as ksAddDevice does with StackSize + 1.
    p->object.StackSize = 1;
    p->object.ReferenceCount = 1;
    PDEVICE_OBJECT d = &p->object;
    std::lock_guard<std::mutex> g(s_->miscLock);
    s_->pdos[d] = std::move(p);
    return d;
}

void Kernel::deletePdo(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    // Erasing the record destroys the embedded DEVICE_OBJECT, so any pointer to it is left
    // dangling.
    s_->pdos.erase(pdo);
}

PdoConfig& Kernel::pdoConfig(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    // at() throws std::out_of_range for an unknown PDO. The reference stays valid until deletePdo.
    return s_->pdos.at(pdo)->config;
}

namespace {
// This is the PnP manager's path into a device stack. It references the top device, builds a
// synchronous request with an event and a status block, lets fill set the location, and calls the
// driver. On STATUS_PENDING it waits and takes the status from the block. Completion frees the
// IRP, so this routine never frees it.
NTSTATUS sendToStack(PDEVICE_OBJECT pdo, const std::function<void(PIO_STACK_LOCATION)>& fill)
{
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // IRP_MJ_PNP is only a placeholder here, because fill overwrites the major code, as sendPower
    // does with IRP_MJ_POWER.
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &done, &iosb);
    if (!irp) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    fill(IoGetNextIrpStackLocation(irp));
    NTSTATUS status = IoCallDriver(top, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    ObDereferenceObject(top);
    return status;
}
}  // namespace

NTSTATUS Kernel::startDevice(PDEVICE_OBJECT pdo, PCM_RESOURCE_LIST raw, PCM_RESOURCE_LIST translated)
{
    return sendToStack(pdo, [&](PIO_STACK_LOCATION sl) {
        sl->MajorFunction = IRP_MJ_PNP;
        sl->MinorFunction = IRP_MN_START_DEVICE;
        sl->Parameters.StartDevice.AllocatedResources = raw;
        sl->Parameters.StartDevice.AllocatedResourcesTranslated = translated;
    });
}

NTSTATUS Kernel::stopDevice(PDEVICE_OBJECT pdo)
{
    return sendToStack(pdo, [&](PIO_STACK_LOCATION sl) {
        sl->MajorFunction = IRP_MJ_PNP;
        sl->MinorFunction = IRP_MN_STOP_DEVICE;
    });
}

NTSTATUS Kernel::queryStopDevice(PDEVICE_OBJECT pdo)
{
    return sendToStack(pdo, [&](PIO_STACK_LOCATION sl) {
        sl->MajorFunction = IRP_MJ_PNP;
        sl->MinorFunction = IRP_MN_QUERY_STOP_DEVICE;
    });
}

NTSTATUS Kernel::cancelStopDevice(PDEVICE_OBJECT pdo)
{
    return sendToStack(pdo, [&](PIO_STACK_LOCATION sl) {
        sl->MajorFunction = IRP_MJ_PNP;
        sl->MinorFunction = IRP_MN_CANCEL_STOP_DEVICE;
    });
}

NTSTATUS Kernel::surpriseRemoveDevice(PDEVICE_OBJECT pdo)
{
    NTSTATUS st = sendToStack(pdo, [&](PIO_STACK_LOCATION sl) {
        sl->MajorFunction = IRP_MJ_PNP;
        sl->MinorFunction = IRP_MN_SURPRISE_REMOVAL;
    });
    // The class driver's record is matched by its KSDEVICE pointer under miscLock. The call on it
    // is made only after the lock is released.
    if (PKSDEVICE dev = ksDeviceOf(pdo)) {
        KsDeviceRec* r = nullptr;
        {
            std::lock_guard<std::mutex> g(s_->miscLock);
            for (auto& [fdo, rec] : s_->ksDevices)
                if (&rec->ks == dev) r = rec.get();
        }
        if (r) ksFilterClosed(r);  // nothing open: the remove comes at once
    }
    return st;
}

NTSTATUS Kernel::removeDevice(PDEVICE_OBJECT pdo)
{
    // After a surprise removal the PnP manager sends the remove once the
    // last handle has closed, not before.
    {
        KsDeviceRec* r = nullptr;
        {
            std::lock_guard<std::mutex> g(s_->miscLock);
            for (auto& [fdo, rec] : s_->ksDevices)
                if (rec->pdo == pdo) r = rec.get();
        }
        // While filters remain open after a surprise removal, no IRP is sent and the caller gets
        // STATUS_PENDING. A PDO with no class-driver record goes straight through.
        if (r && r->surpriseRemoved && ksOpenFilterCount(r) > 0) return STATUS_PENDING;
        if (r) r->removeSent = true;
    }
    return sendToStack(pdo, [&](PIO_STACK_LOCATION sl) {
        sl->MajorFunction = IRP_MJ_PNP;
        sl->MinorFunction = IRP_MN_REMOVE_DEVICE;
    });
}

NTSTATUS Kernel::queryInterface(PDEVICE_OBJECT pdo)
{
    // This fixed interface GUID is only passed along. If the minidriver answers
    // STATUS_NOT_SUPPORTED or has no QueryInterface routine, busPnp keeps the request's initial
    // STATUS_NOT_SUPPORTED.
    static const GUID anyInterface = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    return sendToStack(pdo, [&](PIO_STACK_LOCATION sl) {
        sl->MajorFunction = IRP_MJ_PNP;
        sl->MinorFunction = IRP_MN_QUERY_INTERFACE;
        sl->Parameters.QueryInterface.InterfaceType = &anyInterface;
    });
}

// The request always names a device power state, which is the only kind that busPower passes to
// the PDO's power callback and that ksPower does not pass straight down.
static NTSTATUS sendPower(PDEVICE_OBJECT pdo, UCHAR minor, DEVICE_POWER_STATE state)
{
    return sendToStack(pdo, [&](PIO_STACK_LOCATION sl) {
        sl->MajorFunction = IRP_MJ_POWER;
        sl->MinorFunction = minor;
        sl->Parameters.Power.Type = DevicePowerState;
        sl->Parameters.Power.State.DeviceState = state;
        sl->Parameters.Power.ShutdownType = PowerActionNone;
    });
}

NTSTATUS Kernel::queryPower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state)
{
    return sendPower(pdo, IRP_MN_QUERY_POWER, state);
}

NTSTATUS Kernel::setPower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state)
{
    return sendPower(pdo, IRP_MN_SET_POWER, state);
}

}  // namespace platform
