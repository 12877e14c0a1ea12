// DVB-C2 tunes on the simulated air: lock only on a matching signal whose
// SNR suffices for the data slice's PLP, the monitors agreeing with what is
// on air, and the TS port carrying the selected PLP's stream.
#include "c2_mux.h"
#include "dvbt/air_fixture.h"

#include <demod/sony_dvbc2.h>

#include <algorithm>

using namespace dvbttest;
using dvbc2test::c2Mux;
using sim::rf::Environment;
using sim::rf::Mux;

namespace {

// Fixture for tuning DVB-C2 on the simulated air: it tunes through the integration layer, reads
// the chip's sync status and can replace what the antenna receives.
class C2Air : public AirTest {
protected:
    // The three outputs of the SyncStat monitor. They start at zero, so a call that writes nothing
    // leaves zeros.
    struct Sync {
        UCHAR state = 0, ts = 0, unlock = 0;
    };
    // The bandwidth is given in MHz, as the driver takes it. Data slice 0 and PLP 0 are the
    // defaults. The debug text is cleared before the tune, so the trace counts a test takes cover
    // only this tune.
    DemodResult tuneC2(ULONG frequencyKHz, ULONG bandwidth = 8, UCHAR slice = 0, UCHAR plp = 0)
    {
        Dvbc2TuneParam p = {frequencyKHz, bandwidth, slice, plp, 0, 0};
        kernel().clearDebugText();
        return sony_integ_dvbc2_Tune(bus(), &integ, &p);
    }
    Sync sync()
    {
        Sync s;
        // The monitor's result code is not checked. A test that needs it calls the monitor itself.
        sony_demod_dvbc2_monitor_SyncStat(bus(), demod(), &s.state, &s.ts, &s.unlock);
        return s;
    }
    void setAir(const Mux& mux) { antenna().set(air({mux})); }
};

TEST_F(C2Air, LocksAndItsMonitorsAgreeWithTheAir)
{
    Mux mux = c2Mux(666000, -52.0, 28.5);
    start(air({mux}));
    capturetest::Capture c;
    openRunning(c, 0, 4);
    // Before any tune, pushing one block delivers nothing to port 0.
    EXPECT_EQ(manualPort(0).pushBlocks(1), 0u) << "nothing on the port before a lock";

    ASSERT_EQ(tuneC2(666000), DemodResult::Ok);
    // TS lock 260 ms after the tune end: the 7th poll sees it (polls 40 ms
    // apart), then steps 11 and 12 end the loop.
    EXPECT_EQ(testsupport::count(debugText(), "sony_demod_dvbc2_CheckTSLock"), 7u);
    EXPECT_EQ(testsupport::count(debugText(), "sony_demod_dvbc2_TuneSeq"), 11u) << "the loop ran to its end";
    // Sync state 6 with the TS flag set and no unlock flag is the full lock the later monitor
    // reads rely on.
    Sync s = sync();
    EXPECT_EQ(s.state, 6);
    EXPECT_EQ(s.ts, 1);
    EXPECT_EQ(s.unlock, 0);

    // The BER starts at 1, so the later check for 0 can only pass if the monitor wrote it.
    LONG level = 0, snr = 0;
    ULONG ber = 1, modulation = 0, codeRate = 0;
    UCHAR quality = 0;
    ASSERT_EQ(sony_integ_dvbc2_monitor_RFLevel(bus(), &integ, &level), DemodResult::Ok);
    // The monitors report thousandths, so -52000 is -52.0 dBm. The level must come within 1 dB of
    // the mux's level.
    EXPECT_NEAR(level / 1000.0, -52.0, 1.0);
    ASSERT_EQ(sony_demod_dvbc2_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok);
    // The monitor is compared with the SNR the simulation derives for this mux, not with the raw
    // 28.5 dB given to c2Mux.
    EXPECT_NEAR(snr / 1000.0, sim::rf::effectiveSnrDb(mux), 0.2);
    ASSERT_EQ(sony_demod_dvbc2_monitor_QAM(bus(), demod(), kDvbc2DataSlice, &modulation), DemodResult::Ok);
    ASSERT_EQ(sony_demod_dvbc2_monitor_CodeRate(bus(), demod(), kDvbc2DataSlice, &codeRate), DemodResult::Ok);
    // 4 and 2 are the constellation and code rate of c2Mux's default PLP, which is {0, 0, 4, 2, 1,
    // 24000}.
    EXPECT_EQ(modulation, 4u);
    EXPECT_EQ(codeRate, 2u);
    ASSERT_EQ(sony_demod_dvbc2_monitor_PreBCHBER(bus(), demod(), &ber), DemodResult::Ok);
    EXPECT_EQ(ber, 0u) << "4.4 dB above QEF";
    ASSERT_EQ(sony_demod_dvbc2_monitor_Quality(bus(), demod(), &quality), DemodResult::Ok);
    EXPECT_EQ(quality, 70) << "1.2 dB above the 27.3 dB reference";

    // The expected bytes are the start of stream {0, 0} at the PLP's 24000 kbit/s, one capture
    // frame long.
    push(0, 3);
    c.collect();
    EXPECT_EQ(c.received, streamStart({0, 0}, 24000, capturetest::kFrame));
}

TEST_F(C2Air, EachDataSliceAndPlpHasItsOwnStream)
{
    // Stream numbers count the PLPs over the slices: 0 (slice 0, PLP 0),
    // 1 (slice 0, PLP 5), 2 (slice 3, PLP 0).
    Mux mux = c2Mux(474000, -40.0, 33.0, {{0, 0, 3, 2, 1, 8000}, {0, 5, 2, 1, 0, 12000}, {3, 0, 3, 6, 1, 16000}}, 6000);
    start(air({mux}));
    capturetest::Capture c;
    openRunning(c, 0, 8);
    manualPort(0);  // blocks only when pushed
    struct Pick {
        UCHAR slice, plp;
        int stream;
        uint32_t kbps;
        ULONG modulation, codeRate;
    };
    // Each pick's modulation and code rate are those of its PlpSpec. For example, slice 0 PLP 5
    // was given constellation 2 and code rate 1. The picks visit the PLPs in a different order
    // from the mux, so each tune must switch to a new stream.
    const Pick picks[] = {{0, 5, 1, 12000, 2, 1}, {3, 0, 2, 16000, 3, 6}, {0, 0, 0, 8000, 3, 2}};
    std::vector<uint8_t> expected;
    for (const Pick& p : picks) {
        SCOPED_TRACE(std::to_string(p.slice) + "/" + std::to_string(p.plp));
        ASSERT_EQ(tuneC2(474000, 6, p.slice, p.plp), DemodResult::Ok);
        EXPECT_EQ(sync().ts, 1);
        ULONG modulation = 0, codeRate = 0;
        EXPECT_EQ(sony_demod_dvbc2_monitor_QAM(bus(), demod(), kDvbc2DataSlice, &modulation), DemodResult::Ok);
        EXPECT_EQ(sony_demod_dvbc2_monitor_CodeRate(bus(), demod(), kDvbc2DataSlice, &codeRate), DemodResult::Ok);
        EXPECT_EQ(modulation, p.modulation);
        EXPECT_EQ(codeRate, p.codeRate);
        push(0, 3);
        // Each tune adds three blocks from the start of its own stream. The expected bytes are
        // these runs joined in tune order.
        std::vector<uint8_t> own = streamStart({0, p.stream}, p.kbps, 3 * capturetest::kBlock);
        expected.insert(expected.end(), own.begin(), own.end());
    }
    c.collect();
    // The size is asserted before the comparison, because std::equal with three iterators reads as
    // many bytes of expected as received holds.
    ASSERT_EQ(c.received.size(), 4 * size_t(capturetest::kFrame));
    EXPECT_TRUE(std::equal(c.received.begin(), c.received.end(), expected.begin()));
}

// One tune that must not give a TS lock. syncState and unlock are what the SyncStat monitor must
// report after it.
struct NoLock {
    const char* name;
    Mux mux;
    ULONG frequencyKHz, bandwidth;
    UCHAR slice, plp;
    DemodResult result;
    int syncState, unlock;  // afterwards
};

TEST_F(C2Air, NoLockWithoutAMatchingUsableSignal)
{
    // 1024-QAM 3/4: QEF 24.1 dB, locks from 23.6 dB.
    const NoLock cases[] = {
        {"6 MHz on an 8 MHz signal", c2Mux(666000, -50, 30), 666000, 6, 0, 0, DemodResult::Unlocked, 1, 1},
        {"off frequency", c2Mux(666000, -50, 30), 666250, 8, 0, 0, DemodResult::Unlocked, 1, 1},
        {"nothing on air there", c2Mux(666000, -50, 30), 674000, 8, 0, 0, DemodResult::Unlocked, 1, 1},
        {"on a DVB-T2 signal", dvbt2Mux(666000, -50, 30, {0}), 666000, 8, 0, 0, DemodResult::Unlocked, 1, 1},
        {"too noisy to find", c2Mux(666000, -50, 5.5), 666000, 8, 0, 0, DemodResult::Unlocked, 1, 1},
        {"too noisy for 1024-QAM 3/4", c2Mux(666000, -50, 23.4), 666000, 8, 0, 0, DemodResult::Ok, 6, 0},
        {"too weak for 1024-QAM 3/4", c2Mux(666000, -78, 30), 666000, 8, 0, 0, DemodResult::Ok, 6, 0},
        {"a data slice it does not carry", c2Mux(666000, -50, 30), 666000, 8, 1, 0, DemodResult::Ok, 6, 0},
        {"a PLP it does not carry", c2Mux(666000, -50, 30), 666000, 8, 0, 1, DemodResult::Ok, 6, 0},
    };
    // The room starts empty, and each case puts its own single mux on air.
    start(Environment{});
    for (const NoLock& c : cases) {
        SCOPED_TRACE(c.name);
        antenna().set(air({c.mux}));
        EXPECT_EQ(tuneC2(c.frequencyKHz, c.bandwidth, c.slice, c.plp), c.result);
        Sync s = sync();
        EXPECT_EQ(s.state, c.syncState);
        EXPECT_EQ(s.ts, 0);
        EXPECT_EQ(s.unlock, c.unlock);
        // Channel A's demodulator must not be producing a stream after any of these tunes.
        EXPECT_FALSE(m->demod(0, 1).liveStream().has_value());
    }
    // Just enough: 0.5 dB below the QEF C/N.
    antenna().set(air({c2Mux(666000, -40, 23.7)}));
    // At 23.7 dB the signal clears the 23.6 dB lock floor of 1024-QAM 3/4, so the TS locks.
    EXPECT_EQ(tuneC2(666000), DemodResult::Ok);
    EXPECT_EQ(sync().ts, 1);
}

TEST_F(C2Air, LockThresholdsFollowConstellationAndCodeRate)
{
    struct Case {
        uint8_t constellation, codeRate, fecFrame;
        double qefDb;
    };
    // Each row gives constellation, code rate, FEC frame type and QEF C/N. For each row the signal
    // is set 0.7 dB and 0.3 dB below the QEF. The TS must lock only at -0.3 dB, because the lock
    // floor lies 0.5 dB below the QEF. For example, 10.0 dB on the first row gives no TS lock, and
    // 10.4 dB does.
    const Case cases[] = {
        {1, 3, 1, 10.7}, {1, 6, 1, 12.8}, {2, 1, 1, 13.5}, {2, 5, 0, 17.5}, {3, 2, 1, 19.5},
        {3, 4, 0, 21.6},  // short frames: 0.3 dB more
        {4, 6, 1, 28.8}, {5, 4, 1, 31.9}, {5, 6, 1, 34.2},
    };
    start(Environment{});
    for (const Case& c : cases) {
        for (double margin : {-0.7, -0.3}) {
            SCOPED_TRACE(std::to_string(c.constellation) + " " + std::to_string(c.codeRate) + " " +
                         std::to_string(margin));
            // At -30 dBm the receiver's own noise does not count.
            Mux m = c2Mux(666000, -30, c.qefDb + margin, {{0, 0, c.constellation, c.codeRate, c.fecFrame, 8000}});
            antenna().set(air({m}));
            // The tune returns Ok even at -0.7 dB. Only the TS flag tells the two margins apart.
            ASSERT_EQ(tuneC2(666000), DemodResult::Ok);
            EXPECT_EQ(sync().ts, margin > -0.5 ? 1 : 0);
        }
    }
}

// After the tune end the chip walks the sync states on a fixed timetable:
// TS lock at 260 ms; without a signal the unlock flag comes at 300 ms.
TEST_F(C2Air, AcquisitionWalksTheSyncStatesOverTime)
{
    struct Checkpoint {
        // ms is measured from the tune end. state, ts and unlock are the SyncStat outputs expected
        // at that time.
        uint32_t ms;
        int state, ts, unlock;
    };
    struct Case {
        const char* name;
        ULONG bandwidth;
        std::vector<Checkpoint> points;
    };
    // The "locking" case tunes 8 MHz onto the 8 MHz signal and climbs one state per checkpoint.
    // The "no signal" case tunes 6 MHz on the same air, so it stays in state 1 and the unlock flag
    // appears between 290 and 310 ms.
    const Case cases[] = {
        {"locking",
         8,
         {{10, 0, 0, 0},
          {30, 1, 0, 0},
          {50, 2, 0, 0},
          {90, 3, 0, 0},
          {130, 4, 0, 0},
          {170, 5, 0, 0},
          {210, 6, 0, 0},
          {270, 6, 1, 0}}},
        {"no signal", 6, {{30, 1, 0, 0}, {290, 1, 0, 0}, {310, 1, 0, 1}}},
    };
    start(air({c2Mux(666000, -40, 30)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dvbc2TuneParam p = {666000, c.bandwidth, 0, 0, 0, 0};
        Dvbc2TuneSeq seq{};
        // The tune is run step by step and stops at TuneEnd without the integration layer's lock
        // polling. This leaves the simulated clock entirely to the checkpoints below.
        ASSERT_EQ(sony_demod_dvbc2_InitTuneSeq(bus(), demod(), &p, &seq), DemodResult::Ok);
        ASSERT_EQ(sony_demod_dvbc2_TuneSeq(bus(), demod(), &seq), DemodResult::Ok);
        ASSERT_EQ(integTuneRf(bus(), &integ, kDvbc2Standard, 666000, c.bandwidth), DemodResult::Ok);
        ASSERT_EQ(DemodSetting2(bus(), demod(), &seq), DemodResult::Ok);
        ASSERT_EQ(sony_demod_TuneEnd(bus(), demod()), DemodResult::Ok);
        // All checkpoint times are offsets from this moment.
        uint64_t reset = kernel().nowNs();
        for (const Checkpoint& pt : c.points) {
            SCOPED_TRACE(pt.ms);
            uint64_t at = reset + uint64_t(pt.ms) * 1000000;
            // The checkpoints must come in rising order. Without this assert, the unsigned
            // subtraction passed to advance would wrap around.
            ASSERT_LT(kernel().nowNs(), at);
            kernel().advance(at - kernel().nowNs());
            Sync s = sync();
            EXPECT_EQ(s.state, pt.state);
            EXPECT_EQ(s.ts, pt.ts);
            EXPECT_EQ(s.unlock, pt.unlock);
        }
    }
}

// The tuner's cable setting has 10 dB less LNA gain than its terrestrial
// one: its level detector bottoms out about 10 dB higher, near -85 dBm.
TEST_F(C2Air, RfLevelWithinADecibelOverTheTunersRange)
{
    const uint32_t frequencies[] = {48000, 150000, 300000, 474000, 666000, 858000, 1002000};
    start(Environment{});
    for (uint32_t f : frequencies) {
        // Each frequency is tuned once at -40 dBm. After that only the level on air changes, and
        // the monitor is read without a new tune.
        antenna().set(air({c2Mux(f, -40, 30)}));
        ASSERT_EQ(tuneC2(f), DemodResult::Ok);
        // The levels run from -80 to -10 dBm in 5 dB steps, 15 levels per frequency. Steps of 5
        // are exact in double, so -10 is reached.
        for (double dbm = -80; dbm <= -10; dbm += 5) {
            SCOPED_TRACE(std::to_string(f) + " kHz, " + std::to_string(dbm) + " dBm");
            antenna().set(air({c2Mux(f, dbm, 30)}));
            LONG level = 0;
            ASSERT_EQ(sony_integ_dvbc2_monitor_RFLevel(bus(), &integ, &level), DemodResult::Ok);
            EXPECT_NEAR(level / 1000.0, dbm, 1.0);
        }
    }
}

TEST_F(C2Air, SnrAndBerAsOnAir)
{
    // One tune at 35 dB serves both sweeps. Every later change to the air is picked up by the
    // monitors without retuning.
    start(air({c2Mux(666000, -30, 35)}));
    ASSERT_EQ(tuneC2(666000), DemodResult::Ok);
    // Seventeen SNRs, from 8 to 48 dB, are each checked within 0.3 dB of the SNR the simulation
    // derives.
    for (double db = 8; db <= 48; db += 2.5) {
        SCOPED_TRACE(std::to_string(db) + " dB");
        Mux m = c2Mux(666000, -30, db);
        antenna().set(air({m}));
        LONG snr = 0;
        ASSERT_EQ(sony_demod_dvbc2_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok);
        EXPECT_NEAR(snr / 1000.0, sim::rf::effectiveSnrDb(m), 0.3);
    }
    for (double given : {1e-7, 3e-6, 1e-4, 5e-3}) {
        SCOPED_TRACE(given);
        Mux m = c2Mux(666000, -30, 35);
        // The error rate is set directly on the first PLP of the first data slice. The monitor
        // reports it in units of 1e-9, so 3e-6 must read about 3000, within 5%.
        m.dataSlices[0].plps[0].ber = given;
        antenna().set(air({m}));
        ULONG ber = 0;
        ASSERT_EQ(sony_demod_dvbc2_monitor_PreBCHBER(bus(), demod(), &ber), DemodResult::Ok);
        EXPECT_NEAR(ber / 1e9, given, given * 0.05);
    }
}

}  // namespace
