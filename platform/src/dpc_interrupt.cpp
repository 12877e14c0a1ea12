// DPC queue and its thread, interrupt lines, interrupt objects and the thread
// that runs service routines at device IRQL.
#include "state.h"

#include <cstdio>
#include <ctime>

namespace platform {
void setIrql(KIRQL irql);

namespace {
// A routine leaves the processor at the level it was called at; one that
// does not is caught here and the level put back.
void checkReturnLevel(const char* routine, KIRQL calledAt)
{
    KIRQL now = KeGetCurrentIrql();
    if (now == calledAt) return;
    setIrql(calledAt);
    char text[160];
    std::snprintf(text, sizeof text, "%s returned at IRQL %u, it was called at IRQL %u", routine, unsigned(now),
                  unsigned(calledAt));
    assertionFailed(text);
}
// Processor time of the calling thread, for the watchdog.
uint64_t threadTimeUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000 + uint64_t(t.tv_nsec) / 1000;
}

// Runs a DPC or service routine and, on the real clock, reports it when it
// ran longer than its limit, as the DPC watchdog would.
template <typename Fn>
auto watched(const Kernel::State& k, const std::atomic<uint64_t>& limitUs, std::atomic<uint64_t>& longestUs,
             const char* routine, Fn fn)
{
    const bool watch = k.mode == ClockMode::Real;
    uint64_t start = watch ? threadTimeUs() : 0;
    auto result = fn();
    if (watch) {
        uint64_t took = threadTimeUs() - start;
        uint64_t longest = longestUs.load();
        while (took > longest && !longestUs.compare_exchange_weak(longest, took)) {
        }
        if (took > limitUs) {
            char text[160];
            std::snprintf(text, sizeof text, "%s ran %llu us, longer than the watchdog's %llu us", routine,
                          (unsigned long long)took, (unsigned long long)limitUs.load());
            assertionFailed(text);
        }
    }
    return result;
}

thread_local bool t_interruptThread = false;
thread_local int t_deviceCalls = 0;
thread_local bool t_interruptWakePending = false;
// The thread fires a device timer and then serves what it raised itself
// (fireTimerAndServe): the interrupt thread is not woken for it.
thread_local bool t_servesOwnInterrupts = false;
thread_local uint64_t t_interruptToken = 0;

// Interrupt work on a thread that waits: it runs as an interrupt context,
// with no lock of the thread's held and an identity of its own (a mutex the
// thread owns is not the DPC's); the thread's own come back afterwards.
class InterruptContext {
public:
    InterruptContext() : irql_(KeGetCurrentIrql())
    {
        if (!t_interruptToken) t_interruptToken = newThreadToken();
        token_ = exchangeThreadToken(t_interruptToken);
        held_.swap(heldLocks());
        t_interruptThread = true;
    }
    ~InterruptContext()
    {
        t_interruptThread = false;
        held_.swap(heldLocks());
        exchangeThreadToken(token_);
        setIrql(irql_);
    }
    InterruptContext(const InterruptContext&) = delete;
    InterruptContext& operator=(const InterruptContext&) = delete;

private:
    KIRQL irql_;
    uint64_t token_;
    std::vector<HeldLock> held_;
};
}  // namespace

DeviceCallScope::DeviceCallScope()
{
    ++t_deviceCalls;
}

DeviceCallScope::~DeviceCallScope()
{
    if (--t_deviceCalls == 0 && !t_servesOwnInterrupts) wakeDeferredInterrupt();
}

void wakeDeferredInterrupt()
{
    if (!t_interruptWakePending) return;
    t_interruptWakePending = false;
    kernelState().isrCv.notify_one();
}

void LineState::set(bool a)
{
    bool deliver, idle;
    {
        std::lock_guard<std::mutex> g(k->lock);
        if (a && !asserted) {
            ++pendingEdges;
            unclaimedRun = 0;
        }
        asserted = a;
        deliver = k->deliverableLocked(*this);
        idle = !a && k->idleLocked();
    }
    if (deliver) {
        if (t_deviceCalls)
            t_interruptWakePending = true;
        else
            k->isrCv.notify_one();
    }
    if (idle) k->notifyWaiters();
}

bool Kernel::State::deliverableLocked(const LineState& l) const
{
    if (l.masked || l.inService) return false;
    if (l.mode == LevelSensitive ? !l.asserted : l.pendingEdges == 0) return false;
    for (auto* i : interrupts)
        if (i->connected && i->vector == l.vec) return true;
    return false;
}

bool Kernel::State::anyDeliverableLocked() const
{
    for (auto& l : lines)
        if (deliverableLocked(*l)) return true;
    return false;
}

bool Kernel::State::idleLocked() const
{
    return dpcQueue.empty() && !dpcRunning && !isrRunning && !anyDeliverableLocked();
}

// After the DPC queue or the interrupt routine drained: wakes the waiters
// only when one of them can go on, so that the next stage of a block is not
// preceded by futile wake-ups.
void Kernel::State::wakeWaitersIfDrainedLocked(std::unique_lock<std::mutex>& lk)
{
    if (!drainWaiters && !idleLocked()) return;
    lk.unlock();
    notifyWaiters();
    lk.lock();
}

bool Kernel::State::dpcReadyLocked() const
{
    return !dpcQueue.empty() && (!dpcRunning || concurrentDpcs) && !dpcsHeld;
}

// Runs the DPC at the head of the queue at DISPATCH_LEVEL. On the virtual
// clock one DPC runs at a time, whichever thread runs it.
void Kernel::State::runDpcLocked(std::unique_lock<std::mutex>& lk)
{
    PKDPC dpc = dpcQueue.front();
    dpcQueue.pop_front();
    dpc->DpcData = nullptr;  // may be queued again while it runs
    PVOID a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
    ++dpcRunning;
    lk.unlock();
    KIRQL old = KeGetCurrentIrql();
    setIrql(DISPATCH_LEVEL);
    watched(*this, dpcLimitUs, longestDpcUs, "DPC routine", [&] {
        dpc->DeferredRoutine(dpc, dpc->DeferredContext, a1, a2);
        return 0;
    });
    checkReturnLevel("DPC routine", DISPATCH_LEVEL);
    setIrql(old);
    lk.lock();
    --dpcRunning;
    if (stopping) dpcCv.notify_one();  // the DPC thread drains what is left
    if (dpcQueue.empty()) wakeWaitersIfDrainedLocked(lk);
}

void Kernel::State::dpcLoop()
{
    setIrql(DISPATCH_LEVEL);
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
        waitCounted(dpcCv, lk, wakes.dpc, [&] { return dpcReadyLocked() || (stopping && !dpcRunning); });
        if (!dpcReadyLocked()) return;
        runDpcLocked(lk);
    }
}

void Kernel::State::isrLoop()
{
    t_interruptThread = true;
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
        LineState* line = nullptr;
        bool dpc = false;
        waitCounted(isrCv, lk, wakes.interrupt, [&] {
            line = nullptr;
            if (stopping) return true;
            line = deliverableLineLocked();
            if (line) return true;
            // Interrupts first, then the DPCs their routines queued.
            dpc = dpcReadyLocked();
            return dpc;
        });
        if (dpc) {
            runDpcLocked(lk);
            continue;
        }
        if (!line) return;
        serviceLineLocked(lk, line);
    }
}

LineState* Kernel::State::deliverableLineLocked() const
{
    for (auto& l : lines)
        if (deliverableLocked(*l)) return l.get();
    return nullptr;
}

// Runs the service routines connected to the line at its IRQL, each holding
// its interrupt's spin lock; the line is not delivered again meanwhile.
void Kernel::State::serviceLineLocked(std::unique_lock<std::mutex>& lk, LineState* line)
{
    if (line->mode == Latched) --line->pendingEdges;
    line->inService = true;
    std::vector<PKINTERRUPT> chain;
    for (auto* i : interrupts)
        if (i->connected && i->vector == line->vec) chain.push_back(i);
    ++isrRunning;
    lk.unlock();
    bool claimed = false;
    const KIRQL old = KeGetCurrentIrql();
    setIrql(line->level);
    for (auto* i : chain) {
        std::lock_guard<std::mutex> spin(*i->spin);
        noteLockAcquired(i, "interrupt spin lock");
        bool mine = watched(*this, isrLimitUs, longestIsrUs, "interrupt service routine",
                            [&] { return i->routine(i, i->context); });
        checkReturnLevel("interrupt service routine", line->level);
        noteLockReleased(i);
        if (mine) {
            claimed = true;
            if (line->mode == LevelSensitive) break;
        }
    }
    setIrql(old);
    lk.lock();
    --isrRunning;
    line->inService = false;
    ++line->serviced;
    if (claimed) {
        line->unclaimedRun = 0;
    } else if (line->mode == LevelSensitive && line->asserted && ++line->unclaimedRun >= 1000) {
        // An interrupt storm nobody claims: the kernel masks the line.
        line->masked = true;
        ++isrRunning;  // the machine is not idle until the storm is reported
        lk.unlock();
        assertionFailed("interrupt storm: level-sensitive line asserted and not claimed by any service routine");
        lk.lock();
        --isrRunning;
    }
    if (!isrRunning) wakeWaitersIfDrainedLocked(lk);
}

// A waiting thread on the virtual clock found the machine idle: it fires the
// next device timer and runs the service routines and DPCs that timer set
// off itself, as the processor it waits on would, instead of waking the
// interrupt thread and sleeping until that one is done. A thread inside a
// device call (a timer's own wait) does not: the routines need the device.
bool fireTimerAndServe(std::unique_lock<std::mutex>& lk, uint64_t limitNs)
{
    const bool serve = t_deviceCalls == 0 && !t_interruptThread;
    lk.unlock();
    t_servesOwnInterrupts = serve;
    const bool fired = Kernel::current().fireNextTimer(limitNs);
    lk.lock();
    if (serve && fired) kernelState().serveOwnInterruptsLocked(lk);
    t_servesOwnInterrupts = false;
    return fired;
}

// Until no line is deliverable and no DPC ready. A line another thread
// asserted meanwhile woke the interrupt thread, and whichever comes first
// takes it.
void Kernel::State::serveOwnInterruptsLocked(std::unique_lock<std::mutex>& lk)
{
    {
        InterruptContext context;
        for (;;) {
            if (LineState* line = deliverableLineLocked())
                serviceLineLocked(lk, line);
            else if (dpcReadyLocked())
                runDpcLocked(lk);
            else
                break;
        }
    }
    t_interruptWakePending = false;
}

InterruptLine* Kernel::createInterruptLine(ULONG vector, KIRQL irql, KINTERRUPT_MODE mode)
{
    auto l = std::make_unique<LineState>();
    l->k = s_.get();
    l->vec = vector;
    l->level = irql;
    l->mode = mode;
    std::lock_guard<std::mutex> g(s_->lock);
    s_->lines.push_back(std::move(l));
    return s_->lines.back().get();
}

unsigned Kernel::interruptsServiced(ULONG vector) const
{
    std::lock_guard<std::mutex> g(s_->lock);
    unsigned n = 0;
    for (auto& l : s_->lines)
        if (l->vec == vector) n += l->serviced;
    return n;
}

unsigned Kernel::connectedInterrupts() const
{
    std::lock_guard<std::mutex> g(s_->lock);
    unsigned n = 0;
    for (auto* i : s_->interrupts) n += i->connected ? 1 : 0;
    return n;
}

void Kernel::holdDpcs(bool held)
{
    {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->dpcsHeld = held;
    }
    s_->notifyWaiters();
    s_->dpcCv.notify_one();
    s_->isrCv.notify_one();
}

void Kernel::setRoutineTimeLimits(uint64_t dpcUs, uint64_t isrUs)
{
    s_->dpcLimitUs = dpcUs;
    s_->isrLimitUs = isrUs;
}

Kernel::RoutineTimes Kernel::routineTimes() const
{
    return RoutineTimes{s_->longestDpcUs.load(), s_->longestIsrUs.load()};
}

void Kernel::clearRoutineTimes()
{
    s_->longestDpcUs = 0;
    s_->longestIsrUs = 0;
}

void Kernel::runAtIrql(KIRQL irql, const std::function<void()>& fn)
{
    KIRQL old = KeGetCurrentIrql();
    setIrql(irql);
    fn();
    setIrql(old);
}

}  // namespace platform

using namespace platform;

EXTERN_C void NTAPI KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext)
{
    Dpc->Type = 0x13;
    Dpc->Importance = 1;
    Dpc->Number = 0;
    Dpc->DpcListEntry.Flink = Dpc->DpcListEntry.Blink = nullptr;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = Dpc->SystemArgument2 = nullptr;
    Dpc->DpcData = nullptr;
}

EXTERN_C BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2)
{
    auto& s = kernelState();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (Dpc->Type != 0x13) {
            assertionFailed("KeInsertQueueDpc on a DPC that is not initialised");
            return FALSE;
        }
        if (Dpc->DpcData) return FALSE;
        Dpc->DpcData = Dpc;
        Dpc->SystemArgument1 = SystemArgument1;
        Dpc->SystemArgument2 = SystemArgument2;
        s.dpcQueue.push_back(Dpc);
    }
    // A service routine's DPC runs on its interrupt thread once the routine
    // returns. Any other is for the DPC thread, wherever it waits; with
    // DPCs running side by side an idle processor may take either.
    if (!t_interruptThread) {
        s.dpcCv.notify_one();
        if (s.dpcThreadTakesInterrupts) s.isrCv.notify_one();
    } else if (s.concurrentDpcs) {
        s.isrCv.notify_one();
    }
    return TRUE;
}

EXTERN_C BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC Dpc)
{
    auto& s = kernelState();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!Dpc->DpcData) return FALSE;
        for (auto it = s.dpcQueue.begin(); it != s.dpcQueue.end(); ++it)
            if (*it == Dpc) {
                s.dpcQueue.erase(it);
                break;
            }
        Dpc->DpcData = nullptr;
    }
    s.notifyWaiters();  // the queue may have drained
    return TRUE;
}

EXTERN_C void NTAPI KeFlushQueuedDpcs(void)
{
    assertPassive("KeFlushQueuedDpcs");
    auto& s = kernelState();
    std::unique_lock<std::mutex> lk(s.lock);
    ++s.drainWaiters;
    waitCounted(s.cv, lk, s.wakes.waiter, [&] { return s.dpcQueue.empty() && s.dpcRunning == 0; });
    --s.drainWaiters;
}

EXTERN_C NTSTATUS NTAPI IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
                                           PVOID ServiceContext, PKSPIN_LOCK, ULONG Vector, KIRQL Irql,
                                           KIRQL SynchronizeIrql, KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector,
                                           KAFFINITY, BOOLEAN)
{
    assertPassive("IoConnectInterrupt");
    auto& s = kernelState();
    if (s.faults.connectInterrupt) return STATUS_INSUFFICIENT_RESOURCES;
    if (SynchronizeIrql < Irql) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(s.lock);
    LineState* line = nullptr;
    for (auto& l : s.lines)
        if (l->vec == Vector) line = l.get();
    if (!line) return STATUS_INVALID_PARAMETER;
    for (auto* i : s.interrupts)
        if (i->connected && i->vector == Vector && (!i->share || !ShareVector)) return STATUS_INVALID_PARAMETER;
    auto* obj = new _KINTERRUPT{ServiceRoutine, ServiceContext, Vector,         Irql, SynchronizeIrql,
                                InterruptMode,  ShareVector,    new std::mutex, true};
    s.interrupts.push_back(obj);
    *InterruptObject = obj;
    s.isrCv.notify_one();  // a line asserted before the connect is deliverable now
    return STATUS_SUCCESS;
}

EXTERN_C void NTAPI IoDisconnectInterrupt(PKINTERRUPT InterruptObject)
{
    assertPassive("IoDisconnectInterrupt");
    auto& s = kernelState();
    std::unique_lock<std::mutex> lk(s.lock);
    // Returns only once the routine is not running on any processor.
    ++s.drainWaiters;
    waitCounted(s.cv, lk, s.wakes.waiter, [&] { return s.isrRunning == 0; });
    --s.drainWaiters;
    s.interrupts.remove(InterruptObject);
    forgetLock(InterruptObject);
    delete InterruptObject->spin;
    delete InterruptObject;
    lk.unlock();
    s.notifyWaiters();
}

EXTERN_C BOOLEAN NTAPI KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                                              PVOID SynchronizeContext)
{
    KIRQL old = KeGetCurrentIrql();
    // Callers run at or below the interrupt's synchronisation level.
    if (old > Interrupt->syncIrql) assertionFailed("KeSynchronizeExecution above the interrupt's SynchronizeIrql");
    std::lock_guard<std::mutex> spin(*Interrupt->spin);
    noteLockAcquired(Interrupt, "interrupt spin lock");
    setIrql(Interrupt->syncIrql);
    BOOLEAN r = SynchronizeRoutine(SynchronizeContext);
    setIrql(old);
    noteLockReleased(Interrupt);
    return r;
}
