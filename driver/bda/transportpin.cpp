/*
 * Implements the channel's transport output pin. Create allocates a small context that records the
 * tuner filter the pin belongs to, close frees it, and a state change only traces. The data
 * intersection hands back the caller's transport range once it is large enough. The demodulator
 * node's property handlers are generated from the shapes in nodehandler.h: each runs enter, which
 * validates the node and finds the filter through the pin request, and then calls the matching
 * CFilter operation. The filter's channel index picks the class name used in the traces.
 */
#include "transportpin.h"

#include "../core/memory.h"
#include "../core/trace.h"
#include "antennapin.h"
#include "demodfilter.h"
#include "nodehandler.h"

#define VM_SOURCE "transportpin"

namespace {

// Indexed by CFilter::getChannelIndex, which runs from 0 to 3.
const char* const kPinClassNames[4] = {"CTransportPin", "CTransportPin_B", "CTransportPin_C", "CTransportPin_D"};
// The size of the whole transport range, meaning the KSDATARANGE header plus the BDA transport
// information. The intersection asks the caller for this size and copies this many bytes.
const ULONG kTransportFormatSize = sizeof(KS_DATARANGE_BDA_TRANSPORT);

const char* pinClassOf(CFilter* filter)
{
    // A pin with no filter traces as channel A's class.
    return kPinClassNames[filter ? filter->getChannelIndex() : 0];
}

// Validate the node, find the filter (the demodulator handlers do not
// trace their names).
CFilter* enter(const char*, PIRP irp, PKSPROPERTY property, NTSTATUS* status)
{
    *status = BdaValidateNodeProperty(irp, property);
    // An invalid node property returns the validation status unchanged, and no filter is looked
    // up.
    if (!NT_SUCCESS(*status)) return NULL;
    CFilter* filter = filterOfPinRequest(irp);
    // The handlers return this status when the request's pin leads to no filter.
    if (!filter) *status = STATUS_DEVICE_NOT_CONNECTED;
    return filter;
}

}  // namespace

const KSPIN_DISPATCH CTransportPin::dispatch = {CTransportPin::pinCreate,
                                                CTransportPin::pinClose,
                                                NULL,
                                                NULL,
                                                NULL,
                                                CTransportPin::pinSetDeviceState,
                                                NULL,
                                                NULL,
                                                NULL,
                                                NULL};

NTSTATUS NTAPI CTransportPin::pinCreate(PKSPIN pin, PIRP irp)
{
    VM_ASSERT_PASSIVE();
    PKSFILTER ksFilter = KsGetFilterFromIrp(irp);
    // The filter context can be NULL. The pin is then still created, with a NULL filter, and
    // traces as channel A.
    CFilter* filter = ksFilter ? static_cast<CFilter*>(ksFilter->Context) : NULL;
    VM_TRACE(kTraceInfo, "%s::pinCreate\n", pinClassOf(filter));
    // The context lives in paged pool; every path shown that touches it runs at passive level.
    CTransportPin* self = new (PagedPool, kTagDriver) CTransportPin;
    if (!self) return STATUS_INSUFFICIENT_RESOURCES;
    self->filter = filter;
    // pinClose and pinSetDeviceState find the context through this pointer.
    pin->Context = self;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CTransportPin::pinClose(PKSPIN pin, PIRP)
{
    CTransportPin* self = static_cast<CTransportPin*>(pin->Context);
    VM_TRACE(kTraceInfo, "%s::pinClose\n", pinClassOf(self ? self->filter : NULL));
    // Deleting a NULL context does nothing, so a pin whose create failed still closes cleanly.
    delete self;
    pin->Context = NULL;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CTransportPin::pinSetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState)
{
    CTransportPin* self = static_cast<CTransportPin*>(pin->Context);
    const char* name = pinClassOf(self ? self->filter : NULL);
    VM_TRACE(kTraceInfo, "%s::pinSetDeviceState\n", name);
    VM_TRACE(kTraceInfo, "%s::pinSetDeviceState Device State. to_state 0x%08x.  from_state 0x%08x\n", name, toState,
             fromState);
    // Every transition is accepted. The transport pin keeps no state of its own; the lease follows
    // the antenna pin's state instead.
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CTransportPin::intersectDataFormat(PVOID, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE,
                                                  ULONG bufferSize, PVOID data, PULONG dataSize)
{
    // A zero or short buffer is a size query. The required size is reported with
    // STATUS_BUFFER_OVERFLOW, which tells the caller to retry with that size.
    if (bufferSize < kTransportFormatSize) {
        *dataSize = kTransportFormatSize;
        VM_TRACE(kTraceInfo, "STATUS_BUFFER_TOO_SMALL\n");
        return STATUS_BUFFER_OVERFLOW;
    }
    // The copy reads kTransportFormatSize bytes from the caller's range, so a shorter range cannot
    // match.
    if (!callerRange || callerRange->FormatSize < kTransportFormatSize) return STATUS_NO_MATCH;
    if (!data) return STATUS_INVALID_PARAMETER;
    // The caller's range becomes the format, including its transport information; the descriptor's
    // range is not consulted.
    RtlCopyMemory(data, callerRange, kTransportFormatSize);
    *dataSize = kTransportFormatSize;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- node 1 handlers
VM_NODE_GET(CTransportPin, demodGetSignalQuality, getSignalQuality)
VM_NODE_GET(CTransportPin, demodGetModulationType, getDemodModulationType)
VM_NODE_PUT(CTransportPin, demodSetModulationType)
VM_NODE_GET(CTransportPin, demodGetInnerFECType, getDemodInnerFECMethod)
VM_NODE_PUT(CTransportPin, demodSetInnerFECType)
VM_NODE_GET(CTransportPin, demodGetInnerFECRate, getDemodInnerFECRate)
VM_NODE_PUT(CTransportPin, demodSetInnerFECRate)
VM_NODE_GET(CTransportPin, demodGetSymbolRate, getDemodSymbolRate)
VM_NODE_PUT(CTransportPin, demodSetSymbolRate)
VM_NODE_GET(CTransportPin, demodGetSpectralInversion, getDemodSpectralInversion)
VM_NODE_SET(CTransportPin, demodSetSpectralInversion, putDemodSpectralInversion)
VM_NODE_GET(CTransportPin, demodGetFrequencyOffset, getFrequencyOffset)
VM_NODE_GET(CTransportPin, demodGetViterbiCodeRate, getViterbiCodeRate)

NTSTATUS NTAPI CTransportPin::demodGetSignalLocked(PIRP irp, PKSPROPERTY property, PVOID data)
{
    NTSTATUS status;
    // No name is passed: this enter ignores the name, and these handlers are not traced.
    CFilter* filter = enter(NULL, irp, property, &status);
    if (!filter) return status;
    BOOLEAN present = FALSE;
    BOOLEAN locked = FALSE;
    // The status returned by getStatus is ignored, and the present flag is not used. If the call
    // fails, both flags stay FALSE and the result reads as unlocked.
    filter->getStatus(&present, &locked);
    // The id is checked only after the statistics read, so a wrong id still reaches the hardware.
    if (property->Id != KSPROPERTY_BDA_SIGNAL_LOCKED) {
        VM_TRACE(kTraceInfo, "Invalid property Id\n");
        return STATUS_INVALID_PARAMETER;
    }
    *static_cast<BOOL*>(data) = locked ? 1 : 0;
    return STATUS_SUCCESS;
}
