// DVB-T and DVB-T2 tunes on the simulated air: lock only on a matching
// signal that is strong and clean enough, the sync states over time, the
// monitors agreeing with what is on air, and the TS port carrying the
// locked stream (or PLP) and nothing else.
#include "air_fixture.h"

#include <demod/demod_skeleton.h>
#include <sim/rf/streams.h>

#include <algorithm>

using namespace dvbttest;
using sim::rf::Environment;
using sim::rf::Mux;

namespace {

class Air : public AirTest {
protected:
    struct Sync {
        UCHAR state = 0, ts = 0, unlock = 0;
    };
    // The demodulator sync state, whether the TS is locked, and the unlock flag, as read for
    // DVB-T. The read itself has to succeed.
    Sync syncT()
    {
        Sync s;
        EXPECT_EQ(sony_demod_dvbt_monitor_SyncStat(bus(), demod(), &s.state, &s.ts, &s.unlock), DemodResult::Ok);
        return s;
    }
    // The DVB-T2 read is not checked, because it also runs after tunes that failed.
    Sync syncT2()
    {
        Sync s;
        sony_demod_dvbt2_monitor_SyncStat(bus(), demod(), &s.state, &s.ts, &s.unlock);
        return s;
    }
    // Pushes blocks and collects the frames they complete.
    void capture(capturetest::Capture& c, unsigned blocks)
    {
        // Blocks go to port 0, and collect then takes whatever frames they completed.
        push(0, blocks);
        c.collect();
    }
    void setAir(const Mux& mux) { antenna().set(air({mux})); }
};

TEST_F(Air, DvbtLocksAndItsMonitorsAgreeWithTheAir)
{
    Mux mux = dvbtMux(490000, -55.0, 24.0);
    start(air({mux}));
    capturetest::Capture c;
    openRunning(c, 0, 4);
    // The port gives no block while nothing is locked.
    EXPECT_EQ(manualPort(0).pushBlocks(1), 0u) << "nothing on the port before a lock";

    ASSERT_EQ(tuneT(490000), DemodResult::Ok);
    EXPECT_NE(debugText().find("The demod locked.\n"), std::string::npos);
    Sync s = syncT();
    // State 6 with TS lock and no unlock flag is the fully locked end of the timetable checked
    // further down.
    EXPECT_EQ(s.state, 6);
    EXPECT_EQ(s.ts, 1);
    EXPECT_EQ(s.unlock, 0);

    // The TPS fields have to come back as dvbtMux sets them up, including its cell id.
    DvbtTpsInfo tps{};
    ASSERT_EQ(sony_demod_dvbt_monitor_TPSInfo(bus(), demod(), &tps), DemodResult::Ok);
    EXPECT_EQ(tps.constellation, 2u);
    EXPECT_EQ(tps.hierarchy, 0u);
    EXPECT_EQ(tps.rateHP, 1u);
    EXPECT_EQ(tps.guard, 3u);
    EXPECT_EQ(tps.mode, 1u);
    EXPECT_EQ(tps.cellId, 0x1234);
    LONG level = 0, snr = 0;
    // Starts at values the test does not expect, so a monitor that writes nothing fails the
    // checks.
    ULONG ber = 1;
    UCHAR quality = 0;
    ASSERT_EQ(sony_integ_dvbt_monitor_RFLevel(bus(), &integ, &level), DemodResult::Ok);
    // The monitors report in thousandths: -55000 reads as -55.0 dBm.
    EXPECT_NEAR(level / 1000.0, -55.0, 1.0);
    ASSERT_EQ(sony_demod_dvbt_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok);
    // Compared with the SNR the air model derives for this multiplex, not with the nominal 24 dB.
    EXPECT_NEAR(snr / 1000.0, sim::rf::effectiveSnrDb(mux), 0.5);
    ASSERT_EQ(sony_demod_dvbt_monitor_PreRSBER(bus(), demod(), &ber), DemodResult::Ok);
    EXPECT_EQ(ber, 0u) << "7.5 dB above QEF";
    ASSERT_EQ(sony_demod_dvbt_monitor_Quality(bus(), demod(), &quality), DemodResult::Ok);
    EXPECT_EQ(quality, 100);

    capture(c, 3);
    // Three blocks complete one frame, and it has to be the very start of the DVB-T stream at the
    // rate dvbtMux sets.
    EXPECT_EQ(c.received, streamStart({0, 0}, 19900, capturetest::kFrame));
}

TEST_F(Air, Dvbt2LocksEachPlpWithItsOwnStream)
{
    start(air({dvbt2Mux(506000, -50.0, 30.0, {0, 1, 2})}));
    capturetest::Capture c;
    openRunning(c, 0, 8);
    std::vector<uint8_t> expected;
    // The PLPs are taken out of order, so each retune moves to a different PLP, including back to
    // 0.
    for (UCHAR plp : {1, 0, 2}) {
        SCOPED_TRACE(int(plp));
        ASSERT_EQ(tuneT2(506000, plp), DemodResult::Ok);
        UCHAR ids[255] = {};
        UCHAR n = 0;
        ASSERT_EQ(sony_demod_dvbt2_monitor_DataPLPs(bus(), demod(), ids, &n), DemodResult::Ok);
        // The data PLP list is the multiplex's own and does not depend on which PLP is selected.
        EXPECT_EQ(std::vector<uint8_t>(ids, ids + n), (std::vector<uint8_t>{0, 1, 2}));
        ULONG modulation = 0, codeRate = 0;
        EXPECT_EQ(sony_demod_dvbt2_monitor_QAM(bus(), demod(), kDvbt2PlpData, &modulation), DemodResult::Ok);
        EXPECT_EQ(sony_demod_dvbt2_monitor_CodeRate(bus(), demod(), kDvbt2PlpData, &codeRate), DemodResult::Ok);
        EXPECT_EQ(modulation, 3u);
        EXPECT_EQ(codeRate, 2u);
        // Each PLP's stream from its start, for as long as it is selected.
        capture(c, 3);
        // With ids 0, 1 and 2 in order, the rate is 8000 + 4000 × id, which matches dvbt2Mux: PLP
        // 2 runs at 16000 kbit/s. Every selection restarts its stream from the beginning.
        std::vector<uint8_t> own = streamStart({0, plp}, 8000 + 4000 * plp, 3 * capturetest::kBlock);
        expected.insert(expected.end(), own.begin(), own.end());
    }
    ASSERT_EQ(c.received.size(), 4 * size_t(capturetest::kFrame));
    EXPECT_TRUE(std::equal(c.received.begin(), c.received.end(), expected.begin()));
}

TEST_F(Air, Dvbt2AttemptOnADvbtSignalRunsTheFullDemodulatorWait)
{
    start(air({dvbtMux(490000, -50.0, 30.0)}));
    uint64_t before = kernel().nowNs();
    EXPECT_EQ(tuneT2(490000, 0), DemodResult::Unlocked);
    std::vector<int64_t> waits;
    // Converts each recorded delay to ms the same way waitedMs does.
    for (auto& d : kernel().delays()) waits.push_back(-d.interval100ns / 10000);
    ASSERT_GT(waits.size(), 200u);
    int64_t lockWait = 0;
    // Only the last 200 waits are summed: these are the lock polls at 10 ms each.
    for (size_t i = waits.size() - 200; i < waits.size(); ++i) lockWait += waits[i];
    EXPECT_EQ(lockWait, 2000) << "200 polls, each followed by 10 ms";
    // The wait just before them is not 10 ms, which shows the poll run is exactly 200 long.
    EXPECT_NE(waits[waits.size() - 201], 10) << "the poll waits are the last 200";
    // The machine clock really moved through the whole wait, not just the count of waits.
    EXPECT_GE(kernel().nowNs() - before, 2000u * 1000000);
    std::string text = debugText();
    EXPECT_NE(text.find("The DVBT2 signal Demod unlocked!"), std::string::npos);
    EXPECT_EQ(text.find("sony_integ_dvbt2_WaitTSLock"), std::string::npos) << "no TS wait after a failed one";
    Sync s = syncT2();
    EXPECT_EQ(s.unlock, 1) << "the chip gave up on the wrong system";

    // And the other way round, as a DVB-T/T2 receiver falls back: DVB-T locks.
    clearWaits();
    ASSERT_EQ(tuneT(490000), DemodResult::Ok);
}

// A tune that has to fail, with the sync state and unlock flag expected afterwards. plp and
// profile are used only by the DVB-T2 cases.
struct NoLock {
    const char* name;
    Mux mux;
    bool t2;
    ULONG frequencyKHz, bandwidth;
    UCHAR plp;
    ULONG profile;
    int syncState, unlock;  // afterwards
};

TEST_F(Air, NoLockWithoutAMatchingUsableSignal)
{
    // State 1 with the unlock flag means the chip found no usable signal. State 6 without TS lock
    // means the demodulator locked but the stream did not: too weak, too noisy, or a PLP that is
    // not carried.
    const NoLock cases[] = {
        {"DVB-T, 7 MHz on an 8 MHz signal", dvbtMux(490000, -50, 30), false, 490000, 7, 0, 0, 1, 1},
        {"DVB-T, off frequency", dvbtMux(490000, -50, 30), false, 490250, 8, 0, 0, 1, 1},
        {"DVB-T, nothing on air there", dvbtMux(490000, -50, 30), false, 498000, 8, 0, 0, 1, 1},
        {"DVB-T, on a DVB-T2 signal", dvbt2Mux(490000, -50, 30, {0}), false, 490000, 8, 0, 0, 1, 1},
        {"DVB-T, below sensitivity", dvbtMux(490000, -98, 30), false, 490000, 8, 0, 0, 1, 1},
        {"DVB-T, too weak for 64-QAM 2/3", dvbtMux(490000, -86, 30), false, 490000, 8, 0, 0, 6, 0},
        {"DVB-T, too noisy for 64-QAM 2/3", dvbtMux(490000, -50, 14), false, 490000, 8, 0, 0, 6, 0},
        {"DVB-T2, 6 MHz on an 8 MHz signal", dvbt2Mux(506000, -50, 30, {0}), true, 506000, 6, 0, 2, 1, 1},
        {"DVB-T2, a PLP it does not carry", dvbt2Mux(506000, -50, 30, {0, 1}), true, 506000, 8, 7, 2, 6, 0},
        {"DVB-T2, too noisy for 256-QAM 2/3", dvbt2Mux(506000, -50, 16, {0}), true, 506000, 8, 0, 2, 6, 0},
        {"DVB-T2, T2-Lite only", dvbt2Mux(506000, -50, 30, {0}), true, 506000, 8, 0, 1, 1, 1},
        {"DVB-T2, below sensitivity", dvbt2Mux(506000, -103, 30, {0}), true, 506000, 8, 0, 2, 1, 1},
    };
    // Starts on empty air and sets each case's single multiplex on the antenna, so one bring-up
    // serves all cases.
    start(Environment{});
    for (const NoLock& c : cases) {
        SCOPED_TRACE(c.name);
        antenna().set(air({c.mux}));
        // DVB-T cases tune with the default profile.
        EXPECT_EQ(c.t2 ? tuneT2(c.frequencyKHz, c.plp, c.bandwidth, c.profile) : tuneT(c.frequencyKHz, c.bandwidth),
                  DemodResult::Unlocked);
        Sync s = c.t2 ? syncT2() : syncT();
        EXPECT_EQ(s.state, c.syncState);
        EXPECT_EQ(s.ts, 0);
        EXPECT_EQ(s.unlock, c.unlock);
    }
}

// Expected sync state, TS lock and unlock flag, in ms after the soft reset.
struct Checkpoint {
    uint32_t ms;
    int state, ts, unlock;
};

// After the tune's soft reset the chip walks the sync states on a fixed
// timetable: DVB-T TS lock at 220 ms, DVB-T2 demodulator lock at 400 ms and
// TS lock at 600 ms; without a signal the unlock flag comes at 300 (500) ms.
TEST_F(Air, AcquisitionWalksTheSyncStatesOverTime)
{
    struct Case {
        const char* name;
        bool t2;
        ULONG bandwidth;
        std::vector<Checkpoint> points;
    };
    const Case cases[] = {
        {"DVB-T",
         false,
         8,
         {{4, 0, 0, 0},
          {20, 1, 0, 0},
          {44, 2, 0, 0},
          {80, 3, 0, 0},
          {120, 4, 0, 0},
          {164, 5, 0, 0},
          {200, 6, 0, 0},
          {240, 6, 1, 0}}},
        {"DVB-T, no signal", false, 7, {{4, 0, 0, 0}, {20, 1, 0, 0}, {290, 1, 0, 0}, {310, 1, 0, 1}}},
        {"DVB-T2",
         true,
         8,
         {{10, 0, 0, 0},
          {30, 1, 0, 0},
          {70, 2, 0, 0},
          {150, 3, 0, 0},
          {250, 4, 0, 0},
          {350, 5, 0, 0},
          {450, 6, 0, 0},
          {620, 6, 1, 0}}},
        {"DVB-T2, no signal", true, 7, {{30, 1, 0, 0}, {490, 1, 0, 0}, {510, 1, 0, 1}}},
    };
    // Both multiplexes are on air. The no-signal cases tune them at 7 MHz, and an earlier test
    // shows that 7 MHz does not lock an 8 MHz signal.
    start(air({dvbtMux(490000, -50, 30), dvbt2Mux(506000, -50, 30, {0})}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DvbtTuneParam t = {490000, c.bandwidth, 0};
        Dvbt2TuneParam t2 = {506000, c.bandwidth, 0, 2, 0};
        // The demod-level tune and the RF tune are called separately instead of the integ tunes,
        // so no lock polling runs and the test steps the clock itself.
        ASSERT_EQ(c.t2 ? sony_demod_dvbt2_Tune(bus(), demod(), &t2) : sony_demod_dvbt_Tune(bus(), demod(), &t),
                  DemodResult::Ok);
        ASSERT_EQ(
            integTuneRf(bus(), &integ, c.t2 ? kDvbt2Standard : kDvbtStandard, c.t2 ? 506000 : 490000, c.bandwidth),
            DemodResult::Ok);
        // Checkpoint times count from here, just after the RF tune.
        uint64_t reset = kernel().nowNs();
        for (const Checkpoint& p : c.points) {
            SCOPED_TRACE(p.ms);
            uint64_t at = reset + uint64_t(p.ms) * 1000000;
            // Checkpoints must come later than the current clock, so they have to be listed in
            // rising order. The clock is advanced by exactly the gap: from 200 ms to the 240 ms
            // point it moves 40 ms.
            ASSERT_LT(kernel().nowNs(), at);
            kernel().advance(at - kernel().nowNs());
            Sync s = c.t2 ? syncT2() : syncT();
            EXPECT_EQ(s.state, p.state);
            EXPECT_EQ(s.ts, p.ts);
            EXPECT_EQ(s.unlock, p.unlock);
        }
    }
}

TEST_F(Air, RfLevelWithinADecibelOverTheRange)
{
    start(air({dvbtMux(490000, -50, 30), dvbt2Mux(506000, -50, 30, {0})}));
    for (bool t2 : {false, true}) {
        // Each system is tuned once, and the level then changes under the locked tune.
        ASSERT_EQ(t2 ? tuneT2(506000, 0) : tuneT(490000), DemodResult::Ok);
        // From -90 to -10 dBm in 5 dB steps, which makes 17 levels per system.
        for (double dbm = -90; dbm <= -10; dbm += 5) {
            SCOPED_TRACE((t2 ? "DVB-T2 " : "DVB-T ") + std::to_string(dbm));
            // Both multiplexes are replaced, so the tuned one always carries the level under test.
            antenna().set(air({dvbtMux(490000, dbm, 30), dvbt2Mux(506000, dbm, 30, {0})}));
            LONG level = 0;
            ASSERT_EQ(t2 ? sony_integ_dvbt2_monitor_RFLevel(bus(), &integ, &level)
                         : sony_integ_dvbt_monitor_RFLevel(bus(), &integ, &level),
                      DemodResult::Ok);
            EXPECT_NEAR(level / 1000.0, dbm, 1.0);
        }
    }
}

TEST_F(Air, SnrWithinHalfADecibelOverTheRange)
{
    start(air({dvbtMux(490000, -30, 30), dvbt2Mux(506000, -30, 30, {0})}));
    for (bool t2 : {false, true}) {
        ASSERT_EQ(t2 ? tuneT2(506000, 0) : tuneT(490000), DemodResult::Ok);
        // The monitors read from TPS (DVB-T) or L1 (DVB-T2) decoding on,
        // which the chip reaches below the lock threshold too.
        for (double db = t2 ? 1 : 4; db <= 38; db += 1.5) {
            SCOPED_TRACE((t2 ? "DVB-T2 " : "DVB-T ") + std::to_string(db));
            antenna().set(air({dvbtMux(490000, -30, db), dvbt2Mux(506000, -30, db, {0})}));
            LONG snr = 0;
            ASSERT_EQ(t2 ? sony_demod_dvbt2_monitor_SNR(bus(), demod(), &snr)
                         : sony_demod_dvbt_monitor_SNR(bus(), demod(), &snr),
                      DemodResult::Ok);
            EXPECT_NEAR(snr / 1000.0, db, 0.5);
        }
    }
}

// Quality over a series of what is on air: SNR rising (BER from the
// curve), or the BER given rising at a fixed SNR 3 dB above the reference.
struct Series {
    const char* name;
    bool t2;
    std::vector<double> snr;
    std::vector<double> ber;   // empty: from the SNR
    std::vector<int> quality;  // empty: rising from below 30 to 100
};

// Each series is checked either against its fixed list or, when that list is empty, for rising
// from below 30 to 100.
TEST_F(Air, QualityRisesWithSnrAndFallsWithBer)
{
    const Series cases[] = {
        {"DVB-T over SNR", false, {16, 17, 18, 19, 20, 21, 22, 25}, {}, {}},
        {"DVB-T over BER",
         false,
         {21.7, 21.7, 21.7, 21.7, 21.7, 21.7},
         {1e-8, 1e-6, 1e-5, 1e-4, 5e-4, 2e-3},
         {100, 80, 60, 40, 26, 0}},
        {"DVB-T2 over SNR", true, {18, 19, 20, 21, 22, 23, 24}, {}, {}},
        {"DVB-T2 over BER", true, {23.8, 23.8, 23.8}, {1e-9, 1e-6, 1e-3}, {100, 40, 0}},
    };
    start(air({dvbtMux(490000, -30, 30), dvbt2Mux(506000, -30, 30, {0})}));
    for (const Series& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.t2 ? tuneT2(506000, 0) : tuneT(490000), DemodResult::Ok);
        std::vector<int> got;
        for (size_t i = 0; i < c.snr.size(); ++i) {
            Mux t = dvbtMux(490000, -30, c.snr[i]), t2 = dvbt2Mux(506000, -30, c.snr[i], {0});
            // A given BER overrides the curve on both multiplexes.
            if (!c.ber.empty()) t.ber = t2.ber = c.ber[i];
            antenna().set(air({t, t2}));
            // 0xFF is not a valid quality here, so a monitor that writes nothing shows up as a
            // mismatch.
            UCHAR q = 0xFF;
            EXPECT_EQ(c.t2 ? sony_demod_dvbt2_monitor_Quality(bus(), demod(), &q)
                           : sony_demod_dvbt_monitor_Quality(bus(), demod(), &q),
                      DemodResult::Ok);
            got.push_back(q);
        }
        if (!c.quality.empty()) {
            EXPECT_EQ(got, c.quality);
            continue;
        }
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << testing::PrintToString(got);
        EXPECT_LT(got.front(), 30);
        EXPECT_EQ(got.back(), 100);
    }
}

TEST_F(Air, PortCarriesNothingWithoutLockOrOutput)
{
    Mux mux = dvbtMux(490000, -50, 30);
    start(air({mux}));
    capturetest::Capture c;
    openRunning(c, 0, 8);
    sim::ts::DmaPort& port = manualPort(0);
    ASSERT_EQ(tuneT(490000), DemodResult::Ok);
    // Once locked, each push delivers one block.
    EXPECT_EQ(port.pushBlocks(1), 1u);
    ASSERT_EQ(sony_demod_SetStreamOutput(bus(), demod(), 0), DemodResult::Ok);
    EXPECT_EQ(port.pushBlocks(1), 0u) << "output off";
    ASSERT_EQ(sony_demod_SetStreamOutput(bus(), demod(), 1), DemodResult::Ok);
    EXPECT_EQ(port.pushBlocks(1), 1u);
    antenna().set(Environment{});
    // Losing the signal empties the port without a retune.
    EXPECT_EQ(port.pushBlocks(1), 0u) << "the signal went off air";
    antenna().set(air({mux}));
    // Output comes back as soon as the signal does, still without a retune.
    EXPECT_EQ(port.pushBlocks(1), 1u);
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(port.pushBlocks(1), 0u) << "asleep";
    // Lets pending work finish before the frames are collected.
    kernel().waitIdle();
    c.collect();
}

TEST_F(Air, TwoHundredPlpsComeBackInOrder)
{
    std::vector<uint8_t> ids;
    // Because 7 and 256 share no factor, the 200 ids are distinct and out of sorted order: 3, 10,
    // 17 … and then 262 % 256 = 6 at i = 37. This checks that the list keeps the multiplex's
    // order.
    for (int i = 0; i < 200; ++i) ids.push_back(uint8_t((i * 7 + 3) % 256));
    start(air({dvbt2Mux(474000, -50, 30, ids)}));
    // Selects id (150 × 7 + 3) % 256 = 29.
    ASSERT_EQ(tuneT2(474000, ids[150]), DemodResult::Ok);
    // A buffer of 255 ids holds all 200.
    UCHAR list[255] = {};
    UCHAR n = 0;
    ASSERT_EQ(sony_demod_dvbt2_monitor_DataPLPs(bus(), demod(), list, &n), DemodResult::Ok);
    EXPECT_EQ(std::vector<uint8_t>(list, list + n), ids);
}

}  // namespace
