// The capture filter descriptors of channels A to D: one shape, with each
// channel's reference GUID and input medium from the channel table. They are
// writable: the start writes the card's board id into the input medium.
#include <ntddk.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>

#include "capture_channels.h"
#include "tscapturefilter.h"
#include "tsinputpin.h"
#include "tsoutputpin.h"

namespace {

// Input range: an MPEG-2 transport stream with the BDA transport specifier; the transport info
// gives 188-byte packets and a 376-byte physical frame, which is two packets.
const KS_DATARANGE_BDA_TRANSPORT transportRange = {
    {sizeof(KS_DATARANGE_BDA_TRANSPORT), 0, 0, 0, STATICGUIDOF(KSDATAFORMAT_TYPE_STREAM),
     STATICGUIDOF(KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT), STATICGUIDOF(KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT)},
    {188, 376, 0, 0}};
// Output range with a sample size of 96256 bytes, which is 512 transport packets of 188 bytes and
// equals the frame size in outputFraming.
const KSDATARANGE streamRange = {sizeof(KSDATARANGE),
                                 0,
                                 96256,
                                 0,
                                 STATICGUIDOF(KSDATAFORMAT_TYPE_STREAM),
                                 STATICGUIDOF(KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT),
                                 STATICGUIDOF(KSDATAFORMAT_SPECIFIER_NONE)};
const PKSDATARANGE inputRanges[1] = {const_cast<PKSDATARANGE>(&transportRange.DataRange)};
const PKSDATARANGE outputRanges[1] = {const_cast<PKSDATARANGE>(&streamRange)};

// The output allocator uses 64 frames of exactly 96256 bytes each, in nonpaged system memory, with
// byte alignment.
DECLARE_SIMPLE_FRAMING_EX(outputFraming, STATICGUIDOF(KSMEMORY_TYPE_KERNEL_NONPAGED),
                          KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY, 64, FILE_BYTE_ALIGNMENT, 96256, 96256);

// Only filter creation is handled; the close, process and reset slots stay null.
const KSFILTER_DISPATCH filterDispatch = {TSCaptureFilter::static_Create, NULL, NULL, NULL};
// The output pin handles create, process, format changes and state changes; the input pin built
// below has no dispatch table at all.
const KSPIN_DISPATCH outputDispatch = {TSOutputPin::static_Create,
                                       NULL,
                                       TSOutputPin::static_Process,
                                       NULL,
                                       TSOutputPin::static_SetDataFormat,
                                       TSOutputPin::static_SetState,
                                       NULL,
                                       NULL,
                                       NULL,
                                       NULL};
const GUID categories[1] = {STATICGUIDOF(KSCATEGORY_BDA_RECEIVER_COMPONENT)};
// No topology nodes: the single connection links filter pin 0 (input) straight to filter pin 1
// (output).
const KSTOPOLOGY_CONNECTION connections[1] = {{KSFILTER_NODE, 0, KSFILTER_NODE, 1}};

// Builds a channel's input pin around its medium. The medium, set and id together, is what lets
// the capture filter be connected to the matching tuner filter. The pin uses no standard
// transport, accepts only its fixed format, allows at most one instance and none is required.
constexpr KSPIN_DESCRIPTOR_EX inputPin(const KSPIN_MEDIUM* medium)
{
    return {NULL,
            NULL,
            {0,
             NULL,
             1,
             medium,
             1,
             inputRanges,
             KSPIN_DATAFLOW_IN,
             KSPIN_COMMUNICATION_BOTH,
             &PINNAME_BDA_TRANSPORT,
             &PINNAME_BDA_TRANSPORT,
             {0}},
            KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING | KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT |
                KSPIN_FLAG_FIXED_FORMAT,
            1,
            0,
            NULL,
            TSInputPin::static_IntersectHandler};
}

// Output pins are identical on every channel. With KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING, AVStream
// does not call Process when frames arrive, so processing runs only when it is triggered
// explicitly.
constexpr KSPIN_DESCRIPTOR_EX outputPin()
{
    return {&outputDispatch,
            NULL,
            {0,
             NULL,
             0,
             NULL,
             1,
             outputRanges,
             KSPIN_DATAFLOW_OUT,
             KSPIN_COMMUNICATION_BOTH,
             &PINNAME_BDA_TRANSPORT,
             &PINNAME_BDA_TRANSPORT,
             {0}},
            KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING | KSPIN_FLAG_FIXED_FORMAT,
            1,
            0,
            &outputFraming,
            TSOutputPin::static_IntersectHandler};
}

// Gives every channel the same filter shape: two pins taken from pins, one BDA receiver category,
// no nodes and the single pass-through connection. Only the reference GUID and the pin array
// differ.
constexpr KSFILTER_DESCRIPTOR captureFilter(const GUID* reference, const KSPIN_DESCRIPTOR_EX* pins)
{
    return {&filterDispatch,
            NULL,
            KSFILTER_DESCRIPTOR_VERSION,
            0,
            reference,
            2,
            sizeof(KSPIN_DESCRIPTOR_EX),
            pins,
            1,
            categories,
            0,
            0,
            NULL,
            1,
            connections,
            NULL};
}

// Not const, because the start writes the card's board id into each medium's Id field. Entries
// follow the A to D order of kCaptureChannels, and each capture pin row points at its own entry.
KSPIN_MEDIUM inputMediums[4] = {
    {STATICGUIDOF(TransportMediumSetA), 0, 0},
    {STATICGUIDOF(TransportMediumSetB), 0, 0},
    {STATICGUIDOF(TransportMediumSetC), 0, 0},
    {STATICGUIDOF(TransportMediumSetD), 0, 0},
};

// Pin order fixes the pin ids that the topology connection relies on: the input is pin 0 and the
// output is pin 1.
const KSPIN_DESCRIPTOR_EX capturePins[4][2] = {
    {inputPin(&inputMediums[0]), outputPin()},
    {inputPin(&inputMediums[1]), outputPin()},
    {inputPin(&inputMediums[2]), outputPin()},
    {inputPin(&inputMediums[3]), outputPin()},
};

KSFILTER_DESCRIPTOR captureFilters[4] = {
    captureFilter(&CaptureFilterGuidA, capturePins[0]),
    captureFilter(&CaptureFilterGuidB, capturePins[1]),
    captureFilter(&CaptureFilterGuidC, capturePins[2]),
    captureFilter(&CaptureFilterGuidD, capturePins[3]),
};

}  // namespace

// The exported array follows the same order as kCaptureChannels, so index 0 to 3 means channels A
// to D.
KSFILTER_DESCRIPTOR* const CaptureFilterDescriptors[4] = {&captureFilters[0], &captureFilters[1], &captureFilters[2],
                                                          &captureFilters[3]};
