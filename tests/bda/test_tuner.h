// A small BDA tuner minidriver for the tests: the shape of a channel's tuner
// filter (antenna pin, RF tuner node, demodulator node, transport pin with
// the channel's medium) in the OFDM or the QAM family, with handlers that
// keep a committed and a pending copy of the tuning values and record every
// request that reaches them.
#pragma once

#include <wdm.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>

#include <string>
#include <vector>

namespace bdatest {

enum class Family { Ofdm, Qam };

constexpr ULONG kAntennaPin = 0;
constexpr ULONG kTransportPin = 1;
constexpr ULONG kTunerNode = 0;
constexpr ULONG kDemodNode = 1;

// A vendor set on the tuner node.
DEFINE_GUID(KSPROPSETID_TestVendor, 0x5EB2C1D4, 0x7A21, 0x4C0B, 0x9E, 0x61, 0x33, 0x0F, 0xA4, 0x18, 0x72, 0xC5);
constexpr ULONG kVendorByte = 60;      // get and set; a KSPROPERTY is enough, any data size
constexpr ULONG kVendorDeclared = 61;  // declared without handlers
constexpr ULONG kVendorBlock = 62;     // get; a KSP_NODE and 16 data bytes at least

struct Signal {
    BOOL present;
    BOOL locked;
    LONG strength;
    LONG quality;
};

// What the handlers saw ("start", "put freq:0=474000@0" for set, id, value
// and the pin the request came to, "refused stats:1@0", ...) and what they
// answer.
struct Recorder {
    std::vector<std::string> calls;
    PKSFILTER filter = nullptr;  // the last filter created
    PKSPIN pin = nullptr;        // the last pin created
    // Filter create and close put an item into the device's bag and take it
    // out again (which needs the device mutex).
    bool editDeviceBag = false;
    Signal signal{};
    UCHAR vendorByte = 0;
    ULONG lastRequestSize = 0;
};
Recorder& recorder();

// The descriptor and template of one registration: copies of the family's
// static descriptor with the channel's reference GUID and medium, as a
// driver makes them per card.
struct TunerRegistration {
    KSPIN_MEDIUM medium;
    KSPIN_DESCRIPTOR_EX pins[2];
    KSFILTER_DESCRIPTOR filter;
    BDA_FILTER_TEMPLATE tmpl;
};
// With nodeSetsOnPins each pin's automation table carries the sets of the
// nodes it controls, as the documented pattern has it; without, the pins
// have none of their own.
void describeTuner(TunerRegistration& r, Family family, const GUID* reference, const KSPIN_MEDIUM& medium,
                   bool nodeSetsOnPins = true);

}  // namespace bdatest
