// Filter data in the registry for graph builders that pair filters by
// medium: what the class driver writes under a device's interfaces. Each
// factory's interfaces (one per category, named by its reference GUID) get
// an entry when the factory is made; the entry outlives the factory, as an
// interface's registry key does.
#include "ks_objects.h"

#include <algorithm>

using namespace platform;

namespace {

KsDeviceRec* deviceOf(PDEVICE_OBJECT object)
{
    for (auto& [fdo, r] : kernelState().ksDevices)
        if (r->pdo == object || &r->fdo == object) return r.get();
    return nullptr;
}

FilterCacheEntry* entryOf(KsDeviceRec& r, const GUID& category, const GUID& reference)
{
    for (auto& e : r.cache)
        if (IsEqualGUID(e.category, category) && IsEqualGUID(e.reference, reference)) return &e;
    return nullptr;
}

std::vector<RegisteredPin> pinsOf(const KSFILTER_DESCRIPTOR& d)
{
    std::vector<RegisteredPin> pins;
    for (ULONG p = 0; p < d.PinDescriptorsCount; ++p) {
        const KSPIN_DESCRIPTOR& pd = ksPinDescriptor(&d, p)->PinDescriptor;
        RegisteredPin pin{pd.DataFlow == KSPIN_DATAFLOW_OUT, {}, pd.Category ? *pd.Category : GUID_NULL};
        if (pd.Mediums) pin.mediums.assign(pd.Mediums, pd.Mediums + pd.MediumsCount);
        pins.push_back(pin);
    }
    return pins;
}

}  // namespace

namespace platform {

void ksAddInterfaces(KsDeviceRec& r, const KSFILTER_DESCRIPTOR& d)
{
    if (!d.ReferenceGuid) return;
    for (ULONG c = 0; c < d.CategoriesCount; ++c)
        if (!entryOf(r, d.Categories[c], *d.ReferenceGuid))
            r.cache.push_back(FilterCacheEntry{d.Categories[c], *d.ReferenceGuid, {}, 0});
}

void ksWriteCacheData(KsDeviceRec& r, const KSFILTER_DESCRIPTOR& factory, const KSFILTER_DESCRIPTOR& data)
{
    if (!factory.ReferenceGuid) return;
    for (ULONG c = 0; c < factory.CategoriesCount; ++c)
        if (FilterCacheEntry* e = entryOf(r, factory.Categories[c], *factory.ReferenceGuid)) {
            e->pins = pinsOf(data);
            ++e->writes;
        }
}

}  // namespace platform

// Written onto the first interface of the class on the device: a device
// with several (descriptors that differ only in reference GUID) has the
// others left as they were.
EXTERN_C NTSTATUS NTAPI KsRegisterFilterWithNoKSPins(PDEVICE_OBJECT DeviceObject, const GUID* InterfaceClassGUID,
                                                     ULONG PinCount, BOOL* PinDirection, KSPIN_MEDIUM* MediumList,
                                                     GUID* CategoryList)
{
    assertPassive("KsRegisterFilterWithNoKSPins");
    if (!DeviceObject || !InterfaceClassGUID || !PinCount || !PinDirection || !MediumList)
        return STATUS_INVALID_PARAMETER;
    std::vector<RegisteredPin> pins;
    for (ULONG i = 0; i < PinCount; ++i)
        pins.push_back(
            RegisteredPin{PinDirection[i] != FALSE, {MediumList[i]}, CategoryList ? CategoryList[i] : GUID_NULL});
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    KsDeviceRec* r = deviceOf(DeviceObject);
    if (!r) return STATUS_INVALID_PARAMETER;
    auto first = std::find_if(r->cache.begin(), r->cache.end(),
                              [&](const FilterCacheEntry& e) { return IsEqualGUID(e.category, *InterfaceClassGUID); });
    if (first == r->cache.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    first->pins = std::move(pins);
    ++first->writes;
    return STATUS_SUCCESS;
}

namespace platform {

std::vector<FilterCacheEntry> Kernel::filterCache(PKSDEVICE device) const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    for (auto& [fdo, r] : s_->ksDevices)
        if (&r->ks == device) return r->cache;
    return {};
}

}  // namespace platform
