// Registration of a filter's pins for graph builders that pair filters by
// medium: what the class driver writes into the registry under the device's
// interfaces of the class.
#include "ks_objects.h"

using namespace platform;

EXTERN_C NTSTATUS NTAPI KsRegisterFilterWithNoKSPins(PDEVICE_OBJECT DeviceObject, const GUID* InterfaceClassGUID,
                                                     ULONG PinCount, BOOL* PinDirection, KSPIN_MEDIUM* MediumList,
                                                     GUID* CategoryList)
{
    assertPassive("KsRegisterFilterWithNoKSPins");
    if (!DeviceObject || !InterfaceClassGUID || !PinCount || !PinDirection || !MediumList)
        return STATUS_INVALID_PARAMETER;
    FilterRegistration reg{*InterfaceClassGUID, {}};
    for (ULONG i = 0; i < PinCount; ++i)
        reg.pins.push_back(
            RegisteredPin{PinDirection[i] != FALSE, MediumList[i], CategoryList ? CategoryList[i] : GUID_NULL});
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    for (auto& [fdo, r] : s.ksDevices) {
        if (r->pdo != DeviceObject && &r->fdo != DeviceObject) continue;
        // The registry keeps one entry per device and interface class:
        // filters of one class that differ only in reference string share
        // it, and each registration writes it again.
        for (auto& known : r->registrations)
            if (IsEqualGUID(known.interfaceClass, reg.interfaceClass)) {
                known = reg;
                return STATUS_SUCCESS;
            }
        r->registrations.push_back(reg);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}
