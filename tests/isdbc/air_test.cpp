// ISDB-C at chip level on the simulated air: the integrated tune, the TSMF
// selection by TS id or relative number putting that stream on the port,
// the lock wait's Ok without lock, and the monitors.
#include "dvbt/air_fixture.h"
#include "j83b/six_mhz_air.h"

#include <demod/sony_isdbc.h>

#include <algorithm>

using namespace dvbttest;
using sim::rf::Mux;

namespace {

// Builds an ISDB-C multiplex at 603000 kHz with one stream per entry of tsIds, in that order.
// Constellation 1 is what the description parses "256qam" to, and the tests call it 256-QAM.
Mux isdbcMux(double level, double snr, std::vector<uint16_t> tsIds, uint8_t constellation = 0)
{
    Mux m = sixmhz::sixMHzMux(sim::rf::System::IsdbC, 603000, level, snr);
    m.isdbc.tsIds = std::move(tsIds);
    m.isdbc.constellation = constellation;
    return m;
}

class IsdbcAir : public AirTest {
protected:
    // As the cases use it, tsIdType 0 selects by TS id and 1 by relative number. The network id
    // defaults to 11, the one whose tunes lock on these multiplexes.
    DemodResult tune(ULONG tsIdType, USHORT tsId, USHORT networkId = 11)
    {
        IsdbcTuneParam p = {603000, 0, tsIdType, tsId, networkId};
        return sony_integ_isdbc_Tune(bus(), &integ, &p);
    }
    bool tsLocked()
    {
        UCHAR ar = 0, ts = 0, unlock = 0;
        EXPECT_EQ(sony_demod_isdbc_monitor_SyncStat(bus(), demod(), &ar, &ts, &unlock), DemodResult::Ok);
        // Carrier and TS sync alone count as locked here; the unlock flag is read but ignored.
        return ar && ts;
    }
};

struct SelectCase {
    const char* name;
    ULONG tsIdType;
    USHORT tsId, networkId;
    std::optional<int> stream;
};

TEST_F(IsdbcAir, TheSelectedStreamOfTheMultiplexReachesThePort)
{
    // stream is the index into the multiplex's TS ids, so relative number 3 picks index 2. Every
    // nullopt case must leave the TS unlocked and no stream live on the port.
    const SelectCase cases[] = {
        {"second TS id", 0, 0x4002, 11, 1},
        {"first TS id", 0, 0x4001, 11, 0},
        {"relative number 3", 1, 3, 0, 2},
        {"TS id of another network", 0, 0x4002, 12, std::nullopt},
        {"TS id not carried", 0, 0x4004, 11, std::nullopt},
        {"relative number 4 of 3", 1, 4, 0, std::nullopt},
    };
    start(sim::rf::Environment{{isdbcMux(-50, 36, {0x4001, 0x4002, 0x4003})}});
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace length before the tune, so the lock-message check sees only what this tune
        // printed.
        size_t mark = debugText().size();
        // A failed selection still returns Ok, so the result alone cannot tell a lock from none.
        EXPECT_EQ(tune(c.tsIdType, c.tsId, c.networkId), DemodResult::Ok) << "Ok with or without lock";
        EXPECT_EQ(tsLocked(), c.stream.has_value());
        std::optional<sim::rf::StreamKey> live = m->demod(0, 1).liveStream();
        EXPECT_EQ(live.has_value(), c.stream.has_value());
        if (live && c.stream) {
            EXPECT_EQ(live->stream, *c.stream);
        }
        EXPECT_EQ(debugText().substr(mark).find("locked"), std::string::npos) << "no lock message traced";
    }
}

TEST_F(IsdbcAir, CaptureCarriesTheSelectedStream)
{
    start(sim::rf::Environment{{isdbcMux(-50, 36, {0x4001, 0x4002})}});
    capturetest::Capture c;
    // The capture runs before the tune, so the stream's first blocks reach it.
    openRunning(c, 0, 4);
    ASSERT_EQ(tune(0, 0x4002), DemodResult::Ok);
    push(0, 3);
    c.collect();
    // The stream from its start: the first frame (the blocks the lock left
    // on the port may make a second).
    auto expected = sixmhz::streamStart({0, 1}, 19390, capturetest::kFrame);
    ASSERT_GE(c.received.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), c.received.begin()));
}

TEST_F(IsdbcAir, MonitorsAgreeWithTheAirAndWeakSignalsDoNotLock)
{
    // No TS ids: the multiplex carries a single stream that any requested TS id selects.
    Mux mux = isdbcMux(-47, 34, {});
    start(sim::rf::Environment{{mux}});
    ASSERT_EQ(tune(0, 0x1234), DemodResult::Ok);
    EXPECT_TRUE(tsLocked()) << "a single stream answers to any TS id";
    LONG level = 0, snr = 0;
    ASSERT_EQ(sony_integ_isdbc_monitor_RFLevel(bus(), &integ, &level), DemodResult::Ok);
    EXPECT_NEAR(level / 1000.0, -47.0, 1.0);
    ASSERT_EQ(sony_demod_isdbc_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok);
    EXPECT_NEAR(snr / 1000.0, sim::rf::effectiveSnrDb(mux), 0.2);

    // Switches the air to 256-QAM at 28 dB, which is below its lock threshold, without restarting
    // the machine.
    antenna().set(air({isdbcMux(-47, 28, {}, 1)}));
    // Clears earlier delays so the count below holds only this tune's wait.
    kernel().clearDelays();
    EXPECT_EQ(tune(0, 0x1234), DemodResult::Ok);
    // 199 delays is the full lock wait, and the tune still returns Ok after it.
    EXPECT_GE(kernel().delays().size(), 199u) << "the whole wait, then Ok";
    EXPECT_FALSE(tsLocked()) << "256-QAM needs 30.5 dB";
    EXPECT_EQ(sony_demod_isdbc_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok) << "the carrier is found";
    EXPECT_NEAR(snr / 1000.0, 28.0, 0.2);
}

}  // namespace
