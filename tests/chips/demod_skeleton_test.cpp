// The skeletons the standards fill, run with stand-in standards: standard
// tune and sleep, the dispatch of sony_demod_Sleep, the integrated tune with
// the real repeater and RF tuner, the lock wait and the RF level.
#include "chip_fixture.h"

#include <demod/demod_skeleton.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace chiptest;

namespace {

// What the stand-in standards were asked to do, and which step fails.
std::vector<std::string> calls;
// failing names the one recorded call that returns IoError. Once cleared, it matches none of the
// call names.
std::string failing;
int locksAfter = 0;  // polls until the stand-in reports lock; 0: never
// polls counts check calls across both standards. A test resets it when it needs a fresh count.
int polls = 0;
// notLocked is what check reports on each poll that does not lock.
DemodLockResult notLocked = DemodLockResult::NotYet;

// record appends the call's name to calls, so each test can compare the exact order in which the
// skeleton called the standards.
DemodResult record(const std::string& what)
{
    calls.push_back(what);
    return what == failing ? DemodResult::IoError : DemodResult::Ok;
}

// Each instance, keyed by a one-character name, has its own static functions. That gives T and C
// distinct function pointers and distinct names in calls.
template <char Name>
struct Standin {
    static DemodResult enter(DemodBus, DemodChip*) { return record(std::string("enter ") + Name); }
    static DemodResult band(DemodBus, DemodChip*) { return record(std::string("band ") + Name); }
    static DemodResult leave(DemodBus, DemodChip*) { return record(std::string("leave ") + Name); }
    // sleep records itself, then hands over to the real demodStandardSleep with this standard's
    // leave. The skeleton therefore decides the state changes, and calls shows "sleep X" followed
    // by "leave X".
    static DemodResult sleep(DemodBus bus, DemodChip* d)
    {
        record(std::string("sleep ") + Name);
        return demodStandardSleep(bus, d, leave);
    }
    // Once polls reaches locksAfter, the poll reports Locked. With locksAfter 3 the third poll
    // locks, and with 0 no poll ever does.
    static DemodResult check(DemodBus, DemodChip*, DemodLockResult* r)
    {
        ++polls;
        *r = locksAfter && polls >= locksAfter ? DemodLockResult::Locked : notLocked;
        return record(std::string("check ") + Name);
    }
    static DemodResult afterPoll(DemodBus, DemodChip*) { return record(std::string("echo ") + Name); }
};

// The fields follow DemodStandard's order. The 4 and 6 are consistent with four polls and 12 ms
// recorded waits, since WaitMs doubles its request. If no poll locks, the wait returns the last
// field, Unlocked here.
const DemodStandard kStandardT = {DemodSystem::DvbT,
                                  Standin<'T'>::enter,
                                  Standin<'T'>::band,
                                  Standin<'T'>::sleep,
                                  nullptr,
                                  Standin<'T'>::check,
                                  Standin<'T'>::afterPoll,
                                  4,
                                  6,
                                  "T locked\n",
                                  "T unlocked\n",
                                  DemodResult::Unlocked};
// The C standard has no after-poll step and allows three polls. Its verdict when the wait runs out
// is Ok, which is why some tunes succeed without lock.
const DemodStandard kStandardC = {DemodSystem::DvbC,
                                  Standin<'C'>::enter,
                                  Standin<'C'>::band,
                                  Standin<'C'>::sleep,
                                  nullptr,
                                  Standin<'C'>::check,
                                  nullptr,
                                  3,
                                  10,
                                  "C locked\n",
                                  "C unlocked\n",
                                  DemodResult::Ok};

// The fixture puts the two test standards into entries 1 and 3 of the global demodStandardTable.
// TearDown must restore them, or later tests would run with these standards.
class Skeleton : public ChipTest {
protected:
    // The globals outlive each test, so every test starts from no calls, no failing step, no lock
    // and a poll count of zero.
    void SetUp() override
    {
        calls.clear();
        failing.clear();
        locksAfter = 0;
        polls = 0;
        notLocked = DemodLockResult::NotYet;
        saved_[0] = demodStandardTable[1];
        saved_[1] = demodStandardTable[3];
        demodStandardTable[1] = &kStandardT;
        demodStandardTable[3] = &kStandardC;
    }
    // The table is restored before the base teardown runs.
    void TearDown() override
    {
        demodStandardTable[1] = saved_[0];
        demodStandardTable[3] = saved_[1];
        ChipTest::TearDown();
    }
    void ready()
    {
        start();
        initialize(integ);
    }
    DemodChip* demod() { return integ.demod; }
    // activeIn tunes into s at bandwidth 8, reaching Active in that standard. It then drops those
    // calls and transfers, so the test sees only its own.
    void activeIn(const DemodStandard& s)
    {
        ASSERT_EQ(demodStandardTune(bus(), demod(), s, 8), DemodResult::Ok);
        calls.clear();
        clearTraffic();
    }

    DemodInteg integ{};

private:
    const DemodStandard* saved_[2] = {};
};

// From Sleep the tune calls only enter, then records Active, the standard's system and the
// bandwidth.
TEST_F(Skeleton, StandardTuneFromSleepEntersTheStandard)
{
    ready();
    ASSERT_EQ(demodStandardTune(bus(), demod(), kStandardT, 7), DemodResult::Ok);
    EXPECT_EQ(calls, std::vector<std::string>{"enter T"});
    EXPECT_EQ(demod()->state, DemodState::Active);
    EXPECT_EQ(demod()->system, DemodSystem::DvbT);
    EXPECT_EQ(demod()->bandwidth, 7u);
}

// Tuning again in the active standard calls only band, and the new bandwidth is stored.
TEST_F(Skeleton, StandardTuneInTheSameStandardOnlyChangesTheBand)
{
    ready();
    activeIn(kStandardT);
    ASSERT_EQ(demodStandardTune(bus(), demod(), kStandardT, 6), DemodResult::Ok);
    EXPECT_EQ(calls, std::vector<std::string>{"band T"});
    EXPECT_EQ(demod()->bandwidth, 6u);
}

// Tuning while another standard is active first runs that standard's sleep (which leaves it), then
// enters the new one.
TEST_F(Skeleton, StandardTuneFromAnotherStandardSleepsItFirst)
{
    ready();
    activeIn(kStandardC);
    ASSERT_EQ(demodStandardTune(bus(), demod(), kStandardT, 8), DemodResult::Ok);
    EXPECT_EQ(calls, (std::vector<std::string>{"sleep C", "leave C", "enter T"}));
    EXPECT_EQ(demod()->system, DemodSystem::DvbT);
    EXPECT_EQ(demod()->state, DemodState::Active);
}

// A failed enter keeps the state at Sleep. A failed leave during a switch leaves the object
// Invalid and skips the enter. In Invalid, a tune is refused before any standard call, and a null
// object gives InvalidArgument.
TEST_F(Skeleton, FailuresOfTheTransitions)
{
    ready();
    failing = "enter T";
    EXPECT_EQ(demodStandardTune(bus(), demod(), kStandardT, 8), DemodResult::IoError);
    EXPECT_EQ(demod()->state, DemodState::Sleep) << "a failed transition keeps the state";

    failing.clear();
    activeIn(kStandardC);
    failing = "leave C";
    EXPECT_EQ(demodStandardTune(bus(), demod(), kStandardT, 8), DemodResult::IoError);
    EXPECT_EQ(calls, (std::vector<std::string>{"sleep C", "leave C"}));
    EXPECT_EQ(demod()->state, DemodState::Invalid) << "a failed sleep leaves the object invalid";
    calls.clear();
    EXPECT_EQ(demodStandardTune(bus(), demod(), kStandardT, 8), DemodResult::InvalidState);
    EXPECT_EQ(demodStandardTune(bus(), nullptr, kStandardT, 8), DemodResult::InvalidArgument);
    EXPECT_TRUE(calls.empty());
}

// sony_demod_Sleep calls the active standard's sleep and ends in Sleep with no system.
TEST_F(Skeleton, SleepDispatchesToTheActiveStandard)
{
    ready();
    activeIn(kStandardC);
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(calls, (std::vector<std::string>{"sleep C", "leave C"}));
    EXPECT_EQ(demod()->state, DemodState::Sleep);
    EXPECT_EQ(demod()->system, DemodSystem::None);
    // A standard's own sleep takes Sleep too, and refuses other states.
    calls.clear();
    // A standard's sleep called in Sleep still runs its leave and returns Ok. In Created it
    // returns InvalidState.
    EXPECT_EQ(Standin<'T'>::sleep(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(calls, (std::vector<std::string>{"sleep T", "leave T"}));
    demod()->state = DemodState::Created;
    EXPECT_EQ(demodStandardSleep(bus(), demod(), Standin<'T'>::leave), DemodResult::InvalidState);
}

// A null or empty integ gives InvalidArgument. With state Sleep, the flag pair (false, true) gives
// NotSupported, but with Invalid it gives InvalidState, so the state check comes first. No case
// sends bus traffic.
TEST_F(Skeleton, IntegratedTuneChecksComeInOrder)
{
    ready();
    EXPECT_EQ(integTuneCheck(nullptr, true, false), DemodResult::InvalidArgument);
    DemodInteg empty{};
    EXPECT_EQ(integTuneCheck(&empty, true, false), DemodResult::InvalidArgument);
    EXPECT_EQ(integTuneCheck(&integ, false, true), DemodResult::NotSupported);
    EXPECT_EQ(integTuneCheck(&integ, true, true), DemodResult::InvalidArgument);
    EXPECT_EQ(integTuneCheck(&integ, true, false), DemodResult::Ok);
    demod()->state = DemodState::Invalid;
    EXPECT_EQ(integTuneCheck(&integ, false, true), DemodResult::InvalidState);
    EXPECT_TRUE(bridge().pieces().empty());
}

// The integrated tune opens the repeater first and sends every transfer to address C0 until it
// closes. The demodulator's tune end follows directly. The lock wait then polls three times, with
// an after-poll step each time and a wait only after the two polls without lock.
TEST_F(Skeleton, IntegratedTuneTunesTheRfTunerThroughTheRepeaterThenWaitsForLock)
{
    ready();
    activeIn(kStandardT);
    locksAfter = 3;
    ASSERT_EQ(integTuneRfAndWait(bus(), &integ, kStandardT, 474000, 8), DemodResult::Ok);
    auto t = traffic();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t.front(), "m0 wr cc 08 01");
    auto close = std::find(t.begin(), t.end(), "m0 wr cc 08 00");
    ASSERT_NE(close, t.end());
    // Characters 5 to 8 of a line such as "m0 wr c0 ..." are " c0 ", the slave address.
    for (auto it = t.begin() + 1; it != close; ++it) EXPECT_EQ(it->substr(5, 4), " c0 ") << *it;
    EXPECT_EQ(std::vector<std::string>(close + 1, close + 3), on(0, {"wr c8 00 00", "wr c8 fe 01"}))
        << "the demodulator's tune end follows";
    EXPECT_EQ(tunerModel().tuning().frequencyKHz, 474000u);
    EXPECT_FALSE(demodModel().repeaterOpen());
    EXPECT_EQ(calls, (std::vector<std::string>{"check T", "echo T", "check T", "echo T", "check T", "echo T"}));
    auto d = delaysMs();
    EXPECT_EQ(d, (std::vector<int64_t>{100, 12, 12})) << "RF settling, then one wait per poll without lock";
    EXPECT_NE(debugText().find("T locked\n"), std::string::npos);
}

// With NoSignal, every one of the four polls is followed by a wait, including the last, and the
// wait then ends with the standard's verdict.
TEST_F(Skeleton, LockWaitRunsOutWithTheStandardsVerdict)
{
    ready();
    notLocked = DemodLockResult::NoSignal;  // does not end the wait early
    activeIn(kStandardT);
    EXPECT_EQ(integWaitLock(bus(), &integ, kStandardT), DemodResult::Unlocked);
    EXPECT_EQ(polls, 4);
    EXPECT_EQ(delaysMs(), (std::vector<int64_t>{12, 12, 12, 12}));
    EXPECT_NE(debugText().find("T unlocked\n"), std::string::npos);

    polls = 0;
    activeIn(kStandardC);
    // With C the wait returns Ok after its three polls.
    EXPECT_EQ(integWaitLock(bus(), &integ, kStandardC), DemodResult::Ok) << "some standards accept no lock";
    EXPECT_EQ(polls, 3);

    // A failing check stops the wait at the first call with IoError.
    failing = "check C";
    calls.clear();
    EXPECT_EQ(integWaitLock(bus(), &integ, kStandardC), DemodResult::IoError);
    EXPECT_EQ(calls.size(), 1u);

    demod()->state = DemodState::Sleep;
    // The wait needs Active, and a null integ is refused.
    EXPECT_EQ(integWaitLock(bus(), &integ, kStandardC), DemodResult::InvalidState);
    EXPECT_EQ(integWaitLock(bus(), nullptr, kStandardC), DemodResult::InvalidArgument);
}

// Because the tuner never got initialised, the RF tune returns InvalidState and the lock wait
// never starts.
TEST_F(Skeleton, IntegratedTuneStopsAtATunerFailure)
{
    start();
    tunerModel().setChipId(0xF0);  // the tuner is never initialised
    initialize(integ);
    activeIn(kStandardT);
    EXPECT_EQ(integTuneRfAndWait(bus(), &integ, kStandardT, 474000, 8), DemodResult::InvalidState);
    EXPECT_TRUE(calls.empty()) << "no lock wait";
}

// Reading the RF level needs Active, a system that matches the active one, and a non-null out
// value. A successful read is wrapped in a repeater open and close, and it records the system on
// the tuner.
TEST_F(Skeleton, RfLevelReadsTheTunerThroughTheRepeater)
{
    ready();
    LONG level = 1;
    EXPECT_EQ(integMonitorRFLevel(bus(), &integ, DemodSystem::DvbT, &level), DemodResult::InvalidState);
    activeIn(kStandardT);
    EXPECT_EQ(integMonitorRFLevel(bus(), &integ, DemodSystem::DvbC, &level), DemodResult::InvalidState);
    EXPECT_EQ(integMonitorRFLevel(bus(), &integ, DemodSystem::DvbT, nullptr), DemodResult::InvalidArgument);
    // locksAfter is 0, so the tune runs out with T's verdict, Unlocked.
    ASSERT_EQ(integTuneRfAndWait(bus(), &integ, kStandardT, 474000, 8), DemodResult::Unlocked);
    clearTraffic();
    ASSERT_EQ(integMonitorRFLevel(bus(), &integ, DemodSystem::DvbT, &level), DemodResult::Ok);
    EXPECT_EQ(level, (-8919 - 400) * 10);
    EXPECT_EQ(integ.tuner->rfLevelSystem, DemodSystem::DvbT);
    auto t = traffic();
    EXPECT_EQ(t.front(), "m0 wr cc 08 01");
    EXPECT_EQ(t.back(), "m0 wr cc 08 00");

    // The copy has its demod pointer moved to its own demodObject so that it does not share the
    // fixture's object. Without a tuner the read gives NotSupported.
    DemodInteg noTuner = integ;
    noTuner.demod = &noTuner.demodObject;
    noTuner.tuner = nullptr;
    EXPECT_EQ(integMonitorRFLevel(bus(), &noTuner, DemodSystem::DvbT, &level), DemodResult::NotSupported);
}

TEST_F(Skeleton, TransitionEdgesAndFrozenReads)
{
    ready();
    activeIn(kStandardT);
    // Leaving Active switches the stream off (A9h is 00h, so C3h=01h), sets the low five bits of
    // 80h to 1Fh, and puts every data pin of 81h in high impedance.
    ASSERT_EQ(demodLeaveActiveBegin(bus(), demod()), DemodResult::Ok);
    auto leave = traffic();
    EXPECT_EQ(std::vector<std::string>(leave.begin(), leave.begin() + 5),
              on(0, {"wr c8 00 00", "wr c8 a9", "rd c8 00", "wr c8 00 00", "wr c8 c3 01"}));
    EXPECT_EQ(std::vector<std::string>(leave.begin() + 5, leave.begin() + 9),
              join({on(0, {"wr c8 00 00"}), readModifyWrite(0, "c8", 0x80, 0x1F, 0x1F)}));
    EXPECT_EQ(demodModel().reg(sim::DemodSlave::T, 0x00, 0x81), 0xFF) << "data pins high impedance";

    clearTraffic();
    // Entering Active with 08h writes those five bits of 80h as 08h, and 81h ends at FEh, which
    // drives only pin 0.
    ASSERT_EQ(demodEnterActiveEnd(bus(), demod(), 0x08), DemodResult::Ok);
    auto enter = traffic();
    EXPECT_EQ(std::vector<std::string>(enter.begin(), enter.begin() + 4),
              join({on(0, {"wr c8 00 00"}), readModifyWrite(0, "c8", 0x80, 0x1F, 0x08)}));
    EXPECT_EQ(demodModel().reg(sim::DemodSlave::T, 0x00, 0x81), 0xFE) << "serial pin 0 driven";

    demodModel().setReg(sim::DemodSlave::T, 0x10, 0x28, 0x12);
    demodModel().setReg(sim::DemodSlave::T, 0x10, 0x29, 0x34);
    clearTraffic();
    UCHAR value[2] = {};
    // A frozen read writes 01h=01, selects the bank, reads, then writes 01h=00.
    ASSERT_EQ(demodReadFrozen(bus(), demod(), 0x10, 0x28, value, 2), DemodResult::Ok);
    EXPECT_EQ(value[0], 0x12);
    EXPECT_EQ(value[1], 0x34);
    EXPECT_EQ(traffic(), on(0, {"wr c8 01 01", "wr c8 00 10", "wr c8 28", "rd c8 12 34", "wr c8 01 00"}));
    clearTraffic();
    // Size 0 fails, yet the unfreeze write is still sent and the model is no longer frozen.
    EXPECT_EQ(demodReadFrozen(bus(), demod(), 0x10, 0x28, value, 0), DemodResult::IoError);
    EXPECT_EQ(traffic().back(), "m0 wr c8 01 00") << "unfrozen on failure too";
    EXPECT_FALSE(demodModel().frozen());
}

}  // namespace
