// The RF tuner driver against the tuner model behind the demodulator's
// repeater: identification, power-on, tuning, AGC read-out and RSSI.
#include "chip_fixture.h"

using namespace chiptest;
using testsupport::count;

namespace {

// The fixture has two ways in. ready() brings channel 1 up through initialize() as the card does.
// tunerCreated() stops before the tuner's own Initialize, so that the power-on traffic can be
// checked.
class Ascot3 : public ChipTest {
protected:
    // Channel 1 created and initialised as the card does it, repeater open.
    void ready()
    {
        start();
        initialize(integ);
        // The tuner sits behind the demodulator's repeater, and only with it open do the tuner's
        // transfers reach the model. Clearing the traffic afterwards leaves only what the test
        // itself causes.
        ASSERT_EQ(sony_demod_I2cRepeater(bus(), integ.demod, 1), DemodResult::Ok);
        clearTraffic();
    }
    // The demodulator started with its repeater open, the tuner created
    // but not initialised.
    void tunerCreated(ULONG xtalCode = 2, ULONG flags = 0x00F03000)
    {
        ASSERT_EQ(sony_integ_Create(bus(), &integ, &kCardParam), DemodResult::Ok);
        ASSERT_EQ(sony_demod_Initialize(bus(), integ.demod), DemodResult::Ok);
        // Address 0xC0 is the one every expected transfer below names as c0. The defaults, crystal
        // code 2 and flags 0x00F03000, are a combination that
        // CreationRefusesCrystalAndFlagCombinations shows is accepted.
        ASSERT_EQ(sony_ascot3_Create(bus(), tuner(), xtalCode, 0xC0, flags), DemodResult::Ok);
        ASSERT_EQ(sony_demod_I2cRepeater(bus(), integ.demod, 1), DemodResult::Ok);
        clearTraffic();
    }
    // The tuner is reached through integ, so sony_integ_Create must have run before tuner() is
    // passed to any call.
    Ascot3Tuner* tuner() { return integ.tuner; }
    LONG rssiAt(ULONG f)
    {
        // Tunes DVB-T 8 MHz at f and returns the RSSI read there. If either call fails, the EXPECT
        // records it and the value returned is not meaningful.
        EXPECT_EQ(sony_tuner_ascot3_Tune(bus(), tuner(), f, DemodSystem::DvbT, 8), DemodResult::Ok);
        LONG rssi = 0;
        EXPECT_EQ(sony_ascot3_ReadRssi(bus(), tuner(), &rssi), DemodResult::Ok);
        return rssi;
    }

    DemodInteg integ{};
};

// Matches whole lines: a transfer counts only if the entire traced line, data bytes included,
// equals line.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    for (auto& l : lines)
        if (l == line) return true;
    return false;
}

TEST_F(Ascot3, PowerOnOfTheCxd2871AFollowsTheSequence)
{
    start();
    // Non-zero starting values for 0x67 and 0x74 make the masked writes visible. 0x81 becomes 0x01
    // and 0xF1 becomes 0xF2, so some bits are kept and others replaced.
    tunerModel().setReg(0x67, 0x81);
    tunerModel().setReg(0x74, 0xF1);
    tunerCreated();
    ASSERT_EQ(sony_ascot3_Initialize(bus(), tuner()), DemodResult::Ok);
    // The sequence opens by writing register address 0x7F and reading the chip ID back, here 0xE5,
    // before any power-on register block is sent.
    auto expected = join({
        on(0, {"wr c0 7f",       "rd c0 e5",
               "wr c0 99 7a 01", "wr c0 81 18 84 a8 82 00 00 c4 40 10 00 45 75 07 1c 3f 02 10 20 0a 00",
               "wr c0 9b 00",    "wr c0 1a",
               "rd c0 00",       "wr c0 17 2a 0e",
               "wr c0 19",       "rd c0 07",
               "wr c0 95 07",    "wr c0 b0 00",
               "wr c0 30 e0",    "wr c0 b1 1e",
               "wr c0 b3 02",    "wr c0 b4",
               "rd c0 00",       "wr c0 b3 00",
               "wr c0 b1 00",    "wr c0 30 e1",
               "wr c0 b0 01"}),
        readModifyWrite(0, "c0", 0x67, 0x81, 0x01),
        readModifyWrite(0, "c0", 0x74, 0xF1, 0xF2),
        on(0, {"wr c0 5e 15 00 00", "wr c0 88 00", "wr c0 87 c0", "wr c0 80 01"}),
    });
    EXPECT_EQ(traffic(), expected);
    EXPECT_EQ(delaysMs(), (std::vector<int64_t>{20, 2, 2, 2}));
    EXPECT_EQ(tuner()->chipType, kTunerChip2871A);
    EXPECT_EQ(tuner()->state, TunerState::Sleep);
    EXPECT_TRUE(tunerModel().tuning().poweredOn);
    EXPECT_NE(debugText().find("sony_ascot3_Initializetuner id is 0xe5the tuner is 2871A X_ponX_fin"),
              std::string::npos)
        << debugText();
}

// One identification case: the chip ID and two fuse bytes the model reports, the trace Initialize
// must print, and whether fuse register 0x8C is read (probed).
struct IdCase {
    const char* name;
    uint8_t id, fuse8C, fuse96;
    const char* trace;
    DemodResult result;
    ULONG chipType;
    bool probed;
};

TEST_F(Ascot3, ChipIdSelectsTheFamilyAndEarlierPartsAreProbed)
{
    // 0xE5 is recognised without probing, and 0x00 and 0xF0 are refused. Only 0xC3 and 0xD0 are
    // probed. For 0xC3, bit 3 of fuse 0x8C gives Ascot3C, and otherwise bit 6 of 0x96 gives
    // Ascot3A. 0xD0 with neither bit gives Ascot3B.
    const IdCase cases[] = {
        {"CXD2871A", 0xE5, 0x00, 0x00, "tuner id is 0xe5", DemodResult::Ok, kTunerChip2871A, false},
        {"C3 with fuse bit 3", 0xC3, 0x08, 0x00, "tuner id is 0xc3", DemodResult::Ok, kTunerChipAscot3C, true},
        {"C3 with fuse bit 6", 0xC3, 0x00, 0x40, "tuner id is 0xc3", DemodResult::Ok, kTunerChipAscot3A, true},
        {"D0 without fuse bits", 0xD0, 0x00, 0x00, "tuner id is 0xd0", DemodResult::Ok, kTunerChipAscot3B, true},
        {"00", 0x00, 0x00, 0x00, "tuner id is 0x0", DemodResult::NotSupported, kTunerChipUnknown, false},
        {"F0", 0xF0, 0x00, 0x00, "tuner id is 0xf0", DemodResult::NotSupported, kTunerChipUnknown, false},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restarts the model and calls TearDown() at the end of its iteration, so no
        // register or chip state carries into the next case.
        start();
        tunerModel().setChipId(c.id);
        tunerModel().setFuses(0x05, c.fuse8C, c.fuse96);
        tunerCreated();
        EXPECT_EQ(sony_ascot3_Initialize(bus(), tuner()), c.result);
        EXPECT_EQ(tuner()->chipType, c.chipType);
        auto t = traffic();
        EXPECT_EQ(contains(t, "m0 wr c0 17 8c 06"), c.probed);
        // Fuse register 0x96 is read only when 0x8C was probed and its byte was zero, as in the
        // C3-with-bit-6 and D0 cases.
        EXPECT_EQ(contains(t, "m0 wr c0 17 96 06"), c.probed && c.fuse8C == 0);
        EXPECT_NE(debugText().find(c.trace), std::string::npos) << debugText();
        if (c.result == DemodResult::Ok) {
            // Register 0x95 receives 0x05, the value setFuses was given as its first byte.
            EXPECT_EQ(tunerModel().reg(0x95), 0x05) << "calibration from the fuse word";
            EXPECT_EQ(tuner()->state, TunerState::Sleep);
        } else {
            // A refused ID ends Initialize right after the ID read. The tuner therefore stays
            // Created, and a later Tune is refused in that state.
            EXPECT_EQ(t, on(0, {"wr c0 7f", "rd c0 " + hex2(c.id)})) << "nothing is powered";
            EXPECT_EQ(tuner()->state, TunerState::Created);
            EXPECT_EQ(sony_ascot3_Tune(bus(), tuner(), 474000, 17), DemodResult::InvalidState);
        }
        TearDown();
    }
}

TEST_F(Ascot3, AChipThatDoesNotComeUpIsNotReady)
{
    start();
    tunerModel().setOscillatorSettleNs(30'000'000);  // longer than the 2 x 10 ms wait
    tunerCreated();
    EXPECT_EQ(sony_ascot3_Initialize(bus(), tuner()), DemodResult::NotReady);
    EXPECT_EQ(tuner()->state, TunerState::Created);
}

TEST_F(Ascot3, CreationRefusesCrystalAndFlagCombinations)
{
    build();
    // This bus has a null first member, yet valid combinations still return Ok.
    const DemodBus none{nullptr, 1};
    Ascot3Tuner t{};
    // Crystal 3 is refused with flags 0x00F03000 but accepted with 0x80F03000, and crystal 2 is
    // refused with 0xC0F03000. The top flag bits therefore decide which crystal codes are
    // accepted.
    EXPECT_EQ(sony_ascot3_Create(none, &t, 3, 0xC0, 0x00F03000), DemodResult::NotSupported);
    EXPECT_EQ(sony_ascot3_Create(none, &t, 2, 0xC0, 0xC0F03000), DemodResult::NotSupported);
    EXPECT_EQ(sony_ascot3_Create(none, &t, 3, 0xC0, 0x80F03000), DemodResult::Ok);
    // A null tuner is reported as InvalidArgument.
    EXPECT_EQ(sony_ascot3_Create(none, nullptr, 2, 0xC0, 0), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_ascot3_Create(none, &t, 2, 0xC0, 0x00F03000), DemodResult::Ok);
    EXPECT_EQ(t.state, TunerState::Created);
    EXPECT_EQ(t.adjustTable, tunerAdjustTable);
    // For crystal 2, Create stores the oscillator settings 4 and 0x28.
    EXPECT_EQ(t.xoscSettingA, 4);
    EXPECT_EQ(t.xoscSettingB, 0x28);
    EXPECT_EQ(t.rfLevelSystem, DemodSystem::None);
}

TEST_F(Ascot3, CrystalThreeRunsWithoutOscillatorSettings)
{
    start();
    tunerCreated(3, 0x80003000);
    ASSERT_EQ(sony_ascot3_Initialize(bus(), tuner()), DemodResult::Ok);
    // Transfer 3 is the 0x81 block. With crystal 3 its first three data bytes are 69 00 00 where
    // crystal 2 sent 18 84 a8, and the remaining bytes match.
    EXPECT_EQ(traffic().at(3), "m0 wr c0 81 69 00 00 82 00 00 c4 40 10 00 45 75 07 1c 3f 02 10 20 0a 00");
}

TEST_F(Ascot3, OscillatorSwitchingStopsItAfterPowerOnAndStartsItOnTheFirstTune)
{
    start();
    // Setting flag bit 30 (0x40000000) switches the oscillator. Initialize ends by writing 0x84
    // and 0x82 to zero, and the first Tune writes them again and waits 20 ms before anything else.
    tunerCreated(2, 0x40F03000);
    ASSERT_EQ(sony_ascot3_Initialize(bus(), tuner()), DemodResult::Ok);
    auto init = traffic();
    EXPECT_EQ(std::vector<std::string>(init.end() - 2, init.end()), on(0, {"wr c0 84 00", "wr c0 82 00"}));
    clearTraffic();
    ASSERT_EQ(sony_ascot3_Tune(bus(), tuner(), 474000, 17), DemodResult::Ok);
    auto first = traffic();
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 3),
              on(0, {"wr c0 82 9f", "wr c0 84 82", "wr c0 82 84"}));
    EXPECT_EQ(delaysMs().at(0), 20);
    clearTraffic();
    ASSERT_EQ(sony_ascot3_Tune(bus(), tuner(), 474000, 17), DemodResult::Ok);
    // The second Tune starts directly with the read of 0x74, the masked write that opens every
    // tune sequence.
    EXPECT_EQ(traffic().at(0), "m0 wr c0 74") << "no oscillator start once Active";
}

TEST_F(Ascot3, TuneSequenceForDvbT8MHz)
{
    ready();
    // These preset values make the masked writes at tune time visible. 0x74 is written back
    // unchanged as 0x12, while 0x67 goes from 0x07 to 0x01.
    tunerModel().setReg(0x74, 0x12);
    tunerModel().setReg(0x67, 0x07);
    ASSERT_EQ(sony_tuner_ascot3_Tune(bus(), tuner(), 474000, DemodSystem::DvbT, 8), DemodResult::Ok);
    auto expected = join({
        readModifyWrite(0, "c0", 0x74, 0x12, 0x12),
        on(0, {"wr c0 87 c4 40", "wr c0 91 10 20", "wr c0 9c 00 00", "wr c0 5e ee 02 1e 67 03 b4 78 08 30"}),
        readModifyWrite(0, "c0", 0x67, 0x07, 0x01),
        on(0, {"wr c0 68 00 88 00 0b 22 02 1c 1a 90 3b 07 ff 11 99 00 24 87", "wr c0 88 00", "wr c0 87 c0"}),
    });
    EXPECT_EQ(traffic(), expected);
    EXPECT_EQ(transfers(), 11u) << "two reads of masked writes, nine writes";
    EXPECT_EQ(delaysMs(), std::vector<int64_t>{100});
    EXPECT_EQ(tuner()->state, TunerState::Active);
    EXPECT_EQ(tuner()->frequencyKHz, 474000u);
    // Row 17 is DVB-T 8 MHz, following rows 14, 15 and 16 for 5, 6 and 7 MHz.
    EXPECT_EQ(tuner()->tvSystem, 17u);
    auto tuning = tunerModel().tuning();
    EXPECT_EQ(tuning.frequencyKHz, 474000u);
    EXPECT_EQ(tuning.ifBandwidthKHz, 8000u);
    EXPECT_FALSE(tuning.lowBandGroup);
}

// r5e and r68 are the data bytes expected after register addresses 0x5E and 0x68. They vary by
// table row and, in the low group, by frequency.
struct TuneCase {
    const char* name;
    DemodSystem system;
    ULONG bandwidth;
    ULONG frequency;
    ULONG index;
    const char* r5e;
    const char* r68;
};

TEST_F(Ascot3, TuneRegistersBySystemBandwidthAndFrequency)
{
    ready();
    // The cable rows (DVB-C and J.83B) write 18 1c … 1c to 0x5E, where the other systems write 03
    // b4 … 30.
    const TuneCase cases[] = {
        {"DVB-T 8 MHz UHF", DemodSystem::DvbT, 8, 474000, 17, "ee 02 1e 67 03 b4 78 08 30",
         "00 88 00 0b 22 02 1c 1a 90 3b 07 ff 11 99 00 24 87"},
        {"DVB-C 8 MHz VHF, cable group", DemodSystem::DvbC, 8, 114000, 24, "ee 02 1e 67 18 1c 78 08 1c",
         "00 84 00 02 21 02 1e 1d 50 bd 01 ff 11 d9 0f 24 87"},
        {"ATSC", DemodSystem::Atsc, 6, 57000, 9, "ee 02 1e 67 03 b4 78 08 30",
         "00 88 00 0b 23 00 1a 1d a8 de 00 ff 11 99 00 24 87"},
        {"J.83B code 51", DemodSystem::J83b, 51, 627000, 30, "ee 02 1e 67 18 1c 78 08 1c",
         "00 84 00 02 21 00 1b 02 38 91 09 ff 11 d9 0f 24 87"},
        {"ISDB-T 6 MHz", DemodSystem::IsdbT, 6, 473143, 11, "ee 02 1e 67 03 b4 78 08 30",
         "00 88 00 0b 22 00 17 1b 37 38 07 ff 11 99 00 24 87"},
        {"DVB-T2 1.7 MHz at the VHF edge", DemodSystem::DvbT2, 1, 172000, 18, "ee 02 1e 67 03 b4 78 08 30",
         "00 88 00 0b 22 03 16 16 e0 9f 02 ff 11 99 00 24 87"},
    };
    for (const TuneCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearTraffic();
        ASSERT_EQ(sony_tuner_ascot3_Tune(bus(), tuner(), c.frequency, c.system, c.bandwidth), DemodResult::Ok);
        EXPECT_EQ(tuner()->tvSystem, c.index);
        auto t = traffic();
        EXPECT_TRUE(contains(t, std::string("m0 wr c0 5e ") + c.r5e));
        EXPECT_TRUE(contains(t, std::string("m0 wr c0 68 ") + c.r68));
        EXPECT_EQ(tunerModel().tuning().frequencyKHz, c.frequency);
    }
}

struct BandEdgeCase {
    ULONG index, frequency;
    const char* r5e;
    const char* r68;
};

TEST_F(Ascot3, LowGroupTakesTheBandColumnsAtTheEdges)
{
    ready();
    // Rows 1..8 are the only ones whose band columns differ; no system maps
    // to them, so they are tuned by index.
    const BandEdgeCase cases[] = {
        {1, 172000, "ee 02 1e 67 30 38 78 08 1c", "00 85 00 03 21 00 00 01 e0 9f 82 ff 11 d9 0f 24 87"},
        {1, 172001, "ee 02 1e 67 30 38 78 08 1c", "00 85 00 06 21 00 00 01 e1 9f 82 ff 11 d9 0f 24 87"},
        {1, 464000, "ee 02 1e 67 30 38 78 08 1c", "00 85 00 06 21 00 00 01 80 14 87 ff 11 d9 0f 24 87"},
        {1, 464001, "ee 02 1e 67 0c b4 78 08 3c", "00 85 00 03 21 00 00 01 81 14 87 ff 11 d9 0f 24 87"},
        {8, 100000, "ee 02 1e 67 30 38 78 08 1c", "00 83 00 04 24 02 1f 04 a0 86 c1 ff 11 d9 0f 24 87"},
    };
    for (const BandEdgeCase& c : cases) {
        SCOPED_TRACE(c.frequency);
        clearTraffic();
        // sony_ascot3_Tune takes the table row directly, so it can drive rows that no system
        // selects.
        ASSERT_EQ(sony_ascot3_Tune(bus(), tuner(), c.frequency, c.index), DemodResult::Ok);
        auto t = traffic();
        EXPECT_TRUE(contains(t, std::string("m0 wr c0 5e ") + c.r5e));
        EXPECT_TRUE(contains(t, std::string("m0 wr c0 68 ") + c.r68));
        EXPECT_TRUE(tunerModel().tuning().lowBandGroup);
    }
}

TEST_F(Ascot3, ArgumentsAreCheckedBeforeAnyTraffic)
{
    ready();
    struct Case {
        const char* name;
        DemodSystem system;
        ULONG bandwidth, frequency;
        DemodResult result;
    } cases[] = {
        {"999 kHz", DemodSystem::DvbT, 8, 999, DemodResult::OutOfRange},
        {"1200001 kHz", DemodSystem::DvbT, 8, 1200001, DemodResult::OutOfRange},
        {"DVB-C 5 MHz", DemodSystem::DvbC, 5, 474000, DemodResult::InvalidArgument},
        {"DVB-C 9 MHz", DemodSystem::DvbC, 9, 474000, DemodResult::InvalidArgument},
        {"DVB-T 4 MHz", DemodSystem::DvbT, 4, 474000, DemodResult::InvalidArgument},
        {"J.83B code 52", DemodSystem::J83b, 52, 474000, DemodResult::InvalidArgument},
        {"system 0", DemodSystem::None, 8, 474000, DemodResult::InvalidArgument},
        {"system 10", DemodSystem(10), 8, 474000, DemodResult::InvalidArgument},
    };
    // 999 and 1200001 kHz are out of range, while 1000 and 1200000 are tuned below, so both limits
    // are inclusive. Every refusal leaves the bridge with no pieces, which shows the checks run
    // before any transfer.
    for (const auto& c : cases) {
        clearTraffic();
        EXPECT_EQ(sony_tuner_ascot3_Tune(bus(), tuner(), c.frequency, c.system, c.bandwidth), c.result) << c.name;
        EXPECT_TRUE(bridge().pieces().empty()) << c.name;
    }
    // Rows run from 1 to 31, so 0 and 32 are refused. The tuner is still Sleep after all these
    // refusals.
    EXPECT_EQ(sony_ascot3_Tune(bus(), tuner(), 474000, 0), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_ascot3_Tune(bus(), tuner(), 474000, 32), DemodResult::InvalidArgument);
    EXPECT_TRUE(bridge().pieces().empty());
    EXPECT_EQ(tuner()->state, TunerState::Sleep);
    EXPECT_EQ(sony_ascot3_Tune(bus(), tuner(), 1000, 17), DemodResult::Ok);
    EXPECT_EQ(tuner()->frequencyKHz, 1000u);
    EXPECT_EQ(sony_ascot3_Tune(bus(), tuner(), 1200000, 17), DemodResult::Ok);
    EXPECT_EQ(tuner()->frequencyKHz, 1200000u);
}

TEST_F(Ascot3, SystemAndBandwidthSelectTheTableRow)
{
    ready();
    const struct {
        DemodSystem system;
        ULONG bandwidth, index;
    } cases[] = {
        {DemodSystem::DvbT, 5, 14},  {DemodSystem::DvbT, 6, 15},   {DemodSystem::DvbT, 7, 16},
        {DemodSystem::DvbT2, 1, 18}, {DemodSystem::DvbT2, 8, 22},  {DemodSystem::DvbC, 6, 23},
        {DemodSystem::DvbC, 7, 24},  {DemodSystem::DvbC, 8, 24},   {DemodSystem::DvbC2, 6, 25},
        {DemodSystem::DvbC2, 8, 26}, {DemodSystem::Atsc, 0, 9},    {DemodSystem(6), 7, 28},
        {DemodSystem::IsdbT, 8, 13}, {DemodSystem::IsdbC, 99, 23}, {DemodSystem::J83b, 50, 23},
    };
    // DVB-C 7 and 8 MHz share row 24. IsdbC with 99 and J.83B code 50 both land on row 23, as
    // DVB-C 6 MHz does. ATSC takes row 9 with bandwidth 0.
    for (const auto& c : cases) {
        ASSERT_EQ(sony_tuner_ascot3_Tune(bus(), tuner(), 474000, c.system, c.bandwidth), DemodResult::Ok);
        EXPECT_EQ(tuner()->tvSystem, c.index) << ULONG(c.system) << "/" << c.bandwidth;
    }
}

TEST_F(Ascot3, TuneEndNeedsAnActiveTuner)
{
    ready();
    // TuneEnd before any tune, while the tuner is Sleep, is refused without touching the bus.
    // After a tune, it writes the same 88 00 and 87 c0 that close the tune sequence.
    EXPECT_EQ(sony_ascot3_TuneEnd(bus(), tuner()), DemodResult::InvalidState);
    EXPECT_TRUE(bridge().pieces().empty());
    ASSERT_EQ(sony_ascot3_Tune(bus(), tuner(), 474000, 17), DemodResult::Ok);
    clearTraffic();
    EXPECT_EQ(sony_ascot3_TuneEnd(bus(), tuner()), DemodResult::Ok);
    EXPECT_EQ(traffic(), on(0, {"wr c0 88 00", "wr c0 87 c0"}));
    EXPECT_EQ(debugText(), "sony_ascot3_TuneEndX_tune_end");
}

TEST_F(Ascot3, ATransferThroughTheClosedRepeaterNeverCompletesAndIsAnIoError)
{
    ready();
    ASSERT_EQ(sony_demod_I2cRepeater(bus(), integ.demod, 0), DemodResult::Ok);
    clearTraffic();
    // With the repeater closed, every piece goes unacknowledged. The first piece, the read of
    // 0x74, fails, so the state stays Sleep and frequencyKHz keeps 0.
    EXPECT_EQ(sony_tuner_ascot3_Tune(bus(), tuner(), 474000, DemodSystem::DvbT, 8), DemodResult::IoError);
    EXPECT_EQ(tuner()->state, TunerState::Sleep);
    EXPECT_EQ(tuner()->frequencyKHz, 0u);
    auto pieces = bridge().pieces();
    ASSERT_FALSE(pieces.empty());
    for (auto& p : pieces) EXPECT_EQ(p.problem, "not acknowledged");
    EXPECT_NE(debugText().find("0xc0 read register: 0x74 size 1 error!!"), std::string::npos);
}

TEST_F(Ascot3, AgcReadOutAndTheRssiExample)
{
    ready();
    ASSERT_EQ(sony_tuner_ascot3_Tune(bus(), tuner(), 474000, DemodSystem::DvbT, 8), DemodResult::Ok);
    clearTraffic();
    LONG rssi = 0;
    // The read-out first writes 0x87 with 41 where a tune writes 40. It then reads two values
    // through 0x59 and 0x5B, restores 0x88 and 0x87, and reads 0x69. With the model's defaults at
    // 474000 this gives -8919.
    ASSERT_EQ(sony_ascot3_ReadRssi(bus(), tuner(), &rssi), DemodResult::Ok);
    EXPECT_EQ(traffic(),
              on(0, {"wr c0 87 c4 41", "wr c0 59 05 01", "wr c0 5b", "rd c0 00", "wr c0 59 03 01", "wr c0 5b",
                     "rd c0 00", "wr c0 59 04", "wr c0 88 00", "wr c0 87 c0", "wr c0 69", "rd c0 88"}));
    EXPECT_EQ(rssi, -8919);
}

TEST_F(Ascot3, BaseOfTheRssiChangesAbove464000)
{
    ready();
    // At 464000 the expected value is -(1000 + 2999 + 870) - 4280 = -9149, against -8919 one kHz
    // higher, a base 230 lower.
    EXPECT_EQ(rssiAt(464000), -(1000 + 2999 + 870) - 4280);
    EXPECT_EQ(rssiAt(464001), -8919);
}

TEST_F(Ascot3, RssiFollowsTheSignalLevelAtTheTunedFrequency)
{
    ready();
    for (int32_t level : {-8000, -6000, -4500, -3000, -1500}) {
        // The model reports the given level at 474000 and -10000 everywhere else. The RSSI read
        // must come within 60 of the given level.
        tunerModel().setSignalLevel([level](uint32_t f) { return f == 474000 ? level : -10000; });
        EXPECT_NEAR(rssiAt(474000), level, 60) << level;
    }
    EXPECT_EQ(rssiAt(482000), -8919) << "nothing at 482000: the AGC rests at 0";
}

TEST_F(Ascot3, RfLevelIsCorrectedByTheSystem)
{
    ready();
    const LONG rssi = rssiAt(474000);
    // Systems 1 to 9 each subtract their own offset from the same RSSI. With the -8919 read at
    // 474000, system 5 gives -9419.
    const std::pair<ULONG, LONG> offsets[] = {{1, 400}, {2, 400}, {3, 150}, {4, 400}, {5, 500},
                                              {6, 400}, {7, 450}, {8, 150}, {9, 150}};
    for (auto [system, offset] : offsets) {
        tuner()->rfLevelSystem = DemodSystem(system);
        LONG level = 0;
        EXPECT_EQ(sony_tuner_ascot3_ReadRFLevel(bus(), tuner(), &level), DemodResult::Ok) << system;
        EXPECT_EQ(level, rssi - offset) << system;
    }
    tuner()->rfLevelSystem = DemodSystem::None;
    LONG level = 0;
    // With no system the result is NotSupported, and a null output pointer gives InvalidArgument.
    EXPECT_EQ(sony_tuner_ascot3_ReadRFLevel(bus(), tuner(), &level), DemodResult::NotSupported);
    EXPECT_EQ(level, rssi) << "the uncorrected value stays in the output";
    EXPECT_EQ(sony_tuner_ascot3_ReadRFLevel(bus(), tuner(), nullptr), DemodResult::InvalidArgument);
}

TEST_F(Ascot3, RssiNeedsATunedChipAndEarlierRevisionBTakesItsOffset)
{
    start();
    tunerModel().setChipId(0xD0);
    tunerModel().setFuses(0x05, 0x00, 0x00);  // revision 2
    initialize(integ);
    ASSERT_EQ(sony_demod_I2cRepeater(bus(), integ.demod, 1), DemodResult::Ok);
    LONG rssi = 0;
    // Before any tune ReadRssi is refused. Once tuned, this revision-B chip reads 220 higher than
    // the -8919 of the 2871A cases: -8699.
    EXPECT_EQ(sony_ascot3_ReadRssi(bus(), tuner(), &rssi), DemodResult::InvalidState);
    ASSERT_EQ(tuner()->chipType, kTunerChipAscot3B);
    EXPECT_EQ(rssiAt(474000), -8919 + 220);
}

}  // namespace
