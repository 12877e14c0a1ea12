// The tuner filter templates: three families (OFDM, QAM, 8VSB) for each of
// the four channels, one construction; plus the per-channel constants the
// tuner object takes (transport medium set, filter reference GUID).
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>

#include "../capture/capture_channels.h"
#include "../tuner/bdatuner.h"

DEFINE_GUID(TunerFilterGuidA, 0x1f7c3bfb, 0xf6dd, 0x483e, 0xba, 0x22, 0x5e, 0x42, 0xd7, 0xf2, 0x8f, 0xea);
DEFINE_GUID(TunerFilterGuidB, 0x252b11d2, 0xc4f8, 0x473a, 0xa4, 0xc8, 0xdd, 0x17, 0xf2, 0x98, 0x5f, 0x3e);
DEFINE_GUID(TunerFilterGuidC, 0x6a27ccca, 0xd36d, 0x4664, 0x81, 0xab, 0x4f, 0xf3, 0x52, 0xb3, 0x32, 0x71);
DEFINE_GUID(TunerFilterGuidD, 0x6e8a6fef, 0x20a9, 0x424a, 0x9b, 0x4b, 0x7f, 0xf5, 0xcb, 0x24, 0xf0, 0xaa);

struct TunerChannelConstants {
    const GUID* transportMediumSet;
    const GUID* referenceGuid;
};
inline constexpr TunerChannelConstants kTunerChannels[4] = {
    {&TransportMediumSetA, &TunerFilterGuidA},
    {&TransportMediumSetB, &TunerFilterGuidB},
    {&TransportMediumSetC, &TunerFilterGuidC},
    {&TransportMediumSetD, &TunerFilterGuidD},
};

// The static descriptor of a family and channel (index 0 to 3).
const KSFILTER_DESCRIPTOR* tunerFilterDescriptor(TunerFamily family, ULONG channelIndex);
// The one pin pairing every template shares.
extern const BDA_PIN_PAIRING kTunerPinPairing;
// Both, as the tuner objects take them.
extern const TunerFilterTemplates kTunerFilterTemplates;

const ULONG kAntennaPinId = 0;
const ULONG kTransportPinId = 1;
