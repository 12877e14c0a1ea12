// DVB-T and DVB-T2 lock: the sync-state flags turned into verdicts, the
// echo optimisation, and the waits with their counts, intervals and
// messages (on registers the test answers).
#include "register_fixture.h"

using namespace dvbttest;
using testsupport::count;

namespace {

// Adds up every delay the kernel recorded since the last clearDelays, so a wait's expected time is
// checked as one total and not poll by poll.
class Lock : public RegisterTest {
protected:
    int64_t waitedMs()
    {
        int64_t total = 0;
        for (int64_t ms : delaysMs()) total += ms;
        return total;
    }
};

// One sync-state value with the verdicts expected from the DVB-T TS check and from both DVB-T2
// checks; the result applies to every check in the row.
struct Verdict {
    int sync;  // the sync-state register
    DemodResult result;
    DemodLockResult dvbt, t2Demod, t2Ts;
};

TEST_F(Lock, SyncStateFlagsGiveTheVerdicts)
{
    using L = DemodLockResult;
    // Going by the trace expected for 36h below, the low three bits hold the sync state, 10h is
    // the unlock flag and 20h is TS lock. So 06h locks the DVB-T2 demodulator but not its TS, 26h
    // locks all of them, any row with 10h set gives NoSignal, state 5 stays NotYet even with 20h,
    // and state 7 fails as NotReady.
    const Verdict cases[] = {
        {0x00, DemodResult::Ok, L::NotYet, L::NotYet, L::NotYet},
        {0x05, DemodResult::Ok, L::NotYet, L::NotYet, L::NotYet},
        {0x25, DemodResult::Ok, L::NotYet, L::NotYet, L::NotYet},
        {0x06, DemodResult::Ok, L::NotYet, L::Locked, L::NotYet},
        {0x26, DemodResult::Ok, L::Locked, L::Locked, L::Locked},
        {0x16, DemodResult::Ok, L::NoSignal, L::NoSignal, L::NoSignal},
        {0x31, DemodResult::Ok, L::NoSignal, L::NoSignal, L::NoSignal},
        {0x07, DemodResult::NotReady, L::NotYet, L::NotYet, L::NotYet},
    };
    ready();
    for (bool t2 : {false, true}) {
        // The same rows run in both standards; the register is answered at sub 10h of bank 10h for
        // DVB-T and of bank 20h for DVB-T2.
        t2 ? activeT2() : activeT();
        for (const Verdict& c : cases) {
            SCOPED_TRACE((t2 ? "DVB-T2 " : "DVB-T ") + chiptest::hex2(unsigned(c.sync)));
            answer(t2 ? 0x20 : 0x10, 0x10, {c.sync});
            // The verdict starts at Locked, so a NotYet or NoSignal expectation proves that the
            // call wrote it.
            L verdict = L::Locked;
            if (t2) {
                EXPECT_EQ(sony_demod_dvbt2_CheckDemodLock(bus(), demod(), &verdict), c.result);
                EXPECT_EQ(verdict, c.t2Demod);
                EXPECT_EQ(sony_demod_dvbt2_CheckTSLock(bus(), demod(), &verdict), c.result);
                EXPECT_EQ(verdict, c.t2Ts);
            } else {
                EXPECT_EQ(sony_demod_dvbt_CheckTSLock(bus(), demod(), &verdict), c.result);
                EXPECT_EQ(verdict, c.dvbt);
            }
        }
    }
}

TEST_F(Lock, SyncStateTracesAndChecks)
{
    ready();
    activeT();
    // 36h carries sync state 6, TS lock and the unlock flag, which is what the trace text below
    // expects.
    answer(0x10, 0x10, {0x36});
    UCHAR sync = 0, ts = 0, unlock = 0;
    // The text is cleared before each call, so the expected text comes from that call alone.
    kernel().clearDebugText();
    ASSERT_EQ(sony_demod_dvbt_monitor_SyncStat(bus(), demod(), &sync, &ts, &unlock), DemodResult::Ok);
    EXPECT_EQ(debugText(), "sony_demod_dvbt_monitor_SyncStatDVBT pUnlockDetected = 1,pSyncStat = 6,pTSLockStat = 1");
    DemodLockResult verdict;
    kernel().clearDebugText();
    ASSERT_EQ(sony_demod_dvbt_CheckTSLock(bus(), demod(), &verdict), DemodResult::Ok);
    EXPECT_NE(debugText().find("DVBT unlock = 2"), std::string::npos);
    answer(0x10, 0x10, {0x07});
    kernel().clearDebugText();
    EXPECT_EQ(sony_demod_dvbt_CheckTSLock(bus(), demod(), &verdict), DemodResult::NotReady);
    EXPECT_NE(debugText().find("Result problem = 4"), std::string::npos);
    EXPECT_EQ(sync, 6);
    // The DVB-T2 monitor is refused while the demodulator is active in DVB-T, and a null TS
    // pointer is refused before anything is returned.
    EXPECT_EQ(sony_demod_dvbt2_monitor_SyncStat(bus(), demod(), &sync, &ts, &unlock), DemodResult::InvalidState);
    EXPECT_EQ(sony_demod_dvbt_monitor_SyncStat(bus(), demod(), &sync, nullptr, &unlock), DemodResult::InvalidArgument);

    activeT2();
    answer(0x20, 0x10, {0x27});
    kernel().clearDebugText();
    EXPECT_EQ(sony_demod_dvbt2_monitor_SyncStat(bus(), demod(), &sync, &ts, &unlock), DemodResult::NotReady);
    EXPECT_EQ(debugText(),
              "sony_demod_dvbt2_monitor_SyncStat\nDVBT2 pSyncStat = 7,pTSLockStat = 1,pUnlockDetected = 0 \n");
    EXPECT_EQ(sync, 7) << "written also when not ready";
    // The state is set directly, with no transition, only to reach the state check.
    demod()->state = DemodState::Sleep;
    EXPECT_EQ(sony_demod_dvbt2_CheckTSLock(bus(), demod(), &verdict), DemodResult::InvalidState);
}

struct Echo {
    int sync, echoState;
    bool written;
};

TEST_F(Lock, EchoOptimisationChangesTheEqualiserForUnusualEchoes)
{
    // Sync states below 2 and the 04h echo profile expect no equaliser write. 0xF7 agrees with 04h
    // in bits 2 and 3 only, and still expects none. The other echo states, once sync reaches 2,
    // expect the write.
    const Echo cases[] = {
        {0x01, 0x08, false},  // too early to know
        {0x02, 0x04, false},  // the usual profile
        {0x26, 0xF7, false}, {0x02, 0x00, true}, {0x03, 0x08, true}, {0x06, 0x0C, true},
    };
    ready();
    activeT();
    for (const Echo& c : cases) {
        SCOPED_TRACE(chiptest::hex2(unsigned(c.sync)) + "/" + chiptest::hex2(unsigned(c.echoState)));
        answer(0x10, 0x10, {c.sync});
        answer(0x10, 0x40, {c.echoState});
        clearWrites();
        clearTraffic();
        ASSERT_EQ(sony_demod_dvbt_EchoOptimization(bus(), demod()), DemodResult::Ok);
        Seq expected = Seq().freeze(0x01).bankT(0x10);
        // From sync state 2 on, the expected log selects bank 10h a second time before the freeze
        // is released.
        if (c.sync >= 2) expected.bankT(0x10);
        expected.freeze(0x00);
        // Only the unusual profiles add 00h 10h at bank 13h 9Ch, and this comes after the
        // unfreeze.
        if (c.written) expected.bankT(0x13).t(0x9C, {0x00, 0x10});
        EXPECT_EQ(writes(), expected.lines());
        EXPECT_FALSE(demodModel().frozen());
    }
    answer(0x10, 0x10, {0x07});
    // State 7 makes the optimisation fail, but the freeze must still be released.
    EXPECT_EQ(sony_demod_dvbt_EchoOptimization(bus(), demod()), DemodResult::NotReady);
    EXPECT_FALSE(demodModel().frozen());
}

struct Wait {
    const char* name;
    bool t2;
    ULONG profile;
    int sync;  // never locked with it
    DemodResult result;
    int64_t waitedMs;
    const char* message;
};

// No lock ever: the waits run out their polls, NoSignal included.
TEST_F(Lock, WaitsRunTheirPollsWithoutLock)
{
    // The expected wait is the total delay, written as a product, for example 60 × 12 = 720 ms for
    // DVB-T. Profile 3 is rejected before any delay, as InvalidState by the demod wait and as
    // InvalidArgument by the TS wait.
    const Wait cases[] = {
        {"DVB-T", false, 0, 0x05, DemodResult::Unlocked, 60 * 12, "The Demod unlocked!"},
        {"DVB-T no signal", false, 0, 0x11, DemodResult::Unlocked, 60 * 12, "The Demod unlocked!"},
        {"DVB-T2 demod, profile 0", true, 0, 0x05, DemodResult::Unlocked, 230 * 10, "The DVBT2 signal Demod unlocked!"},
        {"DVB-T2 demod, profile 1", true, 1, 0x10, DemodResult::Unlocked, 200 * 10, "The DVBT2 signal Demod unlocked!"},
        {"DVB-T2 demod, profile 2", true, 2, 0x05, DemodResult::Unlocked, 200 * 10, "The DVBT2 signal Demod unlocked!"},
        {"DVB-T2 demod, profile 3", true, 3, 0x05, DemodResult::InvalidState, 0, ""},
        {"DVB-T2 TS, profile 0", true, 0, 0x06, DemodResult::Unlocked, 149 * 10, "The DVBT2 signal TS unlocked!\n"},
        {"DVB-T2 TS, profile 2", true, 2, 0x06, DemodResult::Unlocked, 119 * 10, "The DVBT2 signal TS unlocked!\n"},
        {"DVB-T2 TS, profile 3", true, 3, 0x06, DemodResult::InvalidArgument, 0, ""},
    };
    ready();
    for (const Wait& c : cases) {
        SCOPED_TRACE(c.name);
        c.t2 ? activeT2() : activeT();
        // A sync value that never locks, so every poll fails.
        answer(c.t2 ? 0x20 : 0x10, 0x10, {c.sync});
        kernel().clearDelays();
        kernel().clearDebugText();
        // The DVB-T2 TS wait is chosen by "TS" in the case name; DVB-T cases never reach this
        // test.
        bool tsStage = std::string(c.name).find("TS") != std::string::npos;
        DemodResult r = !c.t2     ? sony_integ_dvbt_WaitTSLock(bus(), &integ)
                        : tsStage ? sony_integ_dvbt2_WaitTSLock(bus(), &integ, c.profile)
                                  : dvbt2_WaitDemodLock(bus(), &integ, c.profile);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(waitedMs(), c.waitedMs);
        // An empty message skips the text check. A count of 1 means the message is printed once at
        // the end, not on every poll.
        if (*c.message) {
            EXPECT_EQ(count(debugText(), c.message), 1u);
        }
    }
}

TEST_F(Lock, WaitsEndAtTheFirstLockedPoll)
{
    ready();
    activeT2();
    // 26h locks both the demodulator and TS on the first poll, so neither wait records a delay.
    answer(0x20, 0x10, {0x26});
    kernel().clearDelays();
    kernel().clearDebugText();
    EXPECT_EQ(dvbt2_WaitDemodLock(bus(), &integ, 2), DemodResult::Ok);
    EXPECT_EQ(sony_integ_dvbt2_WaitTSLock(bus(), &integ, 2), DemodResult::Ok);
    EXPECT_TRUE(delaysMs().empty());
    std::string text = debugText();
    EXPECT_NE(text.find("The DVBT2 signal Demod locked."), std::string::npos);
    EXPECT_NE(text.find("sony_integ_dvbt2_WaitTSLock\n"), std::string::npos);
    EXPECT_NE(text.find("The DVBT2 signal TS locked.\n"), std::string::npos);

    activeT();
    answer(0x10, 0x10, {0x26});
    // The usual echo profile is answered so that the echo step run inside the DVB-T wait finds
    // nothing to write.
    answer(0x10, 0x40, {0x04});
    kernel().clearDebugText();
    EXPECT_EQ(sony_integ_dvbt_WaitTSLock(bus(), &integ), DemodResult::Ok);
    EXPECT_EQ(count(debugText(), "sony_demod_dvbt_EchoOptimization"), 1u)
        << "the echo step runs on the locked poll too";
    EXPECT_NE(debugText().find("The demod locked.\n"), std::string::npos);

    demod()->state = DemodState::Sleep;
    EXPECT_EQ(sony_integ_dvbt_WaitTSLock(bus(), &integ), DemodResult::InvalidState);
    // A null integ pointer is rejected before any bus access.
    EXPECT_EQ(dvbt2_WaitDemodLock(bus(), nullptr, 2), DemodResult::InvalidArgument);
}

}  // namespace
