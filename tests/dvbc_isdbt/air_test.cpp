// DVB-C and ISDB-T tunes on the simulated air: lock only on a signal of the
// standard at the tuned frequency that is strong and clean enough, the
// monitors giving back what is on air, and the TS port carrying the locked
// multiplex's stream.
#include "dvbt/air_fixture.h"

#include <demod/sony_dvbc.h>
#include <demod/sony_isdbt.h>
#include <sim/rf/streams.h>

#include <algorithm>

using namespace dvbttest;
using sim::rf::Environment;
using sim::rf::Mux;

namespace {

// The symbol rate is fixed at 6900 ksym/s and the stream at 27000 kbps. The constellation code
// defaults to 2, and the tests pass 0 to 4.
Mux dvbcMux(uint32_t frequencyKHz, double levelDbm, double snrDb, uint8_t constellation = 2)
{
    Mux m;
    m.frequencyKHz = frequencyKHz;
    m.system = sim::rf::System::DvbC;
    m.levelDbm = levelDbm;
    m.snrDb = snrDb;
    m.dvbc.constellation = constellation;
    m.dvbc.symbolRateKsps = 6900;
    m.ts.bitrateKbps = 27000;
    return m;
}

// The bandwidth defaults to 6000 kHz. The 16800 kbps must match the bitrate given to streamStart
// when captured bytes are compared.
Mux isdbtMux(uint32_t frequencyKHz, double levelDbm, double snrDb, uint32_t bandwidthKHz = 6000)
{
    Mux m;
    m.frequencyKHz = frequencyKHz;
    m.system = sim::rf::System::IsdbT;
    m.bandwidthKHz = bandwidthKHz;
    m.levelDbm = levelDbm;
    m.snrDb = snrDb;
    m.ts.bitrateKbps = 16800;
    return m;
}

class Air : public AirTest {
protected:
    // Bandwidth is given in MHz, as the tune parameters take it.
    DemodResult tuneC(ULONG frequencyKHz, ULONG bandwidth = 8)
    {
        DvbcTuneParam p = {frequencyKHz, bandwidth};
        return sony_integ_dvbc_Tune(bus(), &integ, &p);
    }
    DemodResult tuneI(ULONG frequencyKHz, ULONG bandwidth = 6)
    {
        IsdbtTuneParam p = {frequencyKHz, bandwidth};
        return sony_integ_isdbt_Tune(bus(), &integ, &p);
    }
    struct Sync {
        // The flags start at 0, so a monitor call that fails leaves them at 0 and its failed
        // EXPECT reports it.
        UCHAR lock = 0, ts = 0, unlock = 0;
    };
    Sync syncC()
    {
        Sync s;
        EXPECT_EQ(sony_demod_dvbc_monitor_SyncStat(bus(), demod(), &s.lock, &s.ts, &s.unlock), DemodResult::Ok);
        return s;
    }
    Sync syncI()
    {
        Sync s;
        EXPECT_EQ(sony_demod_isdbt_monitor_SyncStat(bus(), demod(), &s.lock, &s.ts, &s.unlock), DemodResult::Ok);
        return s;
    }
    // The monitor gives thousandths of a dBm, and callers divide by 1000 before comparing with the
    // mux level.
    LONG rfLevel(bool dvbc)
    {
        LONG level = 0;
        EXPECT_EQ(dvbc ? sony_integ_dvbc_monitor_RFLevel(bus(), &integ, &level)
                       : sony_integ_isdbt_monitor_RFLevel(bus(), &integ, &level),
                  DemodResult::Ok);
        return level;
    }
    // The SNR is in thousandths of a dB and is compared the same way.
    LONG snr(bool dvbc)
    {
        LONG v = 0;
        EXPECT_EQ(
            dvbc ? sony_demod_dvbc_monitor_SNR(bus(), demod(), &v) : sony_demod_isdbt_monitor_SNR(bus(), demod(), &v),
            DemodResult::Ok);
        return v;
    }
};

TEST_F(Air, DvbcLocksEveryConstellationAndItsMonitorsAgreeWithTheAir)
{
    std::vector<Mux> muxes;
    // Five muxes 8 MHz apart from 306 MHz, one for each constellation code from 0 to 4, each 1 dB
    // weaker than the one before.
    for (uint8_t constellation = 0; constellation < 5; ++constellation)
        muxes.push_back(dvbcMux(306000 + 8000 * constellation, -52.0 - constellation, 38.0, constellation));
    start(air(muxes));
    capturetest::Capture c;
    openRunning(c, 0, 8);
    // Before any tune the port pushes no block, because it carries only a locked multiplex.
    EXPECT_EQ(manualPort(0).pushBlocks(1), 0u) << "nothing on the port before a lock";
    std::vector<uint8_t> expected;
    for (uint8_t constellation = 0; constellation < 5; ++constellation) {
        SCOPED_TRACE(int(constellation));
        const Mux& mux = muxes[constellation];
        ASSERT_EQ(tuneC(mux.frequencyKHz), DemodResult::Ok);
        EXPECT_NE(debugText().find("The DVBC signal is locked."), std::string::npos);
        Sync s = syncC();
        EXPECT_EQ(s.lock, 1);
        EXPECT_EQ(s.ts, 1);
        EXPECT_EQ(s.unlock, 0);
        // Starting from 9 and 1 shows that the monitors really wrote their outputs.
        ULONG qam = 9, ber = 1;
        UCHAR quality = 0;
        ASSERT_EQ(sony_demod_dvbc_monitor_QAM(bus(), demod(), &qam), DemodResult::Ok);
        EXPECT_EQ(qam, constellation);
        EXPECT_NEAR(rfLevel(true) / 1000.0, mux.levelDbm, 1.0);
        // The SNR is compared with effectiveSnrDb of the mux rather than with its snrDb field.
        EXPECT_NEAR(snr(true) / 1000.0, sim::rf::effectiveSnrDb(mux), 0.5);
        ASSERT_EQ(sony_demod_dvbc_monitor_PreRSBER(bus(), demod(), &ber), DemodResult::Ok);
        EXPECT_EQ(ber, 0u);
        ASSERT_EQ(sony_demod_dvbc_monitor_Quality(bus(), demod(), &quality), DemodResult::Ok);
        EXPECT_EQ(quality, 100);
        // Each multiplex's stream from its start, for as long as it is tuned.
        push(0, 3);
        c.collect();
        // The expected bytes are 3 blocks from the start of each mux's stream 0 at 27000 kbps,
        // appended in tune order.
        std::vector<uint8_t> own = streamStart({constellation, 0}, 27000, 3 * capturetest::kBlock);
        expected.insert(expected.end(), own.begin(), own.end());
    }
    ASSERT_EQ(c.received.size(), 7 * size_t(capturetest::kFrame));
    // std::equal reads only as many bytes as received holds, so received is compared with the
    // start of expected.
    EXPECT_TRUE(std::equal(c.received.begin(), c.received.end(), expected.begin()));
}

TEST_F(Air, IsdbtLocksEveryBandwidthAndItsMonitorsAgreeWithTheAir)
{
    std::vector<Mux> muxes = {isdbtMux(593143, -60.0, 26.0, 6000), isdbtMux(610000, -61.0, 27.0, 7000),
                              isdbtMux(626000, -62.0, 28.0, 8000)};
    start(air(muxes));
    capturetest::Capture c;
    openRunning(c, 0, 8);
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < muxes.size(); ++i) {
        const Mux& mux = muxes[i];
        SCOPED_TRACE(mux.bandwidthKHz);
        // The mux bandwidth in kHz divided by 1000 gives the MHz the tune takes: 6, 7 and 8.
        ASSERT_EQ(tuneI(mux.frequencyKHz, mux.bandwidthKHz / 1000), DemodResult::Ok);
        EXPECT_NE(debugText().find("ISDBT singal is locked."), std::string::npos);
        Sync s = syncI();
        EXPECT_EQ(s.lock, 1);
        EXPECT_EQ(s.ts, 1);
        EXPECT_EQ(s.unlock, 0);
        EXPECT_NEAR(rfLevel(false) / 1000.0, mux.levelDbm, 1.0);
        EXPECT_NEAR(snr(false) / 1000.0, sim::rf::effectiveSnrDb(mux), 0.5);
        push(0, 3);
        c.collect();
        std::vector<uint8_t> own = streamStart({i, 0}, 16800, 3 * capturetest::kBlock);
        expected.insert(expected.end(), own.begin(), own.end());
    }
    ASSERT_EQ(c.received.size(), 4 * size_t(capturetest::kFrame));
    EXPECT_TRUE(std::equal(c.received.begin(), c.received.end(), expected.begin()));
}

struct NoLock {
    const char* name;
    Mux mux;
    bool dvbc;
    ULONG frequencyKHz, bandwidth;
    // lock and unlock are the sync flags expected after the failed tune. The ts flag is expected
    // to be 0 in every case.
    int lock, unlock;  // afterwards
};

TEST_F(Air, NoLockWithoutAMatchingUsableSignal)
{
    Mux dvbt = dvbtMux(346000, -50, 30);
    Mux dvbt6 = dvbtMux(593143, -50, 30, 6000);
    // Only the cases where the signal is too noisy expect lock 1 and unlock 0: the demodulator
    // locks but the TS does not. Every other case expects lock 0 and unlock 1. DVB-C at 27 dB with
    // code 4 and at 15 dB with code 0 fails, while the 38 dB signals above lock.
    const NoLock cases[] = {
        {"DVB-C, off frequency", dvbcMux(346000, -50, 38), true, 346300, 8, 0, 1},
        {"DVB-C, nothing on air there", dvbcMux(346000, -50, 38), true, 354000, 8, 0, 1},
        {"DVB-C, on a DVB-T signal", dvbt, true, 346000, 8, 0, 1},
        {"DVB-C, on an ISDB-T signal", isdbtMux(346000, -50, 30, 8000), true, 346000, 8, 0, 1},
        {"DVB-C, below sensitivity", dvbcMux(346000, -100, 38), true, 346000, 8, 0, 1},
        {"DVB-C, too noisy for 256-QAM", dvbcMux(346000, -50, 27, 4), true, 346000, 8, 1, 0},
        {"DVB-C, too noisy for 16-QAM", dvbcMux(346000, -50, 15, 0), true, 346000, 8, 1, 0},
        {"ISDB-T, 8 MHz on a 6 MHz signal", isdbtMux(593143, -50, 30), false, 593143, 8, 0, 1},
        {"ISDB-T, off frequency", isdbtMux(593143, -50, 30), false, 593400, 6, 0, 1},
        {"ISDB-T, on a DVB-T signal", dvbt6, false, 593143, 6, 0, 1},
        {"ISDB-T, on a DVB-C signal", dvbcMux(593143, -50, 38), false, 593143, 8, 0, 1},
        {"ISDB-T, too noisy for 64-QAM 3/4", isdbtMux(593143, -50, 18), false, 593143, 6, 1, 0},
        {"ISDB-T, below sensitivity", isdbtMux(593143, -101, 30), false, 593143, 6, 0, 1},
    };
    // The air starts empty, and each case puts its single mux on the antenna before tuning.
    start(Environment{});
    for (const NoLock& c : cases) {
        SCOPED_TRACE(c.name);
        antenna().set(air({c.mux}));
        EXPECT_EQ(c.dvbc ? tuneC(c.frequencyKHz, c.bandwidth) : tuneI(c.frequencyKHz, c.bandwidth),
                  DemodResult::Unlocked);
        Sync s = c.dvbc ? syncC() : syncI();
        EXPECT_EQ(s.lock, c.lock);
        EXPECT_EQ(s.ts, 0);
        EXPECT_EQ(s.unlock, c.unlock);
    }
    // The other standards do not take these signals either.
    antenna().set(air({dvbcMux(346000, -50, 38)}));
    // The DVB-T tune also stays unlocked on a DVB-C signal.
    EXPECT_EQ(tuneT(346000), DemodResult::Unlocked);
}

TEST_F(Air, RfLevelWithinADecibelOverTheRange)
{
    // Each standard is tuned once. After that only the antenna changes, so the monitor must follow
    // the level on air without a retune.
    start(air({dvbcMux(346000, -50, 38), isdbtMux(593143, -50, 30)}));
    for (bool dvbc : {true, false}) {
        ASSERT_EQ(dvbc ? tuneC(346000) : tuneI(593143), DemodResult::Ok);
        // The tuner's gain for cable reaches down to about -83 dBm.
        for (double dbm = dvbc ? -80 : -90; dbm <= -10; dbm += 5) {
            SCOPED_TRACE((dvbc ? "DVB-C " : "ISDB-T ") + std::to_string(dbm));
            antenna().set(air({dvbcMux(346000, dbm, 38), isdbtMux(593143, dbm, 30)}));
            EXPECT_NEAR(rfLevel(dvbc) / 1000.0, dbm, 1.0);
        }
    }
}

TEST_F(Air, SnrWithinHalfADecibelOverTheRange)
{
    start(air({dvbcMux(346000, -30, 38), isdbtMux(593143, -30, 30)}));
    for (bool dvbc : {true, false}) {
        ASSERT_EQ(dvbc ? tuneC(346000) : tuneI(593143), DemodResult::Ok);
        // DVB-C reads from AR lock, ISDB-T from demodulator lock on; the
        // DVB-C register covers about 11 to 49 dB.
        for (double db = dvbc ? 20 : 4; db <= (dvbc ? 48 : 38); db += 1.5) {
            SCOPED_TRACE((dvbc ? "DVB-C " : "ISDB-T ") + std::to_string(db));
            antenna().set(air({dvbcMux(346000, -30, db), isdbtMux(593143, -30, db)}));
            EXPECT_NEAR(snr(dvbc) / 1000.0, db, 0.5);
        }
    }
}

TEST_F(Air, DvbcQualityRisesWithSnrAndFallsWithBer)
{
    start(air({dvbcMux(346000, -30, 38)}));
    ASSERT_EQ(tuneC(346000), DemodResult::Ok);
    std::vector<int> overSnr, overBer;
    // Quality is read after each SNR change without a retune. It must not fall as SNR rises, must
    // stay below 30 at 23 dB, and must reach 100 at 30 dB.
    for (double db : {23.0, 24.0, 25.0, 26.0, 27.0, 28.0, 30.0}) {
        antenna().set(air({dvbcMux(346000, -30, db)}));
        UCHAR q = 0xFF;
        EXPECT_EQ(sony_demod_dvbc_monitor_Quality(bus(), demod(), &q), DemodResult::Ok) << db;
        overSnr.push_back(q);
    }
    EXPECT_TRUE(std::is_sorted(overSnr.begin(), overSnr.end())) << testing::PrintToString(overSnr);
    EXPECT_LT(overSnr.front(), 30);
    EXPECT_EQ(overSnr.back(), 100);
    for (double ber : {1e-9, 1e-6, 1e-5, 1e-4, 5e-4}) {
        // At a fixed 28 dB, only the BER changes. Quality must not rise as BER grows: 100 at 1e-9,
        // about 80 at 1e-6, about 40 at 1e-4 and below 30 at 5e-4.
        Mux m = dvbcMux(346000, -30, 28);
        m.ber = ber;
        antenna().set(air({m}));
        UCHAR q = 0xFF;
        EXPECT_EQ(sony_demod_dvbc_monitor_Quality(bus(), demod(), &q), DemodResult::Ok) << ber;
        overBer.push_back(q);
    }
    // The chip counts errors over 2^10 packets, so 1e-6 reads as about 1.2e-6.
    EXPECT_TRUE(std::is_sorted(overBer.rbegin(), overBer.rend())) << testing::PrintToString(overBer);
    EXPECT_EQ(overBer.front(), 100);
    EXPECT_NEAR(overBer[1], 80, 2);
    EXPECT_NEAR(overBer[3], 40, 2);
    EXPECT_LT(overBer.back(), 30);
}

TEST_F(Air, PortFollowsTheLockOfBothStandards)
{
    Mux c = dvbcMux(346000, -50, 38);
    Mux t = isdbtMux(593143, -50, 30);
    start(air({c, t}));
    capturetest::Capture cap;
    openRunning(cap, 0, 8);
    sim::ts::DmaPort& port = manualPort(0);
    ASSERT_EQ(tuneC(346000), DemodResult::Ok);
    // One block pushed after each lock shows that the port carries the stream of whichever
    // standard is locked.
    EXPECT_EQ(port.pushBlocks(1), 1u);
    ASSERT_EQ(tuneI(593143), DemodResult::Ok);
    EXPECT_EQ(port.pushBlocks(1), 1u);
    // Taking the ISDB-T signal off air while tuned to it stops the port without any new tune.
    antenna().set(air({c}));
    EXPECT_EQ(port.pushBlocks(1), 0u) << "the signal went off air";
    // Sleep stops the port even after the signal is back on air.
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    antenna().set(air({c, t}));
    EXPECT_EQ(port.pushBlocks(1), 0u) << "asleep";
    // The kernel must go idle before the capture collects what was delivered.
    kernel().waitIdle();
    cap.collect();
}

}  // namespace
