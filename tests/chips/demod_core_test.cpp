// The demodulator core against the demodulator model: creation,
// identification, start-up, repeater, reset, TS output, data pins, TS clock
// and sleep.
#include "chip_fixture.h"

#include <demod/demod_skeleton.h>

#include <algorithm>
#include <cstring>

using namespace chiptest;
using sim::DemodSlave;

namespace {

// The DemodCore fixture checks the demodulator core against the chip model. Tests that need a
// working chip call ready(). Tests of Create or Initialize call start() and make those calls
// themselves.
class DemodCore : public ChipTest {
protected:
    // After ready() the demodulator is in Sleep with no system, which is the state Initialize
    // leaves it in. The Sleep test later in this file relies on that.
    void ready()
    {
        start();
        initialize(integ);
    }
    // This is the pointer that initialize fills in integ, not integ.demodObject itself.
    DemodChip* demod() { return integ.demod; }
    // setT and regT seed and read slave-T registers by bank and sub-address directly in the model,
    // not over the bus. Tests still call clearTraffic afterwards before comparing transfers.
    void setT(uint8_t bank, uint8_t sub, uint8_t v) { demodModel().setReg(DemodSlave::T, bank, sub, v); }
    uint8_t regT(uint8_t bank, uint8_t sub) { return demodModel().reg(DemodSlave::T, bank, sub); }

    // integ is value-initialised, so every pointer and field starts at zero before initialize or
    // Create fills it.
    DemodInteg integ{};
};

// Expected chip-ID read on master 0: select bank 00h on slave X (0xCC), then read FBh and FDh one
// byte each. The low two bits of FBh give the high byte of the ID. Here FBh reads 01h and FDh
// reads 97h, which gives chip ID 0x197.
const std::vector<std::string> kChipIdRead = on(0, {"wr cc 00 00", "wr cc fb", "rd cc 01", "wr cc fd", "rd cc 97"});
// These are the start-up writes every crystal shares. The crystal-code-3 test shows that only the
// first three of them go out before that start-up fails.
const std::vector<std::string> kXtoSLCommon =
    on(0, {"wr cc 02 00", "wr cc 00 00", "wr cc 1d 00", "wr cc 14 01", "wr cc 50 00", "wr cc 10 00"});

// A full start-up is, in order: chip-ID read, the common writes, the chip-197 step on slave T
// (0xC8), then the tuner I2C mode write 1Ah=01 on slave X.
TEST_F(DemodCore, InitializeIdentifiesStartsAndSetsTheTunerI2cMode)
{
    start();
    ASSERT_EQ(sony_demod_Create(bus(), &integ.demodObject, &kCardParam), DemodResult::Ok);
    // Clearing after Create limits the comparison to what Initialize sends.
    clearTraffic();
    ASSERT_EQ(sony_demod_Initialize(bus(), &integ.demodObject), DemodResult::Ok);
    EXPECT_EQ(traffic(), join({kChipIdRead, kXtoSLCommon,
                               on(0, {"wr c8 00 9c", "wr c8 10 00 00 00 00", "wr cc 00 00", "wr cc 1a 01"})}));
    // The wait sequence is part of what is checked, so adding, removing or changing any wait in
    // the start-up breaks this list.
    EXPECT_EQ(delaysMs(), (std::vector<int64_t>{8, 2, 2, 42, 4}));
    DemodChip& d = integ.demodObject;
    EXPECT_EQ(d.state, DemodState::Sleep);
    EXPECT_EQ(d.chipId, 0x197u);
    EXPECT_EQ(d.system, DemodSystem::None);
    // The trace strings are joined with no separators, so the expected text runs the function
    // names together.
    EXPECT_EQ(debugText(), "sony_demod_Initializesony_demod_ChipIDchipId : 0x197 ;XtoSLsony_demod_TunerI2cEnable");
    // The model's own view of the outcome: powered to Sleep, crystal 1, and the tuner bus routed
    // through the repeater.
    sim::DemodSetup s = demodModel().setup();
    EXPECT_EQ(s.power, sim::DemodSetup::Power::Sleep);
    EXPECT_EQ(s.crystal, 1);
    EXPECT_TRUE(s.tunerI2cViaRepeater);
}

// Each case gives the model's ID, the ID the driver should store, and whether the chip step is
// sent. For 0x597, FBh reads 05h and its low two bits are 01, so the driver stores 0x197 and sends
// the step. 0x196 and 0x2C5 are stored unchanged and get no step.
TEST_F(DemodCore, ChipIdUsesTheLowTwoBitsOfFBAndOnlyChip197GetsItsStartUpStep)
{
    const struct {
        uint16_t modelId;
        ULONG chipId;
        bool chipStep;
    } cases[] = {{0x197, 0x197, true}, {0x196, 0x196, false}, {0x597, 0x197, true}, {0x2C5, 0x2C5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modelId);
        start();
        demodModel().setChipId(c.modelId);
        ASSERT_EQ(sony_demod_Create(bus(), &integ.demodObject, &kCardParam), DemodResult::Ok);
        clearTraffic();
        ASSERT_EQ(sony_demod_Initialize(bus(), &integ.demodObject), DemodResult::Ok);
        EXPECT_EQ(integ.demodObject.chipId, c.chipId);
        auto t = traffic();
        // The chip-197 step is recognised by its slave-T write of 10h followed by four zero bytes.
        // It must appear exactly once, or not at all.
        EXPECT_EQ(std::count(t.begin(), t.end(), "m0 wr c8 10 00 00 00 00"), c.chipStep ? 1 : 0);
        // TearDown is called by hand inside the loop so that the next start() gets a fresh card
        // and model. The framework still calls it once more at the end.
        TearDown();
    }
}

// Crystal code 3 makes Initialize return NotSupported after the third common write (1Dh). The
// object stays in Created, so later calls that need an initialised chip return InvalidState.
TEST_F(DemodCore, CrystalCodeThreeFailsTheStartUp)
{
    start();
    DemodCreateParam param = kCardParam;
    param.xtalCode = 3;
    ASSERT_EQ(sony_demod_Create(bus(), &integ.demodObject, &param), DemodResult::Ok);
    clearTraffic();
    EXPECT_EQ(sony_demod_Initialize(bus(), &integ.demodObject), DemodResult::NotSupported);
    EXPECT_EQ(integ.demodObject.state, DemodState::Created);
    EXPECT_EQ(traffic(), join({kChipIdRead, on(0, {"wr cc 02 00", "wr cc 00 00", "wr cc 1d 00"})}));
    EXPECT_EQ(sony_demod_TunerI2cEnable(bus(), &integ.demodObject, 1), DemodResult::InvalidState);
}

// build() without start() gives no card. Filling the object with 0xEE first means each checked
// field must have been written by Create, including the ones expected to be zero.
TEST_F(DemodCore, CreateDerivesTheSlavesAndSetsTheConstants)
{
    build();
    DemodChip d;
    std::memset(&d, 0xEE, sizeof d);
    // The bus handle is null, so Create must get everything from its parameters and make no bus
    // access.
    const DemodBus none{nullptr, 1};
    ASSERT_EQ(sony_demod_Create(none, &d, &kCardParam), DemodResult::Ok);
    EXPECT_EQ(d.slaveT, 0xC8);
    EXPECT_EQ(d.slaveX, 0xCC);
    EXPECT_EQ(d.slaveR, 0x88);
    EXPECT_EQ(d.slaveA, 0x20);
    EXPECT_EQ(d.xtalCode, 1u);
    EXPECT_EQ(d.tunerI2cMode, 1u);
    EXPECT_EQ(d.state, DemodState::Created);
    EXPECT_EQ(d.chipId, 0u);
    EXPECT_EQ(d.slaveRBusy, 0u);
    // Only a sample of the IF and ATSC constants is checked. These are exact values that Create
    // copies in.
    EXPECT_EQ(d.ifSettings.dvbt[3], 0x19999Au);
    EXPECT_EQ(d.ifSettings.dvbt2[0], 0x12AAABu);
    EXPECT_EQ(d.ifSettings.isdbt[2], 0x195555u);
    EXPECT_EQ(d.ifSettings.j83b[1], 0x140000u);
    EXPECT_EQ(d.ifSettings.atsc, 0x27777777u);
    EXPECT_EQ(d.atscCoefficient[1], 0x7C4926u);
    // A null object or a null parameter record is refused with InvalidArgument.
    EXPECT_EQ(sony_demod_Create(none, nullptr, &kCardParam), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_Create(none, &d, nullptr), DemodResult::InvalidArgument);
}

// In repeater mode, opening and closing the repeater each write register 08h of slave X, with 01h
// and 00h.
TEST_F(DemodCore, RepeaterOpensAndClosesTheTunerBusOnlyInRepeaterMode)
{
    ready();
    EXPECT_EQ(sony_demod_I2cRepeater(bus(), demod(), 1), DemodResult::Ok);
    EXPECT_TRUE(demodModel().repeaterOpen());
    EXPECT_EQ(sony_demod_I2cRepeater(bus(), demod(), 0), DemodResult::Ok);
    EXPECT_FALSE(demodModel().repeaterOpen());
    EXPECT_EQ(traffic(), on(0, {"wr cc 08 01", "wr cc 08 00"}));
    EXPECT_EQ(debugText(), "sony_demod_I2cRepeater enablesony_demod_I2cRepeater disable");

    clearTraffic();
    // TunerI2cEnable(0) writes 1Ah=00 and leaves repeater mode. After that, I2cRepeater still
    // returns Ok but sends no bus piece at all.
    ASSERT_EQ(sony_demod_TunerI2cEnable(bus(), demod(), 0), DemodResult::Ok);
    EXPECT_EQ(traffic(), on(0, {"wr cc 00 00", "wr cc 1a 00"}));
    EXPECT_FALSE(demodModel().setup().tunerI2cViaRepeater);
    clearTraffic();
    EXPECT_EQ(sony_demod_I2cRepeater(bus(), demod(), 1), DemodResult::Ok);
    EXPECT_TRUE(bridge().pieces().empty());
}

// Every call below must refuse on state or arguments before it issues any bus piece. The empty
// check at the end proves that for the whole group.
TEST_F(DemodCore, StateChecksComeBeforeAnyTraffic)
{
    ready();
    // Created and Invalid are each refused by all five calls, even though they need different
    // kinds of traffic.
    for (DemodState state : {DemodState::Created, DemodState::Invalid}) {
        demod()->state = state;
        EXPECT_EQ(sony_demod_TunerI2cEnable(bus(), demod(), 1), DemodResult::InvalidState);
        EXPECT_EQ(sony_demod_SoftReset(bus(), demod()), DemodResult::InvalidState);
        EXPECT_EQ(sony_demod_SetTSDataPinHiZ(bus(), demod(), 1), DemodResult::InvalidState);
        EXPECT_EQ(sony_demod_SetTSClockModeAndFreq(bus(), demod(), DemodSystem::DvbT), DemodResult::InvalidState);
        EXPECT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::InvalidState);
    }
    // Sleep is enough for most calls, but TuneEnd and SetStreamOutput need Active.
    demod()->state = DemodState::Sleep;
    EXPECT_EQ(sony_demod_TuneEnd(bus(), demod()), DemodResult::InvalidState);
    EXPECT_EQ(sony_demod_SetStreamOutput(bus(), demod(), 1), DemodResult::InvalidState);
    // In Sleep the state check passes, so systems 0, 6 and 10 reach the argument check and get
    // InvalidArgument.
    for (ULONG system : {0u, 6u, 10u})
        EXPECT_EQ(sony_demod_SetTSClockModeAndFreq(bus(), demod(), DemodSystem(system)), DemodResult::InvalidArgument);
    EXPECT_TRUE(bridge().pieces().empty());
    // The null check holds even on the Sleep path.
    EXPECT_EQ(sony_demod_Sleep(bus(), nullptr), DemodResult::InvalidArgument);
}

// SoftReset selects bank 00h and writes FEh=01.
TEST_F(DemodCore, SoftResetAndTuneEnd)
{
    ready();
    ASSERT_EQ(sony_demod_SoftReset(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(traffic(), on(0, {"wr c8 00 00", "wr c8 fe 01"}));
    clearTraffic();
    // Active is forced directly. TuneEnd is a soft reset followed by the stream switch seen in the
    // next test. The model's A9h is 00h here, so C3h is written 00h.
    demod()->state = DemodState::Active;
    ASSERT_EQ(sony_demod_TuneEnd(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(traffic(), on(0, {"wr c8 00 00", "wr c8 fe 01", "wr c8 00 00", "wr c8 a9", "rd c8 00", "wr c8 00 00",
                                "wr c8 c3 00"}));
}

// SetStreamOutput always reads A9h in bank 00h. Only when A9h is zero does it write C3h: 00h to
// enable the output, 01h to disable it. Any nonzero A9h leaves C3h untouched.
TEST_F(DemodCore, StreamOutputIsSwitchedOnlyWhenA9AllowsIt)
{
    ready();
    demod()->state = DemodState::Active;
    for (uint8_t a9 : {0x00, 0x01, 0x02, 0x03}) {
        for (UCHAR enable : {0, 1}) {
            setT(0x00, 0xA9, a9);
            // Seeding C3h with 0x55, a value the call never writes, shows whether the register was
            // touched.
            setT(0x00, 0xC3, 0x55);
            clearTraffic();
            ASSERT_EQ(sony_demod_SetStreamOutput(bus(), demod(), enable), DemodResult::Ok);
            auto expected = on(0, {"wr c8 00 00", "wr c8 a9", "rd c8 " + hex2(a9)});
            if (a9 == 0) expected = join({expected, on(0, {"wr c8 00 00", enable ? "wr c8 c3 00" : "wr c8 c3 01"})});
            EXPECT_EQ(traffic(), expected) << int(a9) << "/" << int(enable);
            EXPECT_EQ(regT(0x00, 0xC3), a9 ? 0x55 : enable ? 0x00 : 0x01);
        }
    }
}

// PinCase holds the register values to seed (A9h, C4h, bank-01h C1h, CFh and EAh) and the expected
// mask in register 81h.
struct PinCase {
    const char* name;
    uint8_t a9, c4, c1, cf, ea;
    uint8_t mask;
    const char* trace;  // what the mask trace follows
};

// For each output form, Hi-Z 1 sets exactly the mask bits of 81h and Hi-Z 0 clears them. When
// A9h=01 the form is taken from the bank-01h registers instead of C4h. For example, C4h=88h gives
// mask 80h, pin 7 only.
TEST_F(DemodCore, DataPinMaskFollowsTheOutputForm)
{
    ready();
    const PinCase cases[] = {
        {"serial on pin 0", 0x00, 0x80, 0x00, 0x00, 0x00, 0x01, ""},
        {"serial on pin 7", 0x00, 0x88, 0x00, 0x00, 0x00, 0x80, ""},
        {"parallel", 0x00, 0x08, 0x00, 0x00, 0x00, 0xFF, ""},
        {"TLV serial on pin 0", 0x01, 0x00, 0x80, 0x00, 0x00, 0x01, "TSDATA0 output \n"},
        {"TLV serial on pin 7", 0x01, 0x00, 0x88, 0x00, 0x00, 0x80, "TSDATA7 output \n"},
        {"TLV parallel", 0x01, 0x00, 0x08, 0x00, 0x00, 0xFF, "Parall TLV data = 0x0"},
        {"TLV parallel on two pins", 0x01, 0x00, 0x00, 0x01, 0x52, 0x24, "Parall TLV data = 0x1"},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        setT(0x00, 0xA9, c.a9);
        setT(0x00, 0xC4, c.c4);
        setT(0x01, 0xC1, c.c1);
        setT(0x01, 0xCF, c.cf);
        setT(0x01, 0xEA, c.ea);
        // Clearing 81h first makes the result equal to the bits the call sets.
        setT(0x00, 0x81, 0x00);
        clearTraffic();
        ASSERT_EQ(sony_demod_SetTSDataPinHiZ(bus(), demod(), 1), DemodResult::Ok);
        EXPECT_EQ(regT(0x00, 0x81), c.mask);
        char maskTrace[32];
        std::snprintf(maskTrace, sizeof maskTrace, "tsData Mask = 0x%x\n", c.mask);
        std::string text = debugText();
        // The form's own trace line must come directly before the mask line.
        EXPECT_NE(text.find(std::string(c.trace) + maskTrace), std::string::npos) << text;
        // Presetting 81h to FFh makes the Hi-Z 0 result equal to the complement of the mask.
        setT(0x00, 0x81, 0xFF);
        ASSERT_EQ(sony_demod_SetTSDataPinHiZ(bus(), demod(), 0), DemodResult::Ok);
        EXPECT_EQ(regT(0x00, 0x81), uint8_t(~c.mask));
    }
}

// The full sequence: read A9h in bank 00h, switch to bank 01h to read C1h, CFh and EAh, return to
// bank 00h, then do a masked write of 81h from 00h to 24h.
TEST_F(DemodCore, DataPinSequenceForTlvOnTwoPins)
{
    ready();
    setT(0x00, 0xA9, 0x01);
    setT(0x01, 0xC1, 0x00);
    setT(0x01, 0xCF, 0x01);
    setT(0x01, 0xEA, 0x52);
    setT(0x00, 0x81, 0x00);
    clearTraffic();
    ASSERT_EQ(sony_demod_SetTSDataPinHiZ(bus(), demod(), 1), DemodResult::Ok);
    EXPECT_EQ(traffic(), join({on(0, {"wr c8 00 00", "wr c8 a9", "rd c8 01", "wr c8 00 01", "wr c8 c1", "rd c8 00",
                                      "wr c8 cf", "rd c8 01", "wr c8 ea", "rd c8 52", "wr c8 00 00"}),
                               readModifyWrite(0, "c8", 0x81, 0x00, 0x24)}));
}

TEST_F(DemodCore, DataPinFailureIsAnIoError)
{
    ready();
    // A model in reset gives no answer, so the first read fails and the call reports IoError.
    demodModel().setReset(true);  // the chip stops answering
    EXPECT_EQ(sony_demod_SetTSDataPinHiZ(bus(), demod(), 1), DemodResult::IoError);
    demodModel().setReset(false);
}

// In ClockCase, d3 is the bit the call is expected to OR into D3h for that system.
struct ClockCase {
    const char* name;
    uint8_t c4;
    DemodSystem system;
    bool serial;
    uint8_t d3;
};

// The TS clock set-up reads C4h, then does masked writes of D3h, DEh and DAh. Serial output adds
// C4h and D1h writes. Then come a plain write of D9h=08h, the 32h/33h/32h writes, and bit 0 of 66h
// in banks 10h and 40h.
TEST_F(DemodCore, TsClockSetUpForSerialAndParallelOutput)
{
    ready();
    const ClockCase cases[] = {
        {"serial DVB-T", 0x80, DemodSystem::DvbT, true, 0x00},
        {"parallel DVB-T", 0x00, DemodSystem::DvbT, false, 0x00},
        {"serial ATSC", 0x80, DemodSystem::Atsc, true, 0x01},
        {"parallel ISDB-T", 0x08, DemodSystem::IsdbT, false, 0x01},
        {"serial J.83B", 0x88, DemodSystem::J83b, true, 0x00},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t regs[] = {0xD3, 0xDE, 0xDA, 0xD1, 0xD9, 0x32, 0x33};
        // Seeding F0h makes each masked write visible. For example, D3h goes from F0h to F1h for
        // ATSC and ISDB-T, and stays F0h otherwise.
        for (uint8_t r : regs) setT(0x00, r, 0xF0);
        setT(0x00, 0xC4, c.c4);
        setT(0x10, 0x66, 0x00);
        setT(0x40, 0x66, 0x00);
        clearTraffic();
        ASSERT_EQ(sony_demod_SetTSClockModeAndFreq(bus(), demod(), c.system), DemodResult::Ok);
        std::vector<std::string> serial;
        // For serial rows the low two bits of C4h are replaced by 01. For example, 88h & FCh =
        // 88h, and OR 01 gives 89h. D1h goes from F0h to F1h.
        if (c.serial)
            serial = join({readModifyWrite(0, "c8", 0xC4, c.c4, uint8_t((c.c4 & 0xFC) | 0x01)),
                           readModifyWrite(0, "c8", 0xD1, 0xF0, 0xF1)});
        auto expected = join({on(0, {"wr c8 00 00", "wr c8 c4", "rd c8 " + hex2(c.c4)}),
                              readModifyWrite(0, "c8", 0xD3, 0xF0, uint8_t(0xF0 | c.d3)),
                              readModifyWrite(0, "c8", 0xDE, 0xF0, 0xF0), readModifyWrite(0, "c8", 0xDA, 0xF0, 0xF0),
                              serial, on(0, {"wr c8 d9 08"}), readModifyWrite(0, "c8", 0x32, 0xF0, 0xF0),
                              readModifyWrite(0, "c8", 0x33, 0xF0, 0xF1), readModifyWrite(0, "c8", 0x32, 0xF0, 0xF1),
                              on(0, {"wr c8 00 10"}), readModifyWrite(0, "c8", 0x66, 0x00, 0x01),
                              on(0, {"wr c8 00 40"}), readModifyWrite(0, "c8", 0x66, 0x00, 0x01)});
        EXPECT_EQ(traffic(), expected);
        // The period written to D9h is 08h in every case, and the model and the trace must both
        // show it.
        EXPECT_EQ(demodModel().setup().tsClockPeriod, 0x08);
        EXPECT_NE(debugText().find("tsClkConfiguration.tsClkPeriod = 0x8"), std::string::npos);
    }
}

// In Sleep, a second Sleep returns Ok, sends nothing and keeps the state.
TEST_F(DemodCore, SleepInSleepWritesNothingAndUnknownActiveSystemIsRefused)
{
    ready();
    EXPECT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    EXPECT_TRUE(bridge().pieces().empty());
    EXPECT_EQ(demod()->state, DemodState::Sleep);
    // A system whose standard is not built in cannot be left.
    demod()->state = DemodState::Active;
    demod()->system = DemodSystem(6);
    // The refusal changes neither the state nor the system and sends no bus piece.
    EXPECT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::InvalidState);
    EXPECT_EQ(demod()->state, DemodState::Active);
    EXPECT_EQ(demod()->system, DemodSystem(6));
    EXPECT_TRUE(bridge().pieces().empty());
}

}  // namespace
