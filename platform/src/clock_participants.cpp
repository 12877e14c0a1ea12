// Threads that run side by side on the virtual clock: their waits overlap,
// as they would on a machine with a real clock.
#include "state.h"

#include <algorithm>

namespace platform {

namespace {
thread_local bool t_participant = false;

void notifyChange(Kernel::State& s)
{
    {
        std::lock_guard<std::mutex> g(s.lock);
        ++s.participantEpoch;
    }
    s.notifyWaiters();
}

// Whether time may move: every participant waits, none of them for
// something already there or a deadline already passed (a waiter may not
// have run yet), nobody else moves time and the machine is idle.
bool everyoneWaitsLocked(const Kernel::State& s)
{
    if (s.participantsWaiting.size() != s.participants.load() || s.participantAdvancing || !s.idleLocked() ||
        s.timersFiring.load() != timersFiringHere())
        return false;
    const uint64_t now = s.virtualNs.load();
    return std::none_of(
        s.participantsWaiting.begin(), s.participantsWaiting.end(),
        [now](const Kernel::State::ParticipantWait& w) { return now >= w.deadline || (*w.signalled)(); });
}
}  // namespace

ClockParticipant::ClockParticipant()
{
    if (!Kernel::exists() || Kernel::current().clockMode() != ClockMode::Virtual) return;
    auto& s = kernelState();
    ++s.participants;
    counted_ = true;
    notifyChange(s);
}

ClockParticipant::ClockParticipant(ClockParticipant&& other) noexcept
    : counted_(other.counted_), attached_(other.attached_)
{
    other.counted_ = other.attached_ = false;
}

ClockParticipant::~ClockParticipant()
{
    if (attached_) t_participant = false;
    if (!counted_ || !Kernel::exists()) return;
    auto& s = kernelState();
    --s.participants;
    notifyChange(s);
}

void ClockParticipant::attach()
{
    if (!counted_) return;
    attached_ = true;
    t_participant = true;
}

bool isClockParticipant()
{
    return t_participant;
}

void wakeParticipants()
{
    auto& s = kernelState();
    if (s.participants.load() == 0) return;
    s.notifyWaiters();
}

void Kernel::State::notifyWaiters()
{
    cv.notify_all();
    if (participants.load() == 0) return;
    // A participant wakes when what it waits for is there or its deadline
    // passed; one more when time may move, to move it.
    std::lock_guard<std::mutex> g(lock);
    if (everyoneWaitsLocked(*this)) {
        participantsWaiting.front().cv->notify_one();
        return;
    }
    const void* handedOut[8];
    size_t handed = 0;
    for (const auto& w : participantsWaiting) {
        if (virtualNs.load() >= w.deadline) {
            w.cv->notify_one();
        } else if ((*w.signalled)()) {
            if (w.exclusive && std::find(handedOut, handedOut + handed, w.exclusive) != handedOut + handed) continue;
            if (w.exclusive && handed < sizeof handedOut / sizeof handedOut[0]) handedOut[handed++] = w.exclusive;
            w.cv->notify_one();
        }
    }
}

bool participantWait(std::unique_lock<std::mutex>& lk, uint64_t deadline, const std::function<bool()>& ready,
                     const std::function<bool()>& signalled, const void* exclusive)
{
    auto& s = kernelState();
    auto& k = Kernel::current();
    for (;;) {
        bool got = false;
        if (s.virtualNs.load() >= deadline) {
            // What the timers fired up to the deadline set off counts.
            waitCounted(s.cv, lk, s.wakes.waiter, [&] {
                got = ready();
                return got || (s.idleLocked() && s.timersFiring.load() == timersFiringHere());
            });
            return got;
        }
        std::condition_variable own;
        auto mine = s.participantsWaiting.insert(s.participantsWaiting.end(), {deadline, &signalled, &own, exclusive});
        const uint64_t epoch = s.participantEpoch;
        waitCounted(own, lk, s.wakes.waiter, [&] {
            got = ready();
            return got || s.virtualNs.load() >= deadline || everyoneWaitsLocked(s);
        });
        const bool advance = !got && s.virtualNs.load() < deadline && everyoneWaitsLocked(s);
        uint64_t target = UINT64_MAX;
        for (const auto& w : s.participantsWaiting) target = std::min(target, w.deadline);
        s.participantsWaiting.erase(mine);
        if (got) return true;
        if (!advance) continue;
        // This thread moves time for all: to the next timer, or else to the
        // earliest deadline among the participants.
        s.participantAdvancing = true;
        lk.unlock();
        bool moved = k.fireNextTimer(target);
        if (!moved && target != UINT64_MAX) {
            k.advanceTo(target);
            moved = true;
        }
        lk.lock();
        s.participantAdvancing = false;
        lk.unlock();
        s.notifyWaiters();
        lk.lock();
        if (!moved)
            // Nothing is due and no participant has a deadline: only another
            // thread can change that (a timer, a signal, one joining or
            // leaving).
            waitCounted(s.cv, lk, s.wakes.waiter, [&] {
                got = ready();
                return got || s.timerCount.load() > 0 || !s.idleLocked() || s.participantEpoch != epoch;
            });
        if (got) return true;
    }
}

}  // namespace platform
