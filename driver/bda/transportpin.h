// The tuner filter's transport output pin: carries the medium that pairs
// the tuner filter with the channel's capture filter, and is the controlling
// pin of the demodulator node.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>

class CFilter;

class CTransportPin {
public:
    CFilter* filter;  // first field, as in the antenna pin's context

    static const KSPIN_DISPATCH dispatch;
    static NTSTATUS pinCreate(PKSPIN pin, PIRP irp);
    static NTSTATUS pinClose(PKSPIN pin, PIRP irp);
    static NTSTATUS pinSetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState);
    static NTSTATUS intersectDataFormat(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                                        PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);

    // KSPROPSETID_BdaSignalStats
    static NTSTATUS demodGetSignalQuality(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS demodGetSignalLocked(PIRP irp, PKSPROPERTY property, PVOID data);
    // KSPROPSETID_BdaDigitalDemodulator
    static NTSTATUS demodGetModulationType(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS demodSetModulationType(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS demodGetInnerFECType(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS demodSetInnerFECType(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS demodGetInnerFECRate(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS demodSetInnerFECRate(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS demodGetSymbolRate(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS demodSetSymbolRate(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS demodGetSpectralInversion(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS demodSetSpectralInversion(PIRP irp, PKSPROPERTY property, PVOID data);
    // KSPROPSETID_BdaDemodExtension
    static NTSTATUS demodGetFrequencyOffset(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS demodGetViterbiCodeRate(PIRP irp, PKSPROPERTY property, PVOID data);
};
