// Property requests on filters and pins: the pin-factory and connection sets
// the class driver answers itself (with the pin's data intersection), then
// the minidriver's automation tables: the object's, or a node's when the
// request names one. Set and basic support are answered from the items.
#include "ks_automation.h"

#include <cstring>

using namespace platform;

namespace {

// *returned is set to the full size even on failure, so the caller learns what to allocate: for
// size 8 a buffer of 0 gives STATUS_BUFFER_OVERFLOW, one of 4 gives STATUS_BUFFER_TOO_SMALL, and
// both report 8.
NTSTATUS reply(const void* src, ULONG size, PVOID data, ULONG dataSize, ULONG* returned)
{
    *returned = size;
    if (dataSize == 0) return STATUS_BUFFER_OVERFLOW;
    if (dataSize < size) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(data, src, size);
    return STATUS_SUCCESS;
}

// Rounds up to a multiple of 8: 44 gives 48, 48 stays 48.
ULONG quadAligned(ULONG n)
{
    return (n + 7) & ~7u;
}

// One item of a multiple-item reply; data is borrowed and copied at once by multiple.
struct Piece {
    const void* data;
    size_t size;
    bool aligned;  // starts on an 8-byte boundary
};

// A KSMULTIPLE_ITEM header followed by the items.
template <typename Item>
std::vector<uint8_t> multiple(ULONG count, Item item)
{
    // The header slot is reserved first and filled last, because its Size is the total length. Two
    // ranges of FormatSize 44: 8, then 52, padded to 56, then 100, so the header is {100, 2}.
    std::vector<uint8_t> out(sizeof(KSMULTIPLE_ITEM));
    for (ULONG i = 0; i < count; ++i) {
        Piece p = item(i);
        if (p.aligned) out.resize(quadAligned(ULONG(out.size())));
        out.insert(out.end(), static_cast<const uint8_t*>(p.data), static_cast<const uint8_t*>(p.data) + p.size);
    }
    KSMULTIPLE_ITEM head{ULONG(out.size()), count};
    std::memcpy(out.data(), &head, sizeof head);
    return out;
}

// A pin that lists no mediums (interfaces) offers the standard one.
std::vector<uint8_t> identifiers(ULONG count, const KSIDENTIFIER* list, const GUID& standardSet)
{
    // A pin with an empty list still reports one item: the standard set with Id 0 and Flags 0.
    KSIDENTIFIER standard{standardSet, 0, 0};
    const KSIDENTIFIER* items = count ? list : &standard;
    return multiple(count ? count : 1, [&](ULONG i) { return Piece{&items[i], sizeof(KSIDENTIFIER), false}; });
}

// The caller's ranges are the KSMULTIPLE_ITEM after the KSP_PIN. Each caller range, in order, is
// tried against each of the pin's ranges, in order; the first pair that matches answers. A
// handler's STATUS_NO_MATCH moves on to the next range, while any other status, including the
// buffer-size ones, is final along with the size it reported.
NTSTATUS intersect(KsFilterRec& filter, PIRP irp, const KSP_PIN& pin, const KSPIN_DESCRIPTOR_EX& pd,
                   const uint8_t* ranges, ULONG rangesSize, PVOID data, ULONG dataSize, ULONG* returned)
{
    if (rangesSize < sizeof(KSMULTIPLE_ITEM)) return STATUS_INVALID_PARAMETER;
    KSMULTIPLE_ITEM head;
    std::memcpy(&head, ranges, sizeof head);
    // The header's Size must cover at least the header and no more than the bytes given; every
    // later bounds check is made against it.
    if (head.Size > rangesSize || head.Size < sizeof head) return STATUS_INVALID_PARAMETER;
    // The handler takes a non-const KSP_PIN, so it gets a copy of the request.
    KSP_PIN request = pin;
    ULONG at = sizeof head;
    for (ULONG i = 0; i < head.Count; ++i) {
        at = quadAligned(at);
        // The range must fit before its FormatSize is read.
        if (at + sizeof(KSDATARANGE) > head.Size) return STATUS_INVALID_PARAMETER;
        auto* caller = reinterpret_cast<PKSDATARANGE>(const_cast<uint8_t*>(ranges) + at);
        // A FormatSize of at least sizeof(KSDATARANGE) makes at advance on every pass, and the
        // second test keeps the range inside Size.
        if (caller->FormatSize < sizeof(KSDATARANGE) || at + caller->FormatSize > head.Size)
            return STATUS_INVALID_PARAMETER;
        at += caller->FormatSize;
        for (ULONG r = 0; r < pd.PinDescriptor.DataRangesCount; ++r) {
            PKSDATARANGE mine = pd.PinDescriptor.DataRanges[r];
            if (!ksFormatMatches(*caller, *mine)) continue;
            // Without an intersect handler, the pin's own matching range is the answer.
            if (!pd.IntersectHandler) return reply(mine, mine->FormatSize, data, dataSize, returned);
            ULONG size = 0;
            NTSTATUS st = pd.IntersectHandler(&filter.ks, irp, &request, caller, mine, dataSize, data, &size);
            if (st == STATUS_NO_MATCH) continue;
            *returned = size;
            return st;
        }
    }
    return STATUS_NO_MATCH;
}

// Only get is served. Pin-type count needs no pin id; every other id needs a KSP_PIN. It runs
// under the filter's control mutex, so instances cannot change while being read.
NTSTATUS pinProperty(KsFilterRec& filter, PIRP irp, const KSPROPERTY* req, ULONG reqSize, PVOID data, ULONG dataSize,
                     ULONG* returned)
{
    const KSFILTER_DESCRIPTOR* fd = filter.ks.Descriptor;
    if (!(req->Flags & KSPROPERTY_TYPE_GET)) return STATUS_NOT_FOUND;
    if (req->Id == KSPROPERTY_PIN_CTYPES) {
        ULONG n = fd->PinDescriptorsCount;
        return reply(&n, sizeof n, data, dataSize, returned);
    }
    if (reqSize < sizeof(KSP_PIN)) return STATUS_INVALID_PARAMETER;
    const auto* pin = reinterpret_cast<const KSP_PIN*>(req);
    const KSPIN_DESCRIPTOR_EX* pd = ksPinDescriptor(fd, pin->PinId);
    if (!pd) return STATUS_INVALID_PARAMETER;
    const KSPIN_DESCRIPTOR& d = pd->PinDescriptor;
    switch (req->Id) {
        case KSPROPERTY_PIN_CINSTANCES: {
            // The possible count from the descriptor and the current count of open pins of that
            // id.
            KSPIN_CINSTANCES c{pd->InstancesPossible, filter.instances[pin->PinId]};
            return reply(&c, sizeof c, data, dataSize, returned);
        }
        case KSPROPERTY_PIN_NECESSARYINSTANCES:
            return reply(&pd->InstancesNecessary, sizeof(ULONG), data, dataSize, returned);
        case KSPROPERTY_PIN_DATAFLOW:
            return reply(&d.DataFlow, sizeof d.DataFlow, data, dataSize, returned);
        case KSPROPERTY_PIN_COMMUNICATION:
            return reply(&d.Communication, sizeof d.Communication, data, dataSize, returned);
        case KSPROPERTY_PIN_CATEGORY:
            // Category is optional in the descriptor; without one the property is not found.
            if (!d.Category) return STATUS_NOT_FOUND;
            return reply(d.Category, sizeof(GUID), data, dataSize, returned);
        case KSPROPERTY_PIN_DATARANGES: {
            auto v = multiple(d.DataRangesCount, [&](ULONG i) {
                return Piece{d.DataRanges[i], d.DataRanges[i]->FormatSize, true};
            });
            return reply(v.data(), ULONG(v.size()), data, dataSize, returned);
        }
        case KSPROPERTY_PIN_MEDIUMS: {
            auto v = identifiers(d.MediumsCount, d.Mediums, KSMEDIUMSETID_Standard);
            return reply(v.data(), ULONG(v.size()), data, dataSize, returned);
        }
        case KSPROPERTY_PIN_INTERFACES: {
            auto v = identifiers(d.InterfacesCount, d.Interfaces, KSINTERFACESETID_Standard);
            return reply(v.data(), ULONG(v.size()), data, dataSize, returned);
        }
        case KSPROPERTY_PIN_DATAINTERSECTION:
            // reqSize is at least sizeof(KSP_PIN) here, as checked above, so the remaining byte
            // count cannot wrap.
            return intersect(filter, irp, *pin, *pd, reinterpret_cast<const uint8_t*>(req) + sizeof(KSP_PIN),
                             reqSize - ULONG(sizeof(KSP_PIN)), data, dataSize, returned);
        default:
            return STATUS_NOT_FOUND;
    }
}

// Served under the filter's control mutex. For set, data is the input buffer and nothing is
// returned.
NTSTATUS connectionProperty(KsPinRec& pin, const KSPROPERTY* req, PVOID data, ULONG dataSize, ULONG* returned)
{
    // A request with neither get nor set is not found.
    if (!(req->Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET))) return STATUS_NOT_FOUND;
    bool get = req->Flags & KSPROPERTY_TYPE_GET;
    switch (req->Id) {
        case KSPROPERTY_CONNECTION_STATE:
            if (get) return reply(&pin.ks.DeviceState, sizeof(KSSTATE), data, dataSize, returned);
            if (dataSize < sizeof(KSSTATE)) return STATUS_BUFFER_TOO_SMALL;
            return ksSetPinState(pin, *static_cast<const KSSTATE*>(data));
        case KSPROPERTY_CONNECTION_DATAFORMAT:
            // The whole data buffer is the new format; ksSetPinFormat requires its FormatSize to
            // equal dataSize.
            if (!get) return ksSetPinFormat(pin, data, dataSize);
            return reply(pin.format.data(), ULONG(pin.format.size()), data, dataSize, returned);
        case KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX: {
            const KSALLOCATOR_FRAMING_EX* f = pin.ks.Descriptor->AllocatorFraming;
            if (!get || !f || !f->CountItems) return STATUS_NOT_FOUND;
            // KSALLOCATOR_FRAMING_EX already holds one KS_FRAMING_ITEM, so only CountItems - 1
            // more are added; a CountItems of 3 adds two.
            ULONG size = ULONG(sizeof(KSALLOCATOR_FRAMING_EX) + (f->CountItems - 1) * sizeof(KS_FRAMING_ITEM));
            return reply(f, size, data, dataSize, returned);
        }
        default:
            return STATUS_NOT_FOUND;
    }
}

// What a basic-support request learns of an item without a support handler:
// which of get and set it offers and, where the item gives its values, their
// type and members lists. A buffer of a ULONG gets the access flags, one of
// a description the description (which tells the size of the whole), one
// large enough the members lists too, each header followed by its members.
NTSTATUS basicSupport(const KSPROPERTY_ITEM& item, PVOID data, ULONG dataSize, ULONG* returned)
{
    ULONG access = KSPROPERTY_TYPE_BASICSUPPORT | (item.GetPropertyHandler ? KSPROPERTY_TYPE_GET : 0) |
                   (item.SetPropertyHandler ? KSPROPERTY_TYPE_SET : 0);
    // A buffer shorter than a description gets the access flags alone, through reply's size rules.
    if (dataSize < sizeof(KSPROPERTY_DESCRIPTION)) return reply(&access, sizeof access, data, dataSize, returned);
    const KSPROPERTY_VALUES* values = item.Values;
    // An item without values is described as the general type set with no members lists.
    KSPROPERTY_DESCRIPTION d{access, sizeof d, {KSPROPTYPESETID_General, 0, 0}, 0, 0};
    std::vector<uint8_t> whole(sizeof d);
    if (values) {
        d.PropTypeSet = values->PropTypeSet;
        d.MembersListCount = values->MembersListCount;
        for (ULONG i = 0; i < values->MembersListCount; ++i) {
            const KSPROPERTY_MEMBERSLIST& list = values->MembersList[i];
            const auto* head = reinterpret_cast<const uint8_t*>(&list.MembersHeader);
            const auto* members = static_cast<const uint8_t*>(list.Members);
            // Each list is written as its header and then MembersSize * MembersCount bytes of
            // members.
            whole.insert(whole.end(), head, head + sizeof list.MembersHeader);
            whole.insert(whole.end(), members,
                         members + size_t(list.MembersHeader.MembersSize) * list.MembersHeader.MembersCount);
        }
    }
    d.DescriptionSize = ULONG(whole.size());
    std::memcpy(whole.data(), &d, sizeof d);
    // A buffer that holds the description but not the whole gets only the description; its
    // DescriptionSize (e.g. 88) tells the caller how large to ask again.
    ULONG size = dataSize < whole.size() ? ULONG(sizeof d) : ULONG(whole.size());
    return reply(whole.data(), size, data, dataSize, returned);
}

// The properties whose values change with this one.
NTSTATUS relations(const KSPROPERTY_ITEM& item, PVOID data, ULONG dataSize, ULONG* returned)
{
    // With no relations the reply is the header alone, with Size equal to sizeof(KSMULTIPLE_ITEM)
    // and Count 0.
    auto v = multiple(item.RelationsCount, [&](ULONG i) {
        return Piece{&item.Relations[i], sizeof(KSPROPERTY), false};
    });
    return reply(v.data(), ULONG(v.size()), data, dataSize, returned);
}

// The minidriver's property handlers, found by set and id.
NTSTATUS automation(const KSAUTOMATION_TABLE* table, PIRP irp, const KSPROPERTY* req, ULONG reqSize, PVOID data,
                    ULONG dataSize, ULONG* returned)
{
    bool setFound = false;
    const KSPROPERTY_ITEM* item = ksFindItem(kPropertyShape, table, req->Set, req->Id, &setFound);
    // Set support depends only on whether the set exists, even when the id is unknown.
    if (req->Flags & KSPROPERTY_TYPE_SETSUPPORT) return setFound ? STATUS_SUCCESS : STATUS_NOT_FOUND;
    if (!item) return STATUS_NOT_FOUND;
    if (req->Flags & KSPROPERTY_TYPE_BASICSUPPORT) {
        if (!item->SupportHandler) return basicSupport(*item, data, dataSize, returned);
        // A support handler is run with no minimum request or data size, and no preset returned
        // size.
        return ksRunHandler(irp, item->SupportHandler, req, reqSize, 0, 0, 0, data, dataSize, returned);
    }
    if (req->Flags & KSPROPERTY_TYPE_RELATIONS) return relations(*item, data, dataSize, returned);
    bool get = req->Flags & KSPROPERTY_TYPE_GET;
    PFNKSHANDLER handler = get                                  ? item->GetPropertyHandler
                           : (req->Flags & KSPROPERTY_TYPE_SET) ? item->SetPropertyHandler
                                                                : nullptr;
    // Only a get presets the returned size to MinData; a set presets 0.
    return ksRunHandler(irp, handler, req, reqSize, item->MinProperty, item->MinData, get ? item->MinData : 0, data,
                        dataSize, returned);
}

}  // namespace

namespace platform {

NTSTATUS ksProperty(KsFileObject* file, const KSPROPERTY* request, ULONG requestSize, PVOID data, ULONG dataSize,
                    ULONG* returned)
{
    *returned = 0;
    if (!request || requestSize < sizeof(KSPROPERTY)) return STATUS_INVALID_PARAMETER;
    KsFilterRec& filter = *file->filter;
    KsRequest req(IRP_MJ_DEVICE_CONTROL, file, filter.device);
    // The IRP gets the property ioctl and the request and data sizes before any handler sees it.
    ksDeviceControl(req, IOCTL_KS_PROPERTY, request, requestSize, dataSize);
    // A request that names a node goes to the node's table when it came to
    // the filter (or, as a kindness, to a pin).
    if ((request->Flags & KSPROPERTY_TYPE_TOPOLOGY) && ksNodeTableAnswers(file)) {
        const KSAUTOMATION_TABLE* table = nullptr;
        NTSTATUS st = ksNodeTable(filter.ks.Descriptor, request, requestSize, &table);
        if (!NT_SUCCESS(st)) return st;
        return automation(table, req.get(), request, requestSize, data, dataSize, returned);
    }
    // The class driver's own sets change or read its records: they run under
    // the filter's control mutex. The minidriver's handlers do not.
    if (file->pin) {
        // On a pin handle only the connection set is answered by the class driver, under the
        // control mutex; any other set, Pin included, goes to the pin's automation table without
        // it.
        if (IsEqualGUID(request->Set, KSPROPSETID_Connection))
            return ksUnderControl(filter,
                                  [&] { return connectionProperty(*file->pin, request, data, dataSize, returned); });
        return automation(file->pin->ks.Descriptor->AutomationTable, req.get(), request, requestSize, data, dataSize,
                          returned);
    }
    // On a filter handle the Pin set is answered here under the control mutex; other sets go to
    // the filter's automation table without it.
    if (IsEqualGUID(request->Set, KSPROPSETID_Pin))
        return ksUnderControl(
            filter, [&] { return pinProperty(filter, req.get(), request, requestSize, data, dataSize, returned); });
    return automation(filter.ks.Descriptor->AutomationTable, req.get(), request, requestSize, data, dataSize, returned);
}

}  // namespace platform
