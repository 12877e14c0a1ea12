// Simulated time for the storage parts tested on their own: timers fire
// when the test moves the clock.
#pragma once

#include <sim/scheduler.h>

#include <functional>
#include <map>

namespace storagetest {

// Timers wait in a multimap keyed by due time. Equal times fire in the order they were scheduled,
// because emplace inserts after equal keys. Ids count up from 1.
class ManualScheduler final : public sim::Scheduler {
public:
    uint64_t nowNs() const override { return now_; }
    uint64_t after(uint64_t delayNs, std::function<void()> fn) override
    {
        timers_.emplace(now_ + delayNs, std::make_pair(++nextId_, std::move(fn)));
        return nextId_;
    }
    void cancel(uint64_t id) override
    {
        // Linear search by id; an id that has already fired or was never issued is ignored.
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.first == id) return void(timers_.erase(it));
    }
    void advance(uint64_t ns)
    {
        uint64_t until = now_ + ns;
        while (!timers_.empty() && timers_.begin()->first <= until) {
            // The node is taken out before it runs, so a callback may schedule or cancel without
            // disturbing the loop. now_ is set to the due time, and timers a callback sets inside
            // the window also fire.
            auto node = timers_.extract(timers_.begin());
            now_ = node.key();
            node.mapped().second();
        }
        now_ = until;
    }

private:
    uint64_t now_ = 0;
    uint64_t nextId_ = 0;
    std::multimap<uint64_t, std::pair<uint64_t, std::function<void()>>> timers_;
};

}  // namespace storagetest
