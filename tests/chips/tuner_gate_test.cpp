// The demodulator's I2C repeater to the RF tuner, when a tuner step fails
// after the repeater was opened: every standard's integrated tune (the DVB-C2
// one through its step loop) and RF-level read close it again and report the
// tuner's failure, whatever the chip model says about the repeater.
#include "chip_fixture.h"

#include <demod/sony_atsc.h>
#include <demod/sony_dvbc.h>
#include <demod/sony_dvbc2.h>
#include <demod/sony_dvbt.h>
#include <demod/sony_dvbt2.h>
#include <demod/sony_isdbc.h>
#include <demod/sony_isdbt.h>
#include <demod/sony_j83b.h>

#include <string>

using namespace chiptest;

namespace {

// Above the RF tuner's range (it ends at 1200 MHz).
const ULONG kOutOfRangeKHz = 1300000;
const ULONG kInRangeKHz = 474000;

typedef DemodResult (*IntegTune)(DemodBus bus, DemodInteg* integ, ULONG frequencyKHz);
typedef DemodResult (*IntegRfLevel)(DemodBus bus, DemodInteg* integ, LONG* level);

// The bandwidth of a record that has one.
template <typename Param>
auto setBandwidth(Param& p, ULONG bandwidth, int) -> decltype(p.bandwidth = bandwidth, void())
{
    p.bandwidth = bandwidth;
}
template <typename Param>
void setBandwidth(Param&, ULONG, long)
{
}

// A standard's integrated tune at a frequency; the record's other fields are zero.
template <typename Param, DemodResult (*Tune)(DemodBus, DemodInteg*, const Param*), ULONG Bandwidth = 0>
DemodResult tuneAt(DemodBus bus, DemodInteg* integ, ULONG frequencyKHz)
{
    Param p{};
    p.centerFreqKHz = frequencyKHz;
    setBandwidth(p, Bandwidth, 0);
    return Tune(bus, integ, &p);
}

struct Standard {
    const char* name;
    IntegTune tune;
    IntegRfLevel rfLevel;
};

const Standard kStandards[] = {
    {"DVB-T", tuneAt<DvbtTuneParam, sony_integ_dvbt_Tune, 8>, sony_integ_dvbt_monitor_RFLevel},
    {"DVB-T2", tuneAt<Dvbt2TuneParam, sony_integ_dvbt2_Tune, 8>, sony_integ_dvbt2_monitor_RFLevel},
    {"DVB-C", tuneAt<DvbcTuneParam, sony_integ_dvbc_Tune, 8>, sony_integ_dvbc_monitor_RFLevel},
    {"DVB-C2", tuneAt<Dvbc2TuneParam, sony_integ_dvbc2_Tune, 8>, sony_integ_dvbc2_monitor_RFLevel},
    {"ISDB-T", tuneAt<IsdbtTuneParam, sony_integ_isdbt_Tune, 6>, sony_integ_isdbt_monitor_RFLevel},
    {"ISDB-C", tuneAt<IsdbcTuneParam, sony_integ_isdbc_Tune>, sony_integ_isdbc_monitor_RFLevel},
    {"J.83B", tuneAt<J83bTuneParam, sony_integ_j83b_Tune, kJ83bCodeHigh>, sony_integ_j83b_monitor_RFLevel},
    {"ATSC", tuneAt<AtscTuneParam, sony_integ_atsc_Tune>, sony_integ_atsc_monitor_RFLevel},
};

class TunerGate : public ChipTest {
protected:
    // Whether the repeater is open as the chip sees it; a gate left open
    // would put the tuner on the demodulator's bus for every later transfer.
    bool repeaterOpen() { return demodModel().repeaterOpen(); }
};

TEST_F(TunerGate, AFailedTunerStepClosesTheRepeaterInEveryStandard)
{
    start();
    DemodInteg integ{};
    initialize(integ);
    for (const Standard& s : kStandards) {
        SCOPED_TRACE(s.name);
        // A tune in range (nothing on air) leaves the tuner active, as the RF
        // level wants it.
        s.tune(bus(), &integ, kInRangeKHz);
        clearTraffic();
        EXPECT_EQ(s.tune(bus(), &integ, kOutOfRangeKHz), DemodResult::OutOfRange);
        std::string log;
        for (const std::string& line : traffic()) log += line + "\n";
        EXPECT_NE(log.find("m0 wr cc 08 01"), std::string::npos) << "the repeater was opened for the tuner";
        EXPECT_FALSE(repeaterOpen()) << log;
        EXPECT_EQ(log.substr(log.rfind("m0 wr cc 08")), "m0 wr cc 08 00\n") << "closing is the last transfer";

        // The RF level reads through the repeater a tuner that no longer answers.
        tunerModel().setAbsent(true);
        LONG level = 0;
        EXPECT_EQ(s.rfLevel(bus(), &integ, &level), DemodResult::IoError);
        tunerModel().setAbsent(false);
        EXPECT_FALSE(repeaterOpen());
        clearTraffic();
    }
}

}  // namespace
