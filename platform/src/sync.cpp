// IRQL, dispatcher objects (events, mutexes), waits, delays and spin locks.
#include "state.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <set>

using namespace platform;

namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;

// Lock order: every pair "A held while B was taken" is remembered; taking A
// while holding B afterwards is an inversion that can deadlock. Mutexes and
// spin locks (the interrupt's too) take part alike.
using Held = HeldLock;
thread_local std::vector<Held> t_held;
std::mutex g_orderLock;
std::set<std::pair<const void*, const void*>> g_order;

void forgetOrder(const void* m)
{
    std::lock_guard<std::mutex> g(g_orderLock);
    for (auto it = g_order.begin(); it != g_order.end();)
        it = (it->first == m || it->second == m) ? g_order.erase(it) : std::next(it);
}

void check(bool ok, const char* what)
{
    if (!ok) {
        char text[256];
        std::snprintf(text, sizeof text, "%s (IRQL %u)", what, unsigned(t_irql));
        assertionFailed(text);
    }
}

PVOID self()
{
    return reinterpret_cast<PVOID>(uintptr_t(threadToken()));
}

// A delay on the real clock ends when it is due, not a timer slack and a
// wake-up later (together about 100 us, often more on a busy host, which
// adds up over a tune's hundreds of delays): the thread sleeps without slack
// until shortly before the end and spins the rest, yielding each round.
constexpr int64_t kDelaySpinNs = 300000;

void delayReal(int64_t ns)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
    if (ns > kDelaySpinNs) {
        int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
        (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        std::this_thread::sleep_until(until - std::chrono::nanoseconds(kDelaySpinNs));
        if (slack > 0) (void)prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0UL, 0UL, 0UL);
    }
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// Whether the object would be signalled for the thread, without taking it.
bool wouldSatisfy(const DISPATCHER_HEADER* h, PVOID thread)
{
    if (h->Type == ObjMutex) {
        auto* m = reinterpret_cast<const KMUTEX*>(h);
        return m->OwnerThread == nullptr || m->OwnerThread == thread;
    }
    return h->SignalState > 0;
}

// Whether the object is signalled for the calling thread; takes it if so.
bool trySatisfy(DISPATCHER_HEADER* h)
{
    if (h->Type == ObjMutex) {
        auto* m = reinterpret_cast<PKMUTEX>(h);
        if (m->OwnerThread == self()) {
            --h->SignalState;
            return true;
        }
        if (m->OwnerThread == nullptr) {
            m->OwnerThread = self();
            h->SignalState = 0;
            return true;
        }
        return false;
    }
    if (h->SignalState > 0) {
        if (h->Type == ObjEvent + 16) h->SignalState = 0;  // synchronization event: auto-reset
        return true;
    }
    return false;
}
}  // namespace

namespace platform {
void setIrql(KIRQL irql)
{
    t_irql = irql;
}

void noteLockAcquired(const void* m, const char* kind)
{
    std::vector<Held> inverted;
    {
        std::lock_guard<std::mutex> g(g_orderLock);
        for (const Held& h : t_held) {
            if (h.lock == m) continue;
            if (g_order.count({m, h.lock})) inverted.push_back(h);
            g_order.insert({h.lock, m});
        }
    }
    t_held.push_back(Held{m, kind});
    for (const Held& h : inverted) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "lock order inversion: %s %p taken while holding %s %p, which was taken "
                      "while holding it before",
                      kind, m, h.kind, h.lock);
        assertionFailed(text);
    }
}

void noteLockReleased(const void* m)
{
    auto it = std::find_if(t_held.rbegin(), t_held.rend(), [m](const Held& h) { return h.lock == m; });
    if (it != t_held.rend()) t_held.erase(std::next(it).base());
}

void forgetLock(const void* m)
{
    forgetOrder(m);
}

std::vector<HeldLock>& heldLocks()
{
    return t_held;
}

bool holdsLock(const void* lock)
{
    return std::any_of(t_held.begin(), t_held.end(), [lock](const Held& h) { return h.lock == lock; });
}
}  // namespace platform

EXTERN_C KIRQL NTAPI KeGetCurrentIrql(void)
{
    return t_irql;
}

EXTERN_C void NTAPI KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql)
{
    check(NewIrql >= t_irql, "KeRaiseIrql to a lower level");
    *OldIrql = t_irql;
    t_irql = NewIrql;
}

EXTERN_C void NTAPI KeLowerIrql(KIRQL NewIrql)
{
    check(NewIrql <= t_irql, "KeLowerIrql to a higher level");
    t_irql = NewIrql;
}

// A full barrier as a sequentially consistent read-modify-write, which the
// thread sanitizer understands (it does not model bare fences).
EXTERN_C void NTAPI KeMemoryBarrier(void)
{
    static std::atomic<int> barrier{0};
    barrier.fetch_add(0, std::memory_order_seq_cst);
}

// ---------------------------------------------------------------- events and mutexes

EXTERN_C void NTAPI KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    Event->Header.Type = Type == NotificationEvent ? ObjEvent : ObjEvent + 16;
    Event->Header.SignalState = State ? 1 : 0;
    Event->Header.WaitListHead.Flink = Event->Header.WaitListHead.Blink = &Event->Header.WaitListHead;
}

EXTERN_C LONG NTAPI KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN Wait)
{
    check(t_irql <= DISPATCH_LEVEL, "KeSetEvent above DISPATCH_LEVEL");
    check(!Wait || t_irql < DISPATCH_LEVEL, "KeSetEvent with Wait at DISPATCH_LEVEL");
    auto& s = kernelState();
    LONG previous;
    {
        std::lock_guard<std::mutex> g(s.lock);
        previous = Event->Header.SignalState;
        Event->Header.SignalState = 1;
    }
    s.notifyWaiters();
    return previous;
}

EXTERN_C void NTAPI KeClearEvent(PRKEVENT Event)
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.lock);
    Event->Header.SignalState = 0;
}

EXTERN_C LONG NTAPI KeResetEvent(PRKEVENT Event)
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.lock);
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return previous;
}

EXTERN_C LONG NTAPI KeReadStateEvent(PRKEVENT Event)
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.lock);
    return Event->Header.SignalState;
}

EXTERN_C void NTAPI KeInitializeMutex(PRKMUTEX Mutex, ULONG Level)
{
    forgetOrder(Mutex);
    Mutex->Header.Type = ObjMutex;
    Mutex->Header.SignalState = 1;
    Mutex->Header.WaitListHead.Flink = Mutex->Header.WaitListHead.Blink = &Mutex->Header.WaitListHead;
    Mutex->MutantListEntry.Flink = Mutex->MutantListEntry.Blink = nullptr;
    Mutex->OwnerThread = nullptr;
    Mutex->Abandoned = FALSE;
    Mutex->ApcDisable = 1;  // a mutex disables normal kernel APCs while held
    (void)Level;
}

EXTERN_C LONG NTAPI KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN)
{
    check(t_irql <= DISPATCH_LEVEL, "KeReleaseMutex above DISPATCH_LEVEL");
    auto& s = kernelState();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (Mutex->OwnerThread != self()) {
            // The real kernel stops the machine here (MUTEX_NOT_OWNED).
            check(false, "KeReleaseMutex by a thread that does not own the mutex");
            return 0;
        }
        if (++Mutex->Header.SignalState == 1) {
            noteLockReleased(Mutex);
            Mutex->OwnerThread = nullptr;
        }
    }
    s.notifyWaiters();
    return 0;
}

EXTERN_C LONG NTAPI KeReadStateMutex(PRKMUTEX Mutex)
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.lock);
    return Mutex->OwnerThread ? 0 : 1;
}

static NTSTATUS waitObject(PVOID Object, PLARGE_INTEGER Timeout)
{
    bool zeroTimeout = Timeout && Timeout->QuadPart == 0;
    check(t_irql <= DISPATCH_LEVEL, "KeWaitForSingleObject above DISPATCH_LEVEL");
    check(t_irql < DISPATCH_LEVEL || zeroTimeout, "KeWaitForSingleObject at DISPATCH_LEVEL with a non-zero timeout");
    auto* h = static_cast<DISPATCHER_HEADER*>(Object);
    check(h->Type == ObjMutex || h->Type == ObjEvent || h->Type == ObjEvent + 16,
          "KeWaitForSingleObject on an object that is not initialised");
    auto& s = kernelState();
    std::unique_lock<std::mutex> lk(s.lock);
    if (trySatisfy(h)) return STATUS_SUCCESS;
    if (zeroTimeout) return STATUS_TIMEOUT;
    auto& k = Kernel::current();
    // Relative timeouts are negative, absolute ones positive (from boot).
    uint64_t deadline = UINT64_MAX;
    if (Timeout)
        deadline =
            Timeout->QuadPart < 0 ? k.nowNs() + uint64_t(-Timeout->QuadPart) * 100 : uint64_t(Timeout->QuadPart) * 100;
    if (s.mode == ClockMode::Virtual && isClockParticipant()) {
        PVOID me = self();
        bool got = participantWait(
            lk, deadline, [h] { return trySatisfy(h); }, [h, me] { return wouldSatisfy(h, me); },
            h->Type == ObjMutex ? h : nullptr);
        return got ? STATUS_SUCCESS : STATUS_TIMEOUT;
    }
    if (!Timeout && (s.mode == ClockMode::Real || h->Type == ObjMutex)) {
        waitCounted(s.cv, lk, s.wakes.waiter, [&] { return trySatisfy(h); });
        return STATUS_SUCCESS;
    }
    if (s.mode == ClockMode::Real) {
        uint64_t now = k.nowNs();
        auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(deadline > now ? deadline - now : 0);
        bool ok = waitCountedUntil(s.cv, lk, s.wakes.waiter, until, [&] { return trySatisfy(h); });
        return ok ? STATUS_SUCCESS : STATUS_TIMEOUT;
    }
    // Virtual time moves only while the machine is idle (no interrupt pending,
    // no DPC queued or running): then the next device timer fires, and once
    // none is due before the deadline the wait times out.
    for (;;) {
        bool ok = false;
        waitCounted(s.cv, lk, s.wakes.waiter, [&] {
            ok = trySatisfy(h);
            return ok || s.idleLocked();
        });
        if (ok) return STATUS_SUCCESS;
        bool fired = fireTimerAndServe(lk, deadline);
        if (!fired && deadline != UINT64_MAX) {
            lk.unlock();
            k.advanceTo(deadline);
            lk.lock();
            // A timer that another thread's delay took off the list before
            // the deadline may still be running: its effects count.
            waitCounted(s.cv, lk, s.wakes.waiter, [&] {
                ok = trySatisfy(h);
                return ok || (s.idleLocked() && s.timersFiring.load() == timersFiringHere());
            });
            return ok ? STATUS_SUCCESS : STATUS_TIMEOUT;
        }
        if (fired) continue;
        if (trySatisfy(h)) return STATUS_SUCCESS;
        // Woken for a signal, a new timer or the machine going idle again.
        if (!fired)
            waitCounted(s.cv, lk, s.wakes.waiter,
                        [&] { return trySatisfy(h) || !s.idleLocked() || s.timerCount.load() > 0; });
    }
}

EXTERN_C NTSTATUS NTAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                              PLARGE_INTEGER Timeout)
{
    NTSTATUS st = waitObject(Object, Timeout);
    auto* h = static_cast<DISPATCHER_HEADER*>(Object);
    if (st == STATUS_SUCCESS && h->Type == ObjMutex) {
        auto* m = reinterpret_cast<PKMUTEX>(h);
        if (m->Header.SignalState == 0) noteLockAcquired(m, "mutex");  // the first acquisition
    }
    return st;
}

EXTERN_C NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval)
{
    check(t_irql <= APC_LEVEL, "KeDelayExecutionThread above APC_LEVEL");
    auto& s = kernelState();
    auto& k = Kernel::current();
    int64_t units = Interval->QuadPart;
    int64_t ns = units < 0 ? -units * 100 : std::max<int64_t>(0, units * 100 - int64_t(k.nowNs()));
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        s.delays.push_back(DelayRecord{threadToken(), units, k.nowNs()});
    }
    if (s.mode == ClockMode::Real) {
        delayReal(ns);
    } else if (isClockParticipant()) {
        std::unique_lock<std::mutex> lk(s.lock);
        auto never = [] { return false; };
        participantWait(lk, k.nowNs() + uint64_t(ns), never, never);
    } else {
        k.advanceTo(k.nowNs() + uint64_t(ns));
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- spin locks

EXTERN_C void NTAPI KeInitializeSpinLock(PKSPIN_LOCK SpinLock)
{
    forgetOrder(SpinLock);
    __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE);
}

EXTERN_C void NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock)
{
    // An ordinary spin lock belongs to DISPATCH_LEVEL: above it, code that
    // holds it at DISPATCH_LEVEL on this processor would never get it back.
    check(t_irql == DISPATCH_LEVEL, "ordinary spin lock acquired at an IRQL other than DISPATCH_LEVEL");
    ULONG_PTR owner = ULONG_PTR(threadToken());
    check(__atomic_load_n(SpinLock, __ATOMIC_RELAXED) != owner, "spin lock acquired recursively");
    for (;;) {
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(SpinLock, &expected, owner, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) break;
        std::this_thread::yield();
    }
    noteLockAcquired(SpinLock, "spin lock");
}

EXTERN_C void NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock)
{
    check(__atomic_load_n(SpinLock, __ATOMIC_RELAXED) == ULONG_PTR(threadToken()),
          "spin lock released by a thread that does not hold it");
    noteLockReleased(SpinLock);
    __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE);
}

EXTERN_C void NTAPI KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql)
{
    check(t_irql <= DISPATCH_LEVEL, "KeAcquireSpinLock above DISPATCH_LEVEL");
    KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
    KeAcquireSpinLockAtDpcLevel(SpinLock);
}

EXTERN_C void NTAPI KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    KeReleaseSpinLockFromDpcLevel(SpinLock);
    KeLowerIrql(NewIrql);
}
