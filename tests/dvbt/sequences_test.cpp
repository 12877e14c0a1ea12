// The DVB-T and DVB-T2 register sequences: Sleep to Active, the band
// settings of every bandwidth, Active to Active, Active to Sleep, profile
// and PLP selection, and what the tunes refuse before any traffic.
#include "register_fixture.h"

#include <algorithm>

using namespace dvbttest;
using chiptest::hex2;

namespace {

// Holds one bandwidth's band setting bytes: trl goes to 9Fh, coef to A6h, ifWord to B6h and d7 to
// D7h. All of these are in bank 10h except the DVB-T2 trl, which goes to bank 20h. bandwidth is in
// MHz, with 1 standing for 1.7 MHz.
struct Band {
    const char* name;
    ULONG bandwidth;
    std::vector<int> trl, coef, ifWord;
    int d7;
};

// Each table holds 14 bytes for the run of registers starting at A6h. The 5 MHz band reuses the 6
// MHz table.
const std::vector<int> kCoef8 = {0x2F, 0xBA, 0x28, 0x9B, 0x28, 0x9D, 0x28, 0xA1, 0x29, 0xA5, 0x2A, 0xAC, 0x29, 0xB5};
const std::vector<int> kCoef7 = {0x30, 0xB1, 0x29, 0x9A, 0x28, 0x9C, 0x28, 0xA0, 0x29, 0xA2, 0x2B, 0xA6, 0x2B, 0xAD};
const std::vector<int> kCoef6 = {0x31, 0xA8, 0x29, 0x9B, 0x27, 0x9C, 0x28, 0x9E, 0x29, 0xA4, 0x29, 0xA2, 0x29, 0xA8};

// The ifWord bytes read as one 24-bit value. For example, 19h 99h 9Ah is 0x19999A, the value the
// model and the debug text report for 8 MHz.
const Band kBands[] = {
    {"8 MHz", 8, {0x15, 0x00, 0x00, 0x00, 0x00}, kCoef8, {0x19, 0x99, 0x9A}, 0x00},
    {"7 MHz", 7, {0x18, 0x00, 0x00, 0x00, 0x00}, kCoef7, {0x16, 0x66, 0x66}, 0x02},
    {"6 MHz", 6, {0x1C, 0x00, 0x00, 0x00, 0x00}, kCoef6, {0x13, 0x33, 0x33}, 0x04},
    {"5 MHz", 5, {0x21, 0x99, 0x99, 0x99, 0x99}, kCoef6, {0x13, 0x33, 0x33}, 0x06},
};

// DVB-T band setting: the common rows plus D9h..DAh and bank 17h.
Seq dvbtBand(const Band& b)
{
    // Only DVB-T writes these: two bytes from D9h and two bytes from 38h in bank 17h, keyed by
    // bandwidth. at() throws for a bandwidth not listed, such as 1.
    static const std::map<ULONG, std::pair<std::vector<int>, std::vector<int>>> kOwn = {
        {8, {{0x15, 0x28}, {0x01, 0x02}}},
        {7, {{0x1F, 0xF8}, {0x00, 0x03}}},
        {6, {{0x25, 0x4C}, {0x00, 0x03}}},
        {5, {{0x2C, 0xC2}, {0x00, 0x03}}},
    };
    auto& own = kOwn.at(b.bandwidth);
    // The order matters because each t() goes to the bank selected last. Bank 13h takes 9Ch, bank
    // 10h takes the Band rows and D9h, and bank 17h comes last.
    return Seq()
        .bankT(0x13)
        .t(0x9C, {0x01, 0x14})
        .bankT(0x10)
        .t(0x9F, b.trl)
        .t(0xA6, b.coef)
        .t(0xB6, b.ifWord)
        .t(0xD7, {b.d7})
        .t(0xD9, own.first)
        .bankT(0x17)
        .t(0x38, own.second);
}

// The 1.7 MHz band is used only for DVB-T2 and has an empty coefficient list, which dvbt2Band
// skips.
const Band kBand17 = {"1.7 MHz", 1, {0x1A, 0x03, 0xE8, 0x8C, 0xB3}, {}, {0x12, 0xAA, 0xAB}, 0x03};

// DVB-T2 band setting: 1.7 MHz writes no coefficients and clears A5h.
Seq dvbt2Band(const Band& b)
{
    bool narrow = b.bandwidth == 1;
    Seq s;
    // The switch back to bank 10h comes before the optional coefficient write, so A5h, B6h and D7h
    // land in bank 10h whether or not A6h is written.
    s.bankT(0x20).t(0x9F, b.trl).bankT(0x27).t(0x7A, {narrow ? 0x03 : 0x00}).bankT(0x10);
    if (!narrow) s.t(0xA6, b.coef);
    return s.t(0xA5, {narrow ? 0x00 : 0x01}).t(0xB6, b.ifWord).t(0xD7, {b.d7});
}

// AT2toSL: its own steps between the opening and the shut-down.
Seq leaveDvbt2()
{
    // leaveBegin and shutDown are the common opening and closing steps; only the writes between
    // them belong to DVB-T2 alone.
    return leaveBegin()
        .bankT(0x10)
        .t(0xA5, {0x01})
        .bankT(0x13)
        .t(0x83, {0x40})
        .t(0x86, {0x21})
        .t(0x9F, {0xFB})
        .then(shutDown());
}

// RegisterTest supplies the bus, the demodulator, its chip model, the recorded writes and the
// debug text used below.
class Sequences : public RegisterTest {};

TEST_F(Sequences, DvbtSleepToActiveAt8MHz)
{
    // After ready() the demodulator is in Sleep, so this tune takes the Sleep to Active path.
    ready();
    DvbtTuneParam p = {474000, 8, 0};
    ASSERT_EQ(sony_demod_dvbt_Tune(bus(), demod(), &p), DemodResult::Ok);
    // wakeUp takes the system code: 01h here and 02h for DVB-T2, matching setup().system values of
    // 1 and 2.
    Seq expected = wakeUp(0x01)
                       .bankT(0x10)
                       .t(0xA5, {0x01})
                       .bankT(0x18)
                       .t(0x31, {0x01})
                       .bankT(0x00)
                       .t(0xCE, {0x01, 0x01})
                       .bankT(0x11)
                       .t(0x33, {0x00, 0x03, 0x3B})
                       .then(dvbtBand(kBands[0]))
                       .then(enterEnd());
    EXPECT_EQ(fromSystemCode(writes()), expected.lines());
    EXPECT_EQ(demod()->state, DemodState::Active);
    EXPECT_EQ(demod()->system, DemodSystem::DvbT);
    std::string text = debugText();
    EXPECT_NE(text.find("sony_demod_dvbt_TuneSLtoATsony_demod_SetTSClockModeAndFreq"), std::string::npos) << text;
    EXPECT_NE(text.find("SLtoAT_BandSettingthe dvbt iffreqconfig = 0x19999a"), std::string::npos) << text;
    // The chip model decodes the bus writes on its own, so its setup confirms the traffic put the
    // chip into DVB-T at 8 MHz. This check is independent of the driver's state fields.
    sim::DemodSetup s = demodModel().setup();
    EXPECT_EQ(s.power, sim::DemodSetup::Power::Active);
    EXPECT_EQ(s.system, 1);
    EXPECT_EQ(s.bandwidthKHz, 8000u);
    EXPECT_EQ(s.ifWord, 0x19999Au);
}

TEST_F(Sequences, Dvbt2SleepToActiveAt8MHz)
{
    ready();
    Dvbt2TuneParam p = {474000, 8, 0, 2, 0};
    ASSERT_EQ(sony_demod_dvbt2_Tune(bus(), demod(), &p), DemodResult::Ok);
    // Before the band setting, DVB-T2 writes rows in banks 13h and 23h instead of DVB-T's bank 18h
    // write. Its band setting also lacks the D9h and bank 17h part.
    Seq expected = wakeUp(0x02)
                       .bankT(0x00)
                       .t(0xCE, {0x01, 0x01})
                       .bankT(0x13)
                       .t(0x83, {0x10})
                       .t(0x86, {0x34})
                       .t(0x9F, {0xD8})
                       .bankT(0x23)
                       .t(0xDB, {0x01})
                       .bankT(0x11)
                       .t(0x33, {0x00, 0x03, 0x3B})
                       .then(dvbt2Band(kBands[0]))
                       .then(enterEnd());
    EXPECT_EQ(fromSystemCode(writes()), expected.lines());
    EXPECT_EQ(demod()->system, DemodSystem::DvbT2);
    EXPECT_EQ(demodModel().setup().system, 2);
}

// Every bandwidth, entered from Sleep and retuned while Active: the retune
// runs the band setting alone after switching the output off.
TEST_F(Sequences, BandSettingsOfEveryBandwidth)
{
    ready();
    struct Case {
        const char* standard;
        const Band& band;
        bool t2;
    };
    std::vector<Case> cases;
    for (const Band& b : kBands) cases.push_back({"DVB-T", b, false});
    for (const Band& b : kBands) cases.push_back({"DVB-T2", b, true});
    cases.push_back({"DVB-T2", kBand17, true});
    // Each case sleeps first, so the first tune enters from Sleep and the second, right after it,
    // retunes while Active.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.standard) + " " + c.band.name);
        ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
        clearWrites();
        DvbtTuneParam t = {474000, c.band.bandwidth, 0};
        Dvbt2TuneParam t2 = {474000, c.band.bandwidth, 0, 2, 0};
        auto tune = [&] {
            return c.t2 ? sony_demod_dvbt2_Tune(bus(), demod(), &t2) : sony_demod_dvbt_Tune(bus(), demod(), &t);
        };
        ASSERT_EQ(tune(), DemodResult::Ok);
        Seq band = c.t2 ? dvbt2Band(c.band) : dvbtBand(c.band);
        // The writes before the band setting differ by standard, so only the tail is compared. The
        // tail's length is the band setting plus enterEnd, and the ASSERT_GE keeps the copy from
        // reaching before the start.
        std::vector<std::string> entered = writes();
        std::vector<std::string> tail(band.lines().size() + enterEnd().lines().size());
        ASSERT_GE(entered.size(), tail.size());
        std::copy(entered.end() - long(tail.size()), entered.end(), tail.begin());
        EXPECT_EQ(tail, Seq(band).then(enterEnd()).lines());
        // Band code 1 means 1.7 MHz, hence 1700 kHz; every other code is MHz times 1000.
        EXPECT_EQ(demodModel().setup().bandwidthKHz, c.band.bandwidth == 1 ? 1700u : c.band.bandwidth * 1000);

        clearWrites();
        clearTraffic();
        ASSERT_EQ(tune(), DemodResult::Ok);
        // A retune while Active switches the stream output off and writes only the band setting,
        // with no wake-up and no enterEnd.
        EXPECT_EQ(writes(), streamOff().then(band).lines());
        EXPECT_EQ(debugText().find("SetTSClockModeAndFreq"), std::string::npos) << "no TS clock set-up";
    }
}

TEST_F(Sequences, ActiveToSleepOfBothStandards)
{
    ready();
    activeT();
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    // Leaving DVB-T writes 01h 02h to 38h in bank 17h. It then clears 31h in bank 18h, the
    // register the DVB-T entry set to 01h.
    EXPECT_EQ(writes(),
              leaveBegin().bankT(0x17).t(0x38, {0x01, 0x02}).bankT(0x18).t(0x31, {0x00}).then(shutDown()).lines());
    EXPECT_EQ(demod()->state, DemodState::Sleep);
    EXPECT_EQ(demod()->system, DemodSystem::None);
    EXPECT_EQ(demodModel().setup().power, sim::DemodSetup::Power::Sleep);

    activeT2();
    // The DVB-T2 leave is reached through that standard's own Sleep call and must match leaveDvbt2
    // exactly.
    ASSERT_EQ(sony_demod_dvbt2_Sleep(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(writes(), leaveDvbt2().lines());
}

TEST_F(Sequences, ChangingStandardLeavesTheOtherOneFirst)
{
    ready();
    activeT2();
    DvbtTuneParam p = {474000, 7, 0};
    ASSERT_EQ(sony_demod_dvbt_Tune(bus(), demod(), &p), DemodResult::Ok);
    std::vector<std::string> w = writes();
    // A change of standard first leaves DVB-T2 with its full Active to Sleep sequence, so the
    // writes must begin with it before the DVB-T entry.
    std::vector<std::string> leave = leaveDvbt2().lines();
    ASSERT_GT(w.size(), leave.size());
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + long(leave.size())), leave);
    EXPECT_EQ(w.back(), "T 00:81=FE");
    EXPECT_EQ(demod()->system, DemodSystem::DvbT);
    EXPECT_EQ(demod()->bandwidth, 7u);
}

TEST_F(Sequences, DvbtProfileSelectsTheStream)
{
    ready();
    // Profile 0 writes 00h, and any other profile, 1 or 7 alike, writes 01h. In Sleep the write
    // still happens, but lowPriority stays false until activeT().
    for (ULONG profile : {0u, 1u, 7u}) {
        clearWrites();
        kernel().clearDebugText();
        ASSERT_EQ(sony_demod_dvbt_SetProfile(bus(), demod(), profile), DemodResult::Ok);
        int value = profile ? 0x01 : 0x00;
        EXPECT_EQ(writes(), Seq().bankT(0x10).t(0x67, {value}).lines());
        // The debug text prints the value with std::to_string, so it reads 0x0 or 0x1 with no
        // leading zero.
        EXPECT_EQ(debugText(), "sony_demod_dvbt_SetProfilei2c test = 0x" + std::to_string(value) + " \n");
        EXPECT_EQ(demodModel().setup().lowPriority, false) << "decoded while Active only";
    }
    activeT();
    ASSERT_EQ(sony_demod_dvbt_SetProfile(bus(), demod(), 1), DemodResult::Ok);
    EXPECT_TRUE(demodModel().setup().lowPriority);
}

TEST_F(Sequences, Dvbt2ProfileAndPlpSelection)
{
    ready();
    struct Profile {
        ULONG profile;
        int b2e10, b2b9d;
        sim::DemodSetup::T2Profile decoded;
    };
    // Each profile maps to the bytes for 2Eh:10h and 2Bh:9Dh, and to the profile the model decodes
    // from them. Profile 3 is outside the table and is refused below.
    const Profile kProfiles[] = {{0, 0x01, 0x0E, sim::DemodSetup::T2Profile::Base},
                                 {1, 0x05, 0x2E, sim::DemodSetup::T2Profile::Lite},
                                 {2, 0x00, 0x2E, sim::DemodSetup::T2Profile::Any}};
    activeT2();
    for (const Profile& c : kProfiles) {
        SCOPED_TRACE(c.profile);
        clearWrites();
        ASSERT_EQ(sony_demod_dvbt2_SetProfile(bus(), demod(), c.profile), DemodResult::Ok);
        EXPECT_EQ(writes(), Seq().bankT(0x2E).t(0x10, {c.b2e10}).bankT(0x2B).t(0x9D, {c.b2b9d}).lines());
        EXPECT_EQ(demodModel().setup().t2Profile, c.decoded);
    }
    clearWrites();
    EXPECT_EQ(sony_demod_dvbt2_SetProfile(bus(), demod(), 3), DemodResult::InvalidArgument);
    // A refused profile writes nothing, so the earlier setting stays on the chip.
    EXPECT_TRUE(writes().empty());

    // With 0 as the third argument, the PLP id goes to AFh before ADh is set to 01h, and the model
    // reports id 0xC7. With 1, only ADh is cleared, the id 05h is never written, and the model
    // reports -1.
    ASSERT_EQ(sony_demod_dvbt2_SetPLPConfig(bus(), demod(), 0, 0xC7), DemodResult::Ok);
    EXPECT_EQ(writes(), Seq().bankT(0x23).t(0xAF, {0xC7}).t(0xAD, {0x01}).lines());
    EXPECT_EQ(demodModel().setup().plpId, 0xC7);
    clearWrites();
    ASSERT_EQ(sony_demod_dvbt2_SetPLPConfig(bus(), demod(), 1, 0x05), DemodResult::Ok);
    EXPECT_EQ(writes(), Seq().bankT(0x23).t(0xAD, {0x00}).lines());
    EXPECT_EQ(demodModel().setup().plpId, -1);
}

TEST_F(Sequences, Profile3StopsTheDvbt2TuneAfterThePlpSelection)
{
    ready();
    // Going by the writes, 4 is the PLP id written to AFh and 3 is the profile. The integrated
    // tune selects the PLP, then refuses the profile with no further write, and the state stays
    // Sleep.
    Dvbt2TuneParam p = {474000, 8, 4, 3, 0};
    EXPECT_EQ(sony_integ_dvbt2_Tune(bus(), &integ, &p), DemodResult::InvalidArgument);
    EXPECT_EQ(writes(), Seq().bankT(0x23).t(0xAF, {0x04}).t(0xAD, {0x01}).lines());
    EXPECT_EQ(demod()->state, DemodState::Sleep);
}

TEST_F(Sequences, IntegratedTunesRefuseBeforeAnyTraffic)
{
    ready();
    struct Case {
        const char* name;
        bool t2;
        ULONG bandwidth;
        DemodState state;
        DemodResult result;
    };
    // Unsupported bandwidths are refused even from Active, and the Created and Invalid states are
    // refused even with a valid 8 MHz. Band 1 (1.7 MHz) is refused for DVB-T although DVB-T2
    // accepts it above.
    const Case cases[] = {
        {"DVB-T 1.7", false, 1, DemodState::Sleep, DemodResult::NotSupported},
        {"DVB-T 4", false, 4, DemodState::Sleep, DemodResult::NotSupported},
        {"DVB-T 9", false, 9, DemodState::Active, DemodResult::NotSupported},
        {"DVB-T2 2", true, 2, DemodState::Sleep, DemodResult::NotSupported},
        {"DVB-T2 4", true, 4, DemodState::Sleep, DemodResult::NotSupported},
        {"DVB-T2 10", true, 10, DemodState::Active, DemodResult::NotSupported},
        {"DVB-T created", false, 8, DemodState::Created, DemodResult::InvalidState},
        {"DVB-T2 invalid", true, 8, DemodState::Invalid, DemodResult::InvalidState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        demod()->state = c.state;
        DvbtTuneParam t = {474000, c.bandwidth, 0};
        Dvbt2TuneParam t2 = {474000, c.bandwidth, 0, 2, 0};
        clearTraffic();
        EXPECT_EQ(c.t2 ? sony_integ_dvbt2_Tune(bus(), &integ, &t2) : sony_integ_dvbt_Tune(bus(), &integ, &t), c.result);
        // An empty pieces() list means not a single bus transfer happened before the refusal.
        EXPECT_TRUE(bridge().pieces().empty());
    }
    demod()->state = DemodState::Sleep;
    // Null parameters, handles or demodulator pointers are refused as invalid arguments. The
    // Created state also blocks Sleep, profile and PLP calls, all without bus traffic.
    EXPECT_EQ(sony_integ_dvbt_Tune(bus(), &integ, nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_integ_dvbt2_Tune(bus(), nullptr, nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_dvbt_Tune(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_dvbt2_Sleep(bus(), nullptr), DemodResult::InvalidArgument);
    demod()->state = DemodState::Created;
    EXPECT_EQ(sony_demod_dvbt_Sleep(bus(), demod()), DemodResult::InvalidState);
    EXPECT_EQ(sony_demod_dvbt_SetProfile(bus(), demod(), 0), DemodResult::InvalidState);
    EXPECT_EQ(sony_demod_dvbt2_SetPLPConfig(bus(), demod(), 0, 1), DemodResult::InvalidState);
    EXPECT_TRUE(bridge().pieces().empty());
}

// A failed transfer ends a transition at once and leaves the state alone.
TEST_F(Sequences, TransitionStopsAtTheFirstFailedTransfer)
{
    ready();
    // With reset held, the model answers nothing, so the first write of the tune fails.
    demodModel().setReset(true);  // nothing answers
    DvbtTuneParam p = {474000, 8, 0};
    EXPECT_EQ(sony_demod_dvbt_Tune(bus(), demod(), &p), DemodResult::IoError);
    EXPECT_EQ(demod()->state, DemodState::Sleep);
    EXPECT_EQ(testsupport::count(debugText(), "error!!"), 1u) << "nothing after the first failed write";
    demodModel().setReset(false);
}

}  // namespace
