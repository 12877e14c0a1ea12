// The capture filter's TS output pin: its state changes start and stop the
// channel's DMA port, whose block routine fills the pin's frames.
#pragma once

#include "capture_channels.h"

// Declares the context object of a channel's TS output pin. The static entry points are the class
// driver's callbacks: static_Create builds the object in the pin's bag, and static_SetState
// forwards to setState, which, under the host's mode lock, starts, stops, defers or forgets the
// channel's port.
class CaptureHost;
class TSPort;

class TSOutputPin {
public:
    TSOutputPin(PKSPIN pin, CaptureHost* host, const CaptureChannel& channel);
    ~TSOutputPin();

    NTSTATUS setState(KSSTATE to, KSSTATE from);

    static NTSTATUS NTAPI static_Create(PKSPIN pin, PIRP irp);
    static void NTAPI static_cleanup(PVOID object);
    static NTSTATUS NTAPI static_Process(PKSPIN pin);
    static NTSTATUS NTAPI static_SetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                                               const KSDATARANGE* dataRange, const KSATTRIBUTE_LIST* attributeRange);
    static NTSTATUS NTAPI static_SetState(PKSPIN pin, KSSTATE to, KSSTATE from);
    static NTSTATUS NTAPI static_IntersectHandler(PVOID p_filter, PIRP p_irp, PKSP_PIN p_pin_instance,
                                                  PKSDATARANGE p_caller_data_range, PKSDATARANGE p_descriptor_data,
                                                  ULONG buffer_size, PVOID p_data, PULONG p_data_size);

    // TSPort::start records this pin as the one whose frames the block routine fills.
    PKSPIN ksPin() const { return pin_; }

private:
    PKSPIN pin_;
    CaptureHost* host_;
    // A reference: the channel record must outlive the pin, since the destructor and cleanup print
    // its pin class.
    const CaptureChannel& channel_;
};
