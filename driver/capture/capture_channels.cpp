#include "capture_channels.h"

const CaptureChannel kCaptureChannels[4] = {
    {&CaptureFilterGuidA, &TransportMediumSetA, "TSOutputPin", 0x8000, &Device::startTS0},
    {&CaptureFilterGuidB, &TransportMediumSetB, "TSOutputPin_B", 0x9000, &Device::startTS1},
    {&CaptureFilterGuidC, &TransportMediumSetC, "TSOutputPin_C", 0xA000, &Device::startTS2},
    {&CaptureFilterGuidD, &TransportMediumSetD, "TSOutputPin_D", 0xB000, &Device::startTS3},
};

const CaptureChannel& captureChannelOf(PKSFILTER filter)
{
    const GUID* id = filter && filter->Descriptor ? filter->Descriptor->ReferenceGuid : NULL;
    for (ULONG ch = 0; id && ch < 4; ++ch)
        if (IsEqualGUID(*id, *kCaptureChannels[ch].referenceGuid)) return kCaptureChannels[ch];
    return kCaptureChannels[0];
}
