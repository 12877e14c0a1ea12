/*
 * Models a serial NOR flash driven byte by byte. select opens a command record, exchange feeds it
 * one byte each way, and deselect executes it and appends it to the log. The first byte is the
 * opcode. Reads answer during exchange, while write enable, program and erase take effect at
 * deselect. Program and erase keep the busy bit set until a number of status polls or a scheduler
 * delay has passed, and the write-enable latch clears when they finish.
 */
#include <sim/storage/spi_flash.h>

#include <algorithm>

namespace sim {

SpiFlash::SpiFlash(Scheduler& scheduler, std::array<uint8_t, 3> jedecId, size_t sizeBytes)
    : sched_(scheduler), id_(jedecId), size_(sizeBytes), mem_(sizeBytes, 0xFF)
{
}

void SpiFlash::select()
{
    std::lock_guard<std::mutex> g(mutex_);
    // A second select does not restart the command in progress.
    if (selected_) return;  // chip select is already low
    selected_ = true;
    cmd_ = FlashCommand{};
    address_ = 0;
    latched_.fill(false);
}

uint8_t SpiFlash::exchange(uint8_t out)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!selected_) return 0xFF;  // nobody drives the data line
    return exchangeLocked(out);
}

uint8_t SpiFlash::exchangeLocked(uint8_t out)
{
    size_t index = cmd_.out.size();
    cmd_.out.push_back(out);
    uint8_t in = 0xFF;
    // Any note, "busy" included, stops what follows: later bytes return FFh and deselect executes
    // nothing, though the command is still logged.
    if (index == 0) {
        // While busy the part listens to nothing but the status read.
        if (wip_ && out != flash::RDSR) cmd_.note = "busy";
    } else if (cmd_.note.empty()) {
        uint8_t op = cmd_.out[0];
        bool addressByte = index <= 3;
        // Every byte after RDSR returns a fresh status and counts as a poll.
        if (op == flash::RDSR) {
            in = statusLocked();
        } else if (op == flash::RDID) {
            in = addressByte ? id_[index - 1] : 0xFF;
        } else if ((op == flash::READ || op == flash::PP) && addressByte) {
            // Bytes 1–3 after the opcode form a big-endian 24-bit address; data starts at byte 4.
            address_ = (address_ << 8 | out) & 0xFFFFFF;
        } else if (op == flash::READ) {
            in = mem_[address_ % size_];
            // Reading runs on past the last byte to address 0.
            address_ = uint32_t((address_ + 1) % size_);
        } else if (op == flash::PP) {
            // Data beyond the page end wraps to its start.
            size_t slot = (address_ + (index - 4)) % flash::PageSize;
            // A program that starts at the last byte of a page puts its second data byte into slot
            // 0 of the same page.
            latch_[slot] = out;
            latched_[slot] = true;
        }
    }
    cmd_.in.push_back(in);
    return in;
}

void SpiFlash::deselect()
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!selected_) return;
    selected_ = false;
    executeLocked();
    log_.push_back(cmd_);
}

void SpiFlash::executeLocked()
{
    if (cmd_.out.empty() || !cmd_.note.empty()) return;
    uint8_t op = cmd_.out[0];
    size_t n = cmd_.out.size();
    switch (op) {
        case flash::WREN:
            // WREN counts only as a lone byte.
            if (n == 1) wel_ = true;
            return;
        case flash::WRDI:
            wel_ = false;
            return;
        case flash::PP: {
            // A refused program leaves the latch as it was.
            if (!wel_) {
                cmd_.note = "write enable latch not set";
                return;
            }
            // Needs the opcode, three address bytes and at least one data byte.
            if (n < 5) {
                cmd_.note = "no data";
                return;
            }
            // address_ still holds the start address, since PP never advances it; here it is
            // rounded down to its page.
            size_t base = (address_ % size_) & ~(flash::PageSize - 1);
            // Programming only clears bits; an erase sets them again.
            for (size_t i = 0; i < flash::PageSize; ++i)
                if (latched_[i]) mem_[base + i] &= latch_[i];
            ++generation_;
            beginBusyLocked(timing_.program);
            return;
        }
        case flash::CE:
            if (!wel_) {
                cmd_.note = "write enable latch not set";
                return;
            }
            std::fill(mem_.begin(), mem_.end(), 0xFF);
            ++generation_;
            beginBusyLocked(timing_.erase);
            return;
        case flash::RES:
        case flash::RDID:
        case flash::RDSR:
        case flash::READ:
            return;
        default:
            cmd_.note = "unknown command";
            return;
    }
}

void SpiFlash::beginBusyLocked(const FlashBusy& busy)
{
    wip_ = true;
    busyPollLimit_ = busy.polls;
    busyPolls_ = 0;
    // The serial lets a timer from an earlier operation see that it has been replaced and do
    // nothing.
    uint64_t serial = ++busySerial_;
    // No polls and no delay finish at once. A zero delay with polls leaves finishing to the status
    // reads; with both set, whichever comes first ends the busy period.
    if (busy.polls == 0 && busy.ns == 0) return finishLocked();
    if (busy.ns == 0) return;
    std::weak_ptr<SpiFlash> self = weak_from_this();
    sched_.after(busy.ns, [self, serial] {
        if (auto p = self.lock()) {
            std::lock_guard<std::mutex> g(p->mutex_);
            if (p->wip_ && p->busySerial_ == serial) p->finishLocked();
        }
    });
}

void SpiFlash::finishLocked()
{
    // The latch is cleared when a program or erase completes.
    wip_ = false;
    wel_ = false;
}

uint8_t SpiFlash::statusLocked()
{
    ++statusPolls_;
    // The limit is checked before reporting, so with a limit of 3 the first three status reads
    // show busy and the fourth shows done.
    if (wip_ && busyPollLimit_ && busyPolls_ >= busyPollLimit_) finishLocked();
    uint8_t s = uint8_t((wip_ ? flash::StatusBusy : 0) | (wel_ ? flash::StatusWel : 0));
    if (wip_) ++busyPolls_;
    return s;
}

std::vector<uint8_t> SpiFlash::image() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return mem_;
}

void SpiFlash::load(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> g(mutex_);
    std::fill(mem_.begin(), mem_.end(), 0xFF);
    // Bytes past the flash size are dropped, and the generation is left unchanged.
    std::copy_n(bytes.begin(), std::min(bytes.size(), mem_.size()), mem_.begin());
}

uint64_t SpiFlash::generation() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return generation_;
}

void SpiFlash::setTiming(const FlashTiming& timing)
{
    std::lock_guard<std::mutex> g(mutex_);
    timing_ = timing;
}

void SpiFlash::stayBusyFor(unsigned polls)
{
    std::lock_guard<std::mutex> g(mutex_);
    // Busy periods then end only through status polls, or at once when polls is 0.
    timing_.program = FlashBusy{polls, 0};
    timing_.erase = FlashBusy{polls, 0};
}

uint8_t SpiFlash::status() const
{
    std::lock_guard<std::mutex> g(mutex_);
    // Unlike the RDSR path, this neither counts a poll nor advances a poll-limited busy period.
    return uint8_t((wip_ ? flash::StatusBusy : 0) | (wel_ ? flash::StatusWel : 0));
}

uint64_t SpiFlash::statusPolls() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return statusPolls_;
}

std::vector<FlashCommand> SpiFlash::commands() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return log_;
}

void SpiFlash::clearCommands()
{
    std::lock_guard<std::mutex> g(mutex_);
    log_.clear();
}

}  // namespace sim
