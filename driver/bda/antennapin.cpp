#include "antennapin.h"

#include "../core/memory.h"
#include "../core/trace.h"
#include "../tuner/bdatuner.h"
#include "../tuner/tunerdemodtype.h"
#include "demodfilter.h"
#include "nodehandler.h"

#define VM_SOURCE "antennapin"

namespace {

const char* const kPinClassNames[4] = {"CAntennaPin", "CAntennaPin_B", "CAntennaPin_C", "CAntennaPin_D"};
// Channels C and D announce their creation under channel A's name.
const char* const kCreateNames[4] = {"CAntennaPin", "CAntennaPin_B", "CAntennaPin", "CAntennaPin"};
const ULONG kAntennaFormatSize = sizeof(KS_DATARANGE_BDA_ANTENNA);

// The filter records the state the pin comes from. A change that skips
// states is recorded as the last step of the walk it stands for, so that
// the filter goes on as after that walk.
ULONG lastStepFrom(ULONG from, KSSTATE to)
{
    if ((ULONG)to > (ULONG)KSSTATE_RUN || from > (ULONG)KSSTATE_RUN) return from;
    if (from + 1 < (ULONG)to) return (ULONG)to - 1;
    if (from > (ULONG)to + 1) return (ULONG)to + 1;
    return from;
}

const char* pinClassOf(CFilter* filter)
{
    return kPinClassNames[filter ? filter->getChannelIndex() : 0];
}

}  // namespace

const char* antennaPinClassName(ULONG channelIndex)
{
    return kPinClassNames[channelIndex < 4 ? channelIndex : 0];
}

CFilter* filterOfPinRequest(PIRP irp)
{
    PKSPIN pin = KsGetPinFromIrp(irp);
    if (!pin || !pin->Context) return NULL;
    return *static_cast<CFilter**>(pin->Context);
}

const KSPIN_DISPATCH CAntennaPin::dispatch = {CAntennaPin::pinCreate,
                                              CAntennaPin::pinClose,
                                              NULL,
                                              NULL,
                                              NULL,
                                              CAntennaPin::pinSetDeviceState,
                                              NULL,
                                              NULL,
                                              NULL,
                                              NULL};

NTSTATUS NTAPI CAntennaPin::pinCreate(PKSPIN pin, PIRP irp)
{
    VM_ASSERT_PASSIVE();
    PKSFILTER ksFilter = KsGetFilterFromIrp(irp);
    CFilter* filter = ksFilter ? static_cast<CFilter*>(ksFilter->Context) : NULL;
    VM_TRACE(kTraceInfo, "%s::pinCreate\n", kCreateNames[filter ? filter->getChannelIndex() : 0]);
    CAntennaPin* self = new (PagedPool, kTagDriver) CAntennaPin;
    if (!self) return STATUS_INSUFFICIENT_RESOURCES;
    self->filter = filter;
    self->state = KSSTATE_STOP;
    pin->Context = self;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CAntennaPin::pinClose(PKSPIN pin, PIRP)
{
    VM_TRACE(kTraceInfo, "CAntennaPin::pinClose\n");
    delete static_cast<CAntennaPin*>(pin->Context);
    pin->Context = NULL;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CAntennaPin::pinSetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState)
{
    CAntennaPin* self = static_cast<CAntennaPin*>(pin->Context);
    if (!self || !self->filter) return STATUS_DEVICE_NOT_CONNECTED;
    CFilter* filter = self->filter;
    VM_TRACE(kTraceInfo, "%s::pinSetDeviceState\n", pinClassOf(filter));
    filter->setAntennaPinState(lastStepFrom(self->state, toState));

    // The pin does not use the standard transport: the class driver may
    // skip states (run straight to stop, stop straight to run). Any change
    // into stop gives the lease back, any change out of it takes it.
    if (toState == KSSTATE_STOP && fromState != KSSTATE_STOP) {
        NTSTATUS status = filter->releaseResources();
        self->state = KSSTATE_STOP;
        return status;
    }
    if (fromState == KSSTATE_STOP && toState != KSSTATE_STOP && (ULONG)toState <= (ULONG)KSSTATE_RUN) {
        // The filter's own demodulator type: after a mode change the
        // channel's current one belongs to the filters of the new mode.
        BDATuner* own = filter->referenceTuner();
        if (own->getTunerDemod()) own->getTunerDemod()->resetCurrentParameters();
        own->dereference();
        NTSTATUS status = filter->acquireResources();
        if (NT_SUCCESS(status))
            self->state = toState;
        else
            filter->setAntennaPinState(KSSTATE_STOP);  // a walk would have stopped at its first step
        return status;
    }
    // Compared unsigned: an all-ones state is not a state below stop.
    if ((ULONG)toState > (ULONG)KSSTATE_RUN) {
        VM_TRACE(kTraceInfo, "%s::pinSetDeviceState - Invalid Device State. to_state 0x%08x.  from_state 0x%08x\n",
                 pinClassOf(filter), toState, fromState);
        return STATUS_INVALID_PARAMETER;
    }
    VM_TRACE(kTraceInfo, "new Antenna pin state, to_state 0x%08x from_state 0x%08x. \n", toState, fromState);
    self->state = toState;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CAntennaPin::intersectDataFormat(PVOID, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE,
                                                ULONG bufferSize, PVOID data, PULONG dataSize)
{
    if (bufferSize < kAntennaFormatSize) {
        *dataSize = kAntennaFormatSize;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (!callerRange || callerRange->FormatSize < kAntennaFormatSize) return STATUS_NO_MATCH;
    if (!data) return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(data, callerRange, kAntennaFormatSize);
    *dataSize = kAntennaFormatSize;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- node 0 handlers
namespace {

// Trace, validate the node, find the filter.
CFilter* enter(const char* handler, PIRP irp, PKSPROPERTY property, NTSTATUS* status)
{
    CFilter* filter = filterOfPinRequest(irp);
    if (handler) VM_TRACE(kTraceInfo, "%s::%s\n", pinClassOf(filter), handler);
    *status = BdaValidateNodeProperty(irp, property);
    if (!NT_SUCCESS(*status)) return NULL;
    if (!filter) *status = STATUS_DEVICE_NOT_CONNECTED;
    return filter;
}

}  // namespace

VM_NODE_GET(CAntennaPin, tunerGetFrequency, getTunerFrequency)
VM_NODE_PUT(CAntennaPin, tunerSetFrequency)
VM_NODE_GET(CAntennaPin, tunerGetFrequencyMultiplier, getTunerFrequencyMultiplier)
VM_NODE_PUT(CAntennaPin, tunerSetFrequencyMultiplier)
VM_NODE_GET(CAntennaPin, tunerGetChannelBandwidth, getTunerChannelBandwidth)
VM_NODE_PUT(CAntennaPin, tunerSetChannelBandwidth)
VM_NODE_GET(CAntennaPin, tunerGetPolarity, getTunerPolarity)
VM_NODE_SET(CAntennaPin, tunerSetPolarity, putTunerPolarity)
VM_NODE_GET(CAntennaPin, tunerGetRange, getTunerRange)
VM_NODE_PUT(CAntennaPin, tunerSetRange)
VM_NODE_GET(CAntennaPin, tunerGetLNBLowOscillator, getLNBLowOscillator)
VM_NODE_SET(CAntennaPin, tunerSetLNBLowOscillator, putLNBLowOscillator)
VM_NODE_GET(CAntennaPin, tunerGetLNBHighOscillator, getLNBHighOscillator)
VM_NODE_SET(CAntennaPin, tunerSetLNBHighOscillator, putLNBHighOscillator)
VM_NODE_GET(CAntennaPin, tunerGetLNBSwitchFrequency, getLNBSwitchFrequency)

// Satellite items of the vendor set: the filter refuses them all, some
// marking the change set on the way. Items 7 and 8 trace as item 4 does.
VM_NODE_DATA(CAntennaPin, tunerInitDiSEqC, tunerInitDiSEqC, initDiSEqC)
VM_NODE_DATA(CAntennaPin, tunerGetSatChannelChange, tunerGetSatChannelChange, getChannelChange)
VM_NODE_DATA(CAntennaPin, tunerSetSatChannelChange, tunerSetSatChannelChange, putChannelChange)
VM_NODE_DATA(CAntennaPin, tunerGetSatDemodInfo, tunerGetSatDemodInfo, getDemodInfo)
VM_NODE_DATA(CAntennaPin, tunerGetSatEffectiveFrequency, tunerGetSatEffectiveFrequency, getEffectiveFrequency)
VM_NODE_DATA(CAntennaPin, tunerGetSatLockStatus, tunerGetSatDemodInfo, getLockStatus)
VM_NODE_DATA(CAntennaPin, tunerSetSatErrorControl, tunerGetSatDemodInfo, setErrorControl)
VM_NODE_DATA(CAntennaPin, tunerGetSatChannelInfo, tunerGetSatChannelInfo, getChannelInfo)
VM_NODE_DATA(CAntennaPin, tunerSetNBCParams, tunerSetNBCParams, initNBCParams)

// The message travels in the request, after its KSPROPERTY.
NTSTATUS NTAPI CAntennaPin::tunerSetDiSEqCMessage(PIRP irp, PKSPROPERTY property, PVOID)
{
    NTSTATUS status;
    CFilter* filter = enter("tunerSetDiSEqCMessage", irp, property, &status);
    if (!filter) return status;
    return filter->putDiSEqCMessage(reinterpret_cast<PUCHAR>(property) + sizeof(KSPROPERTY));
}

NTSTATUS NTAPI CAntennaPin::tunerNoOperation(PIRP irp, PKSPROPERTY property, PVOID data)
{
    // Nothing to do; the bytes a get reports are zero rather than whatever
    // the caller's buffer held.
    if ((property->Flags & KSPROPERTY_TYPE_GET) && data) RtlZeroMemory(data, irp->IoStatus.Information);
    return STATUS_SUCCESS;
}
VM_NODE_SET(CAntennaPin, tunerSetLNBSwitchFrequency, putLNBSwitchFrequency)

NTSTATUS NTAPI CAntennaPin::tunerGetSignalStrength(PIRP irp, PKSPROPERTY property, PVOID data)
{
    NTSTATUS status;
    CFilter* filter = enter(NULL, irp, property, &status);
    if (!filter) return status;
    return filter->getSignalStrength(static_cast<PULONG>(data));
}

NTSTATUS NTAPI CAntennaPin::tunerGetSignalPresent(PIRP irp, PKSPROPERTY property, PVOID data)
{
    NTSTATUS status;
    CFilter* filter = enter(NULL, irp, property, &status);
    if (!filter) return status;
    BOOLEAN present = FALSE;
    BOOLEAN locked = FALSE;
    filter->getStatus(&present, &locked);
    if (property->Id != KSPROPERTY_BDA_SIGNAL_PRESENT) {
        VM_TRACE(kTraceInfo, "Invalid property Id\n");
        return STATUS_INVALID_PARAMETER;
    }
    *static_cast<BOOL*>(data) = present ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CAntennaPin::GetDiseqCProperty(PIRP irp, PKSPROPERTY property, PVOID data)
{
    NTSTATUS status;
    if (!enter(NULL, irp, property, &status)) return status;
    if (property->Id > KSPROPERTY_BDA_DISEQC_RESPONSE) return STATUS_INVALID_PARAMETER;
    // The card keeps no DiSEqC state; the bytes reported must not be
    // whatever the caller's buffer held before.
    if (data) RtlZeroMemory(data, irp->IoStatus.Information);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CAntennaPin::PutDiseqCProperty(PIRP irp, PKSPROPERTY property, PVOID data)
{
    LONG value = *static_cast<PLONG>(data);
    VM_TRACE(kTraceInfo, "PutDiseqCProperty ------------ %d :\n", value);
    NTSTATUS status;
    if (!enter(NULL, irp, property, &status)) return status;
    switch (property->Id) {
        case KSPROPERTY_BDA_DISEQC_ENABLE:
            VM_TRACE(kTraceInfo, "@@PutDiseqCProperty KSPROPERTY_BDA_DISEQC_ENABLE %d", value);
            return STATUS_SUCCESS;
        case KSPROPERTY_BDA_DISEQC_LNB_SOURCE:
            VM_TRACE(kTraceInfo, "@@PutDiseqCProperty KSPROPERTY_BDA_DISEQC_LNB_SOURCE %d", value);
            return STATUS_SUCCESS;
        case KSPROPERTY_BDA_DISEQC_USETONEBURST:
        case KSPROPERTY_BDA_DISEQC_REPEATS:
        case KSPROPERTY_BDA_DISEQC_SEND:
        case KSPROPERTY_BDA_DISEQC_RESPONSE:
            return STATUS_SUCCESS;
        default:
            return STATUS_INVALID_PARAMETER;
    }
}
