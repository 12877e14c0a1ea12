// Automation tables of the class driver: how tables are laid out, the node
// a topology request names, and running a minidriver handler.
#include "ks_automation.h"

namespace platform {

// Member pointers let ksFindItem walk property sets and items with the same template code it uses
// for methods.
const AutomationShape<KSPROPERTY_SET, KSPROPERTY_ITEM> kPropertyShape{
    &KSAUTOMATION_TABLE::PropertySetsCount, &KSAUTOMATION_TABLE::PropertyItemSize, &KSAUTOMATION_TABLE::PropertySets,
    &KSPROPERTY_SET::PropertiesCount,       &KSPROPERTY_SET::PropertyItem,         &KSPROPERTY_ITEM::PropertyId};
// Method tables use the same table type, but through its method-named counts, sizes and arrays.
const AutomationShape<KSMETHOD_SET, KSMETHOD_ITEM> kMethodShape{
    &KSAUTOMATION_TABLE::MethodSetsCount, &KSAUTOMATION_TABLE::MethodItemSize, &KSAUTOMATION_TABLE::MethodSets,
    &KSMETHOD_SET::MethodsCount,          &KSMETHOD_SET::MethodItem,           &KSMETHOD_ITEM::MethodId};

const KSNODE_DESCRIPTOR* ksNodeDescriptor(const KSFILTER_DESCRIPTOR* d, ULONG node)
{
    // A null descriptor or a node index at or past the count yields null, which ksNodeTable
    // reports as STATUS_NOT_FOUND.
    if (!d || node >= d->NodeDescriptorsCount) return nullptr;
    // A NodeDescriptorSize of 0 means descriptors are packed at the struct's own size; otherwise
    // it is the stride, so with a size of 48 node 2 starts 96 bytes past NodeDescriptors.
    ULONG stride = d->NodeDescriptorSize ? d->NodeDescriptorSize : ULONG(sizeof(KSNODE_DESCRIPTOR));
    return reinterpret_cast<const KSNODE_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d->NodeDescriptors) +
                                                      size_t(node) * stride);
}

NTSTATUS ksNodeTable(const KSFILTER_DESCRIPTOR* d, const KSIDENTIFIER* request, ULONG requestSize,
                     const KSAUTOMATION_TABLE** table)
{
    // The request must be large enough to be read as a KSP_NODE before its NodeId is used.
    if (requestSize < sizeof(KSP_NODE)) return STATUS_INVALID_PARAMETER;
    const KSNODE_DESCRIPTOR* node = ksNodeDescriptor(d, reinterpret_cast<const KSP_NODE*>(request)->NodeId);
    if (!node) return STATUS_NOT_FOUND;
    *table = node->AutomationTable;
    return STATUS_SUCCESS;
}

bool ksNodeTableAnswers(const KsFileObject* file)
{
    // A request on a filter file always goes to the node table; on a pin file only when
    // mergeNodeTablesIntoPins is set.
    return !file->pin || kernelState().kindness.mergeNodeTablesIntoPins;
}

void ksDeviceControl(KsRequest& request, ULONG ioctl, const void* input, ULONG inputSize, ULONG outputSize)
{
    auto& io = request.stack.Parameters.DeviceIoControl;
    io.IoControlCode = ioctl;
    io.InputBufferLength = inputSize;
    io.OutputBufferLength = outputSize;
    // The request travels as the Type3 input buffer; the cast drops const because the stack field
    // is not const.
    io.Type3InputBuffer = const_cast<void*>(input);
}

NTSTATUS ksRunHandler(PIRP irp, PFNKSHANDLER handler, const KSIDENTIFIER* request, ULONG requestSize, ULONG minRequest,
                      ULONG minData, ULONG presetReturned, PVOID data, ULONG dataSize, ULONG* returned)
{
    if (!handler) return STATUS_NOT_FOUND;
    // Both size checks come before the handler runs, so the handler never sees a short request or
    // short data.
    if (requestSize < minRequest) return STATUS_INVALID_PARAMETER;
    // A short data buffer reports the size needed in returned. No data at all is a size query and
    // gets STATUS_BUFFER_OVERFLOW; a non-empty but short buffer gets STATUS_BUFFER_TOO_SMALL. For
    // example, minData 8 gives overflow for dataSize 0, too-small for 4, and 8 in returned either
    // way.
    if (dataSize < minData) {
        *returned = minData;
        return dataSize == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
    }
    // The handler works on a private copy, so any change it makes to the request stays out of the
    // caller's buffer.
    std::vector<uint8_t> copy(reinterpret_cast<const uint8_t*>(request),
                              reinterpret_cast<const uint8_t*>(request) + requestSize);
    // Information is preset so a handler that never sets it still reports presetReturned; whatever
    // is left there is read back as the returned count.
    irp->IoStatus.Information = presetReturned;
    // Zero-sized data reaches the handler as a null pointer.
    NTSTATUS st = handler(irp, reinterpret_cast<PKSIDENTIFIER>(copy.data()), dataSize ? data : nullptr);
    *returned = ULONG(irp->IoStatus.Information);
    return st;
}

}  // namespace platform
