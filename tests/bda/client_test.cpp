// The application side against the test tuner: the graph and its medium
// pairing with the driver's capture filters, the network provider's tune
// and statistics, and node and pin properties with their refusals.
#include "bda_fixture.h"

#include <capture/capture_channels.h>

namespace bdatest {
namespace {

using platform::ksuser::Filter;
using platform::ksuser::Pin;
namespace bdauser = platform::bdauser;

// build registers the test tuner before building because tunerInterface finds it the way an
// application does, through its enabled interface. ASSERT_EQ inside this void helper returns only
// from the helper, so a test calling build keeps running after a failed build.
class BdaClient : public BdaTest {
protected:
    // A graph of the test tuner of a channel, built; expects success.
    void build(bdauser::Graph& g, Family family, int channel, size_t card = 0)
    {
        addTuner(family, channel, card);
        ASSERT_EQ(g.build(tunerInterface(channel, card)), STATUS_SUCCESS);
    }
};

// Channel 1 is the second channel, so the medium's set and the capture filter's reference GUID are
// both the B ones. The medium's Id is the card's board id, which keeps the same channel of two
// cards on distinct mediums.
TEST_F(BdaClient, GraphPairsTheTransportPinWithTheCaptureFilterOfItsMedium)
{
    bdauser::Graph g;
    // callsOf clears the log first, so only calls made while building count. A build is expected
    // to record exactly one minidriver call: the creation of the tuner's topology.
    auto calls = callsOf([&] { build(g, Family::Ofdm, 1); });
    EXPECT_EQ(calls, std::vector<std::string>{"topology"}) << "the graph creates the tuner's topology";
    EXPECT_TRUE(IsEqualGUID(g.medium().Set, TransportMediumSetB));
    EXPECT_EQ(g.medium().Id, device(0).getBoardId());
    EXPECT_EQ(g.captureInterface().pdo, m->pdo(0));
    EXPECT_TRUE(IsEqualGUID(g.captureInterface().referenceGuid, CaptureFilterGuidB));
    EXPECT_EQ(g.captureInterface().friendlyName, "Velto Marlin Capture 1");
    EXPECT_EQ(g.family(), bdauser::Family::Ofdm);
    EXPECT_EQ(g.tunerNode(), kTunerNode);
    EXPECT_EQ(g.demodulatorNode(), kDemodNode);
    // pinFor returns references, so comparing addresses checks that it hands back the graph's own
    // pin objects. The tuner node is controlled through the antenna pin and the demodulator node
    // through the transport pin.
    EXPECT_EQ(&g.pinFor(kTunerNode), &g.antennaPin());
    EXPECT_EQ(&g.pinFor(kDemodNode), &g.transportPin());
    // A successful build leaves the antenna pin, the transport pin and the capture filter all
    // open.
    EXPECT_TRUE(g.antennaPin().isOpen() && g.transportPin().isOpen() && g.capture().isOpen());
}

TEST_F(BdaClient, GraphRunsDownstreamPinsFirstAndFailsCleanlyWithoutACapture)
{
    bdauser::Graph g;
    build(g, Family::Ofdm, 0);
    // The log reads pin 1, the downstream transport pin, before pin 0, the antenna pin, and each
    // goes from state 0 to state 3 directly.
    auto calls = callsOf([&] { EXPECT_EQ(g.run(), STATUS_SUCCESS); });
    // The tuner's pins do not use the standard transport: each gets the run
    // in one change.
    EXPECT_EQ(calls, (std::vector<std::string>{"state 1:0>3", "state 0:0>3"}));
    EXPECT_EQ(g.stop(), STATUS_SUCCESS);
    g.close();
    // After stop and close, neither the tuner filter nor its antenna pin is open any more.
    EXPECT_FALSE(g.tuner().isOpen() || g.antennaPin().isOpen());

    // A medium no capture filter has.
    registrations.emplace_back();
    // The set and id of this medium are ones that no capture filter registers, so medium pairing
    // has nothing to find.
    KSPIN_MEDIUM lonely{kTestTunerGuids[3], 77, 0};
    describeTuner(registrations.back(), Family::Ofdm, &kTestTunerGuids[3], lonely);
    PKSFILTERFACTORY f = nullptr;
    // The factory is made by hand, as addTuner would make it but with the lonely medium. Creation
    // happens under the device mutex, as the other factory creations in these tests do.
    KsAcquireDevice(m->ksDevice(0));
    ASSERT_EQ(BdaCreateFilterFactoryEx(m->ksDevice(0), &registrations.back().filter, &registrations.back().tmpl, &f),
              STATUS_SUCCESS);
    KsReleaseDevice(m->ksDevice(0));
    // Without enabling its interfaces, the tuner would stay hidden. Build would then fail to find
    // the tuner itself, not the capture filter.
    ASSERT_EQ(KsFilterFactorySetDeviceClassesState(f, TRUE), STATUS_SUCCESS);
    bdauser::Graph unpaired;
    // tunerInterface(3) reaches this factory because its reference GUID is kTestTunerGuids[3]. The
    // tuner opens, but pairing fails, so the build returns STATUS_NOT_FOUND.
    EXPECT_EQ(unpaired.build(tunerInterface(3)), STATUS_NOT_FOUND);
    // A failed build leaves no part of the graph open.
    EXPECT_FALSE(unpaired.tuner().isOpen() || unpaired.antennaPin().isOpen() || unpaired.transportPin().isOpen());
}

class BdaTwoCards : public BdaClient {
protected:
    // The second card only needs a bus and device that differ from the default card's. The test
    // then checks that the two board ids differ.
    host::MachineDescription description() override
    {
        auto d = host::MachineDescription::defaults();
        d.cards.push_back(host::CardDescription{});
        d.cards[1].bus = 7;
        d.cards[1].device = 0x1F;
        return d;
    }
};

// All eight tuners are registered before any graph is built. Each build must therefore pick its
// capture filter by medium from many candidates, matching both the card's PDO and the channel's
// reference GUID.
TEST_F(BdaTwoCards, EachTunerPairsWithTheCaptureOfItsOwnCardAndChannel)
{
    ASSERT_NE(device(0).getBoardId(), device(1).getBoardId());
    for (size_t card = 0; card < 2; ++card)
        for (int channel = 0; channel < 4; ++channel) addTuner(Family::Ofdm, channel, card);
    for (size_t card = 0; card < 2; ++card)
        for (int channel = 0; channel < 4; ++channel) {
            bdauser::Graph g;
            ASSERT_EQ(g.build(tunerInterface(channel, card)), STATUS_SUCCESS) << card << "/" << channel;
            EXPECT_EQ(g.captureInterface().pdo, m->pdo(card)) << card << "/" << channel;
            EXPECT_TRUE(IsEqualGUID(g.captureInterface().referenceGuid, *kCaptureChannels[channel].referenceGuid))
                << card << "/" << channel;
            // The medium Id is the board id of the tuner's own card, which is what keeps the two
            // cards' channels apart.
            EXPECT_EQ(g.medium().Id, device(card).getBoardId());
        }
}

// A tune request and its expected call log. The log entries name the property set, item id, value
// and pin: @0 is the antenna pin and @1 the transport pin.
struct TuneCase {
    const char* name;
    Family family;
    bdauser::TuneRequest request;
    std::vector<std::string> calls;
};

TEST_F(BdaClient, TuneRunsTheChangeSetOnTheControllingPins)
{
    // The OFDM case puts frequency, multiplier and bandwidth on pin 0 and ignores the modulation
    // and symbol rate it is given. The QAM case puts 306000 and 1000 on pin 0, then modulation 11
    // (BDA_MOD_256QAM) and symbol rate 6900 on pin 1, leaving its bandwidth 8 unput. An empty
    // modulation, as in the third case, drops only that put.
    const TuneCase cases[] = {
        {"OFDM: bandwidth, no demodulator puts",
         Family::Ofdm,
         {474000, 1000, 8, BDA_MOD_64QAM, 6900},
         {"start", "put freq:0=474000@0", "put freq:5=1000@0", "put freq:4=8@0", "check", "commit"}},
        {"QAM: modulation and symbol rate on the transport pin",
         Family::Qam,
         {306000, 1000, 8, BDA_MOD_256QAM, 6900},
         {"start", "put freq:0=306000@0", "put freq:5=1000@0", "put demod:0=11@1", "put demod:5=6900@1", "check",
          "commit"}},
        {"QAM without modulation",
         Family::Qam,
         {114000, 1000, {}, {}, 5217},
         {"start", "put freq:0=114000@0", "put freq:5=1000@0", "put demod:5=5217@1", "check", "commit"}},
    };
    int channel = 0;
    for (auto& c : cases) {
        bdauser::Graph g;
        // Each case takes the next channel. Adding a tuner twice for one channel would leave two
        // factories answering one reference string.
        build(g, c.family, channel++);
        bdauser::NetworkProvider np(g);
        // check always comes before commit, and both come after every put of the change set.
        EXPECT_EQ(callsOf([&] { EXPECT_EQ(np.tune(c.request), STATUS_SUCCESS) << c.name; }), c.calls) << c.name;
        ULONG frequency = 0;
        // Reading the frequency back after tune shows that the commit applied it. A value put but
        // not committed reads as 0, as the next test shows.
        EXPECT_EQ(np.getTuner(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, &frequency),
                  STATUS_SUCCESS);
        EXPECT_EQ(frequency, c.request.frequency) << c.name << ": committed";
    }
}

TEST_F(BdaClient, ChangeStateFollowsPutsAndCommits)
{
    bdauser::Graph g;
    build(g, Family::Qam, 0);
    bdauser::NetworkProvider np(g);
    // The variable starts as PENDING, so reading COMPLETE proves that changeState wrote it. A
    // change set just started, with nothing put, counts as complete.
    BDA_CHANGE_STATE state = BDA_CHANGES_PENDING;
    ASSERT_EQ(np.startChanges(), STATUS_SUCCESS);
    EXPECT_EQ(np.changeState(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, BDA_CHANGES_COMPLETE);
    // A single put inside the open set turns the change state to pending.
    ASSERT_EQ(np.putDemodulator(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, 6875), STATUS_SUCCESS);
    EXPECT_EQ(np.changeState(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, BDA_CHANGES_PENDING);
    // rate starts at 1, so reading 0 shows that the get returned the committed value, not the
    // pending 6875.
    ULONG rate = 1;
    EXPECT_EQ(np.getDemodulator(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, &rate), STATUS_SUCCESS);
    EXPECT_EQ(rate, 0u) << "not committed yet";
    // Only the commit makes the put value visible and brings the state back to complete.
    ASSERT_EQ(np.commitChanges(), STATUS_SUCCESS);
    EXPECT_EQ(np.changeState(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, BDA_CHANGES_COMPLETE);
    EXPECT_EQ(np.getDemodulator(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, &rate), STATUS_SUCCESS);
    EXPECT_EQ(rate, 6875u);
}

TEST_F(BdaClient, StatisticsComeFromTheTunerAndTheDemodulatorNodes)
{
    bdauser::Graph g;
    build(g, Family::Ofdm, 0);
    bdauser::NetworkProvider np(g);
    // These signal values are what the test tuner's handlers report. The call log shows ids 0 and
    // 2 read through pin 0 (the tuner node) and ids 1 and 3 through pin 1 (the demodulator node).
    recorder().signal = Signal{TRUE, TRUE, 73, 55};
    bdauser::SignalStatistics s;
    auto calls = callsOf([&] { EXPECT_EQ(np.statistics(&s), STATUS_SUCCESS); });
    EXPECT_EQ(calls,
              (std::vector<std::string>{"stat stats:0@0", "stat stats:2@0", "stat stats:1@1", "stat stats:3@1"}));
    EXPECT_TRUE(s.present);
    EXPECT_TRUE(s.locked);
    EXPECT_EQ(s.strength, 73);
    EXPECT_EQ(s.quality, 55);
}

TEST_F(BdaClient, WaitForLockLetsMachineTimePass)
{
    bdauser::Graph g;
    build(g, Family::Ofdm, 0);
    bdauser::NetworkProvider np(g);
    bdauser::SignalStatistics s;
    uint64_t start = kernel().nowNs();
    // The lock arrives 300 ms of machine time after the start. With 50 ms polls and a 2 s limit,
    // the first poll at or after 300 ms sees it, so the wait ends before 400 ms.
    kernel().schedule(start + 300'000'000, [] { recorder().signal.locked = TRUE; });
    EXPECT_EQ(np.waitForLock(2'000'000'000, 50'000'000, &s), STATUS_SUCCESS);
    EXPECT_TRUE(s.locked);
    EXPECT_GE(kernel().nowNs() - start, 300'000'000u);
    EXPECT_LT(kernel().nowNs() - start, 400'000'000u) << "polled every 50 ms";

    // With the lock cleared and never set again, waitForLock polls every 100 ms until its 1 s
    // limit and returns STATUS_TIMEOUT. The statistics it leaves are unlocked.
    recorder().signal.locked = FALSE;
    start = kernel().nowNs();
    EXPECT_EQ(np.waitForLock(1'000'000'000, 100'000'000, &s), STATUS_TIMEOUT);
    EXPECT_FALSE(s.locked);
    EXPECT_GE(kernel().nowNs() - start, 1'000'000'000u);
}

// ---------------------------------------------------------------- node and pin requests

struct NodeCase {
    const char* name;
    ULONG pin;  // kAntennaPin, kTransportPin, or the filter itself
    std::vector<uint8_t> request;
    // dataSize is the output length passed with the request. returned is the byte count the call
    // is expected to report, which is the required size even where the data is too short.
    ULONG dataSize;
    NTSTATUS status;
    ULONG returned;
    std::vector<std::string> calls;
};
// kFilterItself marks a case sent to the filter instead of a pin. The dispatch in the loop tests
// for it first.
constexpr ULONG kFilterItself = 9;

// bytes copies the raw object representation of v, padding included, into a request buffer.
template <typename T>
std::vector<uint8_t> bytes(const T& v)
{
    auto* p = reinterpret_cast<const uint8_t*>(&v);
    return std::vector<uint8_t>(p, p + sizeof v);
}

// node always ORs in KSPROPERTY_TYPE_TOPOLOGY and sets the node id, so the result is a node
// request on whatever it is sent to.
std::vector<uint8_t> node(const GUID& set, ULONG id, ULONG node, ULONG flags = KSPROPERTY_TYPE_GET)
{
    return bytes(KSP_NODE{{set, id, flags | KSPROPERTY_TYPE_TOPOLOGY}, node, 0});
}

// plain appends extra zero bytes after the KSPROPERTY as instance data. With extra 8, the request
// is as large as a KSP_NODE but carries no topology flag.
std::vector<uint8_t> plain(const GUID& set, ULONG id, ULONG extra = 0, ULONG flags = KSPROPERTY_TYPE_GET)
{
    auto r = bytes(KSPROPERTY{set, id, flags});
    r.resize(r.size() + extra, 0);
    return r;
}

// Refusals come from a handler and appear in the log as "refused". Every other failure, such as a
// short buffer, a bad size, an unknown set or item, or a set on a read-only item, is decided
// before any handler runs and leaves the log empty.
TEST_F(BdaClient, NodeRequestsReachTheirHandlersOnlyThroughTheControllingPin)
{
    OpenTuner t;
    openTuner(Family::Ofdm, t);
    Filter& f = t.filter;
    Pin &antenna = t.antenna, &transport = t.transport;
    const auto& stats = KSPROPSETID_BdaSignalStats;
    const auto& demod = KSPROPSETID_BdaDigitalDemodulator;
    const auto& vendor = KSPROPSETID_TestVendor;
    const auto ok = STATUS_SUCCESS;
    const auto refused = STATUS_INVALID_DEVICE_REQUEST;
    const auto absent = STATUS_NOT_FOUND;
    // merged is read from the platform, so the "no such node" case expects the answer of whichever
    // path this platform takes.
    const bool merged = kernel().kindness().mergeNodeTablesIntoPins;
    // clang-format off
    const NodeCase cases[] = {
        {"tuner node on the antenna pin", kAntennaPin, node(stats, 0, kTunerNode), 4, ok, 4, {"stat stats:0@0"}},
        {"demodulator node on the antenna pin: refused by the library",
            kAntennaPin, node(stats, 1, kDemodNode), 4, refused, 4, {"refused stats:1@0"}},
        {"tuner node on the transport pin", kTransportPin, node(stats, 2, kTunerNode), 4, refused, 4,
            {"refused stats:2@1"}},
        {"node property on the filter", kFilterItself, node(stats, 0, kTunerNode), 4, refused, 4,
            {"refused stats:0@-1"}},
        // Answered from the node's table only where the platform merges them;
        // else the pin's own handler finds the node is not the pin's.
        merged ? NodeCase{"no such node", kAntennaPin, node(stats, 0, 2), 4, absent, 0, {}}
               : NodeCase{"no such node", kAntennaPin, node(stats, 0, 2), 4, refused, 4, {"refused stats:0@0"}},
        {"data too short", kAntennaPin, node(stats, 0, kTunerNode), 2, STATUS_BUFFER_TOO_SMALL, 4, {}},
        {"no data", kAntennaPin, node(stats, 0, kTunerNode), 0, STATUS_BUFFER_OVERFLOW, 4, {}},
        {"a KSPROPERTY naming a node", kAntennaPin, plain(stats, 0, 0, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY),
            4, STATUS_INVALID_PARAMETER, 0, {}},
        {"request below the item's minimum", kAntennaPin, plain(vendor, kVendorBlock), 16, STATUS_INVALID_PARAMETER,
            0, {}},
        {"item declared without handlers", kTransportPin, node(demod, KSPROPERTY_BDA_MODULATION_TYPE, kDemodNode), 4,
            absent, 0, {}},
        {"vendor item without handlers", kAntennaPin, plain(vendor, kVendorDeclared), 4, absent, 0, {}},
        {"set of a read-only item", kAntennaPin, node(stats, 0, kTunerNode, KSPROPERTY_TYPE_SET), 4, absent, 0, {}},
        {"unknown set", kAntennaPin, node(KSPROPSETID_Pin, 0, kTunerNode), 4, absent, 0, {}},
        {"the pin's own sets hold its nodes' sets", kAntennaPin, plain(vendor, kVendorByte, 2), 1, ok, 1,
            {"get vendor:60@0"}},
        {"but not the other pin's", kTransportPin, plain(vendor, kVendorByte, 2), 1, absent, 0, {}},
        {"statistics of the demodulator node through the transport pin", kTransportPin, plain(stats, 3, 8), 4, ok, 4,
            {"stat stats:3@1"}},
    };
    // clang-format on
    for (auto& c : cases) {
        // The buffer is one byte larger than dataSize, so even the "no data" case passes a real,
        // non-null pointer with length 0. This exercises the length check, not a missing buffer.
        std::vector<uint8_t> data(c.dataSize + 1, 0);
        // returned is reset for each case, so cases expecting 0 show that nothing was reported.
        ULONG returned = 0;
        auto calls = callsOf([&] {
            ULONG size = ULONG(c.request.size());
            NTSTATUS st =
                c.pin == kFilterItself ? f.property(c.request.data(), size, data.data(), c.dataSize, &returned)
                : c.pin == kAntennaPin ? antenna.property(c.request.data(), size, data.data(), c.dataSize, &returned)
                                       : transport.property(c.request.data(), size, data.data(), c.dataSize, &returned);
            EXPECT_EQ(st, c.status) << c.name;
        });
        EXPECT_EQ(returned, c.returned) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

TEST_F(BdaClient, PinPropertiesWithInstanceDataAndSupportQueries)
{
    OpenTuner t;
    openTuner(Family::Ofdm, t);
    Pin &antenna = t.antenna, &transport = t.transport;
    // instance is sent as 2 bytes of instance data after the KSPROPERTY, which makes the request
    // size sizeof(KSPROPERTY) + 2.
    const UCHAR instance[2] = {7, 1};
    UCHAR mode[2] = {4, 0};
    ASSERT_EQ(bdauser::setPinProperty(antenna, KSPROPSETID_TestVendor, kVendorByte, instance, 2, mode, 2),
              STATUS_SUCCESS);
    EXPECT_EQ(recorder().lastRequestSize, sizeof(KSPROPERTY) + 2) << "the instance data travels with the request";
    UCHAR back[2] = {0, 0x5A};
    ULONG n = 0;
    // back serves as both the instance data and the output buffer. The handler writes one byte, 4,
    // and reports n = 1, so back[1] keeps its 0x5A.
    ASSERT_EQ(bdauser::getPinProperty(antenna, KSPROPSETID_TestVendor, kVendorByte, back, 2, back, 2, &n),
              STATUS_SUCCESS);
    EXPECT_EQ(back[0], 4);
    EXPECT_EQ(back[1], 0x5A) << "a byte the handler did not write";
    EXPECT_EQ(n, 1u);

    UCHAR block[16] = {};
    ASSERT_EQ(bdauser::getNodeProperty(antenna, kTunerNode, KSPROPSETID_TestVendor, kVendorBlock, block, 16, &n),
              STATUS_SUCCESS);
    // The node form of the request reaches the block handler through the antenna pin, which fills
    // all 16 bytes down to the last.
    EXPECT_EQ(block[15], 4);

    struct Support {
        Pin* pin;
        const GUID* set;
        ULONG id;
        NTSTATUS status;
        ULONG access;
    };
    // kVendorDeclared is supported with no access bits because it is declared without handlers.
    // The transport pin lacks the vendor set, and id 99 is an item the set does not have.
    const Support cases[] = {
        {&antenna, &KSPROPSETID_TestVendor, kVendorByte, STATUS_SUCCESS, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET},
        {&antenna, &KSPROPSETID_TestVendor, kVendorBlock, STATUS_SUCCESS, KSPROPERTY_TYPE_GET},
        {&antenna, &KSPROPSETID_TestVendor, kVendorDeclared, STATUS_SUCCESS, 0},
        {&antenna, &KSPROPSETID_BdaFrequencyFilter, 0, STATUS_SUCCESS, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET},
        {&transport, &KSPROPSETID_TestVendor, kVendorByte, STATUS_NOT_FOUND, 0},
        {&antenna, &KSPROPSETID_TestVendor, 99, STATUS_NOT_FOUND, 0},
    };
    for (auto& c : cases) {
        // access starts at 99, so reading 0 in the failing cases shows that querySupported writes
        // it even when it returns STATUS_NOT_FOUND.
        ULONG access = 99;
        EXPECT_EQ(bdauser::querySupported(*c.pin, *c.set, c.id, &access), c.status) << c.id;
        EXPECT_EQ(access, c.access) << c.id;
    }
    // A set-support query answers only whether the pin carries the set at all: the antenna pin
    // does, the transport pin does not.
    KSPROPERTY setSupport{KSPROPSETID_TestVendor, 0, KSPROPERTY_TYPE_SETSUPPORT};
    EXPECT_EQ(antenna.property(&setSupport, sizeof setSupport, nullptr, 0, &n), STATUS_SUCCESS);
    EXPECT_EQ(transport.property(&setSupport, sizeof setSupport, nullptr, 0, &n), STATUS_NOT_FOUND);
}

TEST_F(BdaClient, FriendlyNamesComeFromTheInstallation)
{
    addTuner(Family::Ofdm, 0);
    // The name is installed under the tuner's reference GUID in text form. Interface lookups made
    // after this see it as the friendly name.
    platform::ksuser::installInterfaceName(KSCATEGORY_BDA_NETWORK_TUNER, platform::ksuser::guidText(kTestTunerGuids[0]),
                                           "Test Tuner 0 (channel A)");
    auto fi = tunerInterface(0);
    EXPECT_EQ(fi.friendlyName, "Test Tuner 0 (channel A)");
    std::string name;
    ASSERT_TRUE(platform::ksuser::readFriendlyName(fi.path, &name)) << fi.path;
    EXPECT_EQ(name, "Test Tuner 0 (channel A)");
    // readFriendlyName fails for a path that no installed interface has.
    EXPECT_FALSE(platform::ksuser::readFriendlyName("no path", &name));
    platform::ksuser::FilterInterface found;
    // findFilter accepts "Test Tuner 0", which is part of the installed name, but refuses a name
    // that runs past the installed one.
    EXPECT_TRUE(platform::ksuser::findFilter(KSCATEGORY_BDA_NETWORK_TUNER, "Test Tuner 0", &found, m->pdo(0)));
    EXPECT_FALSE(platform::ksuser::findFilter(KSCATEGORY_BDA_NETWORK_TUNER, "Test Tuner 0 (channel A) and more", &found,
                                              m->pdo(0)));
}

}  // namespace
}  // namespace bdatest
