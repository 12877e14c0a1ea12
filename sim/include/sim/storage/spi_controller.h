// The bridge's SPI controller with the card's flash behind it. A command
// word written to 0x10 runs one transaction (select, transmit up to eight
// bytes from 0x14/0x18, receive up to four into 0x1C, deselect); the status
// at 0x10 reads 1 in its low byte once the transaction is complete.
#pragma once

#include <sim/bridge_parts.h>
#include <sim/scheduler.h>
#include <sim/storage/spi_flash.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

namespace spi {
constexpr uint32_t Control = 0x10;
constexpr uint32_t Tx0 = 0x14;
constexpr uint32_t Tx1 = 0x18;
constexpr uint32_t Rx = 0x1C;
constexpr uint8_t Select = 0x80;
constexpr uint8_t Deselect = 0x40;
constexpr uint8_t Transmit = 0x20;
constexpr uint8_t Receive = 0x10;
}  // namespace spi

// One transaction as the controller ran it.
struct SpiTransaction {
    uint32_t command;
    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
};

class SpiFlashController final : public SpiController {
public:
    SpiFlashController(Scheduler& scheduler, std::shared_ptr<SpiFlash> flash);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    SpiFlash& flash() { return *flash_; }

    // The status shows completion only after this many reads of 0x10 (or
    // once simulated time has moved on since the command).
    void setCompletionPolls(unsigned polls);
    // Fault knob: transactions never run and never report completion.
    void setStuck(bool stuck);

    uint64_t statusReads() const;
    std::vector<SpiTransaction> transactions() const;
    void clearTransactions();
    std::vector<std::string> problems() const;

private:
    void run(uint32_t command);
    bool completeLocked();
    void problem(const std::string& text);

    Scheduler& sched_;
    std::shared_ptr<SpiFlash> flash_;
    mutable std::mutex mutex_;
    uint32_t tx_[2] = {};
    uint32_t rx_ = 0;
    bool selected_ = false;
    bool pending_ = false;
    unsigned pendingPolls_ = 0;
    uint64_t startedNs_ = 0;
    unsigned completionPolls_ = 1;
    bool stuck_ = false;
    uint64_t statusReads_ = 0;
    std::vector<SpiTransaction> log_;
    std::vector<std::string> problems_;
};

}  // namespace sim
