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

    // KSPROPSETID_BdaCtrl, satellite items: served by no demodulator of this card.
    static NTSTATUS tunerSetDiSEqCMessage(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerInitDiSEqC(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerNoOperation(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetSatChannelChange(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetSatChannelChange(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetSatDemodInfo(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetSatEffectiveFrequency(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetSatLockStatus(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetSatErrorControl(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetSatChannelInfo(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetNBCParams(PIRP irp, PKSPROPERTY property, PVOID data);

    // KSPROPSETID_BdaCtrl, board access: every channel.
    static NTSTATUS Static_SetVeltoAccess(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS Static_ReadMAC(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS Static_WriteMAC(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS Static_ReadRegData(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS Static_SetRegData(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS GetDemodMode(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS SetDemodMode(PIRP irp, PKSPROPERTY property, PVOID data);
    // Board access, channel A only: the SPI flash.
    static NTSTATUS tunerGetRDID(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetEraseStatus(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetChipErase(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetFlashWriteOnePage(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetFlashWriteOnePage(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerGetFlashData(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS tunerSetFlashWriteEnable(PIRP irp, PKSPROPERTY property, PVOID data);
};

// The class name of a channel's (0 to 3) antenna pin as its traces print it.
const char* antennaPinClassName(ULONG channelIndex);

// The tuner filter of the pin a property request was sent to; null when the
// request reached no pin with a context.
CFilter* filterOfPinRequest(PIRP irp);
