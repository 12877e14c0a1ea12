// J.83B tunes on the simulated air: lock on a matching multiplex strong and
// clean enough for its constellation, the symbol-rate code chosen by the
// link, the monitors agreeing with the air, and the TS port carrying the
// locked stream.
#include "dvbt/air_fixture.h"
#include "six_mhz_air.h"

#include <demod/sony_j83b.h>

#include <algorithm>

using namespace dvbttest;
using sim::rf::Mux;

namespace {

using sixmhz::sixMHzMux;

// Defaults to constellation 1, the cases' 256-QAM, at 5361 kS/s.
Mux j83bMux(uint32_t f, double level, double snr, uint8_t constellation = 1, uint32_t ksps = 5361)
{
    Mux m = sixMHzMux(sim::rf::System::J83b, f, level, snr);
    m.j83b.constellation = constellation;
    m.j83b.symbolRateKsps = ksps;
    return m;
}

class J83bAir : public AirTest {
protected:
    // Code 50 by default. In the cases below, code 50 locks on 5361 and 5057 kS/s signals and code
    // 51 only on the 6000 kS/s one.
    DemodResult tune(ULONG f, ULONG code = 50)
    {
        J83bTuneParam p = {f, code};
        return sony_integ_j83b_Tune(bus(), &integ, &p);
    }
    bool tsLocked()
    {
        UCHAR ar = 0, ts = 0, unlock = 0;
        EXPECT_EQ(sony_demod_j83b_monitor_SyncStat(bus(), demod(), &ar, &ts, &unlock), DemodResult::Ok);
        // Stricter than the ISDB-C check: the unlock flag must also be clear.
        return ts && ar && !unlock;
    }
};

TEST_F(J83bAir, LocksAndItsMonitorsAgreeWithTheAir)
{
    Mux mux = j83bMux(561000, -52.0, 36.0);
    start(sim::rf::Environment{{mux}});
    capturetest::Capture c;
    // The capture runs before the tune, so the stream's start reaches the port's reader.
    openRunning(c, 0, 4);
    ASSERT_EQ(tune(561000), DemodResult::Ok);
    // Unlike the ISDB-C wait, the J.83B tune traces its lock.
    EXPECT_NE(debugText().find("The j83b signal is locked."), std::string::npos);
    EXPECT_TRUE(tsLocked());
    LONG level = 0, snr = 0;
    ASSERT_EQ(sony_integ_j83b_monitor_RFLevel(bus(), &integ, &level), DemodResult::Ok);
    EXPECT_NEAR(level / 1000.0, -52.0, 1.0);
    ASSERT_EQ(sony_demod_j83b_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok);
    EXPECT_NEAR(snr / 1000.0, sim::rf::effectiveSnrDb(mux), 0.3);
    push(0, 3);
    c.collect();
    // The stream from its start: the first frame (the blocks the lock left
    // on the port may make a second).
    auto expected = sixmhz::streamStart({0, 0}, 19390, capturetest::kFrame);
    ASSERT_GE(c.received.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), c.received.begin()));
}

struct LockCase {
    const char* name;
    Mux mux;
    ULONG code;
    bool locks;
};

TEST_F(J83bAir, LocksOnlyOnAMatchingSignalStrongAndCleanEnough)
{
    // The cases put the 256-QAM threshold between 26 and 29 dB and the 64-QAM one between 20 and
    // 23 dB. A signal 300 kHz off the tuned 561000 kHz, or a DVB-T signal at that frequency, must
    // not lock.
    const LockCase cases[] = {
        {"256-QAM at 29 dB", j83bMux(561000, -50, 29), 50, true},
        {"256-QAM at 26 dB: carrier only", j83bMux(561000, -50, 26), 50, false},
        {"64-QAM at 23 dB", j83bMux(561000, -50, 23, 0, 5057), 50, true},
        {"64-QAM at 20 dB", j83bMux(561000, -50, 20, 0, 5057), 50, false},
        {"256-QAM weak: the receiver's noise", j83bMux(561000, -80, 40), 50, false},
        {"code 51 for a 5361 kS/s signal", j83bMux(561000, -50, 36), 51, false},
        {"code 51 for a 6000 kS/s signal", j83bMux(561000, -50, 36, 1, 6000), 51, true},
        {"a DVB-T signal there", dvbtMux(561000, -50, 36), 50, false},
        {"signal 300 kHz away", j83bMux(561300, -50, 36), 50, false},
    };
    // Starts with empty air; each case then puts its own single multiplex on the antenna.
    start(sim::rf::Environment{});
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        antenna().set(air({c.mux}));
        // A J.83B tune that does not lock returns Unlocked, unlike the ISDB-C tune's Ok.
        EXPECT_EQ(tune(561000, c.code), c.locks ? DemodResult::Ok : DemodResult::Unlocked);
        EXPECT_EQ(tsLocked(), c.locks);
    }
}

TEST_F(J83bAir, SnrWithinAFifthOfADecibelFromCarrierLockUp)
{
    start(sim::rf::Environment{});
    // One lock at 40 dB. After that only the air changes, with no retune, so each reading follows
    // the signal under the held lock.
    antenna().set(air({j83bMux(561000, -30, 40)}));
    ASSERT_EQ(tune(561000), DemodResult::Ok);
    // Steps from 22.5 to 48 dB, 18 readings; the next step, 49.5, passes the bound.
    for (double db = 22.5; db <= 49; db += 1.5) {
        SCOPED_TRACE(db);
        antenna().set(air({j83bMux(561000, -30, db)}));
        LONG snr = 0;
        ASSERT_EQ(sony_demod_j83b_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok);
        EXPECT_NEAR(snr / 1000.0, sim::rf::effectiveSnrDb(j83bMux(561000, -30, db)), 0.2);
    }
}

}  // namespace
