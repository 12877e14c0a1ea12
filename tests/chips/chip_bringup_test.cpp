// The start of a card identifies and initialises every channel's chips; the
// reset lines really reset them.
#include "chip_fixture.h"

#include <algorithm>

using namespace chiptest;
using testsupport::count;

namespace {

class ChipBringup : public ChipTest {};

// Builds the debug text that one channel's successful bring-up leaves, with the channel number
// after "Demodpath =". The test looks for it as a single substring, so any trace added, dropped or
// reordered between these calls makes the find fail.
std::string channelTrace(int channel)
{
    return "Demodpath =" + std::to_string(channel) +
           "sony chip id is 0x1  0x97  0x197.\n"
           "sony_integ_Createsony_demod_Createsony_ascot3_Createsony_integ_Initializesony_demod_Initialize"
           "sony_demod_ChipIDchipId : 0x197 ;XtoSLsony_demod_TunerI2cEnablesony_demod_I2cRepeater enable"
           "sony_ascot3_Initializetuner id is 0xe5the tuner is 2871A X_ponX_finsony_demod_I2cRepeater disable"
           "sony_integ_Initialize successfully.\n";
}

TEST_F(ChipBringup, StartInitialisesTheChipsOfEveryChannel)
{
    up();
    std::string text = debugText();
    // rfind takes the last reset trace, so every channel's trace must come after all the reset
    // pulses, not just the first one.
    size_t resets = text.rfind(testsupport::info("Device::DVB_SET_DemodReset \n"));
    ASSERT_NE(resets, std::string::npos);
    size_t last = resets;
    for (int ch = 1; ch <= 4; ++ch) {
        size_t at = text.find(channelTrace(ch));
        EXPECT_NE(at, std::string::npos) << "channel " << ch << "\n" << text;
        // last moves to each trace as it is found, so channel 2 must appear after channel 1, and
        // so on up to channel 4.
        EXPECT_GT(at, last) << "channels in order, after the four reset pulses";
        last = at;
        sim::DemodSetup s = demodModel(ch).setup();
        // After bring-up each demodulator is left in Sleep with its repeater closed, while its
        // tuner stays powered.
        EXPECT_EQ(s.power, sim::DemodSetup::Power::Sleep) << ch;
        EXPECT_FALSE(demodModel(ch).repeaterOpen()) << ch;
        EXPECT_TRUE(tunerModel(ch).tuning().poweredOn) << ch;
    }
    EXPECT_EQ(count(text, "Device::DVB_SET_DemodReset \n"), 4u);
    // Each channel runs on its own master.
    auto t = traffic();
    // Channels 1–4 run on masters 0–3. Writing 01h to tuner register 80h is the step the tuner
    // model needs before it reports poweredOn, so each master carries exactly one such write.
    for (int master = 0; master < 4; ++master)
        EXPECT_EQ(std::count(t.begin(), t.end(), "m" + std::to_string(master) + " wr c0 80 01"), 1) << master;
}

TEST_F(ChipBringup, AnotherChipLeavesItsChannelUninitialisedWithoutAnError)
{
    // build() without bring-up lets the test change chip models before bringUp runs.
    build();
    // With 0x196 the id read on channel 3 is followed straight by channel 4's set-up. Channel 3
    // gets no Create or Initialize, yet bringUp still succeeds.
    m->demod(0, 3).setChipId(0x196);
    ASSERT_EQ(m->bringUp(), STATUS_SUCCESS);
    std::string text = debugText();
    EXPECT_NE(text.find("Demodpath =3sony chip id is 0x1  0x96  0x196.\n" +
                        testsupport::info("Demod 4 CDVBTDemod::apiInitEnvironment \n") + "Demodpath =4"),
              std::string::npos)
        << text;
    EXPECT_EQ(count(text, "sony_integ_Initialize successfully.\n"), 3u);
    EXPECT_EQ(demodModel(3).setup().power, sim::DemodSetup::Power::Shutdown);
    EXPECT_FALSE(tunerModel(3).tuning().poweredOn);
}

TEST_F(ChipBringup, ATunerThatFailsDoesNotFailTheInitialisation)
{
    build();
    // Channel 2's tuner answers an id other than the 0xe5 the bring-up trace shows. Its integ
    // initialisation is still counted, but the tuner is not powered and the repeater is closed
    // again.
    m->rfTuner(0, 2).setChipId(0xF0);
    ASSERT_EQ(m->bringUp(), STATUS_SUCCESS);
    EXPECT_EQ(count(debugText(), "sony_integ_Initialize successfully.\n"), 4u);
    EXPECT_FALSE(tunerModel(2).tuning().poweredOn);
    EXPECT_FALSE(demodModel(2).repeaterOpen());
}

TEST_F(ChipBringup, ResetLinesResetTheirDemodulatorOnly)
{
    start();
    // Value 0x4 resets only channel 2's demodulator. It drops to Shutdown and loses register 14h
    // of slave X bank 00h, while channel 1 stays in Sleep.
    device().registers().DVB_SET_DemodReset(0x4);
    EXPECT_EQ(demodModel(2).setup().power, sim::DemodSetup::Power::Shutdown);
    EXPECT_EQ(demodModel(2).reg(sim::DemodSlave::X, 0x00, 0x14), 0x00) << "crystal code gone";
    EXPECT_EQ(demodModel(1).setup().power, sim::DemodSetup::Power::Sleep);
    // Held in reset the chip answers nothing.
    device().registers().writeRegister(0x8, 0);
    UCHAR v = 0;
    EXPECT_EQ(ReadRegister(bus(3), 0xCC, 0xFD, &v, 1), DemodResult::IoError);
    // Once released, the same read returns 0x97, the byte a freshly reset model answers at FDh.
    device().registers().writeRegister(0x8, 1);
    EXPECT_EQ(ReadRegister(bus(3), 0xCC, 0xFD, &v, 1), DemodResult::Ok);
    EXPECT_EQ(v, 0x97);
}

TEST_F(ChipBringup, ReturnToFullPowerInitialisesAgain)
{
    start();
    // start() has already cleared the debug text, so the four successful initialisations are all
    // produced by the return to D0.
    ASSERT_EQ(m->setPower(0, PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(m->setPower(0, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(count(debugText(), "sony_integ_Initialize successfully.\n"), 4u);
    EXPECT_EQ(demodModel(4).setup().power, sim::DemodSetup::Power::Sleep);
}

}  // namespace
