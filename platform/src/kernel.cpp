// The kernel instance: clock, the DPC and interrupt threads, diagnostics.
#include "state.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
Kernel* g_kernel = nullptr;
std::atomic<uint64_t> g_nextThread{1};
thread_local uint64_t t_thread = 0;
thread_local int t_timersFiring = 0;
}  // namespace

uint64_t threadToken()
{
    if (t_thread == 0) t_thread = g_nextThread++;
    return t_thread;
}

uint64_t newThreadToken()
{
    return g_nextThread++;
}

uint64_t exchangeThreadToken(uint64_t token)
{
    const uint64_t old = threadToken();
    t_thread = token;
    return old;
}

int timersFiringHere()
{
    return t_timersFiring;
}

namespace {
// On the real clock interrupts, DPCs and device timers come before threads,
// as on the real platform: their threads take the host's highest ordinary
// priority where the host allows it (a busy machine would otherwise make
// them late and blocks would be lost). Not real-time scheduling: a DPC that
// spins on a lock a preempted thread holds must not starve that thread.
void comeBeforeThreads(ClockMode mode)
{
    if (mode != ClockMode::Real) return;
    (void)setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), -20);
    // A device timer fires when it is due, not up to the host's default
    // slack (50 us) later: an I2C piece's bus time is about that long.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}
}  // namespace

Kernel::State& kernelState()
{
    if (!g_kernel) {
        std::fprintf(stderr, "platform: kernel service used without a kernel instance\n");
        std::abort();
    }
    return g_kernel->state();
}

Kernel::Kernel(ClockMode mode) : s_(std::make_unique<State>())
{
    if (g_kernel) {
        std::fprintf(stderr, "platform: only one kernel instance at a time\n");
        std::abort();
    }
    s_->mode = mode;
    s_->dpcThreadTakesInterrupts = mode == ClockMode::Real;
    s_->concurrentDpcs = mode == ClockMode::Real;
    s_->realStart = std::chrono::steady_clock::now();
    g_kernel = this;
    s_->dpcThread = std::thread([this, mode] {
        comeBeforeThreads(mode);
        // Until the kernel stops; then the DPCs left are drained.
        if (s_->dpcThreadTakesInterrupts) s_->isrLoop();
        s_->dpcLoop();
    });
    if (mode == ClockMode::Real)
        s_->timerThread = std::thread([this, mode] {
            comeBeforeThreads(mode);
            s_->timerLoop();
        });
    s_->isrThread = std::thread([this, mode] {
        comeBeforeThreads(mode);
        s_->isrLoop();
    });
    // On the real clock every processor of the host takes interrupts and
    // DPCs, and DPCs run side by side.
    if (mode == ClockMode::Real) {
        for (unsigned n = std::max(2u, std::thread::hardware_concurrency()); n > 2; --n)
            s_->processorThreads.emplace_back([this, mode] {
                comeBeforeThreads(mode);
                s_->isrLoop();
            });
    }
}

Kernel::~Kernel()
{
    {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->stopping = true;
    }
    {
        std::lock_guard<std::mutex> g(s_->timerLock);
    }
    s_->notifyWaiters();
    s_->isrCv.notify_all();
    s_->dpcCv.notify_all();
    s_->timerCv.notify_all();
    if (s_->timerThread.joinable()) s_->timerThread.join();
    s_->dpcThread.join();
    s_->isrThread.join();
    for (auto& t : s_->processorThreads) t.join();
    for (auto& t : s_->helpers) t.join();
    for (auto& cb : s_->commonBuffers) std::free(cb.va);
    g_kernel = nullptr;
}

Kernel& Kernel::current()
{
    if (!g_kernel) std::abort();
    return *g_kernel;
}

bool Kernel::exists()
{
    return g_kernel != nullptr;
}
Kernel::State& Kernel::state()
{
    return *s_;
}
ClockMode Kernel::clockMode() const
{
    return s_->mode;
}

uint64_t Kernel::nowNs() const
{
    if (s_->mode == ClockMode::Virtual) return s_->virtualNs.load();
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - s_->realStart).count());
}

void Kernel::advance(uint64_t ns)
{
    if (s_->mode != ClockMode::Virtual) return;
    advanceTo(s_->virtualNs.load() + ns);
}

uint64_t Kernel::schedule(uint64_t atNs, std::function<void()> fn)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> g(s_->timerLock);
        id = s_->nextTimerId++;
        s_->timers.emplace(atNs, std::make_pair(id, std::move(fn)));
        s_->timerCount = s_->timers.size();
    }
    s_->timerCv.notify_all();
    // A waiter that found the machine idle may now have a timer to run.
    {
        std::lock_guard<std::mutex> g(s_->lock);
    }
    s_->notifyWaiters();
    return id;
}

void Kernel::cancel(uint64_t timerId)
{
    std::lock_guard<std::mutex> g(s_->timerLock);
    for (auto it = s_->timers.begin(); it != s_->timers.end(); ++it)
        if (it->second.first == timerId) {
            s_->timers.erase(it);
            s_->timerCount = s_->timers.size();
            return;
        }
}

bool Kernel::fireNextTimer(uint64_t limitNs)
{
    std::function<void()> fn;
    uint64_t at;
    {
        std::lock_guard<std::mutex> g(s_->timerLock);
        if (s_->timers.empty() || s_->timers.begin()->first > limitNs) return false;
        at = s_->timers.begin()->first;
        fn = std::move(s_->timers.begin()->second.second);
        s_->timers.erase(s_->timers.begin());
        s_->timerCount = s_->timers.size();
        ++s_->timersFiring;
    }
    ++t_timersFiring;
    uint64_t cur = s_->virtualNs.load();
    while (cur < at && !s_->virtualNs.compare_exchange_weak(cur, at)) {
    }
    notifyClock(s_->virtualNs.load());
    {
        DeviceCallScope device;
        fn();
    }
    --t_timersFiring;
    {
        std::lock_guard<std::mutex> g(s_->lock);
        --s_->timersFiring;
    }
    s_->notifyWaiters();
    return true;
}

void Kernel::advanceTo(uint64_t atNs)
{
    if (s_->mode != ClockMode::Virtual) return;
    while (fireNextTimer(atNs)) {
    }
    uint64_t cur = s_->virtualNs.load();
    while (cur < atNs && !s_->virtualNs.compare_exchange_weak(cur, atNs)) {
    }
    notifyClock(s_->virtualNs.load());
    wakeParticipants();
}

namespace {
// The host wakes a sleeping thread tens of microseconds late, about the bus
// time of a whole I2C piece. So the timer thread sleeps only until shortly
// before a timer is due and spins the rest, yielding every round. It does
// not linger once the list is empty: on two processors a spinning timer
// thread keeps the interrupt thread it just woke from running.
constexpr uint64_t kTimerSpinNs = 50000;
}  // namespace

void Kernel::State::timerLoop()
{
    std::unique_lock<std::mutex> lk(timerLock);
    // The list is looked at again after every round, so a new or earlier
    // timer, a cancel or the stop are seen at once.
    auto spinRound = [&] {
        lk.unlock();
        std::this_thread::yield();
        lk.lock();
    };
    for (;;) {
        if (stopping) return;
        if (timers.empty()) {
            timerCv.wait(lk);
            continue;
        }
        uint64_t at = timers.begin()->first;
        uint64_t now = Kernel::current().nowNs();
        if (at > now) {
            if (at - now > kTimerSpinNs)
                timerCv.wait_for(lk, std::chrono::nanoseconds(at - now - kTimerSpinNs));
            else
                spinRound();
            continue;
        }
        auto fn = std::move(timers.begin()->second.second);
        timers.erase(timers.begin());
        timerCount = timers.size();
        lk.unlock();
        {
            DeviceCallScope device;
            fn();
        }
        lk.lock();
    }
}

void Kernel::notifyClock(uint64_t now)
{
    std::vector<std::function<void(uint64_t)>> listeners;
    {
        std::lock_guard<std::mutex> g(s_->miscLock);
        listeners = s_->clockListeners;
    }
    for (auto& fn : listeners) fn(now);
}

void Kernel::addClockListener(std::function<void(uint64_t)> fn)
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    s_->clockListeners.push_back(std::move(fn));
}

std::vector<DelayRecord> Kernel::delays() const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    return s_->delays;
}

void Kernel::clearDelays()
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    s_->delays.clear();
}

uint64_t Kernel::currentThreadId() const
{
    return threadToken();
}

std::string Kernel::debugText() const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    return s_->debug;
}

void Kernel::clearDebugText()
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    s_->debug.clear();
}

void Kernel::setDebugSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    s_->debugSink = std::move(sink);
}

void Kernel::setAssertionHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    s_->assertHandler = std::move(handler);
}

std::vector<std::string> Kernel::assertionFailures() const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    return s_->assertions;
}

unsigned Kernel::breakpoints() const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    return s_->breaks;
}

Faults& Kernel::faults()
{
    return s_->faults;
}

void assertPassive(const char* routine)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) assertionFailed(std::string(routine) + " above PASSIVE_LEVEL");
}

void assertionFailed(const std::string& text)
{
    auto& s = kernelState();
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        s.assertions.push_back(text);
        handler = s.assertHandler;
    }
    if (handler) {
        handler(text);
        return;
    }
    std::fprintf(stderr, "platform assertion: %s\n", text.c_str());
    std::abort();
}

void recordBreakpoint()
{
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    ++s.breaks;
}

// ---------------------------------------------------------------- idle and threads

void Kernel::waitIdle()
{
    std::unique_lock<std::mutex> lk(s_->lock);
    waitCounted(s_->cv, lk, s_->wakes.waiter, [&] { return s_->idleLocked(); });
}

WakeCounts Kernel::wakeCounts() const
{
    std::lock_guard<std::mutex> g(s_->lock);
    return s_->wakes;
}

}  // namespace platform
