// The demodulator's I2C repeater to the RF tuner, when a tuner step fails
// after the repeater was opened: every standard's integrated tune (the DVB-C2
// one through its step loop) and RF-level read close it again and report the
// tuner's failure, whatever the chip model says about the repeater. An open
// whose write failed after the chip took it is closed again too.
#include "chip_fixture.h"

#include <demod/sony_atsc.h>
#include <demod/sony_dvbc.h>
#include <demod/sony_dvbc2.h>
#include <demod/sony_dvbt.h>
#include <demod/sony_dvbt2.h>
#include <demod/sony_isdbc.h>
#include <demod/sony_isdbt.h>
#include <demod/sony_j83b.h>

#include <memory>
#include <string>
#include <vector>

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

// Forwards to the demodulator but leaves the value byte of the write that
// opens the repeater (slave X 0xCC, register 08h, 01h) unacknowledged: the
// chip took it and its gate is open, while the master sees the write fail.
class RepeaterOpenUnacknowledged final : public sim::I2cDevice {
public:
    explicit RepeaterOpenUnacknowledged(sim::I2cDevice& chip) : chip_(chip) {}
    bool start(uint8_t a) override
    {
        address_ = a;
        bytes_.clear();
        return chip_.start(a);
    }
    bool write(uint8_t b) override
    {
        bool ack = chip_.write(b);
        bytes_.push_back(b);
        bool open = address_ == 0xCC && bytes_.size() == 2 && bytes_[0] == 0x08 && b == 0x01;
        return ack && !open;
    }
    uint8_t read() override { return chip_.read(); }
    void stop() override { chip_.stop(); }

private:
    sim::I2cDevice& chip_;
    uint8_t address_ = 0;
    std::vector<uint8_t> bytes_;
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

namespace {

TEST_F(TunerGate, AnOpenWhoseWriteFailedIsClosedAgainInEveryStandard)
{
    start();
    DemodInteg integ{};
    initialize(integ);
    sim::I2cBus& wire = m->card(0).bridge().bus(0);
    wire.detach(&demodModel());
    wire.attach(std::make_shared<RepeaterOpenUnacknowledged>(demodModel()));
    for (const Standard& s : kStandards) {
        SCOPED_TRACE(s.name);
        clearTraffic();
        EXPECT_EQ(s.tune(bus(), &integ, kInRangeKHz), DemodResult::IoError);
        EXPECT_FALSE(repeaterOpen()) << "after the tune";
        std::string log;
        for (const std::string& line : traffic()) log += line + "\n";
        ASSERT_NE(log.rfind("m0 wr cc 08"), std::string::npos);
        EXPECT_EQ(log.substr(log.rfind("m0 wr cc 08")), "m0 wr cc 08 00\n") << "closing is the last transfer";
        LONG level = 0;
        s.rfLevel(bus(), &integ, &level);
        EXPECT_FALSE(repeaterOpen()) << "after the RF level";
    }
}

}  // namespace
