// Method requests on filters and pins: the minidriver's method sets of the
// object's automation table, or of a node's when the request names one.
#include "ks_automation.h"

#include <cstring>

namespace platform {

NTSTATUS ksMethod(KsFileObject* file, const KSMETHOD* request, ULONG requestSize, PVOID data, ULONG dataSize,
                  ULONG* returned)
{
    *returned = 0;
    if (!request || requestSize < sizeof(KSMETHOD)) return STATUS_INVALID_PARAMETER;
    KsFilterRec& filter = *file->filter;
    const KSAUTOMATION_TABLE* table =
        file->pin ? file->pin->ks.Descriptor->AutomationTable : filter.ks.Descriptor->AutomationTable;
    if ((request->Flags & KSMETHOD_TYPE_TOPOLOGY) && ksNodeTableAnswers(file)) {
        NTSTATUS st = ksNodeTable(filter.ks.Descriptor, request, requestSize, &table);
        if (!NT_SUCCESS(st)) return st;
    }
    bool setFound = false;
    const KSMETHOD_ITEM* item = ksFindItem(kMethodShape, table, request->Set, request->Id, &setFound);
    if (request->Flags & KSMETHOD_TYPE_SETSUPPORT) return setFound ? STATUS_SUCCESS : STATUS_NOT_FOUND;
    if (!item) return STATUS_NOT_FOUND;
    if (request->Flags & KSMETHOD_TYPE_BASICSUPPORT) {
        *returned = sizeof(ULONG);
        if (dataSize < sizeof(ULONG)) return dataSize == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
        std::memcpy(data, &item->Flags, sizeof(ULONG));
        return STATUS_SUCCESS;
    }
    KsRequest req(IRP_MJ_DEVICE_CONTROL, file, filter.device);
    ksDeviceControl(req, IOCTL_KS_METHOD, request, requestSize, dataSize);
    // A method that hands data back reports its minimum unless it says more.
    ULONG preset = (item->Flags & KSMETHOD_TYPE_READ) ? item->MinData : 0;
    return ksRunHandler(req.get(), item->MethodHandler, request, requestSize, item->MinMethod, item->MinData, preset,
                        data, dataSize, returned);
}

}  // namespace platform
