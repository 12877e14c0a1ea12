// What differs between the capture filters of channels A to D: the filter's
// reference GUID, the medium set that pairs its input pin with the channel's
// tuner filter, the output pin's class name in traces and the DMA port.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>

#include "../core/static_guid.h"

DEFINE_GUID(CaptureFilterGuidA, 0x08821E39, 0x5A0D, 0x48D9, 0xA9, 0xF8, 0xB8, 0x7D, 0x6E, 0xE2, 0x36, 0x22);
DEFINE_GUID(CaptureFilterGuidB, 0x15818FAF, 0x6C8A, 0x4FDE, 0x91, 0x2C, 0x1C, 0xF3, 0xEE, 0x8B, 0xEF, 0xF1);
DEFINE_GUID(CaptureFilterGuidC, 0x652DDBA3, 0xCE0B, 0x4774, 0xB8, 0xA6, 0x31, 0xA0, 0x4C, 0xC6, 0x42, 0x1A);
DEFINE_GUID(CaptureFilterGuidD, 0x6BB81CCA, 0x0312, 0x4CBE, 0xAA, 0xE0, 0x31, 0xA2, 0x1D, 0xFA, 0x82, 0x71);

// The medium sets are also written into static pin descriptors, which take
// their values (STATICGUIDOF) rather than copies of the objects.
#define STATIC_TransportMediumSetA 0xF102C41F, 0x7FA1, 0x4842, 0xA0, 0xC8, 0xDC, 0x41, 0x17, 0x6E, 0xC8, 0x44
#define STATIC_TransportMediumSetB 0x161BB869, 0x07CF, 0x4D13, 0xA4, 0xB1, 0xBC, 0x64, 0xE6, 0x72, 0x09, 0xBE
#define STATIC_TransportMediumSetC 0xD19226DD, 0x10F4, 0x47E4, 0x8D, 0x98, 0xD6, 0x3A, 0x11, 0x4B, 0x70, 0x11
#define STATIC_TransportMediumSetD 0xB7452DA2, 0xAA72, 0x418B, 0xB3, 0xB6, 0x3B, 0xE3, 0x44, 0x32, 0x46, 0x99
VM_DEFINE_STATIC_GUID(TransportMediumSetA);
VM_DEFINE_STATIC_GUID(TransportMediumSetB);
VM_DEFINE_STATIC_GUID(TransportMediumSetC);
VM_DEFINE_STATIC_GUID(TransportMediumSetD);

struct CaptureChannel {
    const GUID* referenceGuid;
    const GUID* mediumSet;
    const char* pinClass;  // "TSOutputPin", "TSOutputPin_B", ...
    ULONG port;            // 0 to 3
};

extern const CaptureChannel kCaptureChannels[4];

// The channel of a capture filter, by its reference GUID (its descriptor may
// be the filter's own copy).
const CaptureChannel& captureChannelOf(PKSFILTER filter);

// Capture filter descriptors of channels A..D (input pin 0 carries the medium
// that pairs the capture filter with its tuner filter).
extern KSFILTER_DESCRIPTOR* const CaptureFilterDescriptors[4];
