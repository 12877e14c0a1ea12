// The TS output pin. Its prints name the pin's class of the channel
// ("TSOutputPin", "TSOutputPin_B", ...) and go out whatever the debug level.
#include "tsoutputpin.h"

#include "../core/memory.h"
#include "capture_host.h"
#include "tsinputpin.h"
#include "tsport.h"

#define VM_SOURCE "tsoutputpin"

namespace {
const ULONG kOutputRangeSize = 64;

const char* classOf(PKSPIN pin)
{
    return captureChannelOf(KsPinGetParentFilter(pin)).pinClass;
}
}  // namespace

TSOutputPin::TSOutputPin(PKSPIN ksPin, CaptureHost* host, const CaptureChannel& channel)
    : pin_(ksPin), host_(host), channel_(channel)
{
    DbgPrint("%s::%s", channel_.pinClass, channel_.pinClass);
}

TSOutputPin::~TSOutputPin()
{
    DbgPrint("%s::~%s", channel_.pinClass, channel_.pinClass);
}

NTSTATUS NTAPI TSOutputPin::static_Create(PKSPIN pin, PIRP)
{
    PKSDEVICE ksDevice = KsGetDevice(pin);
    CaptureHost* host = ksDevice ? CaptureHost::of(ksDevice) : NULL;
    const CaptureChannel& channel = captureChannelOf(KsPinGetParentFilter(pin));
    VM_TRACE(kTraceInfo, "%s::static_Create \n", channel.pinClass);
    // Every state change of the pin drives the card's port.
    if (!host) return STATUS_DEVICE_NOT_CONNECTED;
    NTSTATUS status;
    TSOutputPin* object = new (NonPagedPoolNx, kTagDriver) TSOutputPin(pin, host, channel);
    if (!object) {
        VM_TRACE(kTraceInfo, "%s::STATUS_INSUFFICIENT_RESOURCES \n", channel.pinClass);
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        status = KsAddItemToObjectBag(pin->Bag, object, static_cleanup);
        if (NT_SUCCESS(status))
            pin->Context = object;
        else
            delete object;
    }
    VM_TRACE(kTraceInfo, "%s::static_Create end \n", channel.pinClass);
    return status;
}

void NTAPI TSOutputPin::static_cleanup(PVOID object)
{
    TSOutputPin* self = static_cast<TSOutputPin*>(object);
    DbgPrint("%s::static_cleanup", self->channel_.pinClass);
    delete self;
}

// Frames are filled by the port's block routine; the pin never asks for
// processing.
NTSTATUS NTAPI TSOutputPin::static_Process(PKSPIN pin)
{
    DbgPrint("%s::static_Process", classOf(pin));
    return STATUS_PENDING;
}

NTSTATUS NTAPI TSOutputPin::static_SetDataFormat(PKSPIN, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE*,
                                                 const KSATTRIBUTE_LIST*)
{
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI TSOutputPin::static_SetState(PKSPIN pin, KSSTATE to, KSSTATE from)
{
    DbgPrint("%s::static_SetState", classOf(pin));
    return static_cast<TSOutputPin*>(pin->Context)->setState(to, from);
}

// The port runs exactly while the pin is in run; the class driver walks the
// states one step at a time. A failed mode change stops the card under open
// pins: its registers are gone, so such a pin neither runs nor touches them
// (the stop already halted its port).
NTSTATUS TSOutputPin::setState(KSSTATE to, KSSTATE from)
{
    DbgPrint("%s::setState", channel_.pinClass);
    NTSTATUS status = STATUS_SUCCESS;
    host_->acquireModeLock();
    TSPort& port = host_->capturePort(channel_.port);
    // A card that is stopped or pulled out runs no port.
    const bool started = NT_SUCCESS(host_->readyForRequestsLocked());
    // A run that came before the card's return to D0 (the class driver may
    // resume its pins first) waits for it; leaving run before then only
    // forgets it.
    const bool waited = to != KSSTATE_RUN && port.cancelDeferredStart();
    if (!started && to != KSSTATE_RUN) port.forgetPin();
    switch (to) {
        case KSSTATE_STOP:
            if (started && !waited) port.stop();
            break;
        case KSSTATE_ACQUIRE:
            if (started && !waited && from == KSSTATE_PAUSE) port.stop();
            break;
        case KSSTATE_PAUSE:
            if (started && !waited && from == KSSTATE_RUN) port.stop();
            break;
        case KSSTATE_RUN:
            if (!started)
                status = STATUS_DEVICE_NOT_READY;
            else if (!host_->isPoweredUp())
                port.deferStart(this);
            else
                port.start(this);
            break;
    }
    host_->releaseModeLock();
    return status;
}

NTSTATUS NTAPI TSOutputPin::static_IntersectHandler(PVOID p_filter, PIRP p_irp, PKSP_PIN p_pin_instance,
                                                    PKSDATARANGE p_caller_data_range, PKSDATARANGE p_descriptor_data,
                                                    ULONG buffer_size, PVOID p_data, PULONG p_data_size)
{
    VM_ASSERT_INTERSECT_ARGUMENTS();
    const char* name = captureChannelOf(static_cast<PKSFILTER>(p_filter)).pinClass;
    DbgPrint("%s::static_IntersectHandler", name);
    if (buffer_size == 0) {
        *p_data_size = kOutputRangeSize;
        DbgPrint("%s::static_IntersectHandler STATUS_BUFFER_OVERFLOW", name);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (buffer_size < kOutputRangeSize) {
        DbgPrint("%s::static_IntersectHandler STATUS_BUFFER_TOO_SMALL", name);
        return STATUS_BUFFER_TOO_SMALL;
    }
    RtlCopyMemory(p_data, p_descriptor_data, kOutputRangeSize);
    *p_data_size = kOutputRangeSize;
    return STATUS_SUCCESS;
}
