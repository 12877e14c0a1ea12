// J.83B and ISDB-C at the register level: the Sleep/Active transitions and
// band settings against their tables, the TSMF selection, what the tunes
// refuse before any traffic, and the monitors' formulas.
#include "dvbt/register_fixture.h"

#include <demod/sony_isdbc.h>
#include <demod/sony_j83b.h>

using namespace dvbttest;

namespace {

// The filter table written at bank 0x10 register 0xA6 by both the J.83B and the ISDB-C
// transitions.
const std::vector<int> kQamFilter = {0x31, 0xA8, 0x29, 0x9B, 0x27, 0x9C, 0x28,
                                     0x9E, 0x29, 0xA4, 0x29, 0xA2, 0x29, 0xA8};

// The wake-up J.83B and ISDB-C share after the system code.
Seq qamWakeUp(int code)
{
    return coreWakeUp(code).bankT(0x11).t(0x6A, {0x48}).bankT(0x10).t(0xA5, {0x01});
}

Seq j83bBand(int code)
{
    // Code 50 selects the first set of values and any other code, 51 in these tests, the second.
    // The three bytes at 0xB6 become the model's IF word: 13 BB BC gives 0x13BBBC for code 50, and
    // 14 00 00 gives 0x140000 for code 51.
    bool low = code == 50;
    return Seq()
        .bankT(0x10)
        .t(0xB6, low ? std::vector<int>{0x13, 0xBB, 0xBC} : std::vector<int>{0x14, 0x00, 0x00})
        .bankT(0x40)
        .t(0x14, {low ? 0x14 : 0x10})
        .t(0x26, low ? std::vector<int>{0x07, 0x26, 0x06, 0xBE} : std::vector<int>{0x07, 0x77, 0x07, 0x77});
}

class QamSequences : public RegisterTest {
protected:
    // Tunes from Sleep, then clears traffic and writes, so a test sees only what follows the tune.
    void activeJ83b(ULONG code = 50)
    {
        J83bTuneParam p = {561000, code};
        ASSERT_EQ(sony_demod_j83b_Tune(bus(), demod(), &p), DemodResult::Ok);
        clearTraffic();
        clearWrites();
    }
    void activeIsdbc()
    {
        // Selects TS id 0x10 by type 0 on network 11.
        IsdbcTuneParam p = {561000, 0, 0, 0x10, 11};
        ASSERT_EQ(sony_demod_isdbc_Tune(bus(), demod(), &p), DemodResult::Ok);
        clearTraffic();
        clearWrites();
    }
};

TEST_F(QamSequences, J83bSleepToActiveWithCode50)
{
    ready();
    J83bTuneParam p = {561000, 50};
    ASSERT_EQ(sony_demod_j83b_Tune(bus(), demod(), &p), DemodResult::Ok);
    // System code 0x08 for J.83B; the ISDB-C entry below uses 0x09.
    Seq expected = qamWakeUp(0x08)
                       .bankT(0x40)
                       .t(0x21, {0x04})
                       .t(0xB3, {0x05})
                       .t(0x1E, {0x80})
                       .t(0x8E, {0x58})
                       .bankT(0x41)
                       .t(0xCF, {0x99})
                       .bankT(0x11)
                       .t(0xA3, {0x14})
                       .t(0x33, {0x00, 0x03, 0x3B})
                       .bankT(0x00)
                       .t(0xCE, {0x01, 0x01})
                       .bankT(0x10)
                       .t(0xA6, kQamFilter)
                       .then(j83bBand(50))
                       .then(enterEnd());
    EXPECT_EQ(fromSystemCode(writes()), expected.lines());
    EXPECT_EQ(demod()->state, DemodState::Active);
    EXPECT_EQ(demod()->system, DemodSystem::J83b);
    // bandwidth holds the code 50 itself, not a width; the ISDB-C tune stores 6 there.
    EXPECT_EQ(demod()->bandwidth, 50u) << "the object keeps the code";
    sim::DemodSetup s = demodModel().setup();
    EXPECT_EQ(s.system, 9);
    EXPECT_EQ(s.bandwidthKHz, 6000u);
    EXPECT_EQ(s.ifWord, 0x13BBBCu);
}

TEST_F(QamSequences, J83bRetuneToCode51RunsTheBandSettingAlone)
{
    ready();
    activeJ83b(50);
    J83bTuneParam p = {567000, 51};
    ASSERT_EQ(sony_demod_j83b_Tune(bus(), demod(), &p), DemodResult::Ok);
    // A retune within J.83B skips the wake-up and only switches the stream off, then rewrites the
    // band setting.
    EXPECT_EQ(writes(), streamOff().then(j83bBand(51)).lines());
    EXPECT_EQ(demodModel().setup().ifWord, 0x140000u);
}

TEST_F(QamSequences, J83bActiveToSleep)
{
    ready();
    activeJ83b();
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok) << "through the J.83B sleep";
    Seq expected = leaveBegin()
                       .bankT(0x11)
                       .t(0xA3, {0x00})
                       .bankT(0x40)
                       .t(0x21, {0x00})
                       .t(0xC3, {0x00})
                       .t(0xB3, {0x02})
                       .t(0x1E, {0x00})
                       .t(0x8E, {0x0E})
                       .bankT(0x41)
                       .t(0xCF, {0x77})
                       .bankT(0x40)
                       .t(0x14, {0x1F})
                       .t(0x26, {0x09, 0x9A, 0x00, 0xEE})
                       .then(shutDown());
    EXPECT_EQ(writes(), expected.lines());
    EXPECT_EQ(demod()->state, DemodState::Sleep);
    EXPECT_EQ(demodModel().setup().power, sim::DemodSetup::Power::Sleep);
}

TEST_F(QamSequences, J83bRefusesBeforeAnyTraffic)
{
    ready();
    DemodInteg* in = &integ;
    // Code 52 gets NotSupported from the integ tune but InvalidArgument from the demod tune. A
    // zero frequency and a null parameter are both InvalidArgument.
    J83bTuneParam code52 = {561000, 52}, noFrequency = {0, 50};
    clearTraffic();
    EXPECT_EQ(sony_integ_j83b_Tune(bus(), in, &code52), DemodResult::NotSupported);
    EXPECT_EQ(sony_integ_j83b_Tune(bus(), in, &noFrequency), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_j83b_Tune(bus(), demod(), &code52), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_integ_j83b_Tune(bus(), in, nullptr), DemodResult::InvalidArgument);
    // None of these refusals reaches the bus, and the demodulator stays in Sleep.
    EXPECT_EQ(transfers(), 0u);
    EXPECT_EQ(demod()->state, DemodState::Sleep);
}

// ---------------------------------------------------------------- ISDB-C
Seq isdbcEnter()
{
    // ISDB-C writes its band setting inline, with the same IF bytes as J.83B code 50.
    return qamWakeUp(0x09)
        .bankT(0x11)
        .t(0x33, {0x00, 0x03, 0x3B})
        .bankT(0x48)
        .t(0x2C, {0x03})
        .bankT(0x00)
        .t(0xCE, {0x01, 0x01})
        .bankT(0x10)
        .t(0xA6, kQamFilter)
        .bankT(0x10)
        .t(0xB6, {0x13, 0xBB, 0xBC})
        .bankT(0x11)
        .t(0xA3, {0x14})
        .bankT(0x40)
        .t(0x14, {0x14})
        .t(0x1E, {0x80})
        .t(0x26, {0x07, 0x08, 0x07, 0x08})
        .then(enterEnd());
}

TEST_F(QamSequences, IsdbcSleepToActiveSelectsByTsIdFirst)
{
    ready();
    IsdbcTuneParam p = {561000, 0, 0, 0x1234, 11};
    ASSERT_EQ(sony_demod_isdbc_Tune(bus(), demod(), &p), DemodResult::Ok);
    std::vector<std::string> w = writes();
    // Selection by TS id clears 0x36 and 0x37, then writes the TS id 0x1234 high byte first and
    // network id 11 as 00 0B.
    Seq tsmf = Seq().bankT(0x49).t(0x36, {0x00}).t(0x37, {0x00}).t(0x32, {0x12, 0x34, 0x00, 0x0B});
    ASSERT_GE(w.size(), tsmf.lines().size());
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + long(tsmf.lines().size())), tsmf.lines())
        << "the selection comes before the transition";
    // The TSMF writes precede the transition, so the comparison starts at the system code.
    EXPECT_EQ(fromSystemCode(w), isdbcEnter().lines());
    EXPECT_EQ(demod()->system, DemodSystem::IsdbC);
    EXPECT_EQ(demod()->bandwidth, 6u);
    sim::DemodSetup s = demodModel().setup();
    EXPECT_EQ(s.system, 8);
    EXPECT_EQ(s.ifWord, 0x13BBBCu);
    EXPECT_FALSE(s.tsmfRelative);
    EXPECT_EQ(s.tsmfTsId, 0x1234);
    EXPECT_EQ(s.tsmfNetworkId, 11);
}

TEST_F(QamSequences, IsdbcRetuneSelectsThenSwitchesTheOutputOffOnly)
{
    ready();
    activeIsdbc();
    // 0xE7 has bits 4 and 3 clear. Selection by relative number sets bit 4 and keeps every other
    // bit, giving 0xF7.
    demodModel().setReg(sim::DemodSlave::T, 0x49, 0x36, 0xE7);  // bits outside 4-3 stay
    IsdbcTuneParam p = {567000, 2, 1, 3, 11};
    ASSERT_EQ(sony_demod_isdbc_Tune(bus(), demod(), &p), DemodResult::Ok);
    // 0x37 receives 0x10 | relative number, so 3 gives 0x13. Because the demodulator is already in
    // ISDB-C, the only further step is switching the stream off.
    EXPECT_EQ(writes(), Seq().bankT(0x49).t(0x36, {0xF7}).t(0x37, {0x13}).then(streamOff()).lines());
    EXPECT_TRUE(demodModel().setup().tsmfRelative);
    EXPECT_EQ(demodModel().setup().tsmfRelativeNumber, 3);
}

// A relative TS number outside 1 to 15 is refused for every type that
// selects by relative number, before any register is written.
TEST_F(QamSequences, IsdbcRelativeNumberOutOfRangeIsRefusedBeforeAnyWrite)
{
    ready();
    activeJ83b();  // a tune from another standard would first put it to sleep
    struct Case {
        ULONG tsIdType;
        USHORT tsId;
    };
    // Types 1, 2, 7 and 0xFFFFFFFF all take the relative path, so 0x1234 falls outside 1 to 15
    // there just as 0 and 16 do. Each case is refused by the demod tune, the integ tune and
    // SetTSMFSetting alike.
    for (Case c : {Case{1, 16}, Case{1, 0}, Case{2, 16}, Case{7, 0}, Case{0xFFFFFFFF, 0x1234}}) {
        SCOPED_TRACE("type " + std::to_string(c.tsIdType) + " number " + std::to_string(c.tsId));
        IsdbcTuneParam p = {561000, 0, c.tsIdType, c.tsId, 11};
        EXPECT_EQ(sony_demod_isdbc_Tune(bus(), demod(), &p), DemodResult::InvalidArgument);
        EXPECT_EQ(sony_integ_isdbc_Tune(bus(), &integ, &p), DemodResult::InvalidArgument);
        EXPECT_EQ(SetTSMFSetting(bus(), demod(), 0, c.tsIdType, c.tsId, 11), DemodResult::InvalidArgument);
    }
    EXPECT_EQ(transfers(), 0u);
    EXPECT_EQ(demod()->system, DemodSystem::J83b) << "state unchanged";
    // The largest accepted number, 15 with type 5, writes 0x10 | 15 = 0x1F.
    IsdbcTuneParam highest = {561000, 0, 5, 15, 11};
    EXPECT_EQ(sony_demod_isdbc_Tune(bus(), demod(), &highest), DemodResult::Ok);
    EXPECT_EQ(demodModel().reg(sim::DemodSlave::T, 0x49, 0x37), 0x1F);
}

TEST_F(QamSequences, IsdbcActiveToSleep)
{
    ready();
    activeIsdbc();
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok) << "through the ISDB-C sleep";
    Seq expected = leaveBegin()
                       .bankT(0x11)
                       .t(0xA3, {0x00})
                       .bankT(0x48)
                       .t(0x2C, {0x01})
                       .bankT(0x40)
                       .t(0x14, {0x1F})
                       .t(0x1E, {0x00})
                       .then(shutDown());
    EXPECT_EQ(writes(), expected.lines());
    EXPECT_EQ(demod()->state, DemodState::Sleep);
}

// ---------------------------------------------------------------- monitors
struct SnrCase {
    const char* name;
    int constellation, high, low;
    DemodResult result;
    // The count the SNR formula must be given after masking and the floor of 126.
    ULONG countUsed;  // for Ok
};

TEST_F(QamSequences, SnrOf64And256QamOnlyWithTheCountAtLeast126)
{
    // The count is (high & 0x1F) << 8 | low, so 0x02, 0x26 gives 0x226 and 0xE1, 0x00 gives 0x100.
    // Only the low three bits of the constellation register count: 2 and 4 give a result, 1 and 3
    // give NotReady, and 4 | 0xF8 still reads as 4.
    const SnrCase cases[] = {
        {"64-QAM", 2, 0x02, 0x26, DemodResult::Ok, 0x226},
        {"256-QAM, top bits ignored", 4 | 0xF8, 0xE1, 0x00, DemodResult::Ok, 0x100},
        {"below 126 counts as 126", 2, 0x00, 0x05, DemodResult::Ok, 126},
        {"largest count", 4, 0x1F, 0xFF, DemodResult::Ok, 0x1FFF},
        {"no count", 2, 0x00, 0x00, DemodResult::NotReady, 0},
        {"32-QAM", 1, 0x02, 0x26, DemodResult::NotReady, 0},
        {"128-QAM", 3, 0x02, 0x26, DemodResult::NotReady, 0},
    };
    ready();
    for (bool j83b : {true, false}) {
        if (j83b)
            activeJ83b();
        else
            activeIsdbc();
        for (const SnrCase& c : cases) {
            SCOPED_TRACE(std::string(j83b ? "J.83B " : "ISDB-C ") + c.name);
            // Bank 0x40 register 0x19 answers with the constellation, and 0x4C to 0x4D with the
            // count.
            answer(0x40, 0x19, {c.constellation});
            answer(0x40, 0x4C, {c.high, c.low});
            LONG snr = -1;
            DemodResult r = j83b ? sony_demod_j83b_monitor_SNR(bus(), demod(), &snr)
                                 : sony_demod_isdbc_monitor_SNR(bus(), demod(), &snr);
            EXPECT_EQ(r, c.result);
            if (c.result == DemodResult::Ok) {
                // The SNR is in thousandths of a dB.
                EXPECT_EQ(snr, 95941 - 95 * (LONG)CalcLn(bus(), c.countUsed));
            }
            // The model is frozen for the read and must be released again after each one, NotReady
            // included.
            EXPECT_FALSE(demodModel().frozen()) << "unfrozen again";
        }
    }
    // Because counts below 126 are raised to 126, the SNR tops out at about 50 dB.
    EXPECT_NEAR((95941 - 95 * (LONG)CalcLn(bus(), 126)) / 1000.0, 50.0, 0.2) << "the ceiling";
}

TEST_F(QamSequences, SyncStateAndLockCheckNeverSayNoSignal)
{
    ready();
    activeJ83b();
    struct Case {
        int b88, b10;
        UCHAR ar, ts, unlock;
        DemodLockResult lock;
    };
    // In 0x88, bit 0 gives ar and bit 1 gives unlock; in 0x10, bit 5 gives ts, which 0xDF lacks.
    // Locked needs both ar and ts, every other state is NotYet, and no case yields NoSignal.
    const Case cases[] = {
        {0x00, 0x20, 0, 1, 0, DemodLockResult::NotYet},  // TS lock without carrier lock
        {0x01, 0x00, 1, 0, 0, DemodLockResult::NotYet}, {0x01, 0x20, 1, 1, 0, DemodLockResult::Locked},
        {0x02, 0x00, 0, 0, 1, DemodLockResult::NotYet},  // unlock flag not used
        {0x03, 0xDF, 1, 0, 1, DemodLockResult::NotYet},
    };
    for (const Case& c : cases) {
        answer(0x40, 0x88, {c.b88});
        answer(0x40, 0x10, {c.b10});
        UCHAR ar = 9, ts = 9, unlock = 9;
        ASSERT_EQ(sony_demod_j83b_monitor_SyncStat(bus(), demod(), &ar, &ts, &unlock), DemodResult::Ok);
        EXPECT_EQ(ar, c.ar);
        EXPECT_EQ(ts, c.ts);
        EXPECT_EQ(unlock, c.unlock);
        DemodLockResult lock = DemodLockResult::NoSignal;
        ASSERT_EQ(sony_demod_j83b_CheckTSLock(bus(), demod(), &lock), DemodResult::Ok);
        EXPECT_EQ(lock, c.lock);
    }
    UCHAR x = 0;
    // All three output pointers are required; a null unlock pointer is refused.
    EXPECT_EQ(sony_demod_j83b_monitor_SyncStat(bus(), demod(), &x, &x, nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_isdbc_monitor_SyncStat(bus(), demod(), &x, &x, &x), DemodResult::InvalidState)
        << "Active in J.83B, not ISDB-C";
    LONG snr = 0;
    // The ISDB-C SNR monitor also refuses while the demodulator is in J.83B.
    EXPECT_EQ(sony_demod_isdbc_monitor_SNR(bus(), demod(), &snr), DemodResult::InvalidState);
}

// J.83B gives up with Unlocked after 199 polls 5 apart; ISDB-C waits 199
// polls 8 apart and reports Ok without lock, tracing nothing.
TEST_F(QamSequences, LockWaitsOfBothStandards)
{
    ready();
    activeJ83b();
    kernel().clearDelays();
    EXPECT_EQ(sony_integ_j83b_WaitTSLock(bus(), &integ), DemodResult::Unlocked);
    std::vector<int64_t> waits = delaysMs();
    // 199 polls without lock, then Unlocked.
    EXPECT_EQ(waits.size(), 199u);
    EXPECT_EQ(waits.front(), 10) << "5 ms, doubled";
    EXPECT_NE(debugText().find("The j83b signal unlocked!"), std::string::npos);
    // These answers give ar and ts, so the next wait locks on its first poll.
    answer(0x40, 0x88, {0x01});
    answer(0x40, 0x10, {0x20});
    EXPECT_EQ(sony_integ_j83b_WaitTSLock(bus(), &integ), DemodResult::Ok);
    EXPECT_NE(debugText().find("The j83b signal is locked."), std::string::npos);

    activeIsdbc();
    // Carrier lock cleared, so the ISDB-C wait runs its full length.
    answer(0x40, 0x88, {0x00});
    size_t mark = debugText().size();
    kernel().clearDelays();
    EXPECT_EQ(sony_integ_isdbc_WaitTSLock(bus(), &integ), DemodResult::Ok);
    waits = delaysMs();
    EXPECT_EQ(waits.size(), 199u);
    // The first delay is 16 here, against J.83B's 10.
    EXPECT_EQ(waits.front(), 16);
    // The ISDB-C wait traces neither lock nor unlock; on failure the message shows up to 400
    // characters of what it did trace.
    EXPECT_EQ(debugText().substr(mark).find("lock"), std::string::npos) << debugText().substr(mark, 400);
}

}  // namespace
