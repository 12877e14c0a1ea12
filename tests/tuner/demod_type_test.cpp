// The demodulator types as the BDA side sees them: parameters collected and
// normalised, the channel's initialisation, what each commit tunes, the
// statistics before anything is known, and a type without its link.
#include "tuner_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

using namespace tunertest;
using testsupport::count;
using testsupport::info;

namespace {

class DemodType : public TunerTest {};

// Mode 2 is left out because no type exists for it.
const ULONG kAllModes[] = {1, 3, 4, 5, 6, 7, 8};

// Type mode numbers differ from link mode numbers. Mode 8 and any other value not listed give
// ISDB-C's name.
std::string nameOf(ULONG mode)
{
    switch (mode) {
        case 1:
            return "CDVBTDemod";
        case 3:
            return "ATSCDemod";
        case 4:
            return "CDVBCDemod";
        case 5:
            return "ISDBTDemod";
        case 6:
            return "CMCNSDemod";
        case 7:
            return "CDVBC2Demod";
        default:
            return "ISDBCDemod";
    }
}

TEST_F(DemodType, EachModeGetsItsTypeAndModesWithoutOneGetNone)
{
    start();
    for (ULONG mode : kAllModes) {
        TypePtr t = make(mode, 2);
        ASSERT_NE(t, nullptr) << mode;
        auto* s = static_cast<CStandardDemod*>(t.get());
        EXPECT_EQ(std::string(s->traits.name), nameOf(mode));
        EXPECT_EQ(s->traits.demodMode, mode);
        EXPECT_EQ(s->channelIndex, 2u);
        EXPECT_NE(s->link, nullptr);
        EXPECT_EQ(s->initialised, 0u);
        EXPECT_EQ(t->getDevice(), &device().channelHardware());
    }
    // Creating no type for an unsupported mode must leave the kernel's outstanding allocations
    // unchanged.
    size_t allocations = kernel().outstandingAllocations();
    for (ULONG mode : {0u, 2u, 9u, 255u}) EXPECT_EQ(createDemodType(mode, 1), nullptr) << mode;
    EXPECT_EQ(kernel().outstandingAllocations(), allocations);
}

TEST_F(DemodType, StartsWithTheBaseValues)
{
    start();
    TypePtr t = make(4, 2);
    EXPECT_EQ(t->newFrequency, 0u);
    EXPECT_EQ(t->newSymbolRate, 0u);
    EXPECT_EQ(t->currentFrequency, 0u);
    EXPECT_EQ(t->currentSymbolRate, 0u);
    EXPECT_EQ(t->currentBandwidth, 0u);
    EXPECT_EQ(t->frequencyMultiplier, 1000u);
    EXPECT_EQ(t->getBandwidth(), 0xFFFFFFFFu);
    EXPECT_EQ(t->getFrequencyOffset(), 0u);
}

TEST_F(DemodType, FrequencyMultiplierOfOneOrTenAndAboveIsStored)
{
    start();
    struct Case {
        ULONG value;
        ULONG stored;
    };
    // Only 1 or a value of 10 and above is stored. 0, 2 to 9, and 0xFFFFFFFF leave the default
    // 1000, so 0xFFFFFFFF shows there is also an upper limit. The value line is traced only when
    // the value is stored.
    const Case cases[] = {{1, 1}, {10, 10}, {1000000, 1000000}, {0, 1000}, {2, 1000}, {9, 1000}, {0xFFFFFFFF, 1000}};
    for (const Case& c : cases) {
        TypePtr t = make(1, 2);
        clear();
        t->setFrequencyMultiplier(c.value);
        EXPECT_EQ(t->frequencyMultiplier, c.stored) << c.value;
        std::string expected = info("CTunerDemodType::setFrequencyMultiplier\n");
        if (c.stored == c.value) expected += info("new frequency multiplier value = " + std::to_string(c.value) + "\n");
        EXPECT_EQ(debugText(), expected) << c.value;
    }
    // The notice of a refused value is for debug level 2.
    TypePtr t = make(1, 2);
    clear();
    // The debug level is restored to 1 so later tests see the usual traces.
    debugLevel = 2;
    t->setFrequencyMultiplier(5);
    debugLevel = 1;
    EXPECT_EQ(debugText(),
              info("CTunerDemodType::setFrequencyMultiplier\n") + info("got invalid multiplier valid, ignore\n"));
}

TEST_F(DemodType, FrequencyZeroOrAllOnesLeavesTheLastOne)
{
    start();
    TypePtr t = make(1, 2);
    t->setFrequency(474000);
    // 0 and all-ones are ignored and the last accepted value stays pending; 1 is accepted.
    t->setFrequency(0);
    EXPECT_EQ(t->newFrequency, 474000u);
    t->setFrequency(0xFFFFFFFF);
    EXPECT_EQ(t->newFrequency, 474000u);
    t->setFrequency(1);
    EXPECT_EQ(t->newFrequency, 1u);
}

TEST_F(DemodType, BandwidthIsConvertedToHzByTheTypesThatTuneByIt)
{
    start();
    struct Case {
        ULONG mode;
        ULONG value;
        ULONG stored;
    };
    const ULONG unset = 0xFFFFFFFF;
    // For DVB-T, values 6 to 10 are taken as MHz and 6000 to 10000 as kHz, so 8 and 8000 both
    // become 8000000. Values just outside those ranges, such as 5, 11, 5999 and 10001, are stored
    // unchanged. Type modes 7 and 5 accept 6 to 8 only. Modes 4, 6 and 8 leave the bandwidth
    // unset.
    const Case cases[] = {
        {1, 8, 8000000}, {1, 8000, 8000000},  {1, 8000000, 8000000}, {1, 5, 5},
        {1, 11, 11},     {1, 6, 6000000},     {1, 10, 10000000},     {1, 10000, 10000000},
        {1, 5999, 5999}, {1, 10001, 10001},   {3, 10, 10000000},     {3, 7000, 7000000},
        {7, 8, 8000000}, {7, 10, 10},         {7, 10000, 10000},     {7, 6000, 6000000},
        {5, 6, 6000000}, {5, 9, 9},           {5, 8000, 8000000},    {4, 8, unset},
        {6, 8, unset},   {8, 8000000, unset},
    };
    for (const Case& c : cases) {
        TypePtr t = make(c.mode, 2);
        t->apiSetBandwidth(c.value);
        EXPECT_EQ(t->getBandwidth(), c.stored) << nameOf(c.mode) << " " << c.value;
    }
}

TEST_F(DemodType, BandwidthTracesNameTheType)
{
    start();
    struct Case {
        ULONG mode;
        bool tracesStored;
    };
    // ISDB-T (mode 5) stores the converted bandwidth but traces only the incoming value.
    for (Case c : {Case{1, true}, Case{7, true}, Case{3, true}, Case{5, false}, Case{4, false}, Case{6, false},
                   Case{8, false}}) {
        TypePtr t = make(c.mode, 2);
        clear();
        t->apiSetBandwidth(7);
        std::string expected = info(nameOf(c.mode) + "::api Set bandwidth = 7\n");
        if (c.tracesStored) expected += info(nameOf(c.mode) + "::_bandwidth= 7000000\n");
        EXPECT_EQ(debugText(), expected) << nameOf(c.mode);
    }
}

TEST_F(DemodType, SymbolRatesAboveOneHundredThousandAreTakenAsSymbolsPerSecond)
{
    start();
    struct Case {
        ULONG value;
        ULONG stored;
    };
    for (ULONG mode : kAllModes)
        for (Case c : {Case{6900000, 6900}, Case{6900, 6900}, Case{100000, 100000}, Case{100001, 100}, Case{0, 0}}) {
            TypePtr t = make(mode, 2);
            clear();
            t->apiSetSymbolRate(c.value);
            EXPECT_EQ(t->newSymbolRate, c.stored) << nameOf(mode) << " " << c.value;
            EXPECT_EQ(debugText(), info(nameOf(mode) + "::apiSetSymbolRate = " + std::to_string(c.value) + "\n") +
                                       info(nameOf(mode) + "::_symblerate= " + std::to_string(c.stored) + "\n"));
        }
}

TEST_F(DemodType, ModulationIsTracedOnly)
{
    start();
    TypePtr t = make(6, 2);
    clear();
    t->modulation_type(20);
    EXPECT_EQ(debugText(), info("CMCNSDemod::modulation_type= 20\n"));
    // The modulation value is not stored in the symbol rate.
    EXPECT_EQ(t->newSymbolRate, 0u);
}

TEST_F(DemodType, ResetCurrentParametersMakesPendingValuesAChange)
{
    start();
    TypePtr t = make(4, 2);
    EXPECT_FALSE(t->parametersChanged());
    t->setFrequency(346000);
    t->apiSetSymbolRate(6900);
    // The pending frequency and rate now differ from the committed ones, which start at 0.
    EXPECT_TRUE(t->parametersChanged());
    ULONG done = 0;
    t->commitChanges(&done);
    EXPECT_FALSE(t->parametersChanged()) << "DVB-C records what it committed";
    // Zeroing the current values makes the same pending values count as a change again, forcing
    // the next commit to tune.
    t->resetCurrentParameters();
    EXPECT_EQ(t->currentFrequency, 0u);
    EXPECT_EQ(t->currentSymbolRate, 0u);
    EXPECT_TRUE(t->parametersChanged());
}

// Vendor operations a type does not implement succeed and leave the buffer.
TEST_F(DemodType, UnimplementedVendorOperationsSucceedAndLeaveTheData)
{
    start();
    using Op = ULONG (CTunerDemodType::*)(PUCHAR);
    const Op everyType[] = {&CTunerDemodType::GetBlindScan,     &CTunerDemodType::SetBlindScan,
                            &CTunerDemodType::GetSNRBER,        &CTunerDemodType::GetMediaInfo,
                            &CTunerDemodType::SetVeltoGoldCode, &CTunerDemodType::SetStreamType,
                            &CTunerDemodType::GetStreamType,    &CTunerDemodType::SetMODCODES};
    for (ULONG mode : kAllModes) {
        TypePtr t = make(mode, 2);
        std::vector<Op> ops(std::begin(everyType), std::end(everyType));
        // Each type's own implementation is left out: ISDB-C's input stream id, SetVeltoPLPNumber
        // for the PLP types 1, 3 and 7, and GetVeltoPLPNumber for DVB-T.
        if (mode != 8) ops.push_back(&CTunerDemodType::SetInputStreamID);  // ISDB-C's TS id
        bool hasPlp = mode == 1 || mode == 3 || mode == 7;
        if (!hasPlp) ops.push_back(&CTunerDemodType::SetVeltoPLPNumber);
        if (mode != 1) ops.push_back(&CTunerDemodType::GetVeltoPLPNumber);
        for (Op op : ops) {
            // The 4008-byte buffer is filled with 0x5A, with a first byte of 3. Each call must
            // return 1, write nothing and trace nothing.
            std::vector<UCHAR> data(4008, 0x5A);
            data[0] = 3;
            clear();
            EXPECT_EQ(((*t).*op)(data.data()), 1u) << nameOf(mode);
            EXPECT_EQ(data[0], 3);
            EXPECT_TRUE(std::all_of(data.begin() + 1, data.end(), [](UCHAR b) { return b == 0x5A; }));
            EXPECT_EQ(debugText(), "") << nameOf(mode);
        }
    }
}

TEST_F(DemodType, IsdbcCommitsTheTsIdSetAsTheInputStreamId)
{
    start();
    struct Case {
        ULONG value;
        ULONG result;
        int tunedStreamId;
    } cases[] = {{0x4010, 1, 0x4010}, {0xFFFF, 1, 0xFFFF}, {0x10000, 0, 0}, {0xFFFFFFFF, 0, 0}};
    for (const Case& c : cases) {
        TypePtr t = make(8, 2);
        UCHAR data[4];
        // The 4-byte buffer holds the ULONG in host byte order, as the call reads it.
        std::memcpy(data, &c.value, sizeof data);
        EXPECT_EQ(t->SetInputStreamID(data), c.result) << c.value;
        t->setFrequency(474000);
        t->apiSetSymbolRate(5274);
        clear();
        ULONG done = 0;
        t->commitChanges(&done);
        // The expected tune is channel 2 at 474000 and 5274, 8 MHz, the TS id, and link mode 7.
        // That mode is ISDB-C in the link's numbering.
        EXPECT_EQ(tunes(), (std::vector<LinkTune>{{2, 474000, 5274, 8, c.tunedStreamId, 7}})) << c.value;
    }
}

TEST_F(DemodType, PlpSelectionIsStoredByTheTypesThatHaveOne)
{
    start();
    for (ULONG mode : {1u, 3u, 7u}) {
        TypePtr t = make(mode, 2);
        auto* p = static_cast<CPlpDemod*>(t.get());
        EXPECT_EQ(p->plpId, 0u);
        EXPECT_EQ(p->plpPending, 0u);
        // Only the first byte is taken as the PLP id, which is 200 here. Setting it also raises
        // the pending flag.
        UCHAR data[4] = {200, 1, 2, 3};
        clear();
        EXPECT_EQ(t->SetVeltoPLPNumber(data), 1u);
        EXPECT_EQ(p->plpId, 200u);
        EXPECT_EQ(p->plpPending, 1u);
        std::string name = nameOf(mode);
        EXPECT_EQ(debugText(), info("*******" + name + "::SetVeltoPLPNumber********\n") +
                                   info("*******" + name + "::SetVeltoPLPNumber: 200 \n"));
    }
}

TEST_F(DemodType, DestructionTracesTheTypeAndLeavesTheChipsAlone)
{
    start();
    // The trailing spaces differ by type and are matched exactly.
    const std::pair<ULONG, const char*> lines[] = {
        {1, "~CDVBTDemod   finished  \n"}, {4, "~CDVBCDemod   finished\n"}, {7, "~CDVBC2Demod   finished  \n"},
        {5, "~ISDBTDemod   finished  \n"}, {6, "~CMCNSDemod   finished\n"}, {8, "~ISDBCDemod   finished\n"},
        {3, "~ATSCDemod   finished  \n"},
    };
    for (auto [mode, line] : lines) {
        TypePtr t = make(mode, 2);
        bridge().clearPieces();
        clear();
        t.reset();
        EXPECT_EQ(debugText(), info(line));
        EXPECT_TRUE(bridge().pieces().empty());
    }
}

// ---- initialisation

struct PauseCase {
    ULONG mode;
    // For example, `between` 3 means a 5 ms pause after each of pulses 1, 2 and 3.
    int between;  // pauses of 5 ms after pulses 1 to 3
    bool after;   // a pause of 5 ms after the fourth
};
// DVB-T pauses only between pulses; modes 5 and 8 never pause.
const PauseCase kPauses[] = {{1, 3, false}, {4, 3, true},  {7, 3, true}, {6, 3, true},
                             {3, 3, true},  {5, 0, false}, {8, 0, false}};

TEST_F(DemodType, ChannelOneResetsAllFourDemodulatorsWithTheTypesPauses)
{
    start();
    for (const PauseCase& c : kPauses) {
        TypePtr t = make(c.mode, 1);
        clear();
        ULONG done = 0;
        t->apiInitEnvironment(&done);
        EXPECT_EQ(done, 1u);
        std::vector<int64_t> expected;
        for (int pulse = 0; pulse < 4; ++pulse) {
            // Each of the four pulses is followed by delays of 100 and 50 ms. For DVB-C this gives
            // 100, 50, 5 four times, which is twelve delays.
            expected.insert(expected.end(), {100, 50});
            if (pulse < 3 ? pulse < c.between : c.after) expected.push_back(5);
        }
        std::vector<int64_t> delays;
        // Delays are recorded as negative intervals in 100 ns units. Dividing by -10000 gives
        // milliseconds, so -1000000 becomes 100.
        for (auto& d : kernel().delays()) delays.push_back(-d.interval100ns / 10000);
        // There must be more delays than the reset sequence. The next one must not be another 5 ms
        // pause, because it belongs to the chip's own initialisation.
        ASSERT_GT(delays.size(), expected.size()) << nameOf(c.mode);
        std::vector<int64_t> head(delays.begin(), delays.begin() + long(expected.size()));
        EXPECT_EQ(head, expected) << nameOf(c.mode);
        EXPECT_NE(delays[expected.size()], 5) << nameOf(c.mode) << ": the chip's own waits follow";
        std::string text = debugText();
        EXPECT_EQ(count(text, "Device::DVB_SET_DemodReset \n"), 4u);
        // All four resets come before any traffic to channel 1's chip.
        EXPECT_LT(text.find("Device::DVB_SET_DemodReset \n"), text.find("Demodpath =1"));
        EXPECT_EQ(count(text, "sony_integ_Initialize successfully.\n"), 1u) << text;
        EXPECT_EQ(static_cast<CStandardDemod*>(t.get())->initialised, 1u);
    }
}

// Channel A's reset pulses reach every channel's chips. A mode change
// initialises the new types while filters of the previous mode may still be
// tuning the other channels: each pulse must come while the thread that
// pulses holds every channel's chip lock, which no other channel's chip
// sequence then holds.
TEST_F(DemodType, ChannelOnesResetPulsesHoldEveryChannelsChipSequenceOff)
{
    start();
    struct Pulses {
        std::atomic<bool> watching{true};
        std::atomic<int> seen{0};
        std::atomic<int> unguarded{0};
    };
    // The shared state outlives the callbacks' owner because each callback holds a copy of the
    // pointer.
    auto pulses = std::make_shared<Pulses>();
    Device* card = &device();
    for (int line = 0; line < 4; ++line)
        bridge().onResetLine(line, [pulses, card](bool inReset) {
            // Only the edge into reset is checked, and only while watching.
            if (!inReset || !pulses->watching) return;
            ++pulses->seen;
            // Called on the thread that pulses, which holds channel A's lock.
            PVOID pulser = card->channelHardware().chipLockOwner(0);
            for (ULONG ch = 0; ch < 4; ++ch)
                if (!pulser || card->channelHardware().chipLockOwner(ch) != pulser) ++pulses->unguarded;
        });
    for (UCHAR mode : {4, 1}) {
        SCOPED_TRACE(int(mode));
        int before = pulses->seen;
        ASSERT_TRUE(device().storeDemodMode(mode));
        // Each mode change initialises channel A's new type, which pulses all four reset lines
        // once.
        EXPECT_EQ(pulses->seen - before, 4) << "channel A's four pulses";
    }
    EXPECT_EQ(pulses->unguarded, 0) << "pulses while another channel's chip lock was free";
    // Watching is turned off so pulses during teardown are not counted.
    pulses->watching = false;
}

TEST_F(DemodType, OtherChannelsInitialiseTheirOwnChipsOnly)
{
    start();
    for (ULONG mode : kAllModes) {
        TypePtr t = make(mode, 3);
        clear();
        bridge().clearPieces();
        ULONG done = 0;
        t->apiInitEnvironment(&done);
        EXPECT_EQ(done, 1u);
        std::string text = debugText();
        // The DVB-T type puts the demod number before its own entry trace; the others do not.
        std::string first = mode == 1 ? info("Demod 3 CDVBTDemod::apiInitEnvironment \n")
                                      : info(nameOf(mode) + "::apiInitEnvironment \n");
        EXPECT_EQ(text.find(first), 0u) << text;
        EXPECT_EQ(count(text, "DVB_SET_DemodReset"), 0u);
        EXPECT_NE(text.find("Demodpath =3sony chip id is 0x1  0x97  0x197.\n"), std::string::npos);
        EXPECT_EQ(count(text, "sony_integ_Initialize successfully.\n"), 1u);
        // Channel 3 talks only through I2C master 2. Channels other than 1 never pulse the resets.
        for (auto& p : bridge().pieces()) EXPECT_EQ(p.master, 2) << "channel C's master only";
    }
}

TEST_F(DemodType, TheCardInitialisesEveryChannelAtStart)
{
    // With type mode 4 at start, all four channels get DVB-C types. Each is initialised and leaves
    // its chip asleep.
    start(4);
    for (int ch = 1; ch <= 4; ++ch) {
        auto* t = static_cast<CStandardDemod*>(type(ch));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::string(t->traits.name), "CDVBCDemod");
        EXPECT_EQ(t->channelIndex, ULONG(ch));
        EXPECT_EQ(t->initialised, 1u);
        EXPECT_EQ(m->demod(0, ch).setup().power, sim::DemodSetup::Power::Sleep);
    }
}

// ---- statistics before initialisation and for the standards not wired yet

TEST_F(DemodType, BeforeInitialisationStatisticsAreFixed)
{
    start();
    for (ULONG mode : kAllModes) {
        TypePtr t = make(mode, 2);
        clear();
        // Before initialisation the values are fixed at 30 and 20, and the chip is not read. DVB-T
        // alone reports unlocked.
        EXPECT_EQ(t->getSignalStrength(), 30u) << nameOf(mode);
        EXPECT_EQ(t->getSignalQuality(), 20u) << nameOf(mode);
        EXPECT_EQ(locked(t.get()), mode == 1 ? 0u : 1u) << nameOf(mode) << ": DVB-T/T2 has tuned nothing";
        EXPECT_EQ(debugText().find("rflevel"), std::string::npos) << "the chip is not asked";
    }
}

// Standards not wired yet, and wired ones that have tuned nothing (the chip
// asleep refuses its monitors).
TEST_F(DemodType, StandardsWithoutATuneAnswerAsAChannelThatFindsNothing)
{
    start();
    for (ULONG mode : {3u, 4u, 5u, 6u, 7u, 8u}) {
        TypePtr t = make(mode, 2);
        ULONG done = 0;
        t->apiInitEnvironment(&done);
        clear();
        EXPECT_EQ(locked(t.get()), 0u) << nameOf(mode);
        // Once initialised, nothing tuned reads as no lock and a level of 0, which traces "rflevel
        // = 0". Quality stays at the unlocked value of 20.
        EXPECT_EQ(t->getSignalStrength(), 0u) << nameOf(mode) << ": no level read is no signal";
        EXPECT_EQ(t->getSignalQuality(), 20u) << nameOf(mode) << ": not locked";
        EXPECT_NE(debugText().find("rflevel = 0"), std::string::npos);
    }
}

// ---- commits of the types other than DVB-T/T2

struct CommitCase {
    ULONG mode;
    bool initialise;
    // The bandwidth is converted by apiSetBandwidth, as in the bandwidth test above.
    ULONG bandwidth;  // as the BDA side sends it
    ULONG symbolRate;
    std::vector<LinkTune> tunes;
    ULONG currentFrequency, currentSymbolRate, currentBandwidth;
};

TEST_F(DemodType, EachTypeCommitsWithItsOwnParameters)
{
    start();
    const ULONG f = 474000;
    // Cable types 4, 6 and 8 tune whether initialised or not, at 8 MHz with the stored rate, and
    // record frequency and rate but not bandwidth. Types 7, 3 and 5 tune only when initialised,
    // with rate 0 and the bandwidth in MHz. Type 5 records its frequency even when it does not
    // tune.
    const CommitCase cases[] = {
        // Cable tunes whether initialised or not, at 8 MHz, with the symbol rate.
        {4, false, 6, 6900000, {{2, 474000, 6900, 8, 0, 3}}, f, 6900, 0},
        {4, true, 6, 6900, {{2, 474000, 6900, 8, 0, 3}}, f, 6900, 0},
        {6, false, 6, 5057, {{2, 474000, 5057, 8, 0, 5}}, f, 5057, 0},
        // ISDB-C tunes as cable does, with the TS id it was given (none: 0).
        {8, true, 6, 5274, {{2, 474000, 5274, 8, 0, 7}}, f, 5274, 0},
        {8, false, 6, 5274, {{2, 474000, 5274, 8, 0, 7}}, f, 5274, 0},
        // The bandwidth types tune once initialised.
        {7, true, 8, 6900, {{2, 474000, 0, 8, 0, 4}}, 0, 0, 8000000},
        {7, true, 10, 6900, {{2, 474000, 0, 0, 0, 4}}, 0, 0, 10},
        {7, false, 8, 6900, {}, 0, 0, 8000000},
        {3, true, 6, 0, {{2, 474000, 0, 6, 0, 8}}, 0, 0, 6000000},
        {3, false, 6, 0, {}, 0, 0, 6000000},
        {5, true, 6000, 0, {{2, 474000, 0, 6, 0, 6}}, f, 0, 6000000},
        {5, false, 6000, 0, {}, f, 0, 6000000},
    };
    for (const CommitCase& c : cases) {
        TypePtr t = make(c.mode, 2);
        if (c.initialise) {
            ULONG done = 0;
            t->apiInitEnvironment(&done);
        }
        t->setFrequency(f);
        t->apiSetBandwidth(c.bandwidth);
        t->apiSetSymbolRate(c.symbolRate);
        clear();
        ULONG done = 0;
        t->commitChanges(&done);
        std::string text = debugText();
        std::string what = nameOf(c.mode) + (c.initialise ? " initialised" : " not initialised");
        EXPECT_EQ(done, 1u) << what;
        EXPECT_EQ(tunes(), c.tunes) << what << "\n" << text;
        // Each tune whose link mode has no tune entry must print the unsupported-mode line once.
        size_t unwired = std::count_if(c.tunes.begin(), c.tunes.end(),
                                       [](const LinkTune& l) { return linkModeOps(ULONG(l.mode))->tune == nullptr; });
        EXPECT_EQ(count(text, "Can not support this mode."), unwired) << what;
        EXPECT_EQ(text.find(info(nameOf(c.mode) + "::commitChanges\n")), 0u) << text;
        EXPECT_EQ(t->currentFrequency, c.currentFrequency) << what;
        EXPECT_EQ(t->currentSymbolRate, c.currentSymbolRate) << what;
        EXPECT_EQ(t->currentBandwidth, c.currentBandwidth) << what;
    }
}

TEST_F(DemodType, CommitTracesFollowTheTypesStyle)
{
    start();
    struct Case {
        ULONG mode;
        std::string trace;
    };
    // Cable types trace frequency and symbol rate; bandwidth types trace frequency and bandwidth
    // in Hz. ISDB-T also traces the previous values, which are 0 here.
    const Case cases[] = {
        {4, info("CDVBCDemod::commitChanges\n") + info("new 474000  6900  \n")},
        // ISDB-C's link tune prints between these and the end marker.
        {8, info("ISDBCDemod::commitChanges\n") + info("new 474000  6900  \n")},
        {7, info("CDVBC2Demod::commitChanges\n") + info("new 474000  8000000\n")},
        {5, info("ISDBTDemod::commitChanges\n") + info("new 474000  8000000\n") + info("current 0  0 \n")},
    };
    for (const Case& c : cases) {
        TypePtr t = make(c.mode, 2);
        t->setFrequency(474000);
        t->apiSetBandwidth(8);
        t->apiSetSymbolRate(6900);
        clear();
        ULONG done = 0;
        t->commitChanges(&done);
        EXPECT_EQ(debugText().find(c.trace), 0u) << debugText();
    }
    // The end marker of the cable types is printed at every debug level.
    TypePtr t = make(6, 2);
    clear();
    // At debug level 0 the entry trace is suppressed, but the end marker still prints. The level
    // is restored afterwards.
    debugLevel = 0;
    ULONG done = 0;
    t->commitChanges(&done);
    debugLevel = 1;
    EXPECT_NE(debugText().find("kestrel: __commitChanges_END__"), std::string::npos);
    EXPECT_EQ(debugText().find("CMCNSDemod::commitChanges"), std::string::npos);
}

TEST_F(DemodType, AStoredPlpIsNotTunedByDvbc2OrAtsc)
{
    start();
    for (ULONG mode : {3u, 7u}) {
        TypePtr t = make(mode, 2);
        ULONG done = 0;
        t->apiInitEnvironment(&done);
        clear();
        UCHAR plp = 9;
        t->SetVeltoPLPNumber(&plp);
        // Two commits at the same values both tune, with stream id 0. The stored PLP 9 stays
        // pending because neither commit uses it.
        commit(t.get(), 474000, 8);
        commit(t.get(), 474000, 8);
        for (const LinkTune& tune : tunes()) EXPECT_EQ(tune.streamId, 0) << nameOf(mode);
        EXPECT_EQ(tunes().size(), 2u);
        EXPECT_EQ(static_cast<CPlpDemod*>(t.get())->plpPending, 1u) << "nothing consumes it";
    }
}

// ---- a type whose link could not be allocated

TEST_F(DemodType, ATypeWithoutItsLinkAnswersAsAChannelWithoutChip)
{
    start();
    for (ULONG mode : kAllModes) {
        // The second allocation, which is the link, fails. The type is still created but holds no
        // link.
        kernel().failNthAllocation(2);  // the type, then its link
        TypePtr t = make(mode, 1);
        kernel().clearAllocationFaults();
        ASSERT_NE(t, nullptr) << nameOf(mode);
        auto* s = static_cast<CStandardDemod*>(t.get());
        ASSERT_EQ(s->link, nullptr);
        clear();
        ULONG done = 0;
        t->apiInitEnvironment(&done);
        EXPECT_EQ(done, 1u);
        // Initialisation still reports done, but chipsReady stays false.
        EXPECT_FALSE(t->chipsReady) << "no chip came up: a mode change goes back";
        std::string text = debugText();
        EXPECT_EQ(count(text, "Device::DVB_SET_DemodReset \n"), 4u) << "channel 1 still resets the card";
        EXPECT_EQ(text.find("Demodpath"), std::string::npos);
        t->setFrequency(474000);
        t->apiSetBandwidth(8);
        t->apiSetSymbolRate(6900);
        t->commitChanges(&done);
        EXPECT_EQ(done, 1u);
        EXPECT_TRUE(tunes().empty()) << nameOf(mode);
        // Without a link every statistic reads 0, not the fixed 30 and 20 of an uninitialised
        // type. The PLP reply buffer is left untouched.
        EXPECT_EQ(locked(t.get()), 0u) << nameOf(mode);
        EXPECT_EQ(t->getSignalStrength(), 0u) << nameOf(mode);
        EXPECT_EQ(t->getSignalQuality(), 0u) << nameOf(mode);
        std::vector<UCHAR> reply(260, 0x77);
        EXPECT_EQ(t->GetVeltoPLPNumber(reply.data()), 1u);
        EXPECT_TRUE(std::all_of(reply.begin(), reply.end(), [](UCHAR b) { return b == 0x77; }));
    }
}

}  // namespace
