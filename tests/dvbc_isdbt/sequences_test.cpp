// The DVB-C and ISDB-T register sequences against their tables: Sleep to
// Active and Active to Active at every bandwidth (one row per bandwidth),
// Active to Sleep, and what the tunes and sleeps refuse or skip.
#include "dvbt/register_fixture.h"

#include <demod/sony_dvbc.h>
#include <demod/sony_isdbt.h>

using namespace dvbttest;

namespace {

// DVB-C band setting rows: filter coefficients, IF, bank 11h A3h, bank 40h 26h..29h.
struct DvbcBand {
    // Bandwidth is in MHz; the tests compare bandwidth × 1000 with the model's kHz.
    ULONG bandwidth;
    std::vector<int> coef, ifWord;
    int b11a3;
    std::vector<int> b40;
};
// The 8 and 7 MHz DVB-C rows share this coefficient set. The 6 MHz row uses kCoef6, the same set
// as the ISDB-T 6 MHz row.
const std::vector<int> kDvbcCoefWide = {0x29, 0x9A, 0x28, 0x9E, 0x2F, 0xB9, 0x27,
                                        0xA5, 0x28, 0xA9, 0x2B, 0xB0, 0x08, 0xD6};
const std::vector<int> kCoef8 = {0x2F, 0xBA, 0x28, 0x9B, 0x28, 0x9D, 0x28, 0xA1, 0x29, 0xA5, 0x2A, 0xAC, 0x29, 0xB5};
const std::vector<int> kCoef7 = {0x30, 0xB1, 0x29, 0x9A, 0x28, 0x9C, 0x28, 0xA0, 0x29, 0xA2, 0x2B, 0xA6, 0x2B, 0xAD};
const std::vector<int> kCoef6 = {0x31, 0xA8, 0x29, 0x9B, 0x27, 0x9C, 0x28, 0x9E, 0x29, 0xA4, 0x29, 0xA2, 0x29, 0xA8};

// The 8 and 7 MHz rows differ only in the first two bytes for bank 40h. The 6 MHz row also changes
// the coefficients, the IF word and 11h A3h.
const DvbcBand kDvbcBands[] = {
    {8, kDvbcCoefWide, {0x1A, 0x22, 0x22}, 0x00, {0x09, 0x9A, 0x00, 0xEE}},
    {7, kDvbcCoefWide, {0x1A, 0x22, 0x22}, 0x00, {0x08, 0x66, 0x00, 0xEE}},
    {6, kCoef6, {0x13, 0xBB, 0xBC}, 0x14, {0x07, 0x33, 0x00, 0xEE}},
};

// Builds one row's band writes in a fixed order: bank 10h filter and IF, then bank 11h A3h, then
// bank 40h. The order matters because writes are compared line for line. The same sequence follows
// the entry from Sleep and is the band part of an Active to Active tune.
Seq dvbcBand(const DvbcBand& b)
{
    return Seq()
        .bankT(0x10)
        .t(0xA6, b.coef)
        .t(0xB6, b.ifWord)
        .bankT(0x11)
        .t(0xA3, {b.b11a3})
        .bankT(0x40)
        .t(0x26, b.b40);
}

// The DVB-C entry from Sleep: the shared wake-up, then settings in banks 10h, 11h, 48h and 00h.
// The tune test appends the band rows and enterEnd.
Seq dvbcEnter()
{
    return wakeUp(0x04, 0x48)
        .bankT(0x10)
        .t(0xA5, {0x01})
        .bankT(0x11)
        .t(0x33, {0x00, 0x03, 0x3B})
        .bankT(0x48)
        .t(0x2C, {0x03})
        .bankT(0x00)
        .t(0xCE, {0x01, 0x01});
}

// ISDB-T band setting rows: 9Fh..A3h, coefficients (DVB-T's), IF, D7h,
// D9h..DAh, bank 12h 71h, bank 15h BEh.
struct IsdbtBand {
    ULONG bandwidth;
    std::vector<int> trl, coef, ifWord;
    int d7;
    std::vector<int> d9;
    int b12, b15;
};
const IsdbtBand kIsdbtBands[] = {
    {8, {0x11, 0xB8, 0x00, 0x00, 0x00}, kCoef8, {0x19, 0x55, 0x55}, 0x00, {0x13, 0xFC}, 0x03, 0x03},
    {7, {0x14, 0x40, 0x00, 0x00, 0x00}, kCoef7, {0x16, 0x22, 0x22}, 0x02, {0x1A, 0xFA}, 0x03, 0x02},
    {6, {0x17, 0xA0, 0x00, 0x00, 0x00}, kCoef6, {0x12, 0xEE, 0xEF}, 0x04, {0x1F, 0x79}, 0x07, 0x02},
};

Seq isdbtBand(const IsdbtBand& b)
{
    return Seq()
        .bankT(0x10)
        .t(0x9F, b.trl)
        .t(0xA6, b.coef)
        .t(0xB6, b.ifWord)
        .t(0xD7, {b.d7})
        .t(0xD9, b.d9)
        .bankT(0x12)
        .t(0x71, {b.b12})
        .bankT(0x15)
        .t(0xBE, {b.b15});
}

// isdbtLeave writes new values back to several registers set here in banks 10h, 15h, 17h, 1Eh and
// 63h. For example, 10h 69h gets 04h on entry and 05h on leave.
Seq isdbtEnter()
{
    return wakeUp(0x06)
        .bankT(0x10)
        .t(0xA5, {0x01})
        .bankT(0x00)
        .t(0xCE, {0x00, 0x00})
        .bankT(0x10)
        .t(0x69, {0x04})
        .t(0x6B, {0x03})
        .t(0x9D, {0x50})
        .t(0xD3, {0x06})
        .t(0xED, {0x00})
        .t(0xE2, {0xCE})
        .t(0xF2, {0x13})
        .t(0xDE, {0x2E})
        .bankT(0x15)
        .t(0xDE, {0x02})
        .bankT(0x17)
        .t(0x38, {0x00, 0x03})
        .bankT(0x1E)
        .t(0x73, {0x68})
        .bankT(0x63)
        .t(0x81, {0x00})
        .bankT(0x11)
        .t(0x33, {0x00, 0x03, 0x3B})
        .bankT(0x60)
        .t(0xA8, {0xB7, 0x1B});
}

// Begins with the same 00h C3h write that the Active to Active tune uses to turn TS output off.
// The repeated bank 00h selections stay in, because the writes are compared line for line.
Seq isdbtLeave()
{
    return Seq()
        .bankT(0x00)
        .t(0xC3, {0x01})
        .t(0x80, {0x1F})
        .bankT(0x00)
        .bankT(0x00)
        .bankT(0x00)
        .t(0x81, {0xFF})
        .bankT(0x10)
        .t(0x69, {0x05})
        .t(0x6B, {0x07})
        .t(0x9D, {0x14})
        .t(0xD3, {0x00})
        .t(0xED, {0x01})
        .t(0xE2, {0x4E})
        .t(0xF2, {0x03})
        .t(0xDE, {0x32})
        .bankT(0x15)
        .t(0xDE, {0x03})
        .bankT(0x17)
        .t(0x38, {0x01, 0x02})
        .bankT(0x1E)
        .t(0x73, {0x00})
        .bankT(0x63)
        .t(0x81, {0x01})
        .then(shutDown());
}

class Sequences : public RegisterTest {};

// Each row is tuned from Sleep, tuned again while active, then put to sleep, so every bandwidth
// takes both paths and the next row starts from Sleep.
TEST_F(Sequences, DvbcEveryBandwidthFromSleepAndWhileActive)
{
    ready();
    for (const DvbcBand& b : kDvbcBands) {
        SCOPED_TRACE(std::to_string(b.bandwidth) + " MHz");
        clearWrites();
        DvbcTuneParam p = {346000, b.bandwidth};
        ASSERT_EQ(sony_demod_dvbc_Tune(bus(), demod(), &p), DemodResult::Ok);
        EXPECT_EQ(fromSystemCode(writes()), dvbcEnter().then(dvbcBand(b)).then(enterEnd()).lines());
        EXPECT_EQ(demod()->system, DemodSystem::DvbC);
        // The model's setup must show the system code and the bandwidth in kHz that the tune
        // wrote.
        sim::DemodSetup s = demodModel().setup();
        EXPECT_EQ(s.system, 3);
        EXPECT_EQ(s.bandwidthKHz, b.bandwidth * 1000);

        // The same standard again: TS output off and the band only.
        clearWrites();
        ASSERT_EQ(sony_demod_dvbc_Tune(bus(), demod(), &p), DemodResult::Ok);
        // A DVB-C tune while active writes only streamOff and the band rows, with no wake-up.
        EXPECT_EQ(writes(), streamOff().then(dvbcBand(b)).lines());
        ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    }
}

TEST_F(Sequences, DvbcActiveToSleep)
{
    ready();
    DvbcTuneParam p = {346000, 8};
    ASSERT_EQ(sony_demod_dvbc_Tune(bus(), demod(), &p), DemodResult::Ok);
    clearWrites();
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    // The DVB-C leave writes 11h A3h 00h and 48h 2Ch 01h before the shared shutDown; on entry 48h
    // 2Ch was set to 03h.
    Seq expected = leaveBegin().bankT(0x11).t(0xA3, {0x00}).bankT(0x48).t(0x2C, {0x01}).then(shutDown());
    EXPECT_EQ(writes(), expected.lines());
    EXPECT_EQ(demod()->state, DemodState::Sleep);
    EXPECT_EQ(demodModel().setup().power, sim::DemodSetup::Power::Sleep);
}

TEST_F(Sequences, IsdbtEveryBandwidthFromSleepAndWhileActive)
{
    ready();
    for (const IsdbtBand& b : kIsdbtBands) {
        SCOPED_TRACE(std::to_string(b.bandwidth) + " MHz");
        clearWrites();
        IsdbtTuneParam p = {593143, b.bandwidth};
        ASSERT_EQ(sony_demod_isdbt_Tune(bus(), demod(), &p), DemodResult::Ok);
        EXPECT_EQ(fromSystemCode(writes()), isdbtEnter().then(isdbtBand(b)).then(enterEnd()).lines());
        sim::DemodSetup s = demodModel().setup();
        EXPECT_EQ(s.system, 7);
        EXPECT_EQ(s.bandwidthKHz, b.bandwidth * 1000);

        // Active to Active: TS output off written directly, then the band.
        clearWrites();
        ASSERT_EQ(sony_demod_isdbt_Tune(bus(), demod(), &p), DemodResult::Ok);
        // ISDB-T writes the 00h C3h line itself where DVB-C uses streamOff().
        EXPECT_EQ(writes(), Seq().bankT(0x00).t(0xC3, {0x01}).then(isdbtBand(b)).lines());
        ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    }
}

TEST_F(Sequences, IsdbtActiveToSleepAndASleepInSleepWritesNothing)
{
    ready();
    // An ISDB-T Sleep while already asleep succeeds with no writes. A Sleep after an active 6 MHz
    // tune then writes the full isdbtLeave.
    ASSERT_EQ(sony_demod_isdbt_Sleep(bus(), demod()), DemodResult::Ok);
    EXPECT_TRUE(writes().empty()) << "nothing to leave in Sleep";

    IsdbtTuneParam p = {593143, 6};
    ASSERT_EQ(sony_demod_isdbt_Tune(bus(), demod(), &p), DemodResult::Ok);
    clearWrites();
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(writes(), isdbtLeave().lines());
    EXPECT_EQ(demod()->state, DemodState::Sleep);
}

TEST_F(Sequences, ChangingStandardLeavesTheOtherFirst)
{
    ready();
    DvbcTuneParam c = {346000, 8};
    ASSERT_EQ(sony_demod_dvbc_Tune(bus(), demod(), &c), DemodResult::Ok);
    clearWrites();
    IsdbtTuneParam t = {593143, 6};
    ASSERT_EQ(sony_demod_isdbt_Tune(bus(), demod(), &t), DemodResult::Ok);
    // Changing from DVB-C to ISDB-T must first write the complete DVB-C leave. Only that prefix is
    // compared, not the ISDB-T entry after it.
    std::vector<std::string> w = writes();
    std::vector<std::string> leave =
        leaveBegin().bankT(0x11).t(0xA3, {0x00}).bankT(0x48).t(0x2C, {0x01}).then(shutDown()).lines();
    // Guards the slice below, which would run past the end of w if fewer lines had been written.
    ASSERT_GE(w.size(), leave.size());
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + leave.size()), leave);
    EXPECT_EQ(demod()->system, DemodSystem::IsdbT);
}

// Bandwidth is in MHz; only the parameter struct of the case's system is passed.
struct Refusal {
    const char* name;
    bool dvbc;
    ULONG frequencyKHz, bandwidth;
    DemodResult result;
};

TEST_F(Sequences, IntegratedTunesRefuseBeforeAnyTraffic)
{
    // A zero frequency is an argument error, and bandwidths of 5 and 9 MHz are not supported by
    // either system.
    const Refusal cases[] = {
        {"DVB-C at 0 kHz", true, 0, 8, DemodResult::InvalidArgument},
        {"DVB-C at 5 MHz", true, 346000, 5, DemodResult::NotSupported},
        {"DVB-C at 9 MHz", true, 346000, 9, DemodResult::NotSupported},
        {"ISDB-T at 5 MHz", false, 593143, 5, DemodResult::NotSupported},
        {"ISDB-T at 9 MHz", false, 593143, 9, DemodResult::NotSupported},
    };
    ready();
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // Traffic and writes are cleared for each case, so each refusal must itself write nothing.
        clearTraffic();
        clearWrites();
        DvbcTuneParam pc = {c.frequencyKHz, c.bandwidth};
        IsdbtTuneParam pt = {c.frequencyKHz, c.bandwidth};
        EXPECT_EQ(c.dvbc ? sony_integ_dvbc_Tune(bus(), &integ, &pc) : sony_integ_isdbt_Tune(bus(), &integ, &pt),
                  c.result);
        EXPECT_TRUE(writes().empty());
        // The state stays Sleep because each refusal comes before any change.
        EXPECT_EQ(demod()->state, DemodState::Sleep);
    }
    // Null tune parameters are refused for both systems.
    EXPECT_EQ(sony_integ_dvbc_Tune(bus(), &integ, nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_integ_isdbt_Tune(bus(), &integ, nullptr), DemodResult::InvalidArgument);
}

}  // namespace
