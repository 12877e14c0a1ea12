/*
 * Emulates a transport-stream DMA port. Register writes go to the base port, and setting bit 0 of
 * the control register starts filling consecutive blocks of a ring in bus memory with bytes from a
 * Source, raising a per-port status bit on the bridge after each block. Blocks are written either
 * by scheduler timers, one per block period, or on demand through pushBlocks. Both paths take the
 * bridge's recursive lock and share writeBlockLocked. A generation counter, bumped on every start,
 * stop or timing change, lets a queued tick see that it is stale and do nothing.
 */
#include <sim/ts/dma_port.h>

namespace sim::ts {

namespace {
constexpr uint32_t kControl = 0x00;
constexpr uint32_t kAreaSize = 0x04;
constexpr uint32_t kAddressHigh = 0x08;
constexpr uint32_t kAddressLow = 0x0C;
constexpr uint32_t kBlockSize = 0x10;
}  // namespace

DmaPort::DmaPort(Bridge& bridge, int port, Scheduler& scheduler, BusMemory memory, std::unique_ptr<Source> source)
    : bridge_(bridge), port_(port), sched_(scheduler), memory_(std::move(memory)), source_(std::move(source))
{
}

DmaPort::~DmaPort()
{
    // The timer's callback captures this, so a pending one is cancelled here.
    if (timer_) sched_.cancel(timer_);
}

uint32_t DmaPort::read(uint32_t offset)
{
    // The control register reports the block being filled.
    if ((offset & 0x1F) == kControl) return index_ & 7;
    return TsPort::read(offset);
}

void DmaPort::write(uint32_t offset, uint32_t value)
{
    TsPort::write(offset, value);
    // Only the low five bits of the offset choose the register, so the control register answers at
    // every multiple of 0x20.
    if ((offset & 0x1F) != kControl) return;
    bool start = value & 1;
    // Writing the bit it already has, such as 1 while running, keeps the current block index and
    // timer.
    if (start == running_) return;
    running_ = start;
    // Makes any tick already queued under the old generation stale, even if the cancel below comes
    // too late.
    ++generation_;
    if (timer_) sched_.cancel(timer_);
    timer_ = 0;
    if (start) {
        index_ = 0;
        // A bad size is recorded, but the port still counts as running; writeBlockLocked then
        // refuses every block until the sizes are valid.
        if (reg(kBlockSize) == 0 || reg(kAreaSize) < reg(kBlockSize))
            problems_.push_back("port " + std::to_string(port_) + " started without a valid area and block size");
        schedule();
    }
}

void DmaPort::schedule()
{
    // Untimed ports are driven only by pushBlocks.
    if (!timed_ || !running_) return;
    uint64_t gen = generation_;
    timer_ = sched_.after(blockPeriodNs(), [this, gen] { tick(gen); });
}

void DmaPort::tick(uint64_t generation)
{
    if (pace_) pace_();
    std::lock_guard<std::recursive_mutex> g(bridge_.lock());
    // A stop, restart or setTimed after this tick was queued leaves it stale; it then neither
    // writes nor reschedules.
    if (generation != generation_) return;
    timer_ = 0;
    writeBlockLocked();
    schedule();
}

bool DmaPort::writeBlockLocked()
{
    if (!running_ || (live_ && !live_())) return false;
    uint32_t block = reg(kBlockSize), area = reg(kAreaSize);
    if (block == 0 || area < block) return false;
    uint64_t bus = (uint64_t(reg(kAddressHigh)) << 32) | reg(kAddressLow);
    // Block n starts n × block bytes past the 64-bit bus address: with block 0x100 and index 3,
    // memory is asked for at bus + 0x300.
    uint8_t* mem = memory_ ? memory_(bus + uint64_t(index_) * block, block) : nullptr;
    if (!mem) {
        problems_.push_back("port " + std::to_string(port_) + ": no memory at the bus address of block " +
                            std::to_string(index_));
        return false;
    }
    source_->fill(mem, block);
    // The ring holds area / block whole blocks. With area 1000 and block 300 that is 3, the index
    // goes 0, 1, 2, 0, and the last 100 bytes stay unused.
    index_ = (index_ + 1) % (area / block);
    ++blocks_;
    bytes_ += block;
    // Port 0 raises status bit 4, port 1 bit 5, and so on.
    bridge_.raiseStatus(1u << (4 + port_));
    return true;
}

unsigned DmaPort::pushBlocks(unsigned n)
{
    unsigned written = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (pace_) pace_();
        std::lock_guard<std::recursive_mutex> g(bridge_.lock());
        // Stops at the first block that cannot be written, so the count returned can be below n.
        if (!writeBlockLocked()) break;
        ++written;
    }
    return written;
}

void DmaPort::setLiveGate(std::function<bool()> live)
{
    std::lock_guard<std::recursive_mutex> g(bridge_.lock());
    live_ = std::move(live);
}

void DmaPort::setPacer(std::function<void()> pace)
{
    std::lock_guard<std::recursive_mutex> g(bridge_.lock());
    pace_ = std::move(pace);
}

void DmaPort::setTimed(bool on)
{
    std::lock_guard<std::recursive_mutex> g(bridge_.lock());
    timed_ = on;
    // A timing change restarts the timer from a full block period; on a stopped port schedule does
    // nothing.
    ++generation_;
    if (timer_) sched_.cancel(timer_);
    timer_ = 0;
    schedule();
}

bool DmaPort::running() const
{
    return locked(running_);
}

uint32_t DmaPort::blockIndex() const
{
    return locked(index_);
}

uint64_t DmaPort::blocksWritten() const
{
    return locked(blocks_);
}

uint64_t DmaPort::bytesWritten() const
{
    return locked(bytes_);
}

uint64_t DmaPort::blockPeriodNs() const
{
    // A 4096-byte block is 32768 bits, which at 16000 kbps gives 32768 × 1000000 / 16000 = 2048000
    // ns. A zero block size falls back to 0xBC00 and a zero bitrate to 1, so there is never a
    // division by zero.
    uint64_t bits = uint64_t(reg(kBlockSize) ? reg(kBlockSize) : 0xBC00) * 8;
    return bits * 1000000 / (source_->bitrateKbps() ? source_->bitrateKbps() : 1);
}

std::vector<std::string> DmaPort::problems() const
{
    return locked(problems_);
}

}  // namespace sim::ts
