// Several threads on the demodulator types at once: statistics while a
// tune or a re-initialisation runs on the same channel, and all four
// channels tuning together. The platform's mutexes report any lock taken
// against the order typeLock, linkLock, registerMutex.
#include "tuner_fixture.h"

#include <atomic>
#include <thread>

using namespace tunertest;

namespace {

class TunerConcurrency : public TunerTest {
protected:
    // Reads lock, strength and quality until stop is set; counts reads and
    // values out of range.
    void readStatistics(CTunerDemodType* t, const std::atomic<bool>& stop)
    {
        do {
            ULONG lockValue = 0xEEEE;
            t->getLockStatus(&lockValue);
            ULONG strength = t->getSignalStrength();
            ULONG quality = t->getSignalQuality();
            if (lockValue > 1 || strength > 100 || quality > 100) ++outOfRange;
            ++reads;
        } while (!stop.load());
    }

    std::atomic<int> reads{0};
    std::atomic<int> outOfRange{0};
};

struct Step {
    ULONG frequencyKHz;
    int plp;  // -1: none selected
    ULONG system;
    ULONG locked;
};

TEST_F(TunerConcurrency, StatisticsWhileAnotherThreadTunesTheSameChannel)
{
    start();
    CDVBTDemod* t = dvbt(1);
    const Step steps[] = {{490000, -1, 1, 1}, {474000, -1, 2, 1}, {506000, 1, 2, 1}};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back([&] { readStatistics(t, stop); });
    std::thread tuner([&] {
        for (const Step& s : steps) {
            if (s.plp >= 0) {
                UCHAR plp = UCHAR(s.plp);
                t->SetVeltoPLPNumber(&plp);
            }
            t->setFrequency(s.frequencyKHz);
            t->apiSetBandwidth(8);
            ULONG done = 0;
            t->commitChanges(&done);
            ULONG lockValue = 0;
            t->getLockStatus(&lockValue);
            // Readers touch currentSystem atomically: so does the test.
            ULONG system = __atomic_load_n(&t->currentSystem, __ATOMIC_SEQ_CST);
            if (done != 1 || system != s.system || lockValue != s.locked) ++wrong;
        }
        stop = true;
    });
    tuner.join();
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0) << "every commit stands as if it had been alone";
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_GE(reads.load(), 3);
    EXPECT_EQ(m->demod(0, 1).setup().plpId, 1);
}

// Two filter instances of one channel: one selects PLPs while the other
// commits. Each commit takes a selection together with its mark; the last
// selection is the one the next commit tunes.
TEST_F(TunerConcurrency, APlpSelectionRacesCommitsOfAnotherInstance)
{
    start();
    CDVBTDemod* t = dvbt(1);
    std::atomic<bool> stop{false};
    std::thread selector([&] {
        for (UCHAR plp = 1; !stop.load(); plp = UCHAR(3 - plp)) t->SetVeltoPLPNumber(&plp);
    });
    for (int i = 0; i < 4; ++i) commit(t, 506000);
    stop = true;
    selector.join();
    for (const LinkTune& tune : tunes()) EXPECT_TRUE(tune.streamId >= 0 && tune.streamId <= 2) << tune;
    UCHAR last = 2;
    t->SetVeltoPLPNumber(&last);
    clear();
    commit(t, 506000);
    ASSERT_FALSE(tunes().empty());
    EXPECT_EQ(tunes().back().streamId, 2);
    EXPECT_EQ(m->demod(0, 1).setup().plpId, 2);
}

TEST_F(TunerConcurrency, AllFourChannelsTuneAtOnce)
{
    start();
    const ULONG f[4][2] = {{490000, 474000}, {474000, 506000}, {506000, 490000}, {474000, 490000}};
    const ULONG system[4] = {2, 2, 1, 1};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int ch = 1; ch <= 4; ++ch)
        threads.emplace_back([&, ch] {
            CDVBTDemod* t = dvbt(ch);
            for (ULONG frequency : f[ch - 1]) {
                t->setFrequency(frequency);
                t->apiSetBandwidth(8000);
                ULONG done = 0;
                t->commitChanges(&done);
                ULONG lockValue = 0;
                t->getLockStatus(&lockValue);
                if (lockValue != 1 || t->getSignalQuality() <= 20 || t->getSignalStrength() == 0) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int ch = 1; ch <= 4; ++ch) {
        EXPECT_EQ(dvbt(ch)->currentSystem, system[ch - 1]) << ch;
        EXPECT_EQ(m->rfTuner(0, ch).tuning().frequencyKHz, f[ch - 1][1]) << ch;
        EXPECT_EQ(m->demod(0, ch).setup().system, int(system[ch - 1])) << ch;
    }
}

// The order the types keep is the one the platform watches: taken the other
// way round, it reports the inversion.
TEST_F(TunerConcurrency, TheLockOrderOfAChannelIsWatched)
{
    start();
    CDVBTDemod* t = dvbt(1);
    commit(t, 490000);
    EXPECT_GT(t->getSignalQuality(), 20u);
    EXPECT_TRUE(assertions().empty());
    KeWaitForSingleObject(&t->link->linkLock, Executive, KernelMode, FALSE, NULL);
    KeWaitForSingleObject(&t->typeLock, Executive, KernelMode, FALSE, NULL);
    KeReleaseMutex(&t->typeLock, FALSE);
    KeReleaseMutex(&t->link->linkLock, FALSE);
    expectAssertion("lock order inversion");
}

TEST_F(TunerConcurrency, StatisticsWhileTheChannelIsInitialisedAgain)
{
    start();
    CDVBTDemod* t = dvbt(1);
    commit(t, 490000);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) readers.emplace_back([&] { readStatistics(t, stop); });
    std::thread init([&] {
        for (int i = 0; i < 2; ++i) device().getTuner(0)->powerUpThread();
        stop = true;
    });
    init.join();
    for (auto& r : readers) r.join();
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_EQ(t->initialised, 1u);
    // The chip was reset under the last tune: a new commit finds the signal again.
    commit(t, 490000);
    EXPECT_EQ(locked(t), 1u);
}

}  // namespace
