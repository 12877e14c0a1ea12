// The capture filters as an application finds and uses them: device
// interfaces and friendly names, pin factories, intersection, per-instance
// mediums, creation failures and the output pin's texts.
#include "capture_fixture.h"

#include <capture/tscapturefilter.h>

namespace capturetest {
namespace {

using platform::ksuser::Filter;
using platform::ksuser::FilterInterface;
using testsupport::count;

// Fixture helpers that build intersection requests by hand, and read the output format and the
// input medium id through the user-side library.
class CaptureFilter : public CaptureTest {
protected:
    // Sends a data intersection with one transport range and a data buffer
    // of the given size.
    NTSTATUS intersectWith(Filter& f, ULONG pin, ULONG bufferSize, ULONG* returned, std::vector<uint8_t>* data)
    {
        KSDATARANGE want = transportRequest();
        // Request layout: a KSP_PIN, then a KSMULTIPLE_ITEM header whose size covers itself plus
        // one range, then that single range.
        struct {
            KSP_PIN pin;
            KSMULTIPLE_ITEM head;
            KSDATARANGE range;
        } req{};
        req.pin.Property = KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
        req.pin.PinId = pin;
        req.head = KSMULTIPLE_ITEM{sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE), 1};
        req.range = want;
        // The input pin's range uses the MPEG-2 transport subtype; with a wildcard specifier, the
        // request matches it.
        if (pin == kInputPin) {
            req.range.SubFormat = KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT;
            req.range.Specifier = KSDATAFORMAT_SPECIFIER_WILDCARD;
        }
        // One guard byte of 0xAB beyond bufferSize shows any write past the buffer. A zero size
        // sends a null buffer, which makes the call a size query.
        data->assign(bufferSize + 1, 0xAB);
        return f.property(&req, sizeof req, bufferSize ? data->data() : nullptr, bufferSize, returned);
    }
    // The output pin's format as an application intersects it.
    std::vector<uint8_t> outputFormat(Filter& f)
    {
        KSDATARANGE want = transportRequest();
        std::vector<uint8_t> format;
        EXPECT_EQ(f.intersect(kOutputPin, {&want}, &format), STATUS_SUCCESS);
        return format;
    }
    ULONG mediumId(Filter& f)
    {
        std::vector<KSPIN_MEDIUM> mediums;
        EXPECT_EQ(f.pinMediums(kInputPin, &mediums), STATUS_SUCCESS);
        // Returns ~0u when the pin lists no medium, so an empty list cannot match a board id.
        return mediums.empty() ? ~0u : mediums[0].Id;
    }
};

TEST_F(CaptureFilter, FourReceiverComponentsNamedByTheInstallationFile)
{
    up();
    auto filters = platform::ksuser::enumerateFilters(KSCATEGORY_BDA_RECEIVER_COMPONENT);
    ASSERT_EQ(filters.size(), 4u);
    const char* names[4] = {"Velto Marlin Capture 0", "Velto Marlin Capture 1", "Velto Marlin Capture 2",
                            "Velto Marlin Capture 3"};
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_TRUE(IsEqualGUID(filters[ch].referenceGuid, *kCaptureChannels[ch].referenceGuid));
        EXPECT_EQ(filters[ch].friendlyName, names[ch]);
        // A later channel's name must not begin with channel 0's full name.
        if (ch) {
            EXPECT_NE(filters[ch].friendlyName.rfind("Velto Marlin Capture 0", 0), 0u);
        }
        // The device path must contain a backslash followed by the lower-cased text of the
        // channel's reference GUID.
        std::string ref = platform::ksuser::guidText(filters[ch].referenceGuid);
        std::transform(ref.begin(), ref.end(), ref.begin(), [](char x) { return char(std::tolower(x)); });
        EXPECT_NE(filters[ch].path.find("\\" + ref), std::string::npos) << filters[ch].path;
    }
    FilterInterface fi;
    ASSERT_TRUE(platform::ksuser::findFilter(KSCATEGORY_BDA_RECEIVER_COMPONENT, "Velto Marlin Capture 0", &fi));
    EXPECT_TRUE(IsEqualGUID(fi.referenceGuid, CaptureFilterGuidA));

    // Stopping card 0 removes its interfaces, and the interface found earlier no longer opens.
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    EXPECT_TRUE(platform::ksuser::enumerateFilters(KSCATEGORY_BDA_RECEIVER_COMPONENT).empty())
        << "a stopped device registers no filters";
    Filter f;
    EXPECT_EQ(f.open(fi), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(CaptureFilter, PinFactoriesAsTheDescriptorsDeclareThem)
{
    up();
    Capture c;
    open(c, 1);
    ULONG pins = 0;
    ASSERT_EQ(c.filter.pinCount(&pins), STATUS_SUCCESS);
    EXPECT_EQ(pins, 2u);
    std::vector<std::vector<uint8_t>> ranges;
    ASSERT_EQ(c.filter.pinDataRanges(kInputPin, &ranges), STATUS_SUCCESS);
    ASSERT_EQ(ranges.size(), 1u);
    // The input range is a full KS_DATARANGE_BDA_TRANSPORT of 88 bytes; its frame of 376 bytes is
    // two 188-byte packets.
    ASSERT_EQ(ranges[0].size(), 88u);
    KS_DATARANGE_BDA_TRANSPORT in;
    std::memcpy(&in, ranges[0].data(), sizeof in);
    EXPECT_TRUE(IsEqualGUID(in.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT));
    EXPECT_TRUE(IsEqualGUID(in.DataRange.Specifier, KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT));
    EXPECT_EQ(in.BdaTransportInfo.ulcbPhyiscalPacket, 188u);
    EXPECT_EQ(in.BdaTransportInfo.ulcbPhyiscalFrame, 376u);
    ASSERT_EQ(c.filter.pinDataRanges(kOutputPin, &ranges), STATUS_SUCCESS);
    ASSERT_EQ(ranges[0].size(), 64u);
    KSDATARANGE out;
    std::memcpy(&out, ranges[0].data(), sizeof out);
    EXPECT_EQ(out.SampleSize, kFrame);
    EXPECT_TRUE(IsEqualGUID(out.SubFormat, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT));

    std::vector<KSPIN_MEDIUM> mediums;
    ASSERT_EQ(c.filter.pinMediums(kInputPin, &mediums), STATUS_SUCCESS);
    ASSERT_EQ(mediums.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(mediums[0].Set, TransportMediumSetB));
    ASSERT_EQ(c.filter.pinMediums(kOutputPin, &mediums), STATUS_SUCCESS);
    EXPECT_TRUE(IsEqualGUID(mediums[0].Set, KSMEDIUMSETID_Standard)) << "no medium of its own";

    // An empty list of ranges, and a range whose major format differs, both fail to match.
    ASSERT_EQ(c.filter.intersect(kOutputPin, {}, nullptr), STATUS_NO_MATCH);
    KSDATARANGE audio = transportRequest();
    audio.MajorFormat = KSDATAFORMAT_SPECIFIER_NONE;
    std::vector<uint8_t> format;
    EXPECT_EQ(c.filter.intersect(kOutputPin, {&audio}, &format), STATUS_NO_MATCH)
        << "ranges of another major format never reach the handler";
}

// Output pin: size query, a buffer one byte short, an exact buffer. Input
// pin: the same with its 88-byte range.
struct IntersectCase {
    // Pin, buffer size, expected status, the returned size (checked unless the buffer is too
    // small), and the handler's expected debug text.
    ULONG pin;
    ULONG buffer;
    NTSTATUS status;
    ULONG returned;
    const char* print;  // what the handler prints, "" for nothing
};

class Intersect : public CaptureFilter, public ::testing::WithParamInterface<IntersectCase> {};

TEST_P(Intersect, SizesAndStatuses)
{
    const IntersectCase& k = GetParam();
    up();
    Capture c;
    open(c, 0);
    kernel().clearDebugText();
    ULONG returned = 0;
    std::vector<uint8_t> data;
    EXPECT_EQ(intersectWith(c.filter, k.pin, k.buffer, &returned, &data), k.status);
    // For a too-small buffer, the returned count is not compared.
    if (k.status != STATUS_BUFFER_TOO_SMALL) {
        EXPECT_EQ(returned, k.returned);
    }
    EXPECT_EQ(debugText(), k.print);
    if (k.status == STATUS_SUCCESS) {
        KSDATARANGE r;
        std::memcpy(&r, data.data(), sizeof r);
        EXPECT_EQ(r.FormatSize, k.returned);
        // The guard byte just past the buffer must still hold 0xAB.
        EXPECT_EQ(data[k.buffer], 0xAB) << "nothing written past the buffer";
    }
}

INSTANTIATE_TEST_SUITE_P(
    CaptureFilter, Intersect,
    ::testing::Values(
        IntersectCase{
            kOutputPin, 0, STATUS_BUFFER_OVERFLOW, 64,
            "TSOutputPin::static_IntersectHandlerTSOutputPin::static_IntersectHandler STATUS_BUFFER_OVERFLOW"},
        IntersectCase{
            kOutputPin, 63, STATUS_BUFFER_TOO_SMALL, 0,
            "TSOutputPin::static_IntersectHandlerTSOutputPin::static_IntersectHandler STATUS_BUFFER_TOO_SMALL"},
        IntersectCase{kOutputPin, 64, STATUS_SUCCESS, 64, "TSOutputPin::static_IntersectHandler"},
        IntersectCase{kInputPin, 0, STATUS_BUFFER_OVERFLOW, 88, ""},
        IntersectCase{kInputPin, 87, STATUS_BUFFER_TOO_SMALL, 0, ""},
        IntersectCase{kInputPin, 88, STATUS_SUCCESS, 88, ""}),
    [](const ::testing::TestParamInfo<IntersectCase>& i) {
        // Names the instances by pin and buffer size, for example OutputBuffer63.
        return std::string(i.param.pin == kInputPin ? "Input" : "Output") + "Buffer" + std::to_string(i.param.buffer);
    });

TEST_F(CaptureFilter, EachInstanceCarriesItsOwnCardsBoardId)
{
    host::MachineDescription d;
    d.cards.resize(2);
    d.cards[0].bus = 2;
    d.cards[0].device = 5;
    d.cards[1].bus = 3;
    d.cards[1].device = 0;
    // Card 1 sets uiNumber to 0x21; its board id below, (3 << 16) | 0x21, is 0x30021.
    d.cards[1].uiNumber = 0x21;
    up(d);
    ASSERT_NE(device(0).getBoardId(), device(1).getBoardId());
    // Card 1 started last: the shared static descriptors carry its id.
    EXPECT_EQ(CaptureFilterDescriptors[0]->PinDescriptors[0].PinDescriptor.Mediums[0].Id, device(1).getBoardId());
    for (int ch = 0; ch < 4; ++ch) {
        Capture a, b;
        open(a, ch, 0);
        open(b, ch, 1);
        EXPECT_EQ(mediumId(a.filter), device(0).getBoardId()) << "channel " << ch;
        EXPECT_EQ(mediumId(b.filter), device(1).getBoardId()) << "channel " << ch;
    }
    EXPECT_EQ(device(0).getBoardId(), (2u << 16) | 5u);
    EXPECT_EQ(device(1).getBoardId(), (3u << 16) | 0x21u);
}

TEST_F(CaptureFilter, AFailedDescriptorCopyLeavesTheStaticIdAndStillOpens)
{
    host::MachineDescription d;
    d.cards.resize(2);
    d.cards[1].bus = 4;
    up(d);
    // Fails allocations with this tag, so the descriptor copy is not made and the filter opens
    // with the static descriptors.
    kernel().failAllocationsWithTag(platform::tag("VMRL"));
    Capture a;
    open(a, 0, 0);
    kernel().clearAllocationFaults();
    // The static descriptors carry card 1's id, because card 1 started last.
    EXPECT_EQ(mediumId(a.filter), device(1).getBoardId()) << "the static descriptor's id, not card 0's";
}

TEST_F(CaptureFilter, ContextAllocationFailuresFailTheCreate)
{
    up();
    Capture c;
    FilterInterface fi;
    ASSERT_TRUE(platform::ksuser::findFilter(KSCATEGORY_BDA_RECEIVER_COMPONENT, "Velto Marlin Capture 3", &fi));
    kernel().failNthAllocation(1);  // the filter's context object
    EXPECT_EQ(c.filter.open(fi), STATUS_INSUFFICIENT_RESOURCES);
    kernel().failNthAllocation(2);  // its entry in the object bag
    EXPECT_EQ(c.filter.open(fi), STATUS_INSUFFICIENT_RESOURCES);
    // After both failed opens, no allocation with this tag may remain.
    EXPECT_EQ(kernel().outstandingAllocations(platform::tag("VMRL")), 0u) << "the edited copies went with the bag";

    ASSERT_EQ(c.filter.open(fi), STATUS_SUCCESS);
    KSDATARANGE want = transportRequest();
    std::vector<uint8_t> format;
    ASSERT_EQ(c.filter.intersect(kOutputPin, {&want}, &format), STATUS_SUCCESS);
    kernel().clearDebugText();
    // The first allocation inside pin create fails; the pin prints its create, the status and the
    // create end, in that order.
    kernel().failNthAllocation(1);
    EXPECT_EQ(c.pin.create(c.filter, kOutputPin, format), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(debugText(),
              "kestrel: TSOutputPin_D::static_Create \nkestrel: TSOutputPin_D::STATUS_INSUFFICIENT_RESOURCES \n"
              "kestrel: TSOutputPin_D::static_Create end \n");
    kernel().failNthAllocation(2);
    EXPECT_EQ(c.pin.create(c.filter, kOutputPin, format), STATUS_INSUFFICIENT_RESOURCES);
    // When the second allocation fails, the pin object has already been built, so its destructor
    // runs exactly once.
    EXPECT_EQ(count(debugText(), "TSOutputPin_D::~TSOutputPin_D"), 1u) << "the object is deleted";
    kernel().clearAllocationFaults();
    EXPECT_EQ(c.pin.create(c.filter, kOutputPin, format), STATUS_SUCCESS);
}

TEST_F(CaptureFilter, AnOutputPinWithoutItsDeviceIsRefused)
{
    up();
    Capture c;
    open(c, 0);
    std::vector<uint8_t> format = outputFormat(c.filter);
    PKSDEVICE ksDevice = device().getKsDevice();
    PVOID context = ksDevice->Context;
    // Clears the device context only for the create, and restores it before any assertion can end
    // the test.
    ksDevice->Context = nullptr;
    NTSTATUS status = c.pin.create(c.filter, kOutputPin, format);
    ksDevice->Context = context;
    EXPECT_EQ(status, STATUS_DEVICE_NOT_CONNECTED);
}

// The card stops (or is pulled out) under an open, running pin: its registers
// are unmapped (or gone) from then on, and the pin neither runs nor touches
// them.
class PinOnAGoneCard : public CaptureTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PinOnAGoneCard, NeitherRunsNorTouchesRegisters)
{
    const bool pulled = GetParam();
    up();
    Capture c;
    openRunning(c, 0, 2);
    // true pulls the card out, false stops it; either way its registers must stay untouched
    // afterwards.
    ASSERT_EQ(pulled ? m->surpriseRemove(0) : m->stop(0), STATUS_SUCCESS);
    // Snapshot of the register access count, to show that neither state change below touches a
    // register.
    const uint64_t accesses = kernel().registerAccesses();
    EXPECT_EQ(c.pin.setState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(c.pin.setState(KSSTATE_RUN), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(kernel().registerAccesses(), accesses);
}

INSTANTIATE_TEST_SUITE_P(StoppedOrPulled, PinOnAGoneCard, ::testing::Bool());

TEST_F(CaptureFilter, OutputPinTextsNameTheChannelsClass)
{
    up();
    const char* classes[4] = {"TSOutputPin", "TSOutputPin_B", "TSOutputPin_C", "TSOutputPin_D"};
    for (int ch = 0; ch < 4; ++ch) {
        std::string cls = classes[ch];
        kernel().clearDebugText();
        {
            Capture c;
            openPin(c, ch);
        }
        // The application asks the intersection's size first.
        std::string intersect = cls + "::static_IntersectHandler";
        // Expected order: the size query prints the name twice followed by the overflow status,
        // then the real intersection, create, constructor, create end, and on leaving the block
        // the cleanup and the destructor.
        EXPECT_EQ(debugText(), intersect + intersect + " STATUS_BUFFER_OVERFLOW" + intersect + "kestrel: " + cls +
                                   "::static_Create \n" + cls + "::" + cls + "kestrel: " + cls +
                                   "::static_Create end \n" + cls + "::static_cleanup" + cls + "::~" + cls);
    }
}

TEST_F(CaptureFilter, OnePinPerFactoryAndFormatsThatMatchNoRange)
{
    up();
    Capture c;
    openPin(c, 0);
    KSDATARANGE want = transportRequest();
    std::vector<uint8_t> format;
    ASSERT_EQ(c.filter.intersect(kOutputPin, {&want}, &format), STATUS_SUCCESS);
    platform::ksuser::Pin second;
    // The output pin factory allows one instance, so a second create while the first is open
    // reports busy.
    EXPECT_EQ(second.create(c.filter, kOutputPin, format), STATUS_DEVICE_BUSY) << "one instance possible";
    auto* f = reinterpret_cast<KSDATAFORMAT*>(format.data());
    // Plain MPEG-2 transport is not the output range's subtype, so even after the first pin closes
    // the create finds no match.
    f->SubFormat = KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT;
    c.pin.close();
    EXPECT_EQ(second.create(c.filter, kOutputPin, format), STATUS_NO_MATCH);
}

TEST_F(CaptureFilter, PageableCreateAboveApcLevelIsReported)
{
    up();
    allowAssertions = true;
    kernel().clearDebugText();
    KSFILTER filter{};
    // Calls the filter's create at dispatch level with an empty KSFILTER; the pageable-code check
    // must print once, and two assertions must fire.
    kernel().runAtIrql(DISPATCH_LEVEL, [&] { TSCaptureFilter::static_Create(&filter, nullptr); });
    EXPECT_EQ(count(debugText(), "EX: Pageable code called at IRQL 2\n"), 1u);
    ASSERT_EQ(assertions().size(), 2u);
    EXPECT_NE(assertions()[0].find("FALSE"), std::string::npos);
    EXPECT_EQ(assertions()[1], "KsAddItemToObjectBag above PASSIVE_LEVEL") << "the object bag's own check";
}

}  // namespace
}  // namespace capturetest
