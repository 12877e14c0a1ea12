// The DVB-C2 register sequences: Sleep to Active at 6 and 8 MHz, Active to
// Active and to Sleep, the preset release, the data slice and PLP
// selection with its carrier position, the first-trial setting, and what
// the tunes refuse before any traffic.
#include "c2_fixture.h"

using namespace dvbc2test;
using dvbttest::fromSystemCode;
using dvbttest::streamOff;

namespace {

class C2Sequences : public C2RegisterTest {};

TEST_F(C2Sequences, SleepToActiveAndBackAtBothBandwidths)
{
    ready();
    // Each pass starts from Sleep, because the Sleep call at the end of the previous pass returns
    // the demodulator there.
    for (ULONG bw : {8u, 6u}) {
        SCOPED_TRACE(std::to_string(bw) + " MHz");
        clearWrites();
        kernel().clearDebugText();
        Dvbc2TuneParam p = {666000, bw, 0, 0, 0, 0};
        ASSERT_EQ(sony_demod_dvbc2_Tune(bus(), demod(), &p), DemodResult::Ok);
        EXPECT_EQ(fromSystemCode(writes()), enterC2(bw).lines());
        // The trace names are joined with no separator. A match therefore shows the TS clock
        // setting traced directly after the Sleep to Active transition's name.
        EXPECT_NE(debugText().find("sony_demod_dvbc2_TuneSLtoAC2sony_demod_SetTSClockModeAndFreq"), std::string::npos)
            << debugText();
        EXPECT_EQ(demod()->state, DemodState::Active);
        EXPECT_EQ(demod()->system, DemodSystem::DvbC2);
        EXPECT_EQ(demod()->bandwidth, bw);
        sim::DemodSetup s = demodModel().setup();
        EXPECT_EQ(s.system, 4);
        EXPECT_EQ(s.bandwidthKHz, bw * 1000);
        // Each bandwidth has its own IF word, and the model's decoded setup shows which one was
        // written.
        EXPECT_EQ(s.ifWord, bw == 8 ? 0x1A2222u : 0x13BBBCu);

        clearWrites();
        ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
        // Leaving DVB-C2 has its own write sequence per bandwidth. Afterwards the object is back
        // in Sleep with no system, and the model is powered down.
        EXPECT_EQ(writes(), leaveC2(bw).lines());
        EXPECT_EQ(demod()->state, DemodState::Sleep);
        EXPECT_EQ(demod()->system, DemodSystem::None);
        EXPECT_EQ(demodModel().setup().power, sim::DemodSetup::Power::Sleep);
    }
}

TEST_F(C2Sequences, RetuneWhileActiveRunsTheBandSettingAlone)
{
    ready();
    activeC2(8);
    kernel().clearDebugText();
    Dvbc2TuneParam p = {474000, 6, 0, 0, 0, 0};
    ASSERT_EQ(sony_demod_dvbc2_Tune(bus(), demod(), &p), DemodResult::Ok);
    // Active to Active only turns the stream off and reruns the band setting for the new
    // bandwidth. The TS clock setting of the Sleep transition is not repeated, as the next check
    // shows.
    EXPECT_EQ(writes(), streamOff().then(c2Band(6)).lines());
    EXPECT_EQ(debugText().find("SetTSClockModeAndFreq"), std::string::npos);
    EXPECT_EQ(demod()->bandwidth, 6u);
}

TEST_F(C2Sequences, ChangingStandardLeavesDvbc2First)
{
    ready();
    activeC2(6);
    Dvbt2TuneParam t2 = {474000, 8, 0, 2, 0};
    ASSERT_EQ(sony_demod_dvbt2_Tune(bus(), demod(), &t2), DemodResult::Ok);
    std::vector<std::string> w = writes();
    std::vector<std::string> leave = leaveC2(6).lines();
    ASSERT_GT(w.size(), leave.size());
    // A DVB-T2 tune from active DVB-C2 first writes the whole leave sequence for 6 MHz and then
    // its own writes, so only that prefix is compared.
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + long(leave.size())), leave);
    EXPECT_EQ(demod()->system, DemodSystem::DvbT2);
}

TEST_F(C2Sequences, PresetReleaseKeepsTheUnmaskedBits)
{
    ready();
    activeC2(8);
    // The preloaded 0xA5 and 0xFF are what ReleasePreset reads back and keeps under its masks.
    // releasePreset(8, 0xA5, 0xFF) builds the expected writes from these same values.
    demodModel().setReg(sim::DemodSlave::T, 0x27, 0x51, 0xA5);
    demodModel().setReg(sim::DemodSlave::T, 0x50, 0x6F, 0xFF);
    ASSERT_EQ(ReleasePreset(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(writes(), releasePreset(8, 0xA5, 0xFF).lines());

    // A bandwidth the object cannot have stops it after the first part.
    clearWrites();
    // 7 MHz is set directly on the object because no tune accepts it.
    demod()->bandwidth = 7;
    EXPECT_EQ(ReleasePreset(bus(), demod()), DemodResult::InvalidState);
    // The writes of bank 0x27 up to register 0x73 still go out. InvalidState comes only where the
    // bandwidth is needed.
    EXPECT_EQ(writes(), Seq().bankT(0x27).t(0xF4, {0x02, 0x80}).t(0x51, {0x45}).t(0x73, {0x07, 0x3F, 0x3F, 0x19}).lines());
    EXPECT_EQ(SLtoAC2_BandSetting(bus(), demod()), DemodResult::InvalidState);
    EXPECT_EQ(ReleasePreset(bus(), nullptr), DemodResult::InvalidArgument);
}

TEST_F(C2Sequences, DataSliceAndPlpSelection)
{
    ready();
    activeC2(8);
    struct Case {
        Dvbc2TuneParam param;
        ULONG seqBandwidth;
        std::vector<int> selection;
        int decodedSlice, decodedPlp;
        uint32_t decodedPosition;
    };
    // The selection written from register 0x7A is the carrier position as three bytes, most
    // significant first, then a fixed 0x02, the data slice id and the PLP id. Register 0x87 then
    // takes 0x01.
    const Case cases[] = {
        // 298368 = 04 8D 80
        {{666000, 8, 3, 7, 0, 0}, 8, {0x04, 0x8D, 0x80, 0x02, 0x03, 0x07}, 3, 7, 298368},
        // The sequence's bandwidth decides: 397824 = 06 12 00
        {{666000, 8, 0, 255, 0, 0}, 6, {0x06, 0x12, 0x00, 0x02, 0x00, 0xFF}, 0, 255, 397824},
    };
    for (const Case& c : cases) {
        clearWrites();
        Dvbc2TuneSeq seq{};
        seq.param = &c.param;
        // The position follows seq.bandwidth, not param.bandwidth. In the second case the
        // parameter says 8 MHz, the sequence says 6, and the 6 MHz position 397824 is written.
        seq.bandwidth = c.seqBandwidth;
        ASSERT_EQ(DemodSetting2(bus(), demod(), &seq), DemodResult::Ok);
        EXPECT_EQ(writes(), Seq().bankT(0x50).t(0x7A, c.selection).t(0x87, {0x01}).lines());
        sim::DemodSetup s = demodModel().setup();
        EXPECT_EQ(s.c2DataSlice, c.decodedSlice);
        EXPECT_EQ(s.plpId, c.decodedPlp);
        EXPECT_EQ(s.c2CarrierPosition, c.decodedPosition);
    }
    clearWrites();
    Dvbc2TuneSeq seq{};
    Dvbc2TuneParam p = {666000, 7, 0, 0, 0, 0};
    seq.param = &p;
    seq.bandwidth = 7;
    // An unsupported bandwidth or a null argument returns before any transfer, as the empty write
    // list below confirms.
    EXPECT_EQ(DemodSetting2(bus(), demod(), &seq), DemodResult::NotSupported);
    EXPECT_EQ(DemodSetting2(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(DemodSetting2(bus(), nullptr, &seq), DemodResult::InvalidArgument);
    EXPECT_TRUE(writes().empty());
}

TEST_F(C2Sequences, CarrierPositionArithmetic)
{
    ready();  // the computation traces its name
    struct Case {
        ULONG frequencyKHz, bandwidth;
        DemodResult result;
        ULONG position;
    };
    // The unrounded position is the frequency in kHz × 0.448 at 8 MHz, and 4/3 of that at 6 MHz.
    // It is then rounded to the nearest multiple of 12, with a remainder of 6 going up. For
    // example, 474000 kHz at 6 MHz gives 283136, remainder 8, so 283140. 100003 kHz at 8 MHz gives
    // 44801, remainder 5, so 44796.
    const Case cases[] = {
        {666000, 8, DemodResult::Ok, 298368},   // already a multiple of 12
        {666000, 6, DemodResult::Ok, 397824},
        {474000, 6, DemodResult::Ok, 283140},   // 283136 rounds up
        {100003, 8, DemodResult::Ok, 44796},    // 44801: 5 above a multiple rounds down
        {100005, 8, DemodResult::Ok, 44808},    // 44802: 6 above rounds up
        {100013, 6, DemodResult::Ok, 59736},    // 59741
        {100015, 6, DemodResult::Ok, 59748},    // 59742
        {1000, 8, DemodResult::Ok, 444},        // the tuner's lowest frequency: 448
        {1000, 6, DemodResult::Ok, 600},        // 597
        {1200000, 8, DemodResult::Ok, 537600},  // and its highest
        {1200000, 6, DemodResult::Ok, 716796},  // 716800
        {0, 8, DemodResult::Ok, 0},
        {666000, 7, DemodResult::NotSupported, 0xDEAD},
        {666000, 0, DemodResult::NotSupported, 0xDEAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frequencyKHz) + " kHz at " + std::to_string(c.bandwidth) + " MHz");
        // 0xDEAD marks an untouched output. The NotSupported cases expect it back, so an
        // unsupported bandwidth leaves the position alone.
        ULONG position = 0xDEAD;
        // A default DemodBus suffices because the computation makes no transfer.
        EXPECT_EQ(CalculateCarrierTunePosition(DemodBus{}, &position, c.frequencyKHz, c.bandwidth), c.result);
        EXPECT_EQ(position, c.position);
    }
    EXPECT_EQ(CalculateCarrierTunePosition(DemodBus{}, nullptr, 666000, 8), DemodResult::InvalidArgument);
}

TEST_F(C2Sequences, FirstTrialSetting)
{
    ready();
    activeC2(8);
    struct Case {
        int e6, frame, old6F, written;
    };
    // Each row gives the value answered at bank 0x28 register 0xE6, the value at bank 0x50
    // register 0x15, the prior content of bank 0x50 register 0x6F, and the byte expected in the
    // single write to 0x6F.
    const Case cases[] = {
        {0x00, 0x00, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x01}, {0xFE, 0x18, 0xF8, 0xFE},
        {0xFF, 0x08, 0x80, 0x83}, {0x01, 0x10, 0x07, 0x05}, {0x00, 0xE7, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(chiptest::hex2(unsigned(c.e6)) + " " + chiptest::hex2(unsigned(c.frame)));
        clearWrites();
        answer(0x28, 0xE6, {c.e6});
        answer(0x50, 0x15, {c.frame});
        demodModel().setReg(sim::DemodSlave::T, 0x50, 0x6F, uint8_t(c.old6F));
        ASSERT_EQ(Change1stTrial(bus(), demod()), DemodResult::Ok);
        // The two reads show only as their bank selections, and exactly one write to 0x6F follows
        // them.
        EXPECT_EQ(writes(), Seq().bankT(0x28).bankT(0x50).t(0x6F, {c.written}).lines());
    }
    EXPECT_EQ(Change1stTrial(bus(), nullptr), DemodResult::InvalidArgument);
}

TEST_F(C2Sequences, IntegratedTuneRefusesBeforeAnyTraffic)
{
    ready();
    struct Case {
        const char* name;
        ULONG frequencyKHz, bandwidth;
        DemodState state;
        DemodResult result;
    };
    // Bandwidth is checked before frequency: 0 kHz at 0 MHz gives NotSupported, while 0 kHz at 6
    // or 8 MHz gives InvalidArgument. A valid request in the Created or Invalid state gives
    // InvalidState.
    const Case cases[] = {
        {"7 MHz", 666000, 7, DemodState::Sleep, DemodResult::NotSupported},
        {"10 MHz", 666000, 10, DemodState::Active, DemodResult::NotSupported},
        {"0 MHz and 0 kHz", 0, 0, DemodState::Sleep, DemodResult::NotSupported},
        {"0 kHz", 0, 8, DemodState::Sleep, DemodResult::InvalidArgument},
        {"0 kHz at 6 MHz", 0, 6, DemodState::Active, DemodResult::InvalidArgument},
        {"created", 666000, 8, DemodState::Created, DemodResult::InvalidState},
        {"invalid", 666000, 6, DemodState::Invalid, DemodResult::InvalidState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        demod()->state = c.state;
        Dvbc2TuneParam p = {c.frequencyKHz, c.bandwidth, 0, 0, 0, 0};
        clearTraffic();
        EXPECT_EQ(sony_integ_dvbc2_Tune(bus(), &integ, &p), c.result);
        // No refused tune may put anything on the bridge.
        EXPECT_TRUE(bridge().pieces().empty());
    }
    demod()->state = DemodState::Sleep;
    Dvbc2TuneParam p = {666000, 8, 0, 0, 0, 0};
    Dvbc2TuneSeq seq{};
    EXPECT_EQ(sony_integ_dvbc2_Tune(bus(), &integ, nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_integ_dvbc2_Tune(bus(), nullptr, &p), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_dvbc2_Tune(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_dvbc2_Sleep(bus(), nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_dvbc2_InitTuneSeq(bus(), demod(), nullptr, &seq), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_dvbc2_InitTuneSeq(bus(), demod(), &p, nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_dvbc2_TuneSeq(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    ASSERT_EQ(sony_demod_dvbc2_InitTuneSeq(bus(), demod(), &p, &seq), DemodResult::Ok);
    // A step value the sequence does not use is refused as an argument, even after a successful
    // InitTuneSeq.
    seq.step = 2;
    EXPECT_EQ(sony_demod_dvbc2_TuneSeq(bus(), demod(), &seq), DemodResult::InvalidArgument);
    // In the Created state every entry point below gives InvalidState. The bridge must still be
    // empty after all of the refusals in this test.
    demod()->state = DemodState::Created;
    EXPECT_EQ(sony_demod_dvbc2_InitTuneSeq(bus(), demod(), &p, &seq), DemodResult::InvalidState);
    seq.step = 0;
    EXPECT_EQ(sony_demod_dvbc2_TuneSeq(bus(), demod(), &seq), DemodResult::InvalidState);
    EXPECT_EQ(sony_demod_dvbc2_Sleep(bus(), demod()), DemodResult::InvalidState);
    EXPECT_TRUE(bridge().pieces().empty());
}

// A failed transfer ends a transition at once and leaves the state alone.
TEST_F(C2Sequences, TransitionStopsAtTheFirstFailedTransfer)
{
    ready();
    // With the model held in reset no transfer is answered. The single "error!!" shows that the
    // tune ended at the first failure and the state stayed Sleep.
    demodModel().setReset(true);  // nothing answers
    Dvbc2TuneParam p = {666000, 8, 0, 0, 0, 0};
    EXPECT_EQ(sony_demod_dvbc2_Tune(bus(), demod(), &p), DemodResult::IoError);
    EXPECT_EQ(demod()->state, DemodState::Sleep);
    EXPECT_EQ(testsupport::count(debugText(), "error!!"), 1u) << "nothing after the first failed write";
    demodModel().setReset(false);
}

}  // namespace
