// The DVB-C2 integrated tune: its step loop on the virtual clock with the
// sync states the test plays: how many steps run, which of them, the RF
// retune after the first, the pause after each, and what ends it.
#include "c2_fixture.h"

using namespace dvbc2test;
using testsupport::count;

namespace {

constexpr uint8_t kSearching = 0x03;
constexpr uint8_t kLocked = 0x26;
constexpr uint8_t kGaveUp = 0x12;

class C2StepLoop : public C2RegisterTest {
protected:
    DemodResult tune(ULONG frequencyKHz = 666000, ULONG bandwidth = 8)
    {
        Dvbc2TuneParam p = {frequencyKHz, bandwidth, 0, 0, 0, 0};
        kernel().clearDebugText();
        clearTraffic();
        return sony_integ_dvbc2_Tune(bus(), &integ, &p);
    }
    size_t steps() { return count(debugText(), "sony_demod_dvbc2_TuneSeq"); }
    size_t polls() { return count(debugText(), "sony_demod_dvbc2_CheckTSLock"); }
    size_t firstTrials() { return count(debugText(), "Change1stTrial"); }
    // The pauses between steps: 2 x 20 ms each.
    size_t stepPauses()
    {
        size_t n = 0;
        for (int64_t ms : delaysMs()) n += ms == 40 ? 1 : 0;
        return n;
    }
    // Polls before the lock shows, then locked.
    std::vector<uint8_t> lockAtPoll(size_t poll)
    {
        std::vector<uint8_t> s(poll - 1, kSearching);
        s.push_back(kLocked);
        return s;
    }
};

struct LoopCase {
    const char* name;
    size_t lockPoll;  // 0: never
    size_t steps, polls, firstTrials;
};

TEST_F(C2StepLoop, StepsPollsAndPausesUntilLockOrTheStepsRunOut)
{
    const LoopCase cases[] = {
        // Steps 0, 1, 10, 11, 12.
        {"lock at the first poll", 1, 5, 1, 1},
        {"lock at the fifth poll", 5, 9, 5, 1},
        // 0, 1, eleven polls, 11, 12: the last of the 15 steps.
        {"lock at the 11th poll", 11, 15, 11, 1},
        // No call left for step 12.
        {"lock at the 12th poll", 12, 15, 12, 1},
        // No call left for steps 11 and 12.
        {"lock at the 13th poll", 13, 15, 13, 0},
        {"no lock", 0, 15, 13, 0},
    };
    ready();
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        playSyncStates(c.lockPoll ? lockAtPoll(c.lockPoll) : std::vector<uint8_t>{kSearching});
        uint64_t before = kernel().nowNs();
        EXPECT_EQ(tune(), DemodResult::Ok) << "running out of steps is no failure";
        EXPECT_EQ(steps(), c.steps);
        EXPECT_EQ(polls(), c.polls);
        EXPECT_EQ(syncReads(), c.polls);
        EXPECT_EQ(firstTrials(), c.firstTrials);
        EXPECT_EQ(stepPauses(), c.steps) << "each step is followed by its pause";
        EXPECT_GE(kernel().nowNs() - before, uint64_t(c.steps) * 40000000);
        EXPECT_EQ(count(debugText(), "sony_tuner_ascot3_Tune"), 1u) << "one RF tune, after step 0";
        EXPECT_EQ(demod()->state, DemodState::Active);
    }
}

TEST_F(C2StepLoop, TheRfTunerIsTunedBetweenTheFirstTwoSteps)
{
    ready();
    playSyncStates({kLocked});
    ASSERT_EQ(tune(666000, 6), DemodResult::Ok);
    std::string text = debugText();
    size_t step0 = text.find("sony_demod_dvbc2_TuneSeqsony_demod_dvbc2_Tune");
    size_t rf = text.find("sony_tuner_ascot3_Tune");
    size_t step1 = text.find("DemodSetting2");
    ASSERT_NE(step0, std::string::npos) << text;
    EXPECT_LT(step0, rf);
    EXPECT_LT(rf, step1);
    EXPECT_LT(text.find("ReleasePreset"), rf);
    EXPECT_EQ(tunerModel().tuning().frequencyKHz, 666000u);
    EXPECT_FALSE(demodModel().repeaterOpen());
    EXPECT_EQ(demodModel().setup().bandwidthKHz, 6000u);
    EXPECT_EQ(demodModel().setup().c2CarrierPosition, 397824u);
}

TEST_F(C2StepLoop, NoSignalEndsTheTuneUnlocked)
{
    ready();
    playSyncStates({kSearching, kSearching, kGaveUp});
    EXPECT_EQ(tune(), DemodResult::Unlocked);
    EXPECT_EQ(steps(), 5u);  // 0, 1 and three polls
    EXPECT_EQ(polls(), 3u);
    EXPECT_EQ(stepPauses(), 4u) << "no pause after the step that failed";
    EXPECT_EQ(firstTrials(), 0u);
}

TEST_F(C2StepLoop, AFailingPollEndsTheTuneWithItsError)
{
    ready();
    playSyncStates({kSearching, 0x07});  // sync state 7: no valid state
    EXPECT_EQ(tune(), DemodResult::NotReady);
    EXPECT_EQ(steps(), 4u);
}

TEST_F(C2StepLoop, ARetuneFromActiveStaysInDvbc2)
{
    ready();
    playSyncStates({kLocked});
    ASSERT_EQ(tune(666000, 8), DemodResult::Ok);
    ASSERT_EQ(tune(474000, 8), DemodResult::Ok);
    EXPECT_NE(debugText().find("AC2toAC2"), std::string::npos);
    EXPECT_EQ(debugText().find("SLtoAC2sony"), std::string::npos);
    EXPECT_EQ(tunerModel().tuning().frequencyKHz, 474000u);
    EXPECT_EQ(demodModel().setup().c2CarrierPosition, 212352u);
}

}  // namespace
