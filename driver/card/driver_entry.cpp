// Driver entry: hands the device descriptor to the kernel-streaming class
// driver, which calls the device dispatch from then on.
#include "device.h"

namespace {
const KSDEVICE_DISPATCH kDeviceDispatch = {
    Device::dispatchCreate,           // Add
    Device::dispatchPnpStart,         // Start
    NULL,                             // PostStart
    NULL,                             // QueryStop
    NULL,                             // CancelStop
    Device::dispatchPnpStop,          // Stop
    NULL,                             // QueryRemove
    NULL,                             // CancelRemove
    Device::dispatchRemove,           // Remove
    NULL,                             // QueryCapabilities
    Device::dispatchSurpriseRemoval,  // SurpriseRemoval
    Device::dispatchQueryPower,       // QueryPower
    Device::dispatchSetPower,         // SetPower
    Device::dispatchQueryInterface    // QueryInterface
};

// All filter factories are created at start, none statically; version and
// flags 0. Only the dispatch is named: header sets differ in the fields after
// the version, and the rest is zero either way.
constexpr KSDEVICE_DESCRIPTOR deviceDescriptor()
{
    KSDEVICE_DESCRIPTOR descriptor{};
    descriptor.Dispatch = &kDeviceDispatch;
    return descriptor;
}
constexpr KSDEVICE_DESCRIPTOR kDeviceDescriptor = deviceDescriptor();
}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    ScopeTrace trace("DriverEntry");
    NTSTATUS status = KsInitializeDriver(DriverObject, RegistryPath, &kDeviceDescriptor);
    if (status < 0) {
        DbgPrint("KsInitializeDriver error!\n");
        return STATUS_UNSUCCESSFUL;
    }
    return status;
}
