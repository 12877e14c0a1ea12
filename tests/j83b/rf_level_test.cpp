// Across the tuner's range the RF level of J.83B, ATSC and ISDB-C (after the
// driver's correction for each system) reads within 1 dB of the level on
// air, so strength follows its table.
#include "dvbt/air_fixture.h"
#include "six_mhz_air.h"

#include <demod/sony_atsc.h>
#include <demod/sony_isdbc.h>
#include <demod/sony_j83b.h>

using namespace dvbttest;

namespace {

struct RangeCase {
    const char* name;
    sim::rf::System system;
    DemodResult (*tune)(DemodBus, DemodInteg*, ULONG frequencyKHz);
    DemodResult (*rfLevel)(DemodBus, DemodInteg*, LONG*);
    double lowestDbm;  // with the system's LNA setting the detector bottoms out below
};

DemodResult tuneJ83b(DemodBus bus, DemodInteg* integ, ULONG f)
{
    J83bTuneParam p = {f, 50};
    return sony_integ_j83b_Tune(bus, integ, &p);
}

DemodResult tuneAtsc(DemodBus bus, DemodInteg* integ, ULONG f)
{
    AtscTuneParam p = {f};
    return sony_integ_atsc_Tune(bus, integ, &p);
}

DemodResult tuneIsdbc(DemodBus bus, DemodInteg* integ, ULONG f)
{
    IsdbcTuneParam p = {f, 0, 0, 0, 11};
    return sony_integ_isdbc_Tune(bus, integ, &p);
}

class RfLevel6MHz : public AirTest {};

TEST_F(RfLevel6MHz, WithinADecibelOverTheRange)
{
    const RangeCase cases[] = {
        {"J.83B", sim::rf::System::J83b, tuneJ83b, sony_integ_j83b_monitor_RFLevel, -80},
        {"ATSC", sim::rf::System::Atsc, tuneAtsc, sony_integ_atsc_monitor_RFLevel, -90},
        {"ISDB-C", sim::rf::System::IsdbC, tuneIsdbc, sony_integ_isdbc_monitor_RFLevel, -80},
    };
    start(sim::rf::Environment{});
    for (const RangeCase& c : cases) {
        for (uint32_t f : {57000u, 177000u, 405000u, 561000u, 855000u}) {
            antenna().set(air({sixmhz::sixMHzMux(c.system, f, -50, 36)}));
            ASSERT_EQ(c.tune(bus(), &integ, f), DemodResult::Ok) << c.name;
            for (double dbm = c.lowestDbm; dbm <= -10; dbm += 5) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(f) + " kHz " + std::to_string(dbm) + " dBm");
                antenna().set(air({sixmhz::sixMHzMux(c.system, f, dbm, 36)}));
                LONG level = 0;
                ASSERT_EQ(c.rfLevel(bus(), &integ, &level), DemodResult::Ok);
                EXPECT_NEAR(level / 1000.0, dbm, 1.0);
            }
        }
    }
}

}  // namespace
