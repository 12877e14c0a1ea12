// Registration of a filter's pins for graph builders that pair filters by
// medium: what the class driver writes into the registry under the device's
// interfaces of the class.
#include "ks_objects.h"

#include <cstring>

using namespace platform;

namespace {

bool samePins(const std::vector<RegisteredPin>& a, const std::vector<RegisteredPin>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].output != b[i].output || std::memcmp(&a[i].medium, &b[i].medium, sizeof(KSPIN_MEDIUM)) != 0 ||
            !IsEqualGUID(a[i].category, b[i].category))
            return false;
    return true;
}

}  // namespace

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
        // Registering the same filter again rewrites its entry.
        for (auto& known : r->registrations)
            if (IsEqualGUID(known.interfaceClass, reg.interfaceClass) && samePins(known.pins, reg.pins))
                return STATUS_SUCCESS;
        r->registrations.push_back(reg);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}
