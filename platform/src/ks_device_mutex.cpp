// The device mutex of the kernel-streaming class driver (KsAcquireDevice):
// not recursive, held by the class driver around the requests "Device Mutex
// in AVStream" lists, and by minidrivers around what it guards.
#include "ks_objects.h"

#include <algorithm>

using namespace platform;

namespace {

KsDeviceRec* recOf(PDEVICE_OBJECT fdo)
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    auto it = s.ksDevices.find(fdo);
    return it == s.ksDevices.end() ? nullptr : it->second.get();
}

}  // namespace

EXTERN_C void NTAPI KsAcquireDevice(PKSDEVICE Device)
{
    KsDeviceRec* r = Device ? recOf(Device->FunctionalDeviceObject) : nullptr;
    if (!r) return assertionFailed("KsAcquireDevice on an object that is not a device");
    ksAcquireDevice(r);
}

EXTERN_C void NTAPI KsReleaseDevice(PKSDEVICE Device)
{
    KsDeviceRec* r = Device ? recOf(Device->FunctionalDeviceObject) : nullptr;
    if (!r) return assertionFailed("KsReleaseDevice on an object that is not a device");
    ksReleaseDevice(r);
}

namespace platform {

namespace {
// The device mutexes this thread holds. The mutex's owner field is the
// kernel's, written under its lock: reading it from here would race.
thread_local std::vector<const KsDeviceRec*> t_heldDevices;
}  // namespace

void ksAcquireDevice(KsDeviceRec* r)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) assertionFailed("device mutex taken above PASSIVE_LEVEL");
    if (ksHoldsDevice(r)) return assertionFailed("the device mutex is not recursive: taken again by its holder");
    KeWaitForSingleObject(&r->mutex, Executive, KernelMode, FALSE, nullptr);
    t_heldDevices.push_back(r);
}

void ksReleaseDevice(KsDeviceRec* r)
{
    auto held = std::find(t_heldDevices.begin(), t_heldDevices.end(), r);
    if (held != t_heldDevices.end()) t_heldDevices.erase(held);
    KeReleaseMutex(&r->mutex, FALSE);
}

bool ksHoldsDevice(const KsDeviceRec* r)
{
    return std::find(t_heldDevices.begin(), t_heldDevices.end(), r) != t_heldDevices.end();
}

}  // namespace platform
