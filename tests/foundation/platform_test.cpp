// The hosted kernel keeps the rules of the real one: levels, blocking,
// mutex ownership, DPCs, interrupts and time.
#include "kernel_fixture.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class Platform : public KernelTest {};

// Shared by the test thread and one DPC: the DPC writes irql and runs body, then signals done.
struct Ctx {
    KEVENT done;
    std::atomic<int> irql{-1};
    std::function<void()> body;
};

void NTAPI runBody(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* c = static_cast<Ctx*>(context);
    // The level is recorded before the body runs, so it is the level the DPC was entered at.
    c->irql = KeGetCurrentIrql();
    if (c->body) c->body();
    // done is signalled last, so a waiter sees irql and everything the body wrote.
    KeSetEvent(&c->done, 0, FALSE);
}

TEST_F(Platform, DpcsRunAtDispatchLevelOnTheirOwnThread)
{
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    Ctx c;
    KeInitializeEvent(&c.done, NotificationEvent, FALSE);
    std::thread::id dpcThread;
    c.body = [&] { dpcThread = std::this_thread::get_id(); };
    KDPC dpc;
    KeInitializeDpc(&dpc, runBody, &c);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_EQ(KeWaitForSingleObject(&c.done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(c.irql, DISPATCH_LEVEL);
    EXPECT_NE(dpcThread, std::this_thread::get_id());
}

TEST_F(Platform, BlockingAtDispatchLevelIsCaught)
{
    Ctx c;
    KeInitializeEvent(&c.done, NotificationEvent, FALSE);
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    // Three blocking calls at DISPATCH_LEVEL: a 1 ms delay (-10000), an untimed mutex wait and a
    // zero-timeout event wait. Exactly two assertions are expected, because the untimed wait
    // counts as a non-zero timeout and the zero one is allowed.
    c.body = [&] {
        LARGE_INTEGER t;
        t.QuadPart = -10000;
        KeDelayExecutionThread(KernelMode, FALSE, &t);
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        t.QuadPart = 0;
        KEVENT e;
        KeInitializeEvent(&e, NotificationEvent, FALSE);
        KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);  // a zero timeout is allowed
    };
    KDPC dpc;
    KeInitializeDpc(&dpc, runBody, &c);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    KeWaitForSingleObject(&c.done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_TRUE(asserted("KeDelayExecutionThread above APC_LEVEL"));
    EXPECT_TRUE(asserted("KeWaitForSingleObject at DISPATCH_LEVEL with a non-zero timeout"));
    EXPECT_EQ(failures.size(), 2u);
}

TEST_F(Platform, MutexIsRecursiveForItsOwnerAndExclusiveForOthers)
{
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
    std::atomic<bool> got{false};
    std::thread other([&] {
        KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
        got = true;
        KeReleaseMutex(&m, FALSE);
    });
    // The mutex was taken twice, so this first release leaves it still owned and the other thread
    // still waiting.
    KeReleaseMutex(&m, FALSE);
    std::this_thread::yield();
    EXPECT_FALSE(got.load()) << "still held once";
    KeReleaseMutex(&m, FALSE);
    other.join();
    EXPECT_TRUE(got.load());
    // This release comes after the other thread has taken and released the mutex, so this thread
    // no longer owns it and the kernel asserts.
    KeReleaseMutex(&m, FALSE);
    EXPECT_TRUE(asserted("does not own the mutex"));
}

TEST_F(Platform, ATakingOrderThatReversesAnEarlierOneIsCaught)
{
    KMUTEX outer, inner, other;
    KeInitializeMutex(&outer, 0);
    KeInitializeMutex(&inner, 0);
    KeInitializeMutex(&other, 0);
    auto take = [](KMUTEX& m) { KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr); };
    take(outer);
    take(inner);
    // Taking outer again while holding inner is recursive, so it does not record an
    // inner-then-outer order.
    take(outer);  // recursive: no new order
    KeReleaseMutex(&outer, FALSE);
    KeReleaseMutex(&inner, FALSE);
    KeReleaseMutex(&outer, FALSE);
    take(other);  // unrelated pairs are fine in either order
    take(inner);
    KeReleaseMutex(&inner, FALSE);
    KeReleaseMutex(&other, FALSE);
    EXPECT_TRUE(failures.empty());
    std::thread t([&] {
        // inner then outer reverses the outer-then-inner order recorded above, on another thread,
        // and is reported as an inversion.
        take(inner);
        take(outer);
        KeReleaseMutex(&outer, FALSE);
        KeReleaseMutex(&inner, FALSE);
    });
    t.join();
    EXPECT_TRUE(asserted("lock order inversion"));
}

TEST_F(Platform, FlushQueuedDpcsWaitsForARunningDpc)
{
    Ctx c;
    KeInitializeEvent(&c.done, NotificationEvent, FALSE);
    KEVENT release;
    KeInitializeEvent(&release, NotificationEvent, FALSE);
    std::atomic<bool> finished{false};
    std::atomic<bool> started{false};
    c.body = [&] {
        started = true;
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        // Zero-timeout polls are allowed at DISPATCH_LEVEL, so the DPC spins without blocking
        // until release is set.
        while (KeWaitForSingleObject(&release, Executive, KernelMode, FALSE, &zero) == STATUS_TIMEOUT)
            std::this_thread::yield();
        finished = true;
    };
    KDPC dpc;
    KeInitializeDpc(&dpc, runBody, &c);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    // While the DPC is still queued a second insert must return FALSE. Once it has started, a new
    // insert may queue it again, so a TRUE is accepted only if started is already set.
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr) && !started) << "queued once";
    while (!started) std::this_thread::yield();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        KeSetEvent(&release, 0, FALSE);
    });
    // Returns only after the running DPC's body has finished, which the releaser allows after 20
    // ms.
    KeFlushQueuedDpcs();
    EXPECT_TRUE(finished.load());
    releaser.join();
}

TEST_F(Platform, TimedWaitsAndDelaysMoveVirtualTimeExactly)
{
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    uint64_t t0 = k->nowNs();
    LARGE_INTEGER t;
    t.QuadPart = -200000;
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &t), STATUS_TIMEOUT);
    // -200000 in 100 ns units is 20 ms, or 20,000,000 ns of virtual time; the 100 ms delay below
    // brings the total to 120,000,000 ns.
    EXPECT_EQ(k->nowNs() - t0, 20000000u);
    t.QuadPart = -1000000;
    KeDelayExecutionThread(KernelMode, FALSE, &t);
    EXPECT_EQ(k->nowNs() - t0, 120000000u);
    // Only the delay is recorded, not the timed wait.
    ASSERT_EQ(k->delays().size(), 1u);
    EXPECT_EQ(k->delays()[0].interval100ns, -1000000);
}

TEST_F(Platform, DeviceTimersFireInOrderWhileTimePasses)
{
    std::vector<int> fired;
    uint64_t now = k->nowNs();
    k->schedule(now + 3000, [&] { fired.push_back(3); });
    k->schedule(now + 1000, [&] { fired.push_back(1); });
    k->schedule(now + 9000000, [&] { fired.push_back(9); });
    LARGE_INTEGER t;
    t.QuadPart = -50;  // 5 us
    KeDelayExecutionThread(KernelMode, FALSE, &t);
    // Within the 5 us (5000 ns) delay, the timers at 1000 and 3000 ns fire in deadline order,
    // though scheduled the other way round; the 9 ms one does not fire yet.
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
    // A wait for an event the timer sets ends when the timer fires.
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    k->schedule(k->nowNs() + 700000, [&] { KeSetEvent(&e, 0, FALSE); });
    uint64_t before = k->nowNs();
    t.QuadPart = -200000;
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
    // The wait's 20 ms timeout is cut short at the timer's 700,000 ns exactly.
    EXPECT_EQ(k->nowNs() - before, 700000u);
}

BOOLEAN NTAPI isr(PKINTERRUPT, PVOID context)
{
    auto* seen = static_cast<std::atomic<int>*>(context);
    *seen = KeGetCurrentIrql();
    return TRUE;
}

TEST_F(Platform, InterruptServiceRunsAtDeviceLevelAndAStormIsMasked)
{
    auto* line = k->createInterruptLine(0x60, 7, LevelSensitive);
    std::atomic<int> seen{-1};
    PKINTERRUPT obj = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&obj, isr, &seen, nullptr, 0x60, 7, 7, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
    line->set(true);
    while (seen.load() < 0) std::this_thread::yield();
    line->set(false);
    EXPECT_EQ(seen.load(), 7);
    IoDisconnectInterrupt(obj);
    EXPECT_EQ(k->connectedInterrupts(), 0u);

    // Nobody claims a line that stays asserted.
    auto noClaim = [](PKINTERRUPT, PVOID) NTAPI -> BOOLEAN { return FALSE; };
    ASSERT_EQ(IoConnectInterrupt(&obj, noClaim, nullptr, nullptr, 0x60, 7, 7, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
    line->set(true);
    // A line that stays asserted with no routine claiming it is reported as a storm rather than
    // serviced forever.
    k->waitIdle();
    EXPECT_TRUE(asserted("interrupt storm"));
    IoDisconnectInterrupt(obj);
}

// What the interrupt and DPC of a line saw when they ran.
struct Serviced {
    platform::InterruptLine* line = nullptr;
    KDPC dpc;
    KEVENT done;
    // A mutex the waiting thread owns, which the DPC tries with a zero timeout.
    KMUTEX* waiterOwns = nullptr;
    std::atomic<int> isrCalls{0}, dpcCalls{0};
    // nested becomes true if the routine is entered again before it returns.
    bool nested = false, inIsr = false;
    int isrIrql = -1, dpcIrql = -1;
    NTSTATUS dpcTakesMutex = STATUS_SUCCESS;
    std::thread::id isrThread, dpcThread;
};

BOOLEAN NTAPI acknowledgeAndQueue(PKINTERRUPT, PVOID context)
{
    auto* s = static_cast<Serviced*>(context);
    // Set before inIsr becomes true, so it catches only a second entry while an earlier one is
    // still running.
    s->nested |= s->inIsr;
    s->inIsr = true;
    s->isrIrql = KeGetCurrentIrql();
    s->isrThread = std::this_thread::get_id();
    // Acknowledged, then raised again by the device at once: not delivered
    // while this routine runs, only after it.
    s->line->set(false);
    // The line is raised again only on the first call, so exactly two deliveries are expected. The
    // second must come after this routine returns, or nested would be set.
    if (++s->isrCalls == 1) s->line->set(true);
    // Queued on each call; a DPC already in the queue is not queued twice, hence dpcCalls >= 1
    // rather than 2.
    KeInsertQueueDpc(&s->dpc, nullptr, nullptr);
    s->inIsr = false;
    return TRUE;
}

void NTAPI completeAndSignal(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* s = static_cast<Serviced*>(context);
    ++s->dpcCalls;
    s->dpcIrql = KeGetCurrentIrql();
    s->dpcThread = std::this_thread::get_id();
    LARGE_INTEGER zero{};
    // The DPC runs on the waiting thread but must not count as the mutex's owner, so the
    // zero-timeout wait times out.
    s->dpcTakesMutex = KeWaitForSingleObject(s->waiterOwns, Executive, KernelMode, FALSE, &zero);
    KeSetEvent(&s->done, 0, FALSE);
}

// On the virtual clock the waiter whose wait fired the device timer runs the
// interrupt and the DPC that timer set off itself, with no thread woken for
// them, and under the rules of the interrupt thread: the line's IRQL, then
// DISPATCH_LEVEL, the line not delivered again while its routine runs, and
// not as the waiting thread (a mutex it owns is not the DPC's).
TEST_F(Platform, AWaiterRunsTheInterruptAndDpcOfItsTimerItselfUnderTheirRules)
{
    Serviced s;
    s.line = k->createInterruptLine(0x61, 8, LevelSensitive);
    KeInitializeDpc(&s.dpc, completeAndSignal, &s);
    KeInitializeEvent(&s.done, NotificationEvent, FALSE);
    KMUTEX owned;
    KeInitializeMutex(&owned, 0);
    s.waiterOwns = &owned;
    PKINTERRUPT obj = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&obj, acknowledgeAndQueue, &s, nullptr, 0x61, 8, 8, LevelSensitive, FALSE, 1, FALSE),
              STATUS_SUCCESS);
    k->waitIdle();
    ASSERT_EQ(KeWaitForSingleObject(&owned, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    const platform::WakeCounts before = k->wakeCounts();
    // The timer at +1 us raises the line during the 1 ms wait below, and the waiter itself runs
    // the interrupt and DPC it sets off.
    k->schedule(k->nowNs() + 1000, [&] { s.line->set(true); });
    LARGE_INTEGER t;
    t.QuadPart = -10000;
    EXPECT_EQ(KeWaitForSingleObject(&s.done, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
    k->waitIdle();
    const platform::WakeCounts after = k->wakeCounts();

    EXPECT_EQ(s.isrCalls.load(), 2);
    EXPECT_FALSE(s.nested);
    EXPECT_EQ(s.isrIrql, 8);
    EXPECT_GE(s.dpcCalls.load(), 1);
    EXPECT_EQ(s.dpcIrql, DISPATCH_LEVEL);
    EXPECT_EQ(s.dpcTakesMutex, STATUS_TIMEOUT);
    EXPECT_EQ(s.isrThread, std::this_thread::get_id());
    EXPECT_EQ(s.dpcThread, std::this_thread::get_id());
    // Unchanged wake counts show no interrupt or DPC thread was woken for this work.
    EXPECT_EQ(after.interrupt, before.interrupt);
    EXPECT_EQ(after.dpc, before.dpc);
    // The waiter is itself again: its level, its mutex.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KeReleaseMutex(&owned, FALSE);
    IoDisconnectInterrupt(obj);
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(Platform, PoolCountsPerTagAndInjectsFailures)
{
    void* a = ExAllocatePoolWithTag(NonPagedPoolNx, 10, platform::tag("AAAA"));
    void* b = ExAllocatePoolWithTag(PagedPool, 20, platform::tag("BBBB"));
    EXPECT_EQ(k->outstandingAllocations(platform::tag("AAAA")), 1u);
    EXPECT_EQ(k->outstandingBytes(platform::tag("BBBB")), 20u);
    // Counts from here: the next allocation succeeds and the one after it fails.
    k->failNthAllocation(2);
    void* c = ExAllocatePoolWithTag(NonPagedPoolNx, 1, 1);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPoolNx, 1, 1), nullptr);
    k->failAllocationsWithTag(platform::tag("CCCC"));
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPoolNx, 1, platform::tag("CCCC")), nullptr);
    k->clearAllocationFaults();
    // The differing tag is asserted, and the block is still released: the count reaches 0 below.
    ExFreePoolWithTag(a, platform::tag("XXXX"));
    EXPECT_TRUE(asserted("tag that differs"));
    ExFreePool(b);
    ExFreePool(c);
    // The second free of c is not an outstanding allocation and is asserted.
    ExFreePool(c);
    EXPECT_TRUE(asserted("not an outstanding pool allocation"));
    EXPECT_EQ(k->outstandingAllocations(), 0u);
    void* paged = nullptr;
    k->runAtIrql(DISPATCH_LEVEL, [&] { paged = ExAllocatePoolWithTag(PagedPool, 1, 1); });
    // The block from the asserted paged allocation at DISPATCH_LEVEL is still freed here.
    ExFreePool(paged);
    EXPECT_TRUE(asserted("paged pool allocation above APC_LEVEL"));
}

// On the real clock interrupts and DPCs share two threads, like two
// processors. A DPC that runs long must not hold up the next interrupt, and
// a line whose routine runs is not delivered to the other thread meanwhile.
struct TwoProcessors {
    platform::InterruptLine* slowLine = nullptr;
    KDPC slowDpc;
    // True while the slow DPC is inside its body, so the level routine can tell it ran meanwhile.
    std::atomic<bool> slowDpcRunning{false};
    std::atomic<int> otherIsrRunsDuringSlowDpc{0};
    std::atomic<int> levelIsrCalls{0};
    // Makes exactly one level-routine call wait inside until wakeDpc has run; exchange clears it.
    std::atomic<bool> holdLevelIsr{false};
    std::atomic<bool> levelIsrInside{false};
    platform::InterruptLine* levelLine = nullptr;
    KDPC wakeDpc;
    std::atomic<bool> wakeDpcRan{false};
};

// Waits (at most ten seconds: only a fault takes that long) until done().
template <typename F>
bool waitFor(F done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // done() is read again after the loop, so the result reflects the final state even when the
    // time ran out.
    return done();
}

TEST(PlatformRealClock, ALongDpcDoesNotHoldUpTheNextInterruptNorIsALineServedTwiceAtOnce)
{
    platform::Kernel k(platform::ClockMode::Real);
    TwoProcessors t;
    KeInitializeDpc(
        &t.slowDpc,
        [](PKDPC, PVOID c, PVOID, PVOID) NTAPI {
            auto* p = static_cast<TwoProcessors*>(c);
            p->slowDpcRunning = true;
            // The DPC stays running until the level routine has run at least once meanwhile.
            waitFor([p] { return p->otherIsrRunsDuringSlowDpc.load() > 0; });
            p->slowDpcRunning = false;
        },
        &t);
    KeInitializeDpc(
        &t.wakeDpc, [](PKDPC, PVOID c, PVOID, PVOID) NTAPI { static_cast<TwoProcessors*>(c)->wakeDpcRan = true; }, &t);
    t.slowLine = k.createInterruptLine(0x60, 7, Latched);
    t.levelLine = k.createInterruptLine(0x61, 7, LevelSensitive);
    PKINTERRUPT slow = nullptr, level = nullptr;
    auto slowIsr = [](PKINTERRUPT, PVOID c) NTAPI -> BOOLEAN {
        auto* p = static_cast<TwoProcessors*>(c);
        KeInsertQueueDpc(&p->slowDpc, nullptr, nullptr);
        return TRUE;
    };
    auto levelIsr = [](PKINTERRUPT, PVOID c) NTAPI -> BOOLEAN {
        auto* p = static_cast<TwoProcessors*>(c);
        ++p->levelIsrCalls;
        if (p->slowDpcRunning) ++p->otherIsrRunsDuringSlowDpc;
        if (p->holdLevelIsr.exchange(false)) {
            p->levelIsrInside = true;
            waitFor([p] { return p->wakeDpcRan.load(); });
        }
        p->levelLine->set(false);  // the device is acknowledged
        return TRUE;
    };
    ASSERT_EQ(IoConnectInterrupt(&slow, slowIsr, &t, nullptr, 0x60, 7, 7, Latched, TRUE, 1, FALSE), STATUS_SUCCESS);
    ASSERT_EQ(IoConnectInterrupt(&level, levelIsr, &t, nullptr, 0x61, 7, 7, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);

    t.slowLine->set(true);
    // On the latched line one raise and lower is a single interrupt, which queues the slow DPC
    // once.
    t.slowLine->set(false);
    ASSERT_TRUE(waitFor([&] { return t.slowDpcRunning.load(); }));
    // Raised while the slow DPC runs; the slow DPC ends only if this interrupt is served during
    // it.
    t.levelLine->set(true);
    EXPECT_TRUE(waitFor([&] { return t.slowDpcRunning.load() == false; }));
    EXPECT_EQ(t.otherIsrRunsDuringSlowDpc.load(), 1) << "the interrupt waited for the DPC";
    k.waitIdle();  // the routine has acknowledged the device and returned

    // The second assertion: while its routine runs, a DPC queued from here
    // wakes the other thread, which looks at interrupts first. The routine
    // returns once that DPC ran.
    t.holdLevelIsr = true;
    t.levelLine->set(true);
    ASSERT_TRUE(waitFor([&] { return t.levelIsrInside.load(); }));
    KeInsertQueueDpc(&t.wakeDpc, nullptr, nullptr);
    k.waitIdle();
    EXPECT_TRUE(t.wakeDpcRan.load());
    // The line stays asserted while the held routine waits, so a third call would mean it was
    // delivered again meanwhile.
    EXPECT_EQ(t.levelIsrCalls.load(), 2) << "a line was served again while its routine ran";
    IoDisconnectInterrupt(slow);
    IoDisconnectInterrupt(level);
}

// On the real clock DPCs run side by side on the host's processors: two
// different DPCs, and one DPC queued again while it runs.
struct SideBySide {
    KDPC a, b;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> calls{0};
    std::atomic<bool> requeue{false};
};

void NTAPI sideBySideDpc(PKDPC dpc, PVOID c, PVOID, PVOID)
{
    auto* s = static_cast<SideBySide*>(c);
    // The number of DPCs inside this routine at once, counting this one.
    int now = ++s->running;
    ++s->calls;
    int seen = s->most;
    // Compare-exchange loop that raises most to now unless another thread has already stored a
    // higher value.
    while (now > seen && !s->most.compare_exchange_weak(seen, now)) {
    }
    // Requeues itself once, while it is still running.
    if (s->requeue.exchange(false)) KeInsertQueueDpc(dpc, nullptr, nullptr);
    // Each instance waits until two overlapped, so a run without overlap holds until waitFor's 10
    // s limit.
    waitFor([s] { return s->most.load() >= 2; });
    --s->running;
}

TEST(PlatformRealClock, DpcsRunSideBySideAndADpcAgainWhileItRuns)
{
    platform::Kernel k(platform::ClockMode::Real);
    std::vector<std::string> failures;
    k.setAssertionHandler([&](const std::string& s) { failures.push_back(s); });
    // In microseconds, as the 2000 us report below shows: 60 s per routine, above waitFor's 10 s.
    k.setRoutineTimeLimits(60000000, 60000000);  // the routines wait for each other here
    SideBySide two;
    KeInitializeDpc(&two.a, sideBySideDpc, &two);
    KeInitializeDpc(&two.b, sideBySideDpc, &two);
    KeInsertQueueDpc(&two.a, nullptr, nullptr);
    KeInsertQueueDpc(&two.b, nullptr, nullptr);
    k.waitIdle();
    EXPECT_EQ(two.most.load(), 2) << "two DPCs ran at the same time";

    SideBySide again;
    again.requeue = true;
    KeInitializeDpc(&again.a, sideBySideDpc, &again);
    KeInsertQueueDpc(&again.a, nullptr, nullptr);
    k.waitIdle();
    EXPECT_EQ(again.calls.load(), 2);
    EXPECT_EQ(again.most.load(), 2) << "the DPC ran again while it ran";
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST(PlatformRealClock, ARoutineRunningLongerThanTheWatchdogAllowsIsReported)
{
    platform::Kernel k(platform::ClockMode::Real);
    std::vector<std::string> failures;
    std::mutex failuresLock;
    // Reports come from the routine threads, so the list is guarded.
    k.setAssertionHandler([&](const std::string& s) {
        std::lock_guard<std::mutex> g(failuresLock);
        failures.push_back(s);
    });
    k.setRoutineTimeLimits(2000, 1000);
    // Busy for a processor time of 20 ms.
    static auto busy = [] {
        timespec start{}, now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        do clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 20000000L);
    };
    KDPC slow, quick;
    KeInitializeDpc(
        &slow, [](PKDPC, PVOID, PVOID, PVOID) NTAPI { busy(); }, nullptr);
    KeInitializeDpc(
        &quick, [](PKDPC, PVOID, PVOID, PVOID) NTAPI {}, nullptr);
    KeInsertQueueDpc(&quick, nullptr, nullptr);
    k.waitIdle();
    // A DPC that returns at once is never reported.
    EXPECT_TRUE(failures.empty());
    KeInsertQueueDpc(&slow, nullptr, nullptr);
    k.waitIdle();
    auto* line = k.createInterruptLine(0x62, 7, Latched);
    PKINTERRUPT isr = nullptr;
    ASSERT_EQ(IoConnectInterrupt(
                  &isr,
                  [](PKINTERRUPT, PVOID) NTAPI -> BOOLEAN {
                      busy();
                      return TRUE;
                  },
                  nullptr, nullptr, 0x62, 7, 7, Latched, FALSE, 1, FALSE),
              STATUS_SUCCESS);
    line->set(true);
    line->set(false);
    k.waitIdle();
    IoDisconnectInterrupt(isr);
    std::lock_guard<std::mutex> g(failuresLock);
    // One report for the slow DPC, then one for the slow interrupt routine, in that order.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].rfind("DPC routine ran ", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find("longer than the watchdog's 2000 us"), std::string::npos) << failures[0];
    EXPECT_EQ(failures[1].rfind("interrupt service routine ran ", 0), 0u) << failures[1];
}

}  // namespace
