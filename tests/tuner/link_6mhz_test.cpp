// The link's J.83B, ISDB-C and ATSC modes on the built-in air: the records
// they build (J.83B's symbol-rate code, ISDB-C's TS selection, ATSC by
// frequency alone) and the monitors behind lock, strength and SNR.
#include "tuner_fixture.h"

#include <demod/sony_atsc.h>
#include <demod/sony_j83b.h>

using namespace tunertest;

namespace {

class Link6MHz : public TunerTest {
protected:
    DemodLink& link() { return *static_cast<CStandardDemod*>(type(1))->link; }
    DemodBus bus() { return DemodBus{&device().i2c(), 1}; }
};

TEST_F(Link6MHz, J83bCodeFollowsTheSymbolRate)
{
    start();
    EXPECT_EQ(link().tune(561000, 5499, 8, 0, LinkModeJ83b), 1u);
    sim::DemodSetup s = m->demod(0, 1).setup();
    EXPECT_EQ(s.system, 9);
    EXPECT_EQ(s.ifWord, 0x13BBBCu) << "code 50";
    EXPECT_EQ(m->rfTuner(0, 1).tuning().frequencyKHz, 561000u);
    EXPECT_EQ(link().readLockStatus(LinkModeJ83b), 1u);
    EXPECT_NEAR(link().readQuality(LinkModeJ83b) / 1000.0, 34.0, 0.3) << "SNR in dB x 1000";
    LONG level = 0;
    ASSERT_EQ(sony_integ_j83b_monitor_RFLevel(bus(), &link().integ, &level), DemodResult::Ok);
    EXPECT_NEAR(level / 1000.0, -51.0, 1.0);
    EXPECT_EQ(link().readRFLevel(LinkModeJ83b), rfLevelToStrength(level));

    // 5500 kS/s and up take code 51, whose IF the 5361 kS/s signal does not fit.
    EXPECT_EQ(link().tune(561000, 5500, 8, 0, LinkModeJ83b), 0u);
    EXPECT_EQ(m->demod(0, 1).setup().ifWord, 0x140000u);
    EXPECT_EQ(link().readLockStatus(LinkModeJ83b), 0u);
    EXPECT_NE(debugText().find("The j83b signal unlocked!"), std::string::npos);
}

TEST_F(Link6MHz, AtscTunesByFrequencyAlone)
{
    start();
    clear();
    EXPECT_EQ(link().tune(569000, 6900, 0, 7, LinkModeAtsc), 1u);
    sim::DemodSetup s = m->demod(0, 1).setup();
    EXPECT_EQ(s.system, 5);
    EXPECT_TRUE(s.atscRunning);
    EXPECT_EQ(link().integ.demod->bandwidth, 6u);
    EXPECT_EQ(link().readLockStatus(LinkModeAtsc), 1u);
    EXPECT_NEAR(link().readQuality(LinkModeAtsc) / 1000.0, 24.0, 0.3);
    LONG level = 0;
    ASSERT_EQ(sony_integ_atsc_monitor_RFLevel(bus(), &link().integ, &level), DemodResult::Ok);
    EXPECT_NEAR(level / 1000.0, -57.0, 1.0);
    EXPECT_NE(debugText().find("the singal is locked."), std::string::npos);

    // Nothing there: the tune still reports Ok, the lock read tells.
    EXPECT_EQ(link().tune(575000, 0, 6, 0, LinkModeAtsc), 1u);
    EXPECT_EQ(link().readLockStatus(LinkModeAtsc), 0u);
}

TEST_F(Link6MHz, IsdbcSelectsTheStreamIdInNetwork11)
{
    sim::rf::Mux mux;
    mux.frequencyKHz = 603000;
    mux.system = sim::rf::System::IsdbC;
    mux.bandwidthKHz = 6000;
    mux.levelDbm = -50;
    mux.snrDb = 36;
    mux.isdbc.tsIds = {0x4001, 0x4002};
    start(1, air({mux}));
    EXPECT_EQ(link().tune(603000, 5274, 8, 0x4002, LinkModeIsdbC), 1u);
    sim::DemodSetup s = m->demod(0, 1).setup();
    EXPECT_EQ(s.system, 8);
    EXPECT_EQ(s.tsmfTsId, 0x4002);
    EXPECT_EQ(s.tsmfNetworkId, 11);
    EXPECT_EQ(link().readLockStatus(LinkModeIsdbC), 1u);
    EXPECT_EQ(m->demod(0, 1).liveStream(), (sim::rf::StreamKey{0, 1}));
    EXPECT_NEAR(link().readQuality(LinkModeIsdbC) / 1000.0, 36.0, 0.3);

    // A TS id the multiplex does not carry: Ok all the same, no lock.
    EXPECT_EQ(link().tune(603000, 5274, 8, 0x4003, LinkModeIsdbC), 1u);
    EXPECT_EQ(link().readLockStatus(LinkModeIsdbC), 0u);
}

}  // namespace
