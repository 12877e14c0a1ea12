// The tuner filter's antenna input pin: the controlling pin of the RF tuner
// node. Its state transitions take and drop the channel's lease; its
// property handlers validate the node and call the tuner filter.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>

class CFilter;

class CAntennaPin {
public:
    // ---- fields: the filter pointer comes first (the transport pin's
    // context begins the same way, so the statistics handlers serve both)
    CFilter* filter;
    ULONG state;

    static const KSPIN_DISPATCH dispatch;
    static NTSTATUS pinCreate(PKSPIN pin, PIRP irp);
    static NTSTATUS pinClose(PKSPIN pin, PIRP irp);
    static NTSTATUS pinSetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState);
    static NTSTATUS intersectDataFormat(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                                        PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);

    // KSPROPSETID_BdaFrequencyFilter
    static NTSTATUS tunerGetFrequency(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetFrequency(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetFrequencyMultiplier(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetFrequencyMultiplier(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetChannelBandwidth(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetChannelBandwidth(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetPolarity(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetPolarity(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetRange(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetRange(PIRP irp, PKSPROPERTY property, PVOID data);
    // KSPROPSETID_BdaLNBInfo
    static NTSTATUS tunerGetLNBLowOscillator(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetLNBLowOscillator(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetLNBHighOscillator(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetLNBHighOscillator(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetLNBSwitchFrequency(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetLNBSwitchFrequency(PIRP irp, PKSPROPERTY property, PVOID data);
    // KSPROPSETID_BdaSignalStats (shared with the transport pin)
    static NTSTATUS tunerGetSignalStrength(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetSignalPresent(PIRP irp, PKSPROPERTY property, PVOID data);
    // KSPROPSETID_BdaDiseqCommand
    static NTSTATUS GetDiseqCProperty(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS PutDiseqCProperty(PIRP irp, PKSPROPERTY property, PVOID data);
};

// The tuner filter of the pin a property request was sent to; null when the
// request reached no pin with a context.
CFilter* filterOfPinRequest(PIRP irp);
