// Time as the simulated hardware sees it. The machine that hosts a card
// supplies it; the card knows nothing of who does.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual uint64_t nowNs() const = 0;
    // Runs fn once time has reached now + delayNs; returns an id for cancel.
    virtual uint64_t after(uint64_t delayNs, std::function<void()> fn) = 0;
    virtual void cancel(uint64_t id) = 0;
};

}  // namespace sim
