// The demodulator link: tune records per mode, the strength and quality
// scales, the chip identification gate, the monitors and their traces.
#include "tuner_fixture.h"

#include <cstring>
#include <set>

using namespace tunertest;
using testsupport::count;

namespace {

class Link : public TunerTest {
protected:
    // Assumes the channel's type is a CStandardDemod with a non-null link. Channels are numbered
    // from 1.
    DemodLink& link(int channel = 1) { return *static_cast<CStandardDemod*>(type(channel))->link; }
};

TEST(LinkScale, RfLevelMapsToStrengthAtEveryBoundary)
{
    struct Case {
        LONG level;
        ULONG strength;
    };
    // Pairs on either side of each step: -10999 gives 100 but -11000 gives 99, -35999 gives 90 but
    // -36000 gives 89, and -45999 gives 85 but -46000 drops to 73. Positive levels clamp at 100.
    // Levels at -75000 and below, down to the LONG minimum, clamp at 20.
    const Case cases[] = {
        {5000, 100},  {0, 100},     {-10000, 100}, {-10999, 100},         {-11000, 99}, {-20000, 96},
        {-35000, 90}, {-35999, 90}, {-36000, 89},  {-40000, 87},          {-45000, 85}, {-45999, 85},
        {-46000, 73}, {-50000, 68}, {-65000, 50},  {-66000, 47},          {-70000, 35}, {-75000, 20},
        {-75999, 20}, {-76000, 20}, {-120000, 20}, {-2147483647 - 1, 20},
    };
    for (const Case& c : cases) EXPECT_EQ(rfLevelToStrength(c.level), c.strength) << c.level;
}

TEST(LinkScale, SnrMapsToQualityInStepsOfTwo)
{
    struct Case {
        LONG snr;
        ULONG quality;
    };
    // The table agrees with twice snr/656 in integer division, clamped to 0..100. For example,
    // 20000/656 is 30, giving 60; 1311/656 is 1, giving 2; and 32799/656 is 49, giving 98.
    // Negative values give 0.
    const Case cases[] = {{33000, 100}, {20000, 60}, {655, 0},  {656, 2},    {1311, 2}, {32800, 100},     {32799, 98},
                          {60000, 100}, {-1, 0},     {-656, 0}, {-20000, 0}, {0, 0},    {2147483647, 100}};
    for (const Case& c : cases) EXPECT_EQ(snrToQuality(c.snr), c.quality) << c.snr;
}

// A record's fields in record order.
std::vector<ULONG> fields(ULONG mode, const LinkTuneRecord& r)
{
    switch (mode) {
        case 1:
            return {r.dvbt.centerFreqKHz, r.dvbt.bandwidth, r.dvbt.profile};
        case 2:
            return {r.dvbt2.centerFreqKHz, r.dvbt2.bandwidth, r.dvbt2.dataPlpId, r.dvbt2.profile, r.dvbt2.reserved};
        case 3:
            return {r.dvbc.centerFreqKHz, r.dvbc.bandwidth};
        case 4:
            return {r.dvbc2.centerFreqKHz, r.dvbc2.bandwidth, r.dvbc2.dataSliceId,
                    r.dvbc2.dataPlpId,     r.dvbc2.reserved1, r.dvbc2.reserved2};
        case 5:
            return {r.j83b.centerFreqKHz, r.j83b.bandwidth};
        case 6:
            return {r.isdbt.centerFreqKHz, r.isdbt.bandwidth};
        case 7:
            return {r.isdbc.centerFreqKHz, r.isdbc.tsmfMode, r.isdbc.tsIdType, r.isdbc.tsId, r.isdbc.networkId};
        default:
            return {r.atsc.centerFreqKHz};
    }
}

TEST(LinkRecord, EachModeFillsItsStandardsRecord)
{
    struct Case {
        ULONG mode;
        LONG f;
        ULONG sr;
        UCHAR bw;
        USHORT stream;
        std::vector<ULONG> expected;
    };
    // The low byte of the stream argument becomes the PLP id in DVB-T2 and DVB-C2: 0x1203 gives
    // 0x03 and 0x0107 gives 0x07. For J.83B, 5499 gives rate code 50 and 5500 gives 51.
    const Case cases[] = {
        {1, 490000, 6900, 7, 3, {490000, 7, 0}},
        {2, 474000, 0, 8, 0x1203, {474000, 8, 0x03, 2, 0}},
        // Cable is always an 8 MHz channel.
        {3, 346000, 6900, 6, 0, {346000, 8}},
        {3, 346000, 0, 0, 0, {346000, 8}},
        {4, 578000, 0, 8, 0x0107, {578000, 8, 0, 0x07, 0, 0}},
        // J.83B picks its rate code from the symbol rate.
        {5, 57000, 5499, 8, 0, {57000, 50}},
        {5, 57000, 5500, 8, 0, {57000, 51}},
        {5, 57000, 5057, 6, 0, {57000, 50}},
        {5, 57000, 100000, 6, 0, {57000, 51}},
        // ISDB-T tunes 6 MHz unless given 6, 7 or 8.
        {6, 557143, 0, 5, 0, {557143, 6}},
        {6, 557143, 0, 9, 0, {557143, 6}},
        {6, 557143, 0, 0, 0, {557143, 6}},
        {6, 557143, 0, 7, 0, {557143, 7}},
        {6, 557143, 0, 8, 0, {557143, 8}},
        {7, 300000, 5274, 6, 0x4321, {300000, 0, 0, 0x4321, 11}},
        {8, 593000, 0, 6, 5, {593000}},
    };
    for (const Case& c : cases) {
        LinkTuneRecord r;
        // Filling with 0xEE makes any field the builder leaves unset read 0xEEEEEEEE, so it cannot
        // match an expected value by chance.
        std::memset(&r, 0xEE, sizeof r);
        ASSERT_TRUE(buildLinkTuneRecord(c.mode, c.f, c.sr, c.bw, c.stream, &r)) << c.mode;
        EXPECT_EQ(fields(c.mode, r), c.expected) << "mode " << c.mode << " sr " << c.sr << " bw " << int(c.bw);
    }
    LinkTuneRecord r;
    // Modes outside 1..8 are refused.
    for (ULONG mode : {0u, 9u, 100u}) EXPECT_FALSE(buildLinkTuneRecord(mode, 1, 1, 1, 1, &r)) << mode;
}

TEST(LinkRecord, WiredModesHaveEveryEntryPointAndTheirQualityOrSnrMonitor)
{
    const std::set<ULONG> wiredModes = {LinkModeDvbT, LinkModeDvbT2, LinkModeDvbC,  LinkModeDvbC2,
                                        LinkModeJ83b, LinkModeIsdbT, LinkModeIsdbC, LinkModeAtsc};
    // The table has entries for modes 1 to 8. A mode outside wiredModes must have no tune, sync or
    // level entry. Modes 1-4 expose a quality monitor and modes 5-8 an SNR monitor, never both.
    for (ULONG mode = 1; mode <= 8; ++mode) {
        const LinkModeOps* ops = linkModeOps(mode);
        ASSERT_NE(ops, nullptr);
        bool wired = wiredModes.count(mode) != 0;
        EXPECT_EQ(ops->tune != nullptr, wired) << mode;
        EXPECT_EQ(ops->syncStat != nullptr, wired) << mode;
        EXPECT_EQ(ops->rfLevel != nullptr, wired) << mode;
        EXPECT_EQ(ops->quality != nullptr, wired && mode <= 4) << mode << ": quality in modes 1 to 4";
        EXPECT_EQ(ops->snr != nullptr, wired && mode >= 5) << mode << ": SNR in modes 5 to 8";
    }
    EXPECT_EQ(linkModeOps(0), nullptr);
    EXPECT_EQ(linkModeOps(9), nullptr);
}

TEST_F(Link, IsLaidOutWithTheBusHandleFirst)
{
    start();
    DemodLink& l = link(3);
    EXPECT_EQ(l.i2c, &device().i2c());
    EXPECT_EQ(l.demodPath, 3);
    // The cast reads the link through DemodBus. It holds only while DemodLink starts with the same
    // i2c and demodPath layout.
    const DemodBus* bus = reinterpret_cast<const DemodBus*>(&l);
    EXPECT_EQ(bus->i2c, &device().i2c());
    EXPECT_EQ(bus->demodPath, 3);
}

TEST_F(Link, UnwiredAndUnknownModesTuneNothingAndReadAsNoSignal)
{
    start();
    for (ULONG mode : {0u, 9u}) {
        clear();
        bridge().clearPieces();
        // An unknown mode still returns 1, writes its trace, and touches no chip.
        EXPECT_EQ(link().tune(474000, 6900, 8, 0, mode), 1u) << mode;
        std::string expected = "\nDemod 1, frequency = 474000,symrate_KSps = 6900,bandwith = 8,streamid = 0 mode = " +
                               std::to_string(mode) + " \nCan not support this mode.";
        EXPECT_EQ(debugText(), expected);
        EXPECT_EQ(link().readLockStatus(mode), 0u);
        EXPECT_EQ(link().readRFLevel(mode), 0u) << "no level read is no signal";
        EXPECT_EQ(link().readQuality(mode), 0);
        EXPECT_TRUE(bridge().pieces().empty()) << "the chips are not touched, mode " << mode;
    }
    // Mode 1 is not DVB-T2, so neither the count of 4 nor the first list entry of 9 is written.
    UCHAR list[255] = {9};
    UCHAR n = 4;
    link().readDataPLPs(1, list, &n);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(list[0], 9);
}

TEST_F(Link, MonitorsTraceWhatTheyRead)
{
    start();
    clear();
    link().readRFLevel(9);
    link().readQuality(9);
    // The two monitor traces are printed back to back, with no separator.
    EXPECT_EQ(debugText(), "rflevel = 0Demodpath =1snr = 0");
}

TEST_F(Link, AnotherChipIdLeavesTheChannelUnusableWithoutAnError)
{
    build();
    // Channel 3 is given chip id 0x196 instead of the 0x197 the others report. Bring-up still
    // succeeds, and the type is marked initialised.
    m->demod(0, 3).setChipId(0x196);
    ASSERT_EQ(m->bringUp(), STATUS_SUCCESS);
    std::string text = debugText();
    EXPECT_NE(text.find("Demodpath =3sony chip id is 0x1  0x96  0x196.\n"), std::string::npos);
    EXPECT_EQ(count(text, "sony_integ_Initialize successfully.\n"), 3u) << "channels 1, 2 and 4";
    EXPECT_EQ(static_cast<CStandardDemod*>(type(3))->initialised, 1u) << "nothing is reported";
    DemodLink& l = link(3);
    // No chip object was created, so every tune and monitor below returns 0, and the chip is left
    // in shutdown.
    EXPECT_EQ(l.integ.demod, nullptr);
    EXPECT_EQ(l.tune(490000, 0, 8, 0, LinkModeDvbT), 0u);
    EXPECT_EQ(l.tune(474000, 0, 8, 0, LinkModeDvbT2), 0u);
    EXPECT_EQ(l.readLockStatus(LinkModeDvbT), 0u);
    EXPECT_EQ(l.readRFLevel(LinkModeDvbT2), 0u) << "a level that cannot be read is no signal";
    EXPECT_EQ(l.readQuality(LinkModeDvbT), 0);
    EXPECT_EQ(m->demod(0, 3).setup().power, sim::DemodSetup::Power::Shutdown);
}

TEST_F(Link, AFailedIdentificationReadStopsTheInitialisation)
{
    start();
    // Channel C held in reset answers nothing.
    device().registers().writeRegister(0x8, 0);
    clear();
    link(3).initialize(&device().i2c());
    device().registers().writeRegister(0x8, 1);
    EXPECT_EQ(debugText().find("Demodpath =3"), 0u);
    EXPECT_EQ(debugText().find("sony chip id"), std::string::npos);
    EXPECT_EQ(debugText().find("sony_integ_Create"), std::string::npos);
}

TEST_F(Link, TheRightChipIsCreatedAndInitialised)
{
    start();
    clear();
    link(2).initialize(&device().i2c());
    std::string text = debugText();
    EXPECT_EQ(text.find("Demodpath =2sony chip id is 0x1  0x97  0x197.\nsony_integ_Create"), 0u) << text;
    EXPECT_NE(text.find("sony_integ_Initialize successfully.\n"), std::string::npos);
    // On success, the integration object points at the link's own embedded demod object.
    EXPECT_EQ(link(2).integ.demod, &link(2).integ.demodObject);
    EXPECT_EQ(m->demod(0, 2).setup().power, sim::DemodSetup::Power::Sleep);
}

TEST_F(Link, TunesTheRecordItBuiltAndReportsTheResult)
{
    start();
    clear();
    // The simulator has a DVB-T multiplex at 490 MHz. Bandwidth 8 reaches the chip as 8000 kHz.
    EXPECT_EQ(link().tune(490000, 0, 8, 0, LinkModeDvbT), 1u);
    EXPECT_EQ(debugText().find("\nDemod 1, frequency = 490000,symrate_KSps = 0,bandwith = 8,streamid = 0 mode = 1 \n"
                               "sony_integ_dvbt_Tune"),
              0u);
    sim::DemodSetup s = m->demod(0, 1).setup();
    EXPECT_EQ(s.system, 1);
    EXPECT_EQ(s.bandwidthKHz, 8000u);
    EXPECT_FALSE(s.lowPriority) << "profile 0";
    EXPECT_EQ(m->rfTuner(0, 1).tuning().frequencyKHz, 490000u);
    EXPECT_EQ(link().readLockStatus(LinkModeDvbT), 1u);

    // In DVB-T2 the stream id argument is the PLP id the chip is set to.
    EXPECT_EQ(link().tune(506000, 0, 8, 2, LinkModeDvbT2), 1u);
    s = m->demod(0, 1).setup();
    EXPECT_EQ(s.system, 2);
    EXPECT_EQ(s.plpId, 2);
    EXPECT_EQ(link().readLockStatus(LinkModeDvbT2), 1u);

    // A bandwidth the chip driver refuses, and nothing on air.
    EXPECT_EQ(link().tune(490000, 0, 0, 0, LinkModeDvbT), 0u);
    EXPECT_EQ(link().tune(600000, 0, 8, 0, LinkModeDvbT), 0u);
    EXPECT_EQ(link().readLockStatus(LinkModeDvbT), 0u);
}

TEST_F(Link, LockNeedsTsLockWithoutUnlockDetected)
{
    start();
    ASSERT_EQ(link().tune(490000, 0, 8, 0, LinkModeDvbT), 1u);
    struct Case {
        uint8_t reg;  // sync state bits 2-0, unlock detected bit 4, TS lock bit 5
        ULONG locked;
    };
    // Locked needs bit 5 set and bit 4 clear, whatever the sync state bits hold. 0x20 locks with
    // sync state 0, while 0x36 and 0x37 have bit 4 set and do not lock.
    const Case cases[] = {{0x26, 1}, {0x36, 0}, {0x06, 0}, {0x16, 0}, {0x20, 1}, {0x27, 1}, {0x37, 0}};
    for (const Case& c : cases) {
        // The hook captures the current case by reference and is replaced each iteration. Other
        // registers return nullopt, meaning they are read from the simulator.
        m->demod(0, 1).setReadHook([&](sim::DemodSlave slave, uint8_t bank, uint8_t sub) -> std::optional<uint8_t> {
            if (slave == sim::DemodSlave::T && bank == 0x10 && sub == 0x10) return c.reg;
            return std::nullopt;
        });
        EXPECT_EQ(link().readLockStatus(LinkModeDvbT), c.locked) << std::hex << int(c.reg);
    }
    // The hook is removed before the DVB-T2 check so that check reads the simulator's own
    // registers.
    m->demod(0, 1).setReadHook(nullptr);
    // The DVB-T2 monitor refuses a chip that is in DVB-T: its flags stay clear.
    EXPECT_EQ(link().readLockStatus(LinkModeDvbT2), 0u);
}

TEST_F(Link, StrengthFollowsTheLevelTheChipReports)
{
    start();
    ASSERT_EQ(link().tune(490000, 0, 8, 0, LinkModeDvbT), 1u);
    clear();
    ULONG strength = link().readRFLevel(LinkModeDvbT);
    std::string text = debugText();
    size_t at = text.find("rflevel = ");
    ASSERT_NE(at, std::string::npos) << text;
    // The level is parsed from the trace; 10 is the length of "rflevel = ".
    LONG level = std::stol(text.substr(at + 10));
    EXPECT_NEAR(level, -55000, 3000) << "the built-in DVB-T multiplex at 490 MHz";
    EXPECT_EQ(strength, rfLevelToStrength(level));
    LONG quality = link().readQuality(LinkModeDvbT);
    EXPECT_GT(quality, 0);
    EXPECT_LE(quality, 100);
    // The quality returned equals the SNR value the monitor traces.
    EXPECT_NE(debugText().find("snr = " + std::to_string(quality)), std::string::npos);
}

TEST_F(Link, ThePlpListIsReadInDvbt2Only)
{
    start();
    ASSERT_EQ(link().tune(506000, 0, 8, 0, LinkModeDvbT2), 1u);
    UCHAR list[255];
    // Filling with 0xEE shows that nothing past the reported count is written.
    std::memset(list, 0xEE, sizeof list);
    UCHAR n = 0;
    // The DVB-T call leaves the count at 0. The DVB-T2 call writes three PLP ids, 0, 1 and 2.
    link().readDataPLPs(LinkModeDvbT, list, &n);
    EXPECT_EQ(n, 0);
    link().readDataPLPs(LinkModeDvbT2, list, &n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 1);
    EXPECT_EQ(list[2], 2);
    EXPECT_EQ(list[3], 0xEE);
}

}  // namespace
