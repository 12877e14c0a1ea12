// Pins of the kernel-streaming class driver: create against the pin
// descriptor, the device-state walk and close.
#include "ks_objects.h"

#include <algorithm>

using namespace platform;

namespace {

bool guidMatches(const GUID& a, const GUID& b)
{
    return IsEqualGUID(a, b) || IsEqualGUID(a, GUID_NULL) || IsEqualGUID(b, GUID_NULL);
}

bool sameIdentifier(const KSIDENTIFIER& a, const KSIDENTIFIER& b)
{
    return IsEqualGUID(a.Set, b.Set) && a.Id == b.Id;
}

// The connection must use one of the pin's mediums (interfaces); a pin that
// lists none offers the standard one.
bool offered(const KSIDENTIFIER& wanted, ULONG count, const KSIDENTIFIER* list, const GUID& standardSet,
             ULONG standardId)
{
    if (count == 0) return sameIdentifier(wanted, KSIDENTIFIER{standardSet, standardId, 0});
    for (ULONG i = 0; i < count; ++i)
        if (sameIdentifier(wanted, list[i])) return true;
    return false;
}

const KSDATARANGE* matchingRange(const KSPIN_DESCRIPTOR_EX& pd, const KSDATAFORMAT& format)
{
    for (ULONG i = 0; i < pd.PinDescriptor.DataRangesCount; ++i)
        if (ksFormatMatches(format, *pd.PinDescriptor.DataRanges[i])) return pd.PinDescriptor.DataRanges[i];
    return nullptr;
}

void registerPin(KsPinRec* pin, KsDeviceRec* device)
{
    {
        auto& o = ksObjects();
        std::lock_guard<std::mutex> g(o.lock);
        o.pins[&pin->ks] = pin;
    }
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    s.ksOwner[&pin->ks] = device ? &device->ks : nullptr;
}

void unregisterPin(KsPinRec* pin)
{
    {
        auto& o = ksObjects();
        std::lock_guard<std::mutex> g(o.lock);
        o.pins.erase(&pin->ks);
    }
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    s.ksOwner.erase(&pin->ks);
}

}  // namespace

namespace platform {

bool ksFormatMatches(const KSDATAFORMAT& f, const KSDATARANGE& r)
{
    return guidMatches(f.MajorFormat, r.MajorFormat) && guidMatches(f.SubFormat, r.SubFormat) &&
           guidMatches(f.Specifier, r.Specifier);
}

NTSTATUS ksCreatePin(const std::shared_ptr<KsFilterRec>& filter, const KSPIN_CONNECT& connect,
                     const std::vector<uint8_t>& format, std::shared_ptr<KsPinRec>* out)
{
    if (!filter->open) return STATUS_INVALID_DEVICE_STATE;
    const KSPIN_DESCRIPTOR_EX* pd = ksPinDescriptor(filter->ks.Descriptor, connect.PinId);
    if (!pd) return STATUS_INVALID_PARAMETER;
    if (filter->instances[connect.PinId] >= pd->InstancesPossible) return STATUS_DEVICE_BUSY;
    if (format.size() < sizeof(KSDATAFORMAT)) return STATUS_INVALID_PARAMETER;
    const auto* fmt = reinterpret_cast<const KSDATAFORMAT*>(format.data());
    if (fmt->FormatSize != format.size()) return STATUS_INVALID_PARAMETER;

    const KSPIN_DESCRIPTOR& desc = pd->PinDescriptor;
    const KSDATARANGE* range = matchingRange(*pd, *fmt);
    if (!range) return STATUS_NO_MATCH;
    if (!offered(connect.Medium, desc.MediumsCount, desc.Mediums, KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE) ||
        !offered(connect.Interface, desc.InterfacesCount, desc.Interfaces, KSINTERFACESETID_Standard,
                 KSINTERFACE_STANDARD_STREAMING))
        return STATUS_NO_MATCH;

    auto p = std::make_shared<KsPinRec>();
    p->filter = filter;
    p->format = format;
    p->file = KsFileObject{kKsFileMagic, filter.get(), p.get()};
    KSPIN& k = p->ks;
    k.Descriptor = pd;
    k.Bag = &p->bag;
    p->bag.control = &filter->control;
    k.Context = filter->ks.Context;
    k.Id = connect.PinId;
    k.Communication = KSPIN_COMMUNICATION_SINK;
    k.ConnectionIsExternal = TRUE;
    k.ConnectionInterface = connect.Interface;
    k.ConnectionMedium = connect.Medium;
    k.ConnectionPriority = connect.Priority;
    k.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(p->format.data());
    k.StreamHeaderSize = sizeof(KSSTREAM_HEADER);
    k.DataFlow = desc.DataFlow;
    k.DeviceState = KSSTATE_STOP;
    k.ResetState = KSRESET_END;
    k.ClientState = KSSTATE_STOP;
    KeInitializeEvent(&p->completed, SynchronizationEvent, FALSE);
    registerPin(p.get(), filter->device);

    KsRequest req(IRP_MJ_CREATE, &p->file, filter->device);
    const KSPIN_DISPATCH* dispatch = pd->Dispatch;
    NTSTATUS st = STATUS_SUCCESS;
    if (dispatch && dispatch->SetDataFormat) st = dispatch->SetDataFormat(&k, nullptr, nullptr, range, nullptr);
    if (NT_SUCCESS(st) && dispatch && dispatch->Create) st = dispatch->Create(&k, req.get());
    if (!NT_SUCCESS(st)) {
        p->open = false;
        unregisterPin(p.get());
        freeBag(p->bag);
        return st;
    }
    filter->pins.push_back(p);
    ++filter->instances[connect.PinId];
    *out = p;
    return STATUS_SUCCESS;
}

// A new format: a pin of fixed format refuses it; otherwise it must match
// one of the pin's ranges and the minidriver accept it, given the old one.
NTSTATUS ksSetPinFormat(KsPinRec& pin, const void* data, ULONG size)
{
    if (!pin.open) return STATUS_INVALID_DEVICE_STATE;
    const KSPIN_DESCRIPTOR_EX* pd = pin.ks.Descriptor;
    if (pd->Flags & KSPIN_FLAG_FIXED_FORMAT) return STATUS_INVALID_DEVICE_REQUEST;
    if (size < sizeof(KSDATAFORMAT)) return STATUS_BUFFER_TOO_SMALL;
    const auto* format = static_cast<const KSDATAFORMAT*>(data);
    if (format->FormatSize != size) return STATUS_INVALID_PARAMETER;
    const KSDATARANGE* range = matchingRange(*pd, *format);
    if (!range) return STATUS_NO_MATCH;
    std::vector<uint8_t> old = pin.format;
    pin.format.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    pin.ks.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(pin.format.data());
    const KSPIN_DISPATCH* dispatch = pd->Dispatch;
    NTSTATUS st = STATUS_SUCCESS;
    if (dispatch && dispatch->SetDataFormat)
        st = dispatch->SetDataFormat(&pin.ks, reinterpret_cast<PKSDATAFORMAT>(old.data()), nullptr, range, nullptr);
    if (!NT_SUCCESS(st)) {
        pin.format = old;
        pin.ks.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(pin.format.data());
    }
    return st;
}

// Whether every pin type of the filter has the instances it needs.
bool ksNecessaryInstances(const KsFilterRec& filter)
{
    const KSFILTER_DESCRIPTOR* d = filter.ks.Descriptor;
    for (ULONG id = 0; id < d->PinDescriptorsCount; ++id)
        if (filter.instances[id] < ksPinDescriptor(d, id)->InstancesNecessary) return false;
    return true;
}

// A pin of the standard transport sees every state between the current one
// and the target, one step per call of its SetDeviceState dispatch; the
// walk stops at the first step the minidriver refuses. A pin that does not
// use the standard transport gets the change in one call, however far it
// jumps. Leaving stop needs the filter's necessary pin instances.
NTSTATUS ksSetPinState(KsPinRec& pin, KSSTATE to)
{
    if (!pin.open) return STATUS_INVALID_DEVICE_STATE;
    if (to > pin.ks.DeviceState && !ksNecessaryInstances(*pin.filter)) return STATUS_DEVICE_NOT_CONNECTED;
    const KSPIN_DISPATCH* dispatch = pin.ks.Descriptor->Dispatch;
    const bool jumps = pin.ks.Descriptor->Flags & KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT;
    pin.ks.ClientState = to;
    while (pin.ks.DeviceState != to) {
        KSSTATE from = pin.ks.DeviceState;
        KSSTATE next = jumps ? to : KSSTATE(from < to ? from + 1 : from - 1);
        NTSTATUS st =
            dispatch && dispatch->SetDeviceState ? dispatch->SetDeviceState(&pin.ks, next, from) : STATUS_SUCCESS;
        if (!NT_SUCCESS(st)) return st;
        pin.ks.DeviceState = next;
        if (next == KSSTATE_STOP) ksCancelFrames(pin);
    }
    return STATUS_SUCCESS;
}

void ksClosePin(const std::shared_ptr<KsPinRec>& closing)
{
    std::shared_ptr<KsPinRec> p = closing;  // the caller's reference may be the filter's list entry
    if (!p->open) return;
    // A pin closed while it streams is taken down to stop first; a refusal
    // of the minidriver does not keep it from closing.
    const KSPIN_DISPATCH* dispatch = p->ks.Descriptor->Dispatch;
    const bool jumps = p->ks.Descriptor->Flags & KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT;
    while (p->ks.DeviceState != KSSTATE_STOP) {
        KSSTATE from = p->ks.DeviceState;
        KSSTATE next = jumps ? KSSTATE_STOP : KSSTATE(from - 1);
        if (dispatch && dispatch->SetDeviceState) dispatch->SetDeviceState(&p->ks, next, from);
        p->ks.DeviceState = next;
    }
    ksCancelFrames(*p);
    KsFilterRec& filter = *p->filter;
    KsRequest req(IRP_MJ_CLOSE, &p->file, filter.device);
    if (dispatch && dispatch->Close) dispatch->Close(&p->ks, req.get());
    p->open = false;
    unregisterPin(p.get());
    freeBag(p->bag);
    filter.pins.erase(std::remove(filter.pins.begin(), filter.pins.end(), p), filter.pins.end());
    --filter.instances[p->ks.Id];
}

}  // namespace platform
