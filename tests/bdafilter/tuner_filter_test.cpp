// The driver's tuner filter through the application side: registration and
// medium pairing, the change set with its committed and pending values, the
// items of each family, the antenna pin's lease, statistics and the pins'
// format intersection.
#include "tuner_fixture.h"

#include <algorithm>

#include <bda/antennapin.h>
#include <bda/demodfilter.h>
#include <capture/capture_channels.h>
#include <tuner/bdatuner.h>

namespace bdafilter {
namespace {

namespace bdauser = platform::bdauser;
using testsupport::count;
using testsupport::info;

// Reference GUIDs of the tuner filters, indexed by channel (0 for A up to 3 for D); the same table
// is checked against both cards' tuners and is used to find each channel's entry in the filter
// cache.
const GUID kTunerReferences[4] = {
    {0x1f7c3bfb, 0xf6dd, 0x483e, {0xba, 0x22, 0x5e, 0x42, 0xd7, 0xf2, 0x8f, 0xea}},
    {0x252b11d2, 0xc4f8, 0x473a, {0xa4, 0xc8, 0xdd, 0x17, 0xf2, 0x98, 0x5f, 0x3e}},
    {0x6a27ccca, 0xd36d, 0x4664, {0x81, 0xab, 0x4f, 0xf3, 0x52, 0xb3, 0x32, 0x71}},
    {0x6e8a6fef, 0x20a9, 0x424a, {0x9b, 0x4b, 0x7f, 0xf5, 0xcb, 0x24, 0xf0, 0xaa}},
};

// ---------------------------------------------------------------- registration and pairing
struct FamilyCase {
    // Demodulator mode the machine is described with, passed to withMode.
    uint8_t mode;
    // Family that a graph built on any tuner of that mode must report.
    bdauser::Family family;
};

// Parameterised over FamilyCase, so each registration test runs once for each mode in the
// instantiation below.
class Registration : public TunerFilterTest, public ::testing::WithParamInterface<FamilyCase> {
protected:
    // Describes the machine with the case's mode and a second argument of 2; the tests below
    // address cards 0 and 1.
    host::MachineDescription description() override { return withMode(GetParam().mode, 2); }
};

TEST_P(Registration, EveryChannelOfEveryCardPairsWithItsOwnCaptureFilter)
{
    // Distinct board ids are required: the medium Id is the only thing that tells the two cards'
    // capture filters apart, so equal ids would let a tuner pair with the other card.
    ASSERT_NE(device(0).getBoardId(), device(1).getBoardId());
    for (size_t card = 0; card < 2; ++card)
        for (int channel = 0; channel < 4; ++channel) {
            // Looks up channel `channel` of card `card` as an application would find it.
            auto tuner = tunerOf(channel, card);
            EXPECT_TRUE(IsEqualGUID(tuner.referenceGuid, kTunerReferences[channel])) << card << "/" << channel;
            bdauser::Graph g;
            ASSERT_EQ(g.build(tuner), STATUS_SUCCESS) << card << "/" << channel;
            EXPECT_EQ(g.family(), GetParam().family) << card << "/" << channel;
            // The medium set depends on the channel and its Id on the card; only the pair matches
            // the capture filter of the same card and channel.
            EXPECT_TRUE(IsEqualGUID(g.medium().Set, *kCaptureChannels[channel].mediumSet)) << card << "/" << channel;
            EXPECT_EQ(g.medium().Id, device(card).getBoardId()) << card << "/" << channel;
            // The capture interface the graph reaches must belong to the same physical device
            // object as the tuner.
            EXPECT_EQ(g.captureInterface().pdo, m->pdo(card)) << card << "/" << channel;
            EXPECT_TRUE(IsEqualGUID(g.captureInterface().referenceGuid, *kCaptureChannels[channel].referenceGuid))
                << card << "/" << channel;
            // The tuner node is controlled through the antenna pin and the demodulator node
            // through the transport pin; an application sends node requests to the pin that each
            // node maps to.
            EXPECT_EQ(&g.pinFor(g.tunerNode()), &g.antennaPin());
            EXPECT_EQ(&g.pinFor(g.demodulatorNode()), &g.transportPin());
        }
    // Each transport medium logs its id in lowercase hex with no padding (a board id of 0x2F logs
    // as "2f"), so four matches mean one line per channel of the second card.
    EXPECT_EQ(count(debugText(), info("setting pin medium id = " +
                                      [&] {
                                          char b[16];
                                          std::snprintf(b, sizeof b, "%x", unsigned(device(1).getBoardId()));
                                          return std::string(b);
                                      }() +
                                      "\n")),
              4u)
        << "one transport medium per channel of the second card";
}

// The filter data a graph builder reads without opening the filter: each
// tuner factory's own cache update writes its own interface, so channel A's
// entry carries A's transport medium (not the last channel's, as one
// KsRegisterFilterWithNoKSPins call per channel would leave it on Windows),
// with its card's board id, and every other channel's its own.
TEST_P(Registration, EachChannelsCachedFilterDataCarriesItsOwnMedium)
{
    // The filter cache is read per card because each card's KS device registers its own four tuner
    // factories.
    for (size_t card = 0; card < 2; ++card) {
        const auto cache = kernel().filterCache(m->ksDevice(card));
        for (int channel = 0; channel < 4; ++channel) {
            SCOPED_TRACE(testing::Message() << "card " << card << ", channel " << channel);
            // An entry is matched by category and by the channel's reference GUID; category alone
            // would return whichever channel came first.
            auto entry = std::find_if(cache.begin(), cache.end(), [&](const platform::FilterCacheEntry& e) {
                return IsEqualGUID(e.category, KSCATEGORY_BDA_NETWORK_TUNER) &&
                       IsEqualGUID(e.reference, kTunerReferences[channel]);
            });
            ASSERT_NE(entry, cache.end());
            // Exactly one write shows that only this channel's factory updated the entry; a second
            // writer would have overwritten its medium.
            EXPECT_EQ(entry->writes, 1u) << "its own factory's update, nothing else";
            // Pin 0 is the antenna input and pin 1 the transport output; only the output carries a
            // medium.
            ASSERT_EQ(entry->pins.size(), 2u);
            EXPECT_FALSE(entry->pins[0].output);
            EXPECT_TRUE(entry->pins[1].output);
            ASSERT_EQ(entry->pins[1].mediums.size(), 1u);
            EXPECT_TRUE(IsEqualGUID(entry->pins[1].mediums[0].Set, *kCaptureChannels[channel].mediumSet));
            EXPECT_EQ(entry->pins[1].mediums[0].Id, device(card).getBoardId());
        }
    }
    // No registration trace at all, since mediums come only from each factory's cache update.
    EXPECT_EQ(debugText().find("registerFilter_dw_tuner_model"), std::string::npos) << "no registration of pins";
}

// Modes 1, 5 and 7 are expected to build OFDM graphs, and 4, 6 and 8 QAM graphs.
INSTANTIATE_TEST_SUITE_P(Families, Registration,
                         ::testing::Values(FamilyCase{1, bdauser::Family::Ofdm}, FamilyCase{4, bdauser::Family::Qam},
                                           FamilyCase{5, bdauser::Family::Ofdm}, FamilyCase{6, bdauser::Family::Qam},
                                           FamilyCase{7, bdauser::Family::Ofdm}, FamilyCase{8, bdauser::Family::Qam}));

// Only card 0's filters are counted, so a second card cannot add names that match.
TEST_F(TunerFilterTest, TheFriendlyNamesOfChannelsBToDDoNotBeginWithChannelA)
{
    std::vector<std::string> names;
    // The driver filter is selected by physical device object; the filter enumeration may also
    // list other devices' tuners.
    for (auto& f : platform::ksuser::enumerateFilters(KSCATEGORY_BDA_NETWORK_TUNER))
        if (f.pdo == m->pdo(0)) names.push_back(f.friendlyName);
    ASSERT_EQ(names.size(), 4u);
    // rfind with position 0 is a prefix test: exactly one name may begin with channel A's name, so
    // no name of B to D may begin with it followed by more text.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.rfind("Velto Marlin Tuner 0", 0) == 0; }),
              1);
}

// ---------------------------------------------------------------- committed and pending values
TEST_F(TunerFilterTest, GetsBeforeAnyCommitReturnTheInitialValues)
{
    // The filter is opened with no start, put or commit issued before the gets.
    OpenTuner t;
    open(t);
    struct {
        ULONG id;
        ULONG value;
    } const cases[] = {
        {KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 0},
        {KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, 1000},
        {KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, kNotSet},
    };
    for (auto& c : cases) {
        // The seed 12345 differs from every expected value, so a get that leaves the buffer
        // untouched fails the check.
        ULONG v = 12345;
        EXPECT_EQ(t.get(kTunerNode, KSPROPSETID_BdaFrequencyFilter, c.id, &v), STATUS_SUCCESS) << c.id;
        EXPECT_EQ(v, c.value) << c.id;
    }
}

TEST_F(TunerFilterTest, APutIsReturnedByAGetOnlyAfterTheCommit)
{
    OpenTuner t;
    open(t);
    struct {
        ULONG id;
        ULONG first, second;
    } const cases[] = {
        {KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 474000, 490000},
        {KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, 1000, 7},
        {KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, 8, 7},
        // Zero is stored as received; the demodulator type ignores it.
        {KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 506000, 0},
    };
    // Each case first commits `first`, then puts `second` without committing, so a get in between
    // shows which record a get reads.
    for (auto& c : cases) {
        ASSERT_EQ(t.start(), STATUS_SUCCESS);
        ASSERT_EQ(t.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, c.id, c.first), STATUS_SUCCESS);
        ASSERT_EQ(t.commit(), STATUS_SUCCESS);
        ASSERT_EQ(t.start(), STATUS_SUCCESS);
        ASSERT_EQ(t.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, c.id, c.second), STATUS_SUCCESS);
        ULONG v = 0;
        EXPECT_EQ(t.get(kTunerNode, KSPROPSETID_BdaFrequencyFilter, c.id, &v), STATUS_SUCCESS);
        // A get reads only the committed record; the pending put stays invisible until the commit.
        EXPECT_EQ(v, c.first) << c.id << ": still the committed value";
        ASSERT_EQ(t.commit(), STATUS_SUCCESS);
        // After the second commit the pending value is copied over, including a frequency of 0 in
        // the last case.
        EXPECT_EQ(t.get(kTunerNode, KSPROPSETID_BdaFrequencyFilter, c.id, &v), STATUS_SUCCESS);
        EXPECT_EQ(v, c.second) << c.id << ": committed";
    }
}

TEST_F(TunerFilterTest, ACommitWithoutAStartCommitsThePendingRecordAsItStarts)
{
    OpenTuner t;
    open(t);
    // Commits the pending record with no start and no put first.
    ASSERT_EQ(t.commit(), STATUS_SUCCESS);
    // Only the committed record starts with the multiplier and the not-set
    // marks; the pending one starts at zero.
    for (ULONG id : {KSPROPERTY_BDA_RF_TUNER_FREQUENCY, KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER,
                     KSPROPERTY_BDA_RF_TUNER_BANDWIDTH}) {
        ULONG v = 12345;
        EXPECT_EQ(t.get(kTunerNode, KSPROPSETID_BdaFrequencyFilter, id, &v), STATUS_SUCCESS) << id;
        // The pending record starts zeroed, so committing it turns the multiplier 1000 and the
        // bandwidth kNotSet from the previous test into 0.
        EXPECT_EQ(v, 0u) << id;
    }
}

TEST_F(TunerFilterTest, PutsTraceWithTheChannelsClassName)
{
    // Index is the channel: channel A's class traces as CFilter, and B to D carry a suffix.
    const char* names[4] = {"CFilter", "CFilter_B", "CFilter_C", "CFilter_D"};
    for (int channel = 0; channel < 4; ++channel) {
        OpenTuner t;
        open(t, channel);
        // Discards earlier trace output so that the search below sees only this put.
        newTrace();
        ASSERT_EQ(t.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, 8),
                  STATUS_SUCCESS);
        EXPECT_NE(newTrace().find(info(std::string(names[channel]) + "::putTunerChannelBandwidth = 8\n")),
                  std::string::npos)
            << names[channel];
    }
}

TEST_F(TunerFilterTest, GetChangeStateWithoutDataAsksForFourBytes)
{
    OpenTuner t;
    open(t);
    ULONG returned = 0;
    // Calling with a null buffer of length 0 asks for the size; the method answers
    // STATUS_MORE_ENTRIES with the size of its ULONG change state.
    EXPECT_EQ(bdauser::filterMethod(t.filter, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE, nullptr, 0,
                                    &returned),
              STATUS_MORE_ENTRIES);
    EXPECT_EQ(returned, 4u);
}

// ---------------------------------------------------------------- the items of each family
struct ItemCase {
    // Label printed when a case fails.
    const char* name;
    ULONG node;
    const GUID* set;
    ULONG id;
    // True sends a put with `value`; false sends a get with `value` as the buffer's seed.
    bool isSet;
    ULONG value;
    // Status the request must return; the value read back is not checked.
    NTSTATUS status;
};

class QamFamily : public TunerFilterTest {
protected:
    // Mode 4 is one of the QAM modes in the Registration table.
    host::MachineDescription description() override { return withMode(4); }
};

// Runs the cases in order on one open filter, so an earlier put stays in that filter's change set
// for the later cases.
void runItems(OpenTuner& t, const std::vector<ItemCase>& cases)
{
    for (auto& c : cases) {
        ULONG v = c.value;
        NTSTATUS st = c.isSet ? t.put(c.node, *c.set, c.id, v) : t.get(c.node, *c.set, c.id, &v);
        EXPECT_EQ(st, c.status) << c.name;
    }
}

TEST_F(TunerFilterTest, TheOfdmFamilyServesBandwidthAndRefusesTheDemodulatorItems)
{
    OpenTuner t;
    open(t);
    // Takes the refusal status from a real demodulator get instead of fixing one code, then
    // expects that same status from every demodulator item in the list.
    const NTSTATUS refused = [&] {
        ULONG v = 0;
        return t.get(kDemodNode, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE, &v);
    }();
    ASSERT_FALSE(NT_SUCCESS(refused));
    // In OFDM mode the bandwidth is served, the demodulator's parameter items share the refusal,
    // polarity is missing from the tuner node, and the lock statistic is still served on the
    // demodulator node.
    runItems(t, {
                    {"bandwidth set", kTunerNode, &KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH,
                     true, 8, STATUS_SUCCESS},
                    {"modulation set", kDemodNode, &KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE,
                     true, BDA_MOD_64QAM, refused},
                    {"symbol rate get", kDemodNode, &KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE,
                     false, 0, refused},
                    {"guard interval get", kDemodNode, &KSPROPSETID_BdaDigitalDemodulator,
                     KSPROPERTY_BDA_GUARD_INTERVAL, false, 0, refused},
                    {"polarity: no such item", kTunerNode, &KSPROPSETID_BdaFrequencyFilter,
                     KSPROPERTY_BDA_RF_TUNER_POLARITY, false, 0, STATUS_NOT_FOUND},
                    {"signal locked on the demodulator", kDemodNode, &KSPROPSETID_BdaSignalStats,
                     KSPROPERTY_BDA_SIGNAL_LOCKED, false, 0, STATUS_SUCCESS},
                });
}

TEST_F(QamFamily, ServesModulationSymbolRateRangeAndRefusesTheSatelliteParameters)
{
    OpenTuner t;
    open(t);
    // In QAM mode modulation, symbol rate, FEC rate, range and the DiSEqC items succeed; FEC
    // method, spectral inversion, polarity and the LNB items answer not supported; the bandwidth
    // item is not present at all; in the extension set only item 0 is served.
    runItems(t, {
                    {"modulation", kDemodNode, &KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE, true,
                     BDA_MOD_256QAM, STATUS_SUCCESS},
                    {"symbol rate", kDemodNode, &KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, true,
                     6900, STATUS_SUCCESS},
                    {"inner FEC rate", kDemodNode, &KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_INNER_FEC_RATE,
                     true, 3, STATUS_SUCCESS},
                    {"inner FEC method", kDemodNode, &KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_INNER_FEC_TYPE,
                     true, 5, STATUS_NOT_SUPPORTED},
                    {"spectral inversion set", kDemodNode, &KSPROPSETID_BdaDigitalDemodulator,
                     KSPROPERTY_BDA_SPECTRAL_INVERSION, true, 1, STATUS_NOT_SUPPORTED},
                    {"spectral inversion get", kDemodNode, &KSPROPSETID_BdaDigitalDemodulator,
                     KSPROPERTY_BDA_SPECTRAL_INVERSION, false, 0, STATUS_NOT_SUPPORTED},
                    {"range", kTunerNode, &KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_RANGE, true, 2,
                     STATUS_SUCCESS},
                    {"polarity set", kTunerNode, &KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_POLARITY,
                     true, 1, STATUS_NOT_SUPPORTED},
                    {"polarity get", kTunerNode, &KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_POLARITY,
                     false, 0, STATUS_NOT_SUPPORTED},
                    {"LNB low oscillator", kTunerNode, &KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_LOW_BAND, true,
                     9750000, STATUS_NOT_SUPPORTED},
                    {"LNB switch get", kTunerNode, &KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, false,
                     0, STATUS_NOT_SUPPORTED},
                    {"DiSEqC enable", kTunerNode, &KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_ENABLE, true, 1,
                     STATUS_SUCCESS},
                    {"DiSEqC repeats get", kTunerNode, &KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_REPEATS,
                     false, 0, STATUS_SUCCESS},
                    {"frequency offset", kDemodNode, &kDemodExtensionSet, 0, false, 7, STATUS_SUCCESS},
                    {"Viterbi code rate", kDemodNode, &kDemodExtensionSet, 1, false, 0, STATUS_NOT_SUPPORTED},
                    {"bandwidth: no such item", kTunerNode, &KSPROPSETID_BdaFrequencyFilter,
                     KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, true, 8, STATUS_NOT_FOUND},
                });
}

TEST_F(QamFamily, PolarityLeavesTheChangeSetPendingAndFecMethodCommitsAsViterbi)
{
    OpenTuner t;
    open(t);
    // Seeded with 7 so the first read must overwrite it.
    ULONG state = 7;
    ASSERT_EQ(t.start(), STATUS_SUCCESS);
    // Right after a start, nothing is pending.
    ASSERT_EQ(t.changeState(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, ULONG(BDA_CHANGES_COMPLETE));
    EXPECT_EQ(t.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_POLARITY, 1),
              STATUS_NOT_SUPPORTED);
    ASSERT_EQ(t.changeState(&state), STATUS_SUCCESS);
    // The refused polarity put still marks the change set, so it reads pending.
    EXPECT_EQ(state, ULONG(BDA_CHANGES_PENDING)) << "a refused put still marks the change set";
    // A new start throws the pending mark away and returns to complete.
    ASSERT_EQ(t.start(), STATUS_SUCCESS);
    ASSERT_EQ(t.changeState(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, ULONG(BDA_CHANGES_COMPLETE));

    // A refused FEC method put followed by a commit still leaves the method committed as 1.
    EXPECT_EQ(t.put(kDemodNode, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_INNER_FEC_TYPE, 5),
              STATUS_NOT_SUPPORTED);
    ASSERT_EQ(t.commit(), STATUS_SUCCESS);
    ULONG method = 0;
    EXPECT_EQ(t.get(kDemodNode, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_INNER_FEC_TYPE, &method),
              STATUS_SUCCESS);
    EXPECT_EQ(method, 1u) << "BDA_FEC_VITERBI";
    ULONG range = 0;
    EXPECT_EQ(t.get(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_RANGE, &range), STATUS_SUCCESS);
    // The range was never put in this filter, so it keeps its not-set mark after the commit.
    EXPECT_EQ(range, kNotSet);
}

TEST_F(QamFamily, DiseqcGetsWriteZerosIntoEveryByteTheyReport)
{
    OpenTuner t;
    open(t);
    // Item 2 of the vendor control set; it is read with a 16-byte buffer below.
    const ULONG kVendorNoOperation = 2;  // the vendor set's DiSEqC no-operation item
    struct {
        const GUID& set;
        ULONG id;
        ULONG size;
    } const cases[] = {
        {KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_ENABLE, sizeof(BOOL)},
        {KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_LNB_SOURCE, sizeof(ULONG)},
        {KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_USETONEBURST, sizeof(BOOL)},
        {KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_REPEATS, sizeof(ULONG)},
        {KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_RESPONSE, sizeof(BDA_DISEQC_RESPONSE)},
        {kBdaCtrlSet, kVendorNoOperation, 16},
    };
    for (auto& c : cases) {
        // Each buffer is prefilled with 0xCC, so any byte the get reports but does not write shows
        // up in the comparison.
        std::vector<uint8_t> data(c.size, 0xCC);
        ULONG returned = 0;
        // Sent through the antenna pin, the pin that controls the tuner node.
        ASSERT_EQ(bdauser::getNodeProperty(t.antenna, kTunerNode, c.set, c.id, data.data(), c.size, &returned),
                  STATUS_SUCCESS)
            << c.id;
        // The whole buffer must be reported as returned, not just a prefix.
        EXPECT_EQ(returned, c.size) << c.id;
        EXPECT_EQ(data, std::vector<uint8_t>(c.size, 0)) << c.id << ": no stale bytes";
    }
}

TEST_F(TunerFilterTest, ANodeThePinDoesNotControlIsRefusedBeforeTheFilter)
{
    OpenTuner t;
    open(t);
    // Discards earlier trace output so that any handler run by these requests is seen.
    newTrace();
    ULONG v = 0;
    // Node 0's frequency sent to the transport pin, node 1's lock to the antenna pin.
    EXPECT_FALSE(NT_SUCCESS(
        t.get(t.transport, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, &v)));
    EXPECT_FALSE(NT_SUCCESS(
        t.put(t.transport, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 474000)));
    EXPECT_FALSE(
        NT_SUCCESS(t.get(t.antenna, kDemodNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED, &v)));
    std::string trace = newTrace();
    // No trace from the filter's frequency handlers: the pin refused the node before the filter
    // handled the request.
    EXPECT_EQ(trace.find("CFilter::getTunerFrequency"), std::string::npos);
    EXPECT_EQ(trace.find("CFilter::putTunerFrequency"), std::string::npos);
}

// ---------------------------------------------------------------- lease and antenna pin
TEST_F(TunerFilterTest, TheAntennaPinSequenceTakesTheLeaseOnceAndReleasesItOnce)
{
    // Two filters on the same channel compete for the one lease.
    OpenTuner first, second;
    open(first);
    open(second);
    const KSSTATE sequence[] = {KSSTATE_ACQUIRE, KSSTATE_PAUSE,   KSSTATE_RUN,
                                KSSTATE_PAUSE,   KSSTATE_ACQUIRE, KSSTATE_STOP};
    // Walks acquire, pause, run and back down to stop; only acquire takes the lease and only stop
    // releases it.
    for (KSSTATE s : sequence) EXPECT_EQ(first.antennaState(s), STATUS_SUCCESS) << int(s);
    // A second take by the same filter would have logged a busy refusal.
    EXPECT_EQ(debugText().find("STATUS_DEVICE_BUSY"), std::string::npos) << "taken once";
    // The second filter gets the lease, which shows the first one's stop released it.
    EXPECT_EQ(second.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS) << "released";
    EXPECT_EQ(second.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
}

// The antenna pin does not use the standard transport: the class driver may
// take it from stop straight to run and back. The lease goes with it, and a
// commit after the jump tunes as after the walk.
TEST_F(TunerFilterTest, StateChangesThatJumpTakeAndGiveBackTheLease)
{
    OpenTuner first, second;
    open(first);
    open(second);
    // Jumps straight from stop to run with no acquire, and the lease is still taken.
    ASSERT_EQ(first.antennaState(KSSTATE_RUN), STATUS_SUCCESS);
    newTrace();
    // With the pin running, the commit reaches the hardware, which the pre-channel-change trace
    // shows.
    ASSERT_EQ(first.tuneTo(474000), STATUS_SUCCESS);
    EXPECT_NE(newTrace().find("Sending pre-channel change"), std::string::npos) << "the commit tunes";
    ASSERT_EQ(first.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
    // The jump from run to stop gave the lease back, so the other filter can take it by jumping
    // too.
    ASSERT_EQ(second.antennaState(KSSTATE_RUN), STATUS_SUCCESS) << "given back";
    // The lease is held, so the first filter's jump is refused as busy.
    EXPECT_EQ(first.antennaState(KSSTATE_RUN), STATUS_DEVICE_BUSY);
    KSSTATE state = KSSTATE_RUN;
    ASSERT_EQ(first.antenna.state(&state), STATUS_SUCCESS);
    // The refused jump records nothing, and the pin reads back as stop.
    EXPECT_EQ(state, KSSTATE_STOP) << "a refused jump leaves the pin stopped";
    // The refusal freed the lease (as a busy refusal does); the refused
    // filter's commit goes on as with its pin stopped and takes nothing.
    ASSERT_EQ(first.start(), STATUS_SUCCESS);
    // The refused filter's commit still succeeds, because with its pin recorded as stopped it does
    // not ask for the lease.
    ASSERT_EQ(first.commit(), STATUS_SUCCESS);
    OpenTuner third;
    open(third);
    // The third filter's successful acquire shows that the busy refusal also cleared the second
    // filter's lease.
    EXPECT_EQ(third.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(third.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(TunerFilterTest, ASecondFilterIsBusyAndItsRefusalClearsTheLease)
{
    OpenTuner first, second;
    open(first);
    open(second);
    // Acquire and then pause, so the first filter holds the lease with its pin past acquire.
    ASSERT_EQ(first.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(first.antennaState(KSSTATE_PAUSE), STATUS_SUCCESS);
    // The second filter's acquire is refused as busy, and the refusal is logged by the tuner's
    // acquireResources.
    EXPECT_EQ(second.antennaState(KSSTATE_ACQUIRE), STATUS_DEVICE_BUSY);
    EXPECT_NE(debugText().find(info("BDATuner:acquireResources  STATUS_DEVICE_BUSY\n")), std::string::npos);
    KSSTATE state = KSSTATE_RUN;
    ASSERT_EQ(second.antenna.state(&state), STATUS_SUCCESS);
    // The refused pin is left in stop.
    EXPECT_EQ(state, KSSTATE_STOP);

    // The first filter's lease is gone: its commit no longer tunes, and its
    // release is refused.
    newTrace();
    ASSERT_EQ(first.start(), STATUS_SUCCESS);
    ASSERT_EQ(first.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 474000),
              STATUS_SUCCESS);
    // The commit returns success even though the lease behind it is gone.
    EXPECT_EQ(first.commit(), STATUS_SUCCESS) << "the lease's refusal is not reported";
    // No pre-channel-change trace, so nothing was tuned.
    EXPECT_EQ(newTrace().find("Sending pre-channel change"), std::string::npos);
    // The first stop is refused, because the lease it would release is no longer the one the
    // filter holds.
    EXPECT_EQ(first.antennaState(KSSTATE_STOP), STATUS_INVALID_DEVICE_REQUEST);
    // A second stop succeeds: the first attempt dropped the filter's own record of the lease.
    EXPECT_EQ(first.antennaState(KSSTATE_STOP), STATUS_SUCCESS) << "the filter let go of its lease anyway";

    // After the busy refusal cleared the lease, the second filter can acquire it.
    EXPECT_EQ(second.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS) << "the busy refusal cleared the lease";
    EXPECT_EQ(second.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(TunerFilterTest, ALeaseIdIsNeverHandedOutTwiceAfterABusyRefusal)
{
    OpenTuner first, second, third;
    open(first);
    open(second);
    open(third);
    // Past acquire, so that the filter's commit goes to the lease (the
    // filter records the antenna pin's state each transition leaves).
    ASSERT_EQ(first.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    // Pausing takes the first filter's pin past acquire, so its commit goes to the lease.
    ASSERT_EQ(first.antennaState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(second.antennaState(KSSTATE_ACQUIRE), STATUS_DEVICE_BUSY);
    // The retry after the busy refusal takes a new lease, which must have a different id from the
    // first filter's.
    ASSERT_EQ(second.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS) << "the refusal cleared the lease";

    // The first filter still presents its old id: it neither tunes nor
    // releases the second filter's lease.
    newTrace();
    ASSERT_EQ(first.start(), STATUS_SUCCESS);
    ASSERT_EQ(first.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 474000),
              STATUS_SUCCESS);
    ASSERT_EQ(first.commit(), STATUS_SUCCESS);
    // The first filter's old id does not match, so its commit tunes nothing.
    EXPECT_EQ(newTrace().find("Sending pre-channel change"), std::string::npos) << "the old holder tuned";
    // The old id cannot release the second filter's lease either.
    EXPECT_EQ(first.antennaState(KSSTATE_STOP), STATUS_INVALID_DEVICE_REQUEST);
    // The third filter's acquire is busy, which proves the second filter still holds the lease
    // after the first filter's stop.
    EXPECT_EQ(third.antennaState(KSSTATE_ACQUIRE), STATUS_DEVICE_BUSY) << "the second filter still holds the lease";
}

// Stop is 0 and run 3: a state above run is refused also where its top bit
// is set, as the pin's dispatch gets it.
TEST_F(TunerFilterTest, AStateAboveRunIsRefusedAsAnUnsignedValue)
{
    // The value 4 is just above run; the two values with the top bit set are negative if read as
    // signed, so they test that the check compares unsigned.
    for (ULONG state : {4u, 0x80000000u, 0xFFFFFFFFu}) {
        // The filter and the pin are built directly instead of through the class driver, so the
        // dispatch is called with exactly these values.
        CFilter filter{};
        KeInitializeMutex(&filter.mutex, 0);  // as the filter's create does
        CAntennaPin antenna{&filter, KSSTATE_STOP};
        KSPIN pin{};
        // The dispatch reaches the antenna pin object through the KSPIN context.
        pin.Context = &antenna;
        EXPECT_EQ(CAntennaPin::pinSetDeviceState(&pin, KSSTATE(state), KSSTATE_STOP), STATUS_INVALID_PARAMETER)
            << std::hex << state;
        // A refused state leaves the recorded state at stop.
        EXPECT_EQ(antenna.state, ULONG(KSSTATE_STOP)) << std::hex << state << ": nothing recorded";
    }
}

TEST_F(TunerFilterTest, AnInvalidStateIsRefused)
{
    OpenTuner t;
    open(t);
    // The pin does not use the standard transport: the state comes as it is.
    EXPECT_EQ(t.antennaState(KSSTATE(4)), STATUS_INVALID_PARAMETER);
    // The log prints both states as eight hex digits, here 4 as the target and 0, stop, as the
    // source.
    EXPECT_NE(
        debugText().find(info(
            "CAntennaPin::pinSetDeviceState - Invalid Device State. to_state 0x00000004.  from_state 0x00000000\n")),
        std::string::npos);
    KSSTATE state = KSSTATE_RUN;
    ASSERT_EQ(t.antenna.state(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_STOP);
    OpenTuner other;
    open(other);
    // Another filter on the channel acquires successfully, so the refused state took no lease.
    EXPECT_EQ(other.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS) << "the refused state took no lease";
    EXPECT_EQ(other.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(TunerFilterTest, TheTransportPinNeverTouchesTheLease)
{
    OpenTuner first, second;
    open(first);
    open(second);
    // Runs the transport pin all the way up to run; none of these steps takes the lease.
    for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN})
        EXPECT_EQ(first.transport.setState(s), STATUS_SUCCESS) << int(s);
    // The other filter's acquire succeeds, which shows the lease stayed free.
    EXPECT_EQ(second.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS) << "the lease stayed free";
    EXPECT_EQ(second.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(first.transport.setState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(TunerFilterTest, ACommitWithTheAntennaPinNeverStartedDoesNotTune)
{
    OpenTuner t;
    open(t);
    newTrace();
    // The antenna pin stays in stop the whole time.
    ASSERT_EQ(t.start(), STATUS_SUCCESS);
    ASSERT_EQ(t.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 474000),
              STATUS_SUCCESS);
    ASSERT_EQ(t.commit(), STATUS_SUCCESS);
    // A search for "channel change" catches both the pre-channel-change trace and any other
    // channel-change trace.
    EXPECT_EQ(newTrace().find("channel change"), std::string::npos);
}

TEST_F(TunerFilterTest, StatisticsReadZeroWhileTheAntennaPinIsRecordedAsStopped)
{
    OpenTuner t;
    open(t);
    struct {
        ULONG node;
        const GUID* set;
        ULONG id;
    } const cases[] = {
        {kTunerNode, &KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_STRENGTH},
        {kDemodNode, &KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_QUALITY},
        {kDemodNode, &KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_STRENGTH},
        {kTunerNode, &KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_QUALITY},
    };
    // The strength and quality statistics, on both nodes, must read 0 while the antenna pin is
    // recorded as stopped.
    for (auto& c : cases) {
        // Seeded with 99 so that a get which writes nothing fails the zero check.
        ULONG v = 99;
        EXPECT_EQ(t.get(c.node, *c.set, c.id, &v), STATUS_SUCCESS) << c.node << ":" << c.id;
        EXPECT_EQ(v, 0u) << c.node << ":" << c.id;
    }
    // The two are seeded with different values, so their agreement afterwards means both were
    // written.
    ULONG present = 7, locked = 9;
    EXPECT_EQ(t.get(kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_PRESENT, &present), STATUS_SUCCESS);
    EXPECT_EQ(t.get(kDemodNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED, &locked), STATUS_SUCCESS);
    EXPECT_EQ(present, locked) << "present and locked always agree";
    // Both are used as booleans, 0 or 1.
    EXPECT_LE(present, 1u);
}

// ---------------------------------------------------------------- a failed mode change
// The card stops, but a filter opened before keeps its tuner object (and
// with it the template its node requests are validated against) until the
// class driver closes it.
// The card is stopped to rebalance resources while an application keeps its
// tuner filter: whatever reaches the hardware fails cleanly until the start
// that follows, and then it tunes again (through the channel's new tuner
// object; the one it was made from stays for its template).
TEST_F(TunerFilterTest, AFilterOpenAcrossAStopFailsCleanlyUntilTheStartThatFollows)
{
    OpenTuner t;
    open(t);
    ASSERT_EQ(t.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    // An open handle does not refuse the stop, so the filter outlives the running card.
    ASSERT_EQ(m->queryStop(0), STATUS_SUCCESS) << "open handles do not refuse a stop";
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    ASSERT_FALSE(device().isStarted());
    // Takes a snapshot of the register access count to prove the requests below reach no hardware.
    const uint64_t accesses = kernel().registerAccesses();

    ASSERT_EQ(t.start(), STATUS_SUCCESS);
    EXPECT_EQ(t.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 474000),
              STATUS_SUCCESS)
        << "a put only records";
    EXPECT_EQ(t.commit(), STATUS_DEVICE_NOT_READY);
    ULONG v = 0;
    EXPECT_EQ(t.get(kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_STRENGTH, &v),
              STATUS_DEVICE_NOT_READY);
    // Vendor control item 60 goes to the board and fails the same way as the commit and the
    // statistics.
    EXPECT_EQ(t.get(kTunerNode, kBdaCtrlSet, 60, &v), STATUS_DEVICE_NOT_READY) << "board access";
    EXPECT_EQ(kernel().registerAccesses(), accesses) << "nothing went to the card";

    ASSERT_EQ(m->start(0), STATUS_SUCCESS);
    // After the restart, the same filter tunes through the channel's new tuner object.
    ASSERT_EQ(t.start(), STATUS_SUCCESS);
    ASSERT_EQ(t.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 474000),
              STATUS_SUCCESS);
    EXPECT_EQ(t.commit(), STATUS_SUCCESS);
    EXPECT_EQ(t.get(kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_STRENGTH, &v), STATUS_SUCCESS);
    // Stopping the pin releases the lease before the filter closes at scope end.
    EXPECT_EQ(t.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
    // The tuner object the filter kept goes with it; the fixture checks that
    // nothing is left.
}

// The card is pulled out while the filter is open: its requests fail cleanly,
// the interrupt routine claims nothing from a status of all ones (another
// device on the shared line raised it), and the remove waits for the close.
TEST_F(TunerFilterTest, APulledCardFailsAFiltersRequestsAndItsInterruptRoutineClaimsNothing)
{
    OpenTuner t;
    open(t);
    ASSERT_EQ(t.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    // The card is pulled while the antenna pin still holds the lease.
    ASSERT_EQ(m->surpriseRemove(0), STATUS_SUCCESS);
    ASSERT_EQ(t.start(), STATUS_SUCCESS);
    ASSERT_EQ(t.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 474000),
              STATUS_SUCCESS);
    EXPECT_EQ(t.commit(), STATUS_DEVICE_NOT_READY);
    ULONG v = 0;
    EXPECT_EQ(t.get(kTunerNode, kBdaCtrlSet, 60, &v), STATUS_DEVICE_NOT_READY);
    // Seeded with TRUE so that FALSE proves the interrupt routine ran and declined the interrupt.
    BOOLEAN claimed = TRUE;
    // Runs the interrupt service routine at the card's interrupt level, as the shared line would
    // call it, with the card's interrupt object.
    kernel().runAtIrql(m->resources(0).irql,
                       [&] { claimed = InterruptDispatch::interruptService(nullptr, &device().interrupts()); });
    EXPECT_FALSE(claimed);
    // The remove stays pending while the filter's handle is open.
    EXPECT_EQ(m->remove(0), STATUS_PENDING);
    // The pin can still be stopped so that the filter can close.
    EXPECT_EQ(t.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
}

// A mode change whose new factory of channel A, B, C or D cannot be made
// leaves every channel on the old mode: each opens, and the filter opened
// before the change still tunes.
TEST_F(TunerFilterTest, AModeChangeThatFailsPartWayLeavesEveryChannelOnTheOldMode)
{
    OpenTuner t;
    open(t);
    ASSERT_EQ(t.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    for (int failing = 0; failing < 4; ++failing) {
        // The fault counter takes the loop index, one run for each channel A to D whose new
        // factory cannot be made.
        kernel().faults().ksCreateFilterFactoryAfter = failing;
        EXPECT_FALSE(device().storeDemodMode(4)) << failing;
        // Set back to -1 so that the checks and opens below run without the fault.
        kernel().faults().ksCreateFilterFactoryAfter = -1;
        ASSERT_TRUE(device().isStarted()) << failing;
        // Each channel's current tuner is read after the failed change; all four must still report
        // mode 1.
        BDATuner* const now[4] = {device().getTuner(0), device().getTuner(1), device().getTuner(2),
                                  device().getTuner(3)};
        for (int ch = 0; ch < 4; ++ch) {
            ASSERT_NE(now[ch], nullptr);
            EXPECT_EQ(now[ch]->mode(), 1u) << failing << ": channel " << ch;
            OpenTuner other;
            // Opening each channel shows that its factory is still usable after the rollback.
            open(other, ch);
        }
        ASSERT_EQ(t.start(), STATUS_SUCCESS);
        ASSERT_EQ(t.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 474000),
                  STATUS_SUCCESS);
        // The filter opened before the failed changes still commits successfully each time.
        EXPECT_EQ(t.commit(), STATUS_SUCCESS) << failing;
    }
    EXPECT_EQ(t.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
}

// ---------------------------------------------------------------- intersection
TEST_F(TunerFilterTest, PinsIntersectIntoTheirFormatSizes)
{
    OpenTuner t;
    open(t);
    // `buffer` is the output size offered, `callerSize` the format size the caller states, and
    // `size` the returned count expected.
    struct {
        ULONG pin;
        ULONG buffer;
        ULONG callerSize;
        NTSTATUS status;
        ULONG size;
    } const cases[] = {
        {kAntennaPin, 32, 64, STATUS_BUFFER_OVERFLOW, 64},   {kAntennaPin, 100, 64, STATUS_SUCCESS, 64},
        {kTransportPin, 80, 88, STATUS_BUFFER_OVERFLOW, 88}, {kTransportPin, 88, 88, STATUS_SUCCESS, 88},
        {kTransportPin, 120, 88, STATUS_SUCCESS, 88},
    };
    for (auto& c : cases) {
        std::vector<std::vector<uint8_t>> ranges;
        ASSERT_EQ(t.filter.pinDataRanges(c.pin, &ranges), STATUS_SUCCESS);
        // The pin's first data range, resized to the caller's size with its FormatSize set to
        // match.
        std::vector<uint8_t> range = ranges.at(0);
        range.resize(c.callerSize);
        reinterpret_cast<KSDATARANGE*>(range.data())->FormatSize = c.callerSize;

        KSP_PIN request{};
        request.Property = KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
        request.PinId = c.pin;
        // The request is laid out as a KSP_PIN, then a KSMULTIPLE_ITEM header, then the range.
        std::vector<uint8_t> req(sizeof request + sizeof(KSMULTIPLE_ITEM));
        req.insert(req.end(), range.begin(), range.end());
        // The header's Size counts the header and the range, so the range can be found after the
        // property, and Count is 1.
        KSMULTIPLE_ITEM head{ULONG(req.size() - sizeof request), 1};
        std::memcpy(req.data(), &request, sizeof request);
        std::memcpy(req.data() + sizeof request, &head, sizeof head);
        // Prefilled with 0xEE to show how far the filter wrote.
        std::vector<uint8_t> out(c.buffer, 0xEE);
        ULONG returned = 0;
        EXPECT_EQ(t.filter.property(req.data(), ULONG(req.size()), out.data(), c.buffer, &returned), c.status)
            << c.pin << "/" << c.buffer;
        EXPECT_EQ(returned, c.size) << c.pin << "/" << c.buffer;
        if (NT_SUCCESS(c.status)) {
            // On success the output is the caller's range, byte for byte, up to the format size.
            EXPECT_EQ(std::memcmp(out.data(), range.data(), c.size), 0);
            if (c.buffer > c.size) {
                // The first byte past the format is untouched, so the filter wrote no more than it
                // reported.
                EXPECT_EQ(out[c.size], 0xEE) << "nothing past the format";
            }
        }
    }
}

}  // namespace
}  // namespace bdafilter
