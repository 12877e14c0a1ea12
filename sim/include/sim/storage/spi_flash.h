// A serial NOR flash on the card's SPI bus: the common command set (RES,
// RDID, WREN, WRDI, RDSR, READ, PP, CE), a write enable latch, and a busy
// period after every program or erase that ends after a number of status
// polls or a stretch of simulated time, whichever comes first.
#pragma once

#include <sim/scheduler.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

namespace flash {
constexpr uint8_t RES = 0xAB;
constexpr uint8_t RDID = 0x9F;
constexpr uint8_t WREN = 0x06;
constexpr uint8_t WRDI = 0x04;
constexpr uint8_t RDSR = 0x05;
constexpr uint8_t READ = 0x03;
constexpr uint8_t PP = 0x02;
constexpr uint8_t CE = 0xC7;
constexpr uint8_t StatusBusy = 0x01;  // write in progress
constexpr uint8_t StatusWel = 0x02;   // write enable latch
constexpr size_t PageSize = 256;
}  // namespace flash

// How long a program or an erase keeps the part busy. Either limit ends the
// busy period; a limit of 0 is not used; with both 0 the operation is done at
// once.
struct FlashBusy {
    unsigned polls = 0;
    uint64_t ns = 0;
};

struct FlashTiming {
    FlashBusy program{2, 700'000};
    FlashBusy erase{0, 100'000'000};
};

// One command as the part saw it: from select to deselect.
struct FlashCommand {
    std::vector<uint8_t> out;  // bytes the host sent, opcode first
    std::vector<uint8_t> in;   // bytes the part drove back
    std::string note;          // why the part ignored it, empty when it did not
};

class SpiFlash final : public std::enable_shared_from_this<SpiFlash> {
public:
    SpiFlash(Scheduler& scheduler, std::array<uint8_t, 3> jedecId, size_t sizeBytes);

    // The wire: chip select low, one byte each way, chip select high.
    void select();
    uint8_t exchange(uint8_t out);
    void deselect();

    std::vector<uint8_t> image() const;
    void load(const std::vector<uint8_t>& bytes);
    uint64_t generation() const;
    size_t size() const { return size_; }

    void setTiming(const FlashTiming& timing);
    // Fault knob: every later program or erase stays busy for exactly this
    // many status polls (and no time limit).
    void stayBusyFor(unsigned polls);
    uint8_t status() const;
    uint64_t statusPolls() const;
    std::vector<FlashCommand> commands() const;
    void clearCommands();

private:
    uint8_t exchangeLocked(uint8_t out);
    uint8_t statusLocked();
    void executeLocked();
    void beginBusyLocked(const FlashBusy& busy);
    void finishLocked();

    Scheduler& sched_;
    const std::array<uint8_t, 3> id_;
    const size_t size_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> mem_;
    FlashTiming timing_;
    bool selected_ = false;
    FlashCommand cmd_;
    uint32_t address_ = 0;
    std::array<uint8_t, flash::PageSize> latch_{};
    std::array<bool, flash::PageSize> latched_{};
    bool wip_ = false;
    bool wel_ = false;
    unsigned busyPollLimit_ = 0;
    unsigned busyPolls_ = 0;
    uint64_t busySerial_ = 0;
    uint64_t statusPolls_ = 0;
    uint64_t generation_ = 0;
    std::vector<FlashCommand> log_;
};

}  // namespace sim
