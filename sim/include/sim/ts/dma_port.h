// One TS DMA port of the bridge: started, it writes the channel's stream in
// whole blocks into its area of host memory (a circle of blocks reached by
// bus address, as DMA does) and raises its status bit 4 + p after each block.
// Blocks come on a timer at the source's bitrate, or when a test pushes them.
#pragma once

#include <sim/bridge.h>
#include <sim/ts/source.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim::ts {

class DmaPort final : public TsPort {
public:
    // Host memory behind a bus address; null when nothing backs the range.
    using BusMemory = std::function<uint8_t*(uint64_t busAddress, size_t length)>;

    DmaPort(Bridge& bridge, int port, Scheduler& scheduler, BusMemory memory, std::unique_ptr<Source> source);
    ~DmaPort() override;

    // Register access; the bridge holds its lock around both.
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    // Whether the channel's stream output is live (later: the demodulator's
    // lock and output enable); a running port whose channel is not live
    // writes nothing and keeps its pace.
    void setLiveGate(std::function<bool()> live);
    // Runs before each block outside the card's lock: a machine on virtual
    // time lets the work of the previous block drain there.
    void setPacer(std::function<void()> pace);
    // Timed blocks while running (on by default).
    void setTimed(bool on);
    // Writes up to n blocks at once as the timer would, each after the pacer;
    // returns the number written (none while stopped or not live).
    unsigned pushBlocks(unsigned n);

    bool running() const;
    uint32_t blockIndex() const;
    uint64_t blocksWritten() const;
    uint64_t bytesWritten() const;
    uint64_t blockPeriodNs() const;
    std::vector<std::string> problems() const;

private:
    template <typename T>
    T locked(const T& value) const
    {
        std::lock_guard<std::recursive_mutex> g(bridge_.lock());
        return value;
    }
    bool writeBlockLocked();
    void schedule();
    void tick(uint64_t generation);

    Bridge& bridge_;
    int port_;
    Scheduler& sched_;
    BusMemory memory_;
    std::unique_ptr<Source> source_;
    std::function<bool()> live_;
    std::function<void()> pace_;
    bool timed_ = true;
    bool running_ = false;
    uint32_t index_ = 0;
    uint64_t generation_ = 0;  // a stop makes the timers of earlier runs void
    uint64_t timer_ = 0;
    uint64_t blocks_ = 0;
    uint64_t bytes_ = 0;
    std::vector<std::string> problems_;
};

}  // namespace sim::ts
