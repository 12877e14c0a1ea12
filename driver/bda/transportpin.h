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
    // Set at pin creation from the KS filter's context, and it may be NULL. It is kept as the
    // first field, as in the antenna pin's context.
    CFilter* filter;  // first field, as in the antenna pin's context

    // Only create, close and set device state are filled in; the pin has no process or clock
    // callbacks.
    static const KSPIN_DISPATCH dispatch;
    static NTSTATUS NTAPI pinCreate(PKSPIN pin, PIRP irp);
    static NTSTATUS NTAPI pinClose(PKSPIN pin, PIRP irp);
    static NTSTATUS NTAPI pinSetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState);
    // Returns the caller's range when it is at least sizeof(KS_DATARANGE_BDA_TRANSPORT). A shorter
    // buffer gets the size back with STATUS_BUFFER_OVERFLOW.
    static NTSTATUS NTAPI intersectDataFormat(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                                              PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data,
                                              PULONG dataSize);

    // KSPROPSETID_BdaSignalStats
    static NTSTATUS NTAPI demodGetSignalQuality(PIRP irp, PKSPROPERTY property, PVOID data);
    // Writes the locked flag as a BOOL and refuses any id other than the signal-locked id with
    // STATUS_INVALID_PARAMETER.
    static NTSTATUS NTAPI demodGetSignalLocked(PIRP irp, PKSPROPERTY property, PVOID data);
    // KSPROPSETID_BdaDigitalDemodulator
    static NTSTATUS NTAPI demodGetModulationType(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI demodSetModulationType(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI demodGetInnerFECType(PIRP irp, PKSPROPERTY property, PVOID data);
    // Goes through putParameter, which always records the Viterbi method and refuses the put.
    static NTSTATUS NTAPI demodSetInnerFECType(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI demodGetInnerFECRate(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI demodSetInnerFECRate(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI demodGetSymbolRate(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI demodSetSymbolRate(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI demodGetSpectralInversion(PIRP irp, PKSPROPERTY property, PVOID data);
    // Refused with STATUS_NOT_SUPPORTED, but it still marks the filter's change set.
    static NTSTATUS NTAPI demodSetSpectralInversion(PIRP irp, PKSPROPERTY property, PVOID data);
    // KSPROPSETID_BdaDemodExtension
    static NTSTATUS NTAPI demodGetFrequencyOffset(PIRP irp, PKSPROPERTY property, PVOID data);
    // Always answered with STATUS_NOT_SUPPORTED by the filter.
    static NTSTATUS NTAPI demodGetViterbiCodeRate(PIRP irp, PKSPROPERTY property, PVOID data);
};
