// The DVB-T/T2 type in front of the simulated air: DVB-T2 first, DVB-T when
// that fails, a selected PLP for one commit, the PLP list, and lock,
// strength and quality following what was tuned.
#include "tuner_fixture.h"

#include <algorithm>

using namespace tunertest;
using testsupport::info;

namespace {

// Adds nothing to TunerTest; each test brings up the simulated device with start() and, where it
// needs one, a custom air.
class DvbtDemod : public TunerTest {};

// Expected record of a DVB-T2 attempt: frequency in kHz, no symbol rate, bandwidth in MHz, the PLP
// as stream id and mode 2. t1 below is the DVB-T record, with stream id 0 and mode 1.
LinkTune t2(int f, int plp = 0, int bw = 8)
{
    return LinkTune{1, f, 0, bw, plp, 2};
}
LinkTune t1(int f, int bw = 8)
{
    return LinkTune{1, f, 0, bw, 0, 1};
}

TEST_F(DvbtDemod, ADvbtSignalLocksAfterOneFailedDvbt2Attempt)
{
    start();
    CDVBTDemod* t = dvbt();
    // 0 means nothing has been tuned yet. After a commit it holds the system of the last attempt.
    EXPECT_EQ(t->currentSystem, 0u);
    commit(t, 490000);
    EXPECT_EQ(tunes(), (std::vector<LinkTune>{t2(490000), t1(490000)}));
    EXPECT_EQ(t->currentSystem, 1u);
    // The bandwidth given in MHz is kept in Hz.
    EXPECT_EQ(t->currentBandwidth, 8000000u);
    EXPECT_EQ(m->demod(0, 1).setup().system, 1);
    EXPECT_EQ(locked(t), 1u);
    ULONG strength = t->getSignalStrength();
    EXPECT_GE(strength, 60u);
    EXPECT_LE(strength, 75u) << "about -55 dBm";
    ULONG quality = t->getSignalQuality();
    EXPECT_GT(quality, 20u);
    EXPECT_LE(quality, 100u);
    // This is one search string, so the two commit lines and the following "Demod 1, " report must
    // appear next to each other and in this order.
    std::string text = debugText();
    EXPECT_NE(text.find(info("CDVBTDemod::commitChanges\n") + info("Demod 1 new 490000  8000000\n") + "\nDemod 1, "),
              std::string::npos);
}

TEST_F(DvbtDemod, ADvbt2SignalLocksAtOnce)
{
    start();
    CDVBTDemod* t = dvbt();
    commit(t, 474000);
    EXPECT_EQ(tunes(), std::vector<LinkTune>{t2(474000)});
    EXPECT_EQ(t->currentSystem, 2u);
    sim::DemodSetup s = m->demod(0, 1).setup();
    EXPECT_EQ(s.system, 2);
    EXPECT_EQ(s.plpId, 0);
    EXPECT_EQ(locked(t), 1u);
    EXPECT_GT(t->getSignalQuality(), 20u);
    // Then back to DVB-T, and again DVB-T2 on the 7 MHz multiplex.
    clear();
    commit(t, 490000);
    EXPECT_EQ(t->currentSystem, 1u);
    clear();
    commit(t, 226500, 7);
    EXPECT_EQ(tunes(), std::vector<LinkTune>{t2(226500, 0, 7)});
    EXPECT_EQ(t->currentSystem, 2u);
    EXPECT_EQ(locked(t), 1u);
}

// Nothing is on air at 650000, so both attempts run. The type is left on DVB-T, the last system it
// tried, and reports the fixed unlocked quality.
TEST_F(DvbtDemod, NothingOnAirEndsInAnUnlockedDvbtAttempt)
{
    start();
    CDVBTDemod* t = dvbt();
    commit(t, 650000);
    EXPECT_EQ(tunes(), (std::vector<LinkTune>{t2(650000), t1(650000)}));
    EXPECT_EQ(t->currentSystem, 1u);
    EXPECT_EQ(locked(t), 0u);
    EXPECT_EQ(t->getSignalQuality(), 20u) << "not locked";
}

TEST_F(DvbtDemod, ABandwidthNeverSetFailsBothAttempts)
{
    start();
    CDVBTDemod* t = dvbt();
    // Only the frequency is set; apiSetBandwidth is never called.
    t->setFrequency(490000);
    ULONG done = 0;
    t->commitChanges(&done);
    EXPECT_EQ(done, 1u);
    // 0xFFFFFFFF Hz is 4294 MHz, passed as one byte.
    EXPECT_EQ(tunes(), (std::vector<LinkTune>{t2(490000, 0, 4294 % 256), t1(490000, 4294 % 256)}));
    EXPECT_EQ(locked(t), 0u);
}

TEST_F(DvbtDemod, ASelectedPlpIsTunedByTheNextCommitOnly)
{
    start();
    CDVBTDemod* t = dvbt();
    UCHAR plp = 2;
    // Selecting returns 1 and only marks the PLP as pending.
    EXPECT_EQ(t->SetVeltoPLPNumber(&plp), 1u);
    EXPECT_TRUE(tunes().empty()) << "selecting tunes nothing";
    commit(t, 506000);
    EXPECT_EQ(tunes(), std::vector<LinkTune>{t2(506000, 2)});
    EXPECT_EQ(m->demod(0, 1).setup().plpId, 2);
    // The commit consumes the mark, so the selection holds for this one commit.
    EXPECT_EQ(t->plpPending, 0u);
    EXPECT_EQ(locked(t), 1u);
    clear();
    commit(t, 506000);
    EXPECT_EQ(tunes(), std::vector<LinkTune>{t2(506000, 0)});
    EXPECT_EQ(m->demod(0, 1).setup().plpId, 0);
}

TEST_F(DvbtDemod, ASelectedPlpDoesNotFallBackToDvbt)
{
    start();
    CDVBTDemod* t = dvbt();
    UCHAR plp = 3;
    t->SetVeltoPLPNumber(&plp);
    commit(t, 490000);
    EXPECT_EQ(tunes(), std::vector<LinkTune>{t2(490000, 3)});
    EXPECT_EQ(t->currentSystem, 2u);
    EXPECT_EQ(locked(t), 0u);
    // The next commit is an ordinary one again.
    clear();
    commit(t, 490000);
    EXPECT_EQ(tunes(), (std::vector<LinkTune>{t2(490000), t1(490000)}));
    EXPECT_EQ(locked(t), 1u);
}

TEST_F(DvbtDemod, ThePlpListOfTheReceivedSignalFillsTheReply)
{
    start(1, air({dvbtMux(490000), dvbt2Mux(562000, {7, 13, 200, 1})}));
    CDVBTDemod* t = dvbt();
    // Without PLP 0 the signal is received with a PLP selected.
    commit(t, 562000);
    ASSERT_EQ(locked(t), 0u);
    UCHAR plp = 13;
    t->SetVeltoPLPNumber(&plp);
    commit(t, 562000);
    ASSERT_EQ(locked(t), 1u);
    // The reply has the PLP count in byte 0 and the ids from byte 4 on, in the multiplex's order.
    // All other bytes read back as 0.
    std::vector<UCHAR> reply(260, 0);
    EXPECT_EQ(t->GetVeltoPLPNumber(reply.data()), 1u);
    std::vector<UCHAR> expected(260, 0);
    expected[0] = 4;
    expected[4] = 7;
    expected[5] = 13;
    expected[6] = 200;
    expected[7] = 1;
    EXPECT_EQ(reply, expected);
}

TEST_F(DvbtDemod, WithoutADvbt2SignalThePlpReplyKeepsWhatWasThere)
{
    start();
    CDVBTDemod* t = dvbt();
    std::vector<UCHAR> reply(260, 0);
    EXPECT_EQ(t->GetVeltoPLPNumber(reply.data()), 1u) << "before any commit";
    EXPECT_EQ(reply, std::vector<UCHAR>(260, 0));
    commit(t, 490000);
    ASSERT_EQ(locked(t), 1u);
    // The 0x33 fill shows the call writes nothing when no DVB-T2 signal is received, yet it still
    // returns 1.
    std::fill(reply.begin(), reply.end(), 0x33);
    EXPECT_EQ(t->GetVeltoPLPNumber(reply.data()), 1u);
    EXPECT_EQ(reply, std::vector<UCHAR>(260, 0x33));
}

TEST_F(DvbtDemod, StatisticsBeforeTheFirstCommit)
{
    start();
    CDVBTDemod* t = dvbt();
    EXPECT_EQ(locked(t), 0u);
    // An initialised type reports 50 before any system is tuned, and a type never initialised
    // reports 30. Neither reads the chip.
    EXPECT_EQ(t->getSignalStrength(), 50u) << "initialised, no system yet";
    EXPECT_EQ(t->getSignalQuality(), 20u);
    EXPECT_EQ(debugText().find("rflevel"), std::string::npos) << "the chip is not asked";
    // A type that was never initialised tunes nothing.
    TypePtr fresh = make(1, 2);
    EXPECT_EQ(fresh->getSignalStrength(), 30u);
    EXPECT_EQ(fresh->getSignalQuality(), 20u);
    clear();
    commit(fresh.get(), 490000);
    EXPECT_TRUE(tunes().empty());
    EXPECT_EQ(static_cast<CDVBTDemod*>(fresh.get())->currentSystem, 0u);
}

TEST_F(DvbtDemod, StrengthFollowsTheSignalLevel)
{
    // The three multiplexes sit at -30, -60 and -70 dBm. The last is DVB-T2 with only PLP 0, so
    // its commit locks without a DVB-T attempt.
    start(1, air({dvbtMux(490000, -30.0), dvbtMux(522000, -60.0), dvbt2Mux(554000, {0}, -70.0)}));
    CDVBTDemod* t = dvbt();
    commit(t, 490000);
    ULONG strong = t->getSignalStrength();
    commit(t, 522000);
    ULONG medium = t->getSignalStrength();
    commit(t, 554000);
    ULONG weak = t->getSignalStrength();
    EXPECT_GT(strong, medium);
    EXPECT_GT(medium, weak);
    EXPECT_NEAR(double(strong), 92.0, 2.0);
    EXPECT_NEAR(double(medium), 56.0, 4.0);
    EXPECT_NEAR(double(weak), 35.0, 4.0);
}

TEST_F(DvbtDemod, EveryChannelTunesItsOwnChips)
{
    start();
    // On the default air only 490000 is DVB-T, so channel 1 ends on system 1 and the others on
    // DVB-T2. Each channel's RF tuner keeps its own frequency.
    const int f[4] = {490000, 474000, 506000, 226500};
    const int bw[4] = {8, 8, 8, 7};
    for (int ch = 1; ch <= 4; ++ch) commit(dvbt(ch), ULONG(f[ch - 1]), ULONG(bw[ch - 1]));
    for (int ch = 1; ch <= 4; ++ch) {
        EXPECT_EQ(locked(dvbt(ch)), 1u) << ch;
        EXPECT_EQ(m->rfTuner(0, ch).tuning().frequencyKHz, uint32_t(f[ch - 1])) << ch;
        EXPECT_EQ(dvbt(ch)->currentSystem, ch == 1 ? 1u : 2u) << ch;
    }
}

}  // namespace
