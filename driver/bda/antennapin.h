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
    static NTSTATUS NTAPI pinCreate(PKSPIN pin, PIRP irp);
    static NTSTATUS NTAPI pinClose(PKSPIN pin, PIRP irp);
    static NTSTATUS NTAPI pinSetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState);
    static NTSTATUS NTAPI intersectDataFormat(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                                              PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data,
                                              PULONG dataSize);

    // KSPROPSETID_BdaFrequencyFilter
    static NTSTATUS NTAPI tunerGetFrequency(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetFrequency(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetFrequencyMultiplier(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetFrequencyMultiplier(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetChannelBandwidth(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetChannelBandwidth(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetPolarity(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetPolarity(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetRange(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetRange(PIRP irp, PKSPROPERTY property, PVOID data);
    // KSPROPSETID_BdaLNBInfo
    static NTSTATUS NTAPI tunerGetLNBLowOscillator(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetLNBLowOscillator(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetLNBHighOscillator(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetLNBHighOscillator(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetLNBSwitchFrequency(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetLNBSwitchFrequency(PIRP irp, PKSPROPERTY property, PVOID data);
    // KSPROPSETID_BdaSignalStats (shared with the transport pin)
    static NTSTATUS NTAPI tunerGetSignalStrength(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetSignalPresent(PIRP irp, PKSPROPERTY property, PVOID data);
    // KSPROPSETID_BdaDiseqCommand
    static NTSTATUS NTAPI GetDiseqCProperty(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI PutDiseqCProperty(PIRP irp, PKSPROPERTY property, PVOID data);

    // KSPROPSETID_BdaCtrl, satellite items: served by no demodulator of this card.
    static NTSTATUS NTAPI tunerSetDiSEqCMessage(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerInitDiSEqC(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerNoOperation(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetSatChannelChange(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetSatChannelChange(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetSatDemodInfo(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetSatEffectiveFrequency(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetSatLockStatus(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetSatErrorControl(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetSatChannelInfo(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetNBCParams(PIRP irp, PKSPROPERTY property, PVOID data);

    // KSPROPSETID_BdaCtrl, board access: every channel.
    static NTSTATUS NTAPI Static_SetVeltoAccess(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_ReadMAC(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_WriteMAC(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_ReadRegData(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_SetRegData(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI GetDemodMode(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI SetDemodMode(PIRP irp, PKSPROPERTY property, PVOID data);
    // Board access, channel A only: the SPI flash.
    static NTSTATUS NTAPI tunerGetRDID(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetEraseStatus(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetChipErase(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetFlashWriteOnePage(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetFlashWriteOnePage(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerGetFlashData(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI tunerSetFlashWriteEnable(PIRP irp, PKSPROPERTY property, PVOID data);
};

// The class name of a channel's (0 to 3) antenna pin as its traces print it.
const char* antennaPinClassName(ULONG channelIndex);

// The tuner filter of the pin a property request was sent to; null when the
// request reached no pin with a context.
CFilter* filterOfPinRequest(PIRP irp);
