#include "tscapturefilter.h"

#include "../core/memory.h"
#include "capture_host.h"

NTSTATUS NTAPI TSCaptureFilter::static_Create(PKSFILTER filter, PIRP irp)
{
    PAGED_CODE();
    // A card that is stopped or pulled out has no port to capture from.
    CaptureHost* host = CaptureHost::fromIrp(irp);
    if (host) {
        NTSTATUS ready = host->readyForRequests();
        if (!NT_SUCCESS(ready)) return ready;
    }
    TSCaptureFilter* object = new (NonPagedPoolNx, kTagDriver) TSCaptureFilter(filter);
    if (!object) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = KsAddItemToObjectBag(filter->Bag, object, static_cleanup);
    if (NT_SUCCESS(status))
        filter->Context = object;
    else
        delete object;
    // The static descriptors are shared by all cards: each instance takes
    // its own copy with its card's board id. A failed copy leaves the
    // static id and does not fail the create.
    if (host) setPinMediumId(filter, 0, host->getBoardId());
    return status;
}

void NTAPI TSCaptureFilter::static_cleanup(PVOID object)
{
    delete static_cast<TSCaptureFilter*>(object);
}

NTSTATUS setPinMediumId(PKSFILTER filter, ULONG pinIndex, ULONG id)
{
    NTSTATUS status = _KsEdit(filter->Bag, (PVOID*)&filter->Descriptor, sizeof(KSFILTER_DESCRIPTOR),
                              sizeof(KSFILTER_DESCRIPTOR), kTagEdit);
    if (!NT_SUCCESS(status)) return status;
    KSFILTER_DESCRIPTOR* descriptor = const_cast<KSFILTER_DESCRIPTOR*>(filter->Descriptor);
    if (pinIndex >= descriptor->PinDescriptorsCount) return STATUS_INVALID_PARAMETER;
    ULONG pinsSize = descriptor->PinDescriptorsCount * descriptor->PinDescriptorSize;
    status = _KsEdit(filter->Bag, (PVOID*)&descriptor->PinDescriptors, pinsSize, pinsSize, kTagEdit);
    if (!NT_SUCCESS(status)) return status;
    KSPIN_DESCRIPTOR_EX* pin = reinterpret_cast<KSPIN_DESCRIPTOR_EX*>(
        reinterpret_cast<PUCHAR>(const_cast<KSPIN_DESCRIPTOR_EX*>(descriptor->PinDescriptors)) +
        pinIndex * descriptor->PinDescriptorSize);
    if (pin->PinDescriptor.MediumsCount == 0) return STATUS_INVALID_PARAMETER;
    status =
        _KsEdit(filter->Bag, (PVOID*)&pin->PinDescriptor.Mediums, sizeof(KSPIN_MEDIUM), sizeof(KSPIN_MEDIUM), kTagEdit);
    if (!NT_SUCCESS(status)) return status;
    const_cast<KSPIN_MEDIUM*>(pin->PinDescriptor.Mediums)->Id = id;
    return STATUS_SUCCESS;
}
