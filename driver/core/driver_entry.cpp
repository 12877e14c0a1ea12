// Driver entry: hands the device descriptor to the kernel-streaming class
// driver, which calls the device dispatch from then on.
#include "device.h"

namespace {
const KSDEVICE_DISPATCH kDeviceDispatch = {
    Device::dispatchCreate,         // Add
    Device::dispatchPnpStart,       // Start
    NULL,                           // PostStart
    NULL,                           // QueryStop
    NULL,                           // CancelStop
    Device::dispatchPnpStop,        // Stop
    NULL,                           // QueryRemove
    NULL,                           // CancelRemove
    Device::dispatchRemove,         // Remove
    NULL,                           // QueryCapabilities
    NULL,                           // SurpriseRemoval
    Device::dispatchQueryPower,     // QueryPower
    Device::dispatchSetPower,       // SetPower
    Device::dispatchQueryInterface  // QueryInterface
};

// All filter factories are created at start, none statically.
const KSDEVICE_DESCRIPTOR kDeviceDescriptor = {&kDeviceDispatch, 0, NULL, 0, 0};
}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    ScopeTrace trace("DriverEntry");
    NTSTATUS status = KsInitializeDriver(DriverObject, RegistryPath, &kDeviceDescriptor);
    if (status < 0) {
        DbgPrint("KsInitializeDriver error!\n");
        return STATUS_UNSUCCESSFUL;
    }
    return status;
}
