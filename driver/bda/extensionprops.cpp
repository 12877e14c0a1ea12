// The vendor extension items the channel's demodulator type serves (SNR/BER,
// blind scan, media information, stream type, input stream, PLP, gold code,
// MODCODs). The handlers share one body; each item differs only in its row.
#include "../tuner/bdatuner.h"
#include "../tuner/tunerdemodtype.h"
#include "demodfilter.h"

#define VM_SOURCE "demodfilter"

namespace {

typedef ULONG (CTunerDemodType::*ExtensionOperation)(PUCHAR data);

struct ExtensionItem {
    const char* name;  // traced on entry, without a line end
    ExtensionOperation operation;
    ULONG getBytes;    // a get: cleared, handed over and returned; 0 for a set
    ULONG setMinimum;  // a set: data bytes the operation reads
    const char* error;
};

// Ids 6, 11 to 14 and 22 to 24. The PLP list is 260 bytes: the count and up
// to 255 identifiers (see the DVB-T/T2 type).
#define VM_EXTENSION_ITEMS(X)                                                                       \
    X(Static_GetSNRBER, GetSNRBER, 12, 0, " Static_GetSNRBER Get error! ")                          \
    X(Static_GetBlindScan, GetBlindScan, 4008, 0, " Static_GetBlindScan Get error! ")               \
    X(Static_SetBlindScan, SetBlindScan, 0, 0, " Static_SetBlindScan set error! ")                  \
    X(Static_GetMediaInfo, GetMediaInfo, 72, 0, " Static_GetMediaInfo set error! ")                 \
    X(Static_GetStreamType, GetStreamType, 2, 0, " Static_GetStreamType set error! ")               \
    X(Static_SetStreamType, SetStreamType, 0, 0, " Static_SetStreamType set error! ")               \
    X(Static_SetInputStreamID, SetInputStreamID, 0, 4, " Static_SetInputStreamID set error! ")      \
    X(Static_GetVeltoPLPNumber, GetVeltoPLPNumber, 260, 0, " Static_GetVeltoPLPNumber set error! ") \
    X(Static_SetVeltoPLPNumber, SetVeltoPLPNumber, 0, 1, " Static_SetVeltoPLPNumber set error! ")   \
    X(Static_SetVeltoGoldCode, SetVeltoGoldCode, 0, 0, " Static_SetVeltoGoldCode set error! ")      \
    X(Static_SetMODCODES, SetMODCODES, 0, 0, " Static_SetMODCODES set error! ")

#define VM_EXTENSION_ROW(handler, operation, getBytes, setMinimum, error)                                         \
    const ExtensionItem handler##Item = {"CFilter::" #handler, &CTunerDemodType::operation, getBytes, setMinimum, \
                                         error};
VM_EXTENSION_ITEMS(VM_EXTENSION_ROW)
#undef VM_EXTENSION_ROW

ULONG dataLength(PIRP irp)
{
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

// The node is not checked: the items reach the demodulator type of the
// filter the request was sent to, whichever pin carried it.
NTSTATUS runExtension(const ExtensionItem& item, PIRP irp, PVOID data)
{
    VM_TRACE(kTraceEntry, "%s", item.name);
    CFilter* filter = CFilter::fromIrp(irp);
    if (!filter || !filter->getTuner() || !filter->getTuner()->getTunerDemod()) return STATUS_DEVICE_NOT_CONNECTED;
    NTSTATUS ready = filter->readyForRequests();
    if (!NT_SUCCESS(ready)) return ready;
    ULONG length = data ? dataLength(irp) : 0;
    if (length < item.getBytes || length < item.setMinimum) return STATUS_BUFFER_TOO_SMALL;
    if (item.getBytes) RtlZeroMemory(data, item.getBytes);
    BDATuner* tuner = filter->referenceTuner();
    bool done = (tuner->getTunerDemod()->*item.operation)(static_cast<PUCHAR>(data));
    tuner->dereference();
    if (!done) {
        VM_TRACE(kTraceEntry, "%s", item.error);
        return STATUS_UNSUCCESSFUL;
    }
    if (item.getBytes) irp->IoStatus.Information = item.getBytes;
    return STATUS_SUCCESS;
}

}  // namespace

#define VM_EXTENSION_HANDLER(handler, operation, getBytes, setMinimum, error) \
    NTSTATUS NTAPI CFilter::handler(PIRP irp, PKSPROPERTY, PVOID data)        \
    {                                                                         \
        return runExtension(handler##Item, irp, data);                        \
    }
VM_EXTENSION_ITEMS(VM_EXTENSION_HANDLER)
#undef VM_EXTENSION_HANDLER
#undef VM_EXTENSION_ITEMS
