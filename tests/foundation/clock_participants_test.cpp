// Threads that join the virtual clock wait side by side: their waits
// overlap, as they would on a machine with a real clock, and time never
// moves while one of them still runs.
#include "kernel_fixture.h"

#include <functional>
#include <thread>
#include <vector>

namespace {

class ClockParticipants : public KernelTest {
protected:
    // Runs each body on a thread of its own, all of them joined to the clock
    // before any starts.
    void runTogether(const std::vector<std::function<void()>>& bodies)
    {
        std::vector<std::thread> threads;
        std::vector<platform::ClockParticipant> clocks(bodies.size());
        for (size_t i = 0; i < bodies.size(); ++i)
            threads.emplace_back([body = bodies[i], clock = std::move(clocks[i])]() mutable {
                clock.attach();
                body();
            });
        for (auto& t : threads) t.join();
    }

    static void delayMs(int64_t ms)
    {
        LARGE_INTEGER t;
        t.QuadPart = -ms * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &t);
    }

    static NTSTATUS waitMs(PVOID object, int64_t ms)
    {
        LARGE_INTEGER t;
        t.QuadPart = -ms * 10000;
        return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, ms < 0 ? nullptr : &t);
    }

    uint64_t ms() const { return k->nowNs() / 1000000; }
};

TEST_F(ClockParticipants, DelaysOfThreadsSideBySideOverlap)
{
    // Each thread's delays end where its own sum says, whatever the order
    // the threads happen to run in; the whole takes the longest sum.
    std::vector<std::vector<uint64_t>> seen(4);
    std::vector<std::function<void()>> bodies;
    for (int i = 0; i < 4; ++i)
        bodies.push_back([this, i, &seen] {
            for (int step = 0; step < 3; ++step) {
                delayMs(10 * (i + 1));
                seen[size_t(i)].push_back(ms());
            }
        });
    runTogether(bodies);
    for (uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(seen[i], (std::vector<uint64_t>{10 * (i + 1), 20 * (i + 1), 30 * (i + 1)})) << "thread " << i;
    EXPECT_EQ(ms(), 120u);
}

TEST_F(ClockParticipants, TimedWaitsEndAtTheirTimerOrTheirDeadline)
{
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    k->schedule(7000000, [&] { KeSetEvent(&e, 0, FALSE); });
    NTSTATUS early = 0, late = 0;
    uint64_t earlyAt = 0, lateAt = 0, delayAt = 0;
    runTogether({[&] {
                     early = waitMs(&e, 3);
                     earlyAt = ms();
                 },
                 [&] {
                     late = waitMs(&e, 20);
                     lateAt = ms();
                 },
                 [&] {
                     delayMs(5);
                     delayAt = ms();
                 }});
    EXPECT_EQ(early, STATUS_TIMEOUT);
    EXPECT_EQ(earlyAt, 3u);
    EXPECT_EQ(delayAt, 5u);
    EXPECT_EQ(late, STATUS_SUCCESS);
    EXPECT_EQ(lateAt, 7u);
}

TEST_F(ClockParticipants, AThreadWaitingForAMutexLetsItsOwnerDelay)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    KEVENT owned;
    KeInitializeEvent(&owned, NotificationEvent, FALSE);
    uint64_t gotAt = 0, doneAt = 0;
    runTogether({[&] {
                     waitMs(&mutex, -1);
                     KeSetEvent(&owned, 0, FALSE);
                     delayMs(10);
                     KeReleaseMutex(&mutex, FALSE);
                 },
                 [&] {
                     waitMs(&owned, -1);
                     waitMs(&mutex, -1);
                     gotAt = ms();
                     KeReleaseMutex(&mutex, FALSE);
                     delayMs(5);
                     doneAt = ms();
                 }});
    EXPECT_EQ(gotAt, 10u);
    EXPECT_EQ(doneAt, 15u);
}

TEST_F(ClockParticipants, TimeHoldsWhileOneRunsAndGoesOnWhenItLeaves)
{
    // The first thread works outside every kernel wait while the second
    // waits: the second's 10 ms must not pass meanwhile. Once the first
    // thread has gone, the second's wait ends.
    uint64_t seenWhileRunning = 1, endOfWait = 0;
    runTogether({[&] {
                     for (int i = 0; i < 20000; ++i) std::this_thread::yield();
                     seenWhileRunning = ms();
                 },
                 [&] {
                     delayMs(10);
                     endOfWait = ms();
                 }});
    EXPECT_EQ(seenWhileRunning, 0u);
    EXPECT_EQ(endOfWait, 10u);
}

TEST_F(ClockParticipants, NothingChangesOnTheRealClock)
{
    k.reset();
    k = std::make_unique<platform::Kernel>(platform::ClockMode::Real);
    platform::ClockParticipant clock;
    clock.attach();
    uint64_t before = k->nowNs();
    delayMs(2);
    EXPECT_GE(k->nowNs() - before, 2000000u);
}

}  // namespace
