// Pins of the class driver as the documentation describes them, on a small
// test minidriver: who sets DataUsed, frames the framing did not ask for,
// state changes that jump, necessary instances, fixed formats, and what a
// basic-support or relations request learns from an item.
#include "capture_fixture.h"

// This test minidriver's own GUIDs are defined here.
#include <initguid.h>

#include <string>

namespace capturetest {
namespace {

DEFINE_GUID(PinTestFilterGuid, 0x21111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56);
DEFINE_GUID(PinTestCategory, 0x26666666, 0x7777, 0x8888, 0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAB);
// PinTestOtherFormat differs from PinTestFormat only in its first field, and no data range lists
// it, so a format carrying it matches nothing; the set-format test expects STATUS_NO_MATCH for it.
DEFINE_GUID(PinTestFormat, 0x2ABCDEF0, 0x2345, 0x6789, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x8A);
DEFINE_GUID(PinTestOtherFormat, 0x2ABCDEF1, 0x2345, 0x6789, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x8A);
DEFINE_GUID(PinTestPropertySet, 0x2BCDEF01, 0x2345, 0x6789, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x8B);

// Pin ids, used both as indexes into pins and into g_pins: kStepping uses the standard transport,
// kMapped adds KSPIN_FLAG_GENERATE_MAPPINGS, and kJumping leaves the standard transport and has a
// fixed format; kPinCount is the number of pins.
enum : ULONG { kStepping, kMapped, kJumping, kPinCount };

// What the dispatches saw: "pin:from>to" per state change, "format:pin".
std::vector<std::string> g_calls;
// What setFormat returns once it has recorded its call; SetUp sets it back to success, so a test
// that asks for a failure affects only itself.
NTSTATUS g_formatAnswer = STATUS_SUCCESS;
// The KS pin of each id, stored by pinCreate; creating a pin of the same id again overwrites the
// entry, so it holds the latest one.
PKSPIN g_pins[kPinCount];

// Keeps the pin so a test can take its stream pointers directly.
NTSTATUS NTAPI pinCreate(PKSPIN pin, PIRP)
{
    g_pins[pin->Id] = pin;
    return STATUS_SUCCESS;
}

// Records each call as "id:from>to" with the numeric KSSTATE values (stop 0, acquire 1, pause 2,
// run 3), so pin 0 going from stop to acquire reads "0:0>1"; the target comes before the current
// state in the arguments.
NTSTATUS NTAPI setState(PKSPIN pin, KSSTATE to, KSSTATE from)
{
    g_calls.push_back(std::to_string(pin->Id) + ":" + std::to_string(from) + ">" + std::to_string(to));
    return STATUS_SUCCESS;
}

// Fails when no data range was matched, so such a call shows as an error and not as a record;
// otherwise it records "format:id", adds " from old" when the pin already had a format, and
// answers g_formatAnswer.
NTSTATUS NTAPI setFormat(PKSPIN pin, PKSDATAFORMAT old, PKSMULTIPLE_ITEM, const KSDATARANGE* range, const KSATTRIBUTE_LIST*)
{
    if (!range) return STATUS_UNSUCCESSFUL;
    g_calls.push_back("format:" + std::to_string(pin->Id) + (old ? " from old" : ""));
    return g_formatAnswer;
}

// Only the create, set-format and set-state dispatches are given; with no process dispatch, the
// tests move frames through stream pointers themselves.
const KSPIN_DISPATCH dispatch = {pinCreate, NULL, NULL, NULL, setFormat, setState, NULL, NULL, NULL, NULL};
// The only data range of every pin: a stream of subformat PinTestFormat with no specifier;
// formatBytes turns it into the format that pins are created with.
const KSDATARANGE range = {sizeof(KSDATARANGE),
                           0,
                           0,
                           0,
                           STATICGUIDOF(KSDATAFORMAT_TYPE_STREAM),
                           PinTestFormat,
                           STATICGUIDOF(KSDATAFORMAT_SPECIFIER_NONE)};
const PKSDATARANGE ranges[1] = {const_cast<PKSDATARANGE>(&range)};
// Asks for two frames of exactly 1000 bytes in non-paged kernel memory, byte-aligned; the
// frame-size test below shows that frames of other sizes and counts are queued anyway.
DECLARE_SIMPLE_FRAMING_EX(framing, STATICGUIDOF(KSMEMORY_TYPE_KERNEL_NONPAGED), KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY,
                          2, FILE_BYTE_ALIGNMENT, 1000, 1000);

// Builds a pin with one data range, either communication, one possible and no necessary instance,
// the shared framing and no intersect handler; only the data flow and the flags differ between the
// pins.
constexpr KSPIN_DESCRIPTOR_EX pin(KSPIN_DATAFLOW flow, ULONG flags)
{
    return {&dispatch, NULL, {0, NULL, 0, NULL, 1, ranges, flow, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}},
            flags,     1,    0,
            &framing,  NULL};
}

// Writable: a test asks for necessary instances and puts them back.
KSPIN_DESCRIPTOR_EX pins[kPinCount] = {
    pin(KSPIN_DATAFLOW_OUT, 0),
    pin(KSPIN_DATAFLOW_OUT, KSPIN_FLAG_GENERATE_MAPPINGS),
    pin(KSPIN_DATAFLOW_IN, KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FIXED_FORMAT),
};

// Answers 3 for whichever item it serves and reports four bytes written; both property items use
// it, and neither has a set handler.
NTSTATUS NTAPI getLevel(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    *static_cast<PLONG>(data) = 3;
    irp->IoStatus.Information = sizeof(LONG);
    return STATUS_SUCCESS;
}

// Two stepped ranges: step 1 from -10 to 10, and step 5 from 20 to 40; the basic-support test
// reads the second back, with delta 5 and maximum 40.
const KSPROPERTY_STEPPING_LONG levelSteps[2] = {{1, 0, {-10, 10}}, {5, 0, {20, 40}}};
// One members list: its header gives the stepped-ranges flag, the size of one member and a count
// of 2, and the two ranges follow it.
const KSPROPERTY_MEMBERSLIST levelMembers[1] = {
    {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 2, 0}, levelSteps}};
// The value type is id 3 of the general type set, with one members list; a basic-support reply
// carries both this id and the list count.
const KSPROPERTY_VALUES levelValues = {{STATICGUIDOF(KSPROPTYPESETID_General), 3 /* VT_I4 */, 0}, 1, levelMembers};
// The properties that item 1 names as related, ids 2 and 3 of the same set; id 3 has no item, and
// the relations reply returns the list as it is given here.
const KSPROPERTY levelRelations[2] = {{PinTestPropertySet, 2, 0}, {PinTestPropertySet, 3, 0}};
// Item 1 carries values and relations, item 2 carries neither; both are get-only, so basic support
// reports get access and no set.
const KSPROPERTY_ITEM items[2] = {
    DEFINE_KSPROPERTY_ITEM(1, getLevel, sizeof(KSPROPERTY), sizeof(LONG), NULL, &levelValues, 2, levelRelations, NULL,
                           0),
    DEFINE_KSPROPERTY_ITEM(2, getLevel, sizeof(KSPROPERTY), sizeof(LONG), NULL, NULL, 0, NULL, NULL, 0),
};
const KSPROPERTY_SET sets[1] = {{&PinTestPropertySet, 2, items, 0, NULL}};
// Properties only: no method or event sets.
const KSAUTOMATION_TABLE automation = {1, sizeof(KSPROPERTY_ITEM), sets, 0, 0, NULL, 0, 0, NULL};
const GUID categories[1] = {PinTestCategory};
// A filter with no dispatch, this automation table, the three pins and one category, and no nodes,
// connections or component id.
const KSFILTER_DESCRIPTOR descriptor = {NULL,
                                        &automation,
                                        KSFILTER_DESCRIPTOR_VERSION,
                                        0,
                                        &PinTestFilterGuid,
                                        kPinCount,
                                        sizeof(KSPIN_DESCRIPTOR_EX),
                                        pins,
                                        1,
                                        categories,
                                        0,
                                        0,
                                        NULL,
                                        0,
                                        NULL,
                                        NULL};

// Copies the data range, whose layout is that of a data format, and swaps in the subformat; the
// default matches the range, and PinTestOtherFormat matches none.
std::vector<uint8_t> formatBytes(const GUID& sub = PinTestFormat)
{
    KSDATAFORMAT f = range;
    f.SubFormat = sub;
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&f), reinterpret_cast<uint8_t*>(&f) + sizeof f);
}

class KsPins : public CaptureTest {
protected:
    void SetUp() override
    {
        // These globals outlive each test, so they are reset before the filter opens and the pins
        // begin recording.
        g_calls.clear();
        g_formatAnswer = STATUS_SUCCESS;
        up();
        openLateFilter(descriptor, PinTestCategory, filter);
    }
    void TearDown() override
    {
        // pins is global and one test raises an instance count; setting every count back to zero
        // keeps later tests from needing a pin they never create.
        for (auto& p : pins) p.InstancesNecessary = 0;
        CaptureTest::TearDown();
    }
    // Creates a pin of the given id with the matching format; a failure is reported without
    // stopping the test.
    platform::ksuser::Pin create(ULONG id)
    {
        platform::ksuser::Pin p;
        EXPECT_EQ(p.create(filter, id, formatBytes()), STATUS_SUCCESS);
        return p;
    }
    // The KS pin behind a pin the test created (the latest of its id).
    PKSPIN ksPin(ULONG id) { return g_pins[id]; }
    // Sends a connection data-format set with the given bytes as its data; the returned byte count
    // is not checked.
    NTSTATUS setFormatOf(platform::ksuser::Pin& p, const std::vector<uint8_t>& f)
    {
        KSPROPERTY req{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
        ULONG n = 0;
        return p.property(&req, sizeof req, const_cast<uint8_t*>(f.data()), ULONG(f.size()), &n);
    }
    platform::ksuser::Filter filter;
};

TEST_F(KsPins, DataUsedIsCountedOnlyForPinsThatGenerateMappings)
{
    struct Case {
        ULONG pin;
        ULONG setByMinidriver;  // 0: left alone
        ULONG dataUsed;
    } cases[] = {
        {kStepping, 0, 0},      // the class driver does not count what was filled
        {kStepping, 512, 512},  // the minidriver says
        {kMapped, 0, 600},      // the class driver counts the advance
    };
    // Each case creates its own pin, and g_pins keeps the latest one, so ksPin reaches the pin
    // just made.
    for (auto& c : cases) {
        platform::ksuser::Pin p = create(c.pin);
        ASSERT_EQ(p.setState(KSSTATE_RUN), STATUS_SUCCESS);
        std::vector<uint8_t> frame(1000);
        ASSERT_EQ(p.submit(frame.data(), ULONG(frame.size())), STATUS_SUCCESS);
        // The submitted frame is at the leading edge; it is locked so that its header can be
        // written on the minidriver side.
        PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(ksPin(c.pin), KSSTREAM_POINTER_STATE_LOCKED);
        ASSERT_NE(sp, nullptr);
        if (c.setByMinidriver) sp->StreamHeader->DataUsed = c.setByMinidriver;
        // Consumes 600 of the 1000 output bytes and ejects the frame, which completes it to the
        // application.
        KsStreamPointerAdvanceOffsetsAndUnlock(sp, 0, 600, TRUE);
        platform::ksuser::Frame f;
        ASSERT_EQ(p.take(&f, 0), STATUS_SUCCESS);
        EXPECT_EQ(f.status, STATUS_SUCCESS);
        // On the mapped pin the class driver counts the 600 from the advance; on the other pin
        // DataUsed is whatever the minidriver wrote, or 0 when it wrote nothing.
        EXPECT_EQ(f.dataUsed, c.dataUsed) << "pin " << c.pin << " set " << c.setByMinidriver;
    }
}

TEST_F(KsPins, FramesOfAnySizeAndNumberAreQueuedWhateverTheFramingAsks)
{
    platform::ksuser::Pin p = create(kStepping);
    ASSERT_EQ(p.setState(KSSTATE_RUN), STATUS_SUCCESS);
    const ULONG sizes[] = {10, 999, 1000, 1001, 5000};  // the framing asks for two of 1000 bytes
    std::vector<std::vector<uint8_t>> frames;
    for (ULONG size : sizes) {
        frames.emplace_back(size);
        EXPECT_EQ(p.submit(frames.back().data(), size), STATUS_SUCCESS) << size;
    }
    // Frames leave in the order they were sent: each leading edge shows the whole size of the next
    // frame as remaining output, and unlocking with eject moves the edge on.
    for (ULONG size : sizes) {
        PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(ksPin(kStepping), KSSTREAM_POINTER_STATE_LOCKED);
        ASSERT_NE(sp, nullptr);
        EXPECT_EQ(sp->OffsetOut.Remaining, size);
        KsStreamPointerUnlock(sp, TRUE);
    }
}

TEST_F(KsPins, PinsWithoutTheStandardTransportSeeStateChangesJump)
{
    struct Case {
        ULONG pin;
        KSSTATE to;
        std::vector<std::string> calls;
    } cases[] = {
        {kStepping, KSSTATE_RUN, {"0:0>1", "0:1>2", "0:2>3"}},
        {kStepping, KSSTATE_STOP, {"0:3>2", "0:2>1", "0:1>0"}},
        {kJumping, KSSTATE_RUN, {"2:0>3"}},
        {kJumping, KSSTATE_ACQUIRE, {"2:3>1"}},
        {kJumping, KSSTATE_PAUSE, {"2:1>2"}},
        {kJumping, KSSTATE_STOP, {"2:2>0"}},
    };
    // Both pins live through all the cases, so each case starts where the previous case on that
    // pin ended; the second stepping case starts from run.
    platform::ksuser::Pin stepping = create(kStepping), jumping = create(kJumping);
    for (auto& c : cases) {
        g_calls.clear();
        ASSERT_EQ((c.pin == kJumping ? jumping : stepping).setState(c.to), STATUS_SUCCESS);
        EXPECT_EQ(g_calls, c.calls) << "pin " << c.pin << " to " << c.to;
    }
    // Run again, so that the close below starts from run.
    ASSERT_EQ(jumping.setState(KSSTATE_RUN), STATUS_SUCCESS);
    g_calls.clear();
    jumping.close();
    EXPECT_EQ(g_calls, std::vector<std::string>{"2:3>0"}) << "a running pin closed goes to stop at once";
}

TEST_F(KsPins, LeavingStopNeedsThePinsTheFilterDeclaresNecessary)
{
    // The filter now needs one kJumping instance, and no such pin exists yet.
    pins[kJumping].InstancesNecessary = 1;
    platform::ksuser::Pin stepping = create(kStepping);
    g_calls.clear();
    // Leaving stop is refused before any dispatch is called.
    EXPECT_EQ(stepping.setState(KSSTATE_ACQUIRE), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(g_calls.empty()) << "the minidriver is not asked";
    platform::ksuser::Pin jumping = create(kJumping);
    ASSERT_EQ(stepping.setState(KSSTATE_RUN), STATUS_SUCCESS);
    // With the necessary pin gone, the running stepping pin may still go down but may not go back
    // up.
    jumping.close();
    EXPECT_EQ(stepping.setState(KSSTATE_PAUSE), STATUS_SUCCESS) << "going down is always allowed";
    EXPECT_EQ(stepping.setState(KSSTATE_RUN), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(stepping.setState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(KsPins, DataFormatSetIsRefusedOnFixedFormatPinsAndCheckedOnOthers)
{
    platform::ksuser::Pin stepping = create(kStepping), jumping = create(kJumping);
    g_calls.clear();
    // On a fixed-format pin the request is refused before the format is looked at, even a format
    // that matches.
    EXPECT_EQ(setFormatOf(jumping, formatBytes()), STATUS_INVALID_DEVICE_REQUEST);
    // A subformat that no range lists finds no match, and neither refusal reaches the minidriver.
    EXPECT_EQ(setFormatOf(stepping, formatBytes(PinTestOtherFormat)), STATUS_NO_MATCH);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(setFormatOf(stepping, formatBytes()), STATUS_SUCCESS);
    // The pin was created with a format, so the dispatch sees an old one.
    EXPECT_EQ(g_calls, std::vector<std::string>{"format:0 from old"});
    g_formatAnswer = STATUS_INVALID_PARAMETER;
    EXPECT_EQ(setFormatOf(stepping, formatBytes()), STATUS_INVALID_PARAMETER) << "the minidriver's answer";
}

TEST_F(KsPins, BasicSupportAndRelationsComeFromTheItem)
{
    KSPROPERTY req{PinTestPropertySet, 1, KSPROPERTY_TYPE_BASICSUPPORT};
    // The size of the full reply: the description, one members header and the two stepped ranges
    // behind it.
    const ULONG whole = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof levelSteps;
    // Eight bytes to spare, so the reported size shows that the reply is not simply the size of
    // the buffer.
    std::vector<uint8_t> out(whole + 8);
    ULONG n = 0;
    ULONG access = 0;
    // A buffer of one ULONG gets only the access flags: basic support and get, with no set, since
    // the item has no set handler.
    ASSERT_EQ(filter.property(&req, sizeof req, &access, sizeof access, &n), STATUS_SUCCESS);
    EXPECT_EQ(access, ULONG(KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET));
    // A buffer of exactly the description's size gets the description alone, but its
    // DescriptionSize still gives the size of the whole reply.
    ASSERT_EQ(filter.property(&req, sizeof req, out.data(), sizeof(KSPROPERTY_DESCRIPTION), &n), STATUS_SUCCESS);
    EXPECT_EQ(n, sizeof(KSPROPERTY_DESCRIPTION)) << "room for the description only";
    KSPROPERTY_DESCRIPTION d;
    std::memcpy(&d, out.data(), sizeof d);
    EXPECT_EQ(d.DescriptionSize, whole) << "it tells the size of the whole";
    EXPECT_EQ(d.PropTypeSet.Id, 3u) << "the item's value type";
    EXPECT_EQ(d.MembersListCount, 1u);
    ASSERT_EQ(filter.property(&req, sizeof req, out.data(), ULONG(out.size()), &n), STATUS_SUCCESS);
    ASSERT_EQ(n, whole);
    KSPROPERTY_MEMBERSHEADER head;
    // The members header follows the description, and the ranges follow the header; the second
    // range begins one KSPROPERTY_STEPPING_LONG after the first.
    std::memcpy(&head, out.data() + sizeof d, sizeof head);
    EXPECT_EQ(head.MembersFlags, ULONG(KSPROPERTY_MEMBER_STEPPEDRANGES));
    EXPECT_EQ(head.MembersCount, 2u);
    KSPROPERTY_STEPPING_LONG second;
    std::memcpy(&second, out.data() + sizeof d + sizeof head + sizeof(KSPROPERTY_STEPPING_LONG), sizeof second);
    EXPECT_EQ(second.SteppingDelta, 5u);
    EXPECT_EQ(second.Bounds.SignedMaximum, 40);

    // Item 2 has no values, so its description is the whole reply and lists no members.
    req.Id = 2;
    ASSERT_EQ(filter.property(&req, sizeof req, out.data(), ULONG(out.size()), &n), STATUS_SUCCESS);
    std::memcpy(&d, out.data(), sizeof d);
    EXPECT_EQ(d.DescriptionSize, sizeof d) << "an item without values";
    EXPECT_EQ(d.MembersListCount, 0u);

    // A relations reply is a KSMULTIPLE_ITEM followed by each related KSPROPERTY; n counts both
    // properties, and the second one is item 3.
    req = KSPROPERTY{PinTestPropertySet, 1, KSPROPERTY_TYPE_RELATIONS};
    ASSERT_EQ(filter.property(&req, sizeof req, out.data(), ULONG(out.size()), &n), STATUS_SUCCESS);
    ASSERT_EQ(n, sizeof(KSMULTIPLE_ITEM) + 2 * sizeof(KSPROPERTY));
    KSMULTIPLE_ITEM list;
    std::memcpy(&list, out.data(), sizeof list);
    EXPECT_EQ(list.Count, 2u);
    KSPROPERTY related;
    std::memcpy(&related, out.data() + sizeof list + sizeof related, sizeof related);
    EXPECT_EQ(related.Id, 3u);
}

}  // namespace
}  // namespace capturetest
