// ATSC tunes on the simulated air: acquisition from the soft reset of the
// tune end, lock only on an ATSC signal strong and clean enough, the
// monitors agreeing with the air, and the TS port carrying the stream.
#include "dvbt/air_fixture.h"
#include "j83b/six_mhz_air.h"

#include <demod/sony_atsc.h>

using namespace dvbttest;
using sim::rf::Mux;

namespace {

// Builds a 6 MHz ATSC mux; f is in the same units as the tune frequency, so 569200 is the "200 kHz
// away" case.
Mux atscMux(uint32_t f, double level, double snr)
{
    return sixmhz::sixMHzMux(sim::rf::System::Atsc, f, level, snr);
}

class AtscAir : public AirTest {
protected:
    // Goes through the integ layer, which also waits for lock. Aggregate init sets only the
    // frequency and zeroes the other fields.
    DemodResult tune(ULONG f)
    {
        AtscTuneParam p = {f};
        return sony_integ_atsc_Tune(bus(), &integ, &p);
    }
    struct Sync {
        UCHAR vq = 0, sync = 0, ts = 0, unlock = 0;
    };
    // Uses EXPECT rather than ASSERT, so a failing monitor call is still recorded but returns the
    // zeroed flags and the test continues.
    Sync sync()
    {
        Sync s;
        EXPECT_EQ(sony_demod_atsc_monitor_SyncStat(bus(), demod(), &s.vq, &s.sync, &s.ts, &s.unlock), DemodResult::Ok);
        return s;
    }
};

TEST_F(AtscAir, LocksAndItsMonitorsAgreeWithTheAir)
{
    Mux mux = atscMux(569000, -58.0, 24.0);
    start(sim::rf::Environment{{mux}});
    capturetest::Capture c;
    openRunning(c, 0, 4);
    ASSERT_EQ(tune(569000), DemodResult::Ok);
    EXPECT_NE(debugText().find("the singal is locked."), std::string::npos);
    Sync s = sync();
    EXPECT_EQ(s.vq, 1);
    EXPECT_EQ(s.sync, 1);
    EXPECT_EQ(s.ts, 1);
    EXPECT_EQ(s.unlock, 0);
    // After the tune end, acquisition keeps slave R busy until an abort.
    EXPECT_EQ(demod()->slaveRBusy, 1u);
    LONG level = 0, snr = 0;
    ASSERT_EQ(sony_integ_atsc_monitor_RFLevel(bus(), &integ, &level), DemodResult::Ok);
    // The RF level monitor reports thousandths, so -58000 reads as -58.0 and may miss by up to 1
    // dB.
    EXPECT_NEAR(level / 1000.0, -58.0, 1.0);
    ASSERT_EQ(sony_demod_atsc_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok);
    EXPECT_NEAR(snr / 1000.0, sim::rf::effectiveSnrDb(mux), 0.3);
    push(0, 3);
    c.collect();
    // The captured bytes must match the start of the stream the simulated air carries, from its
    // first packet.
    EXPECT_EQ(c.received, sixmhz::streamStart({0, 0}, 19390, capturetest::kFrame));
}

struct LockCase {
    const char* name;
    Mux mux;
    bool locks, syncs;
};

// The lock wait reports Ok either way; the sync state tells.
TEST_F(AtscAir, LocksOnlyOnAnAtscSignalStrongAndCleanEnough)
{
    // Only 16 dB gives TS lock. At 12 dB the core syncs without TS lock, and a weak level fails
    // despite its 30 dB SNR. The unlock flag is set exactly when the case does not sync.
    const LockCase cases[] = {
        {"16 dB", atscMux(569000, -50, 16), true, true},
        {"12 dB: sync only", atscMux(569000, -50, 12), false, true},
        {"5 dB: nothing", atscMux(569000, -50, 5), false, false},
        {"weak: the receiver's noise", atscMux(569000, -95, 30), false, false},
        {"J.83B there", sixmhz::sixMHzMux(sim::rf::System::J83b, 569000, -50, 30), false, false},
        {"200 kHz away", atscMux(569200, -50, 30), false, false},
    };
    // Starts once with empty air, then each case swaps what the antenna hears, so the cases share
    // one running simulation.
    start(sim::rf::Environment{});
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        antenna().set(air({c.mux}));
        EXPECT_EQ(tune(569000), DemodResult::Ok);
        Sync s = sync();
        EXPECT_EQ(s.ts, c.locks ? 1 : 0);
        EXPECT_EQ(s.sync, c.syncs ? 1 : 0);
        EXPECT_EQ(s.unlock, c.syncs ? 0 : 1);
    }
}

// Without the tune end nothing is acquired: the core needs its soft reset.
TEST_F(AtscAir, AcquisitionRunsFromTheSoftResetUntilAnAbort)
{
    start(sim::rf::Environment{{atscMux(569000, -50, 30)}});
    ASSERT_EQ(tune(569000), DemodResult::Ok);
    ASSERT_EQ(sync().ts, 1);
    ASSERT_EQ(demodAbort(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(sync().ts, 0);
    ASSERT_EQ(sony_demod_atsc_SoftReset(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(sync().ts, 0) << "acquiring again";
    // Drops the recorded delays so the lock wait starts from a clean slate.
    kernel().clearDelays();
    ASSERT_EQ(sony_integ_atsc_WaitTSLock(bus(), &integ), DemodResult::Ok);
    EXPECT_EQ(sync().ts, 1);
}

TEST_F(AtscAir, SnrWithinAFifthOfADecibel)
{
    start(sim::rf::Environment{{atscMux(569000, -30, 30)}});
    ASSERT_EQ(tune(569000), DemodResult::Ok);
    // Sweeps 15 SNR values from 10 to 45 dB in 2.5 dB steps at a strong level, so only the SNR
    // varies.
    for (double db = 10; db <= 45; db += 2.5) {
        SCOPED_TRACE(db);
        antenna().set(air({atscMux(569000, -30, db)}));
        LONG snr = 0;
        ASSERT_EQ(sony_demod_atsc_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok);
        EXPECT_NEAR(snr / 1000.0, sim::rf::effectiveSnrDb(atscMux(569000, -30, db)), 0.2);
    }
}

}  // namespace
