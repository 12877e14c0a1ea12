/*
 * Holds the per-channel capture constants and maps a capture filter back to its channel by
 * comparing its descriptor's reference GUID with each table entry.
 */
#include "capture_channels.h"

const CaptureChannel kCaptureChannels[4] = {
    {&CaptureFilterGuidA, &TransportMediumSetA, "TSOutputPin", 0},
    {&CaptureFilterGuidB, &TransportMediumSetB, "TSOutputPin_B", 1},
    {&CaptureFilterGuidC, &TransportMediumSetC, "TSOutputPin_C", 2},
    {&CaptureFilterGuidD, &TransportMediumSetD, "TSOutputPin_D", 3},
};

const CaptureChannel& captureChannelOf(PKSFILTER filter)
{
    const GUID* id = filter && filter->Descriptor ? filter->Descriptor->ReferenceGuid : NULL;
    for (ULONG ch = 0; id && ch < 4; ++ch)
        if (IsEqualGUID(*id, *kCaptureChannels[ch].referenceGuid)) return kCaptureChannels[ch];
    // A null filter, a filter without a descriptor, or a GUID that matches no entry all fall back
    // to channel A.
    return kCaptureChannels[0];
}
