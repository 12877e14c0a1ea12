/*
 * Memory-mapped front end for the SPI flash. The host fills Tx0/Tx1, writes a command to Control,
 * polls Control until it reads 1, then reads the received bytes from Rx. run performs the whole
 * transfer at once and logs it. It checks the command against its rules and records each breach as
 * a problem text, yet still executes it. Completion is then delayed by a poll count or by
 * scheduler time, and setStuck keeps it from ever completing.
 */
#include <sim/storage/spi_controller.h>

#include <cstdio>

namespace sim {

SpiFlashController::SpiFlashController(Scheduler& scheduler, std::shared_ptr<SpiFlash> flash)
    : sched_(scheduler), flash_(std::move(flash))
{
}

uint32_t SpiFlashController::read(uint32_t offset)
{
    std::lock_guard<std::mutex> g(mutex_);
    switch (offset) {
        case spi::Control:
            ++statusReads_;
            // Every Control read is counted, whether the transfer is busy or not.
            return completeLocked() ? 1u : 0u;
        case spi::Tx0:
            return tx_[0];
        case spi::Tx1:
            return tx_[1];
        case spi::Rx:
            return rx_;
        default:
            return 0;
    }
}

void SpiFlashController::write(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::mutex> g(mutex_);
    switch (offset) {
        case spi::Control:
            return run(value);
        case spi::Tx0:
            tx_[0] = value;
            return;
        case spi::Tx1:
            tx_[1] = value;
            return;
        case spi::Rx:
            rx_ = value;
            return;
        default:
            return;
    }
}

bool SpiFlashController::completeLocked()
{
    if (stuck_) return false;
    if (!pending_) return true;
    // Either the host polled long enough or time has passed: the shift
    // register takes microseconds.
    if (pendingPolls_ == 0 || sched_.nowNs() != startedNs_) {
        pending_ = false;
        return true;
    }
    // With completionPolls at 2 and no time passing, the first two polls read 0 and the third
    // reads 1; with 0 the first poll already reads 1.
    --pendingPolls_;
    return false;
}

void SpiFlashController::run(uint32_t command)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04x", command);
    // Flagged only while the previous command would still read as busy.
    if (pending_ && !stuck_ && sched_.nowNs() == startedNs_ && pendingPolls_ > 0)
        problem(std::string("command ") + hex + " written while the previous transaction is in progress");
    uint8_t flags = uint8_t(command);
    // Bits 12–15 give the number of bytes to send, bits 8–11 the number to receive, and the low
    // byte the phase flags.
    unsigned txCount = (command >> 12) & 0xF;
    unsigned rxCount = (command >> 8) & 0xF;
    if (command & 0xFFFF000Fu) problem(std::string("command ") + hex + ": reserved bits set");
    if (txCount > 8 || rxCount > 4) problem(std::string("command ") + hex + ": byte count out of range");
    if (bool(flags & spi::Transmit) != (txCount > 0) || bool(flags & spi::Receive) != (rxCount > 0))
        problem(std::string("command ") + hex + ": phase flags and byte counts disagree");
    if ((flags & spi::Select) && selected_) problem(std::string("command ") + hex + ": flash selected twice");
    if (!(flags & spi::Select) && !selected_ && (txCount || rxCount))
        problem(std::string("command ") + hex + ": transfer without the flash selected");

    SpiTransaction t{command, {}, {}};
    pending_ = true;
    pendingPolls_ = completionPolls_;
    startedNs_ = sched_.nowNs();
    // A stuck controller logs the command without touching the flash or the select state.
    if (stuck_) {
        log_.push_back(t);
        return;
    }
    if (flags & spi::Select) {
        flash_->select();
        selected_ = true;
    }
    // The loop bounds cap the counts at 8 and 4 even after a range problem was recorded.
    if (flags & spi::Transmit)
        for (unsigned i = 0; i < txCount && i < 8; ++i) {
            // Bytes go out least significant first, Tx0 before Tx1: Tx0=04030201h sends 01, 02,
            // 03, 04.
            uint8_t b = uint8_t(tx_[i / 4] >> (8 * (i % 4)));
            t.tx.push_back(b);
            flash_->exchange(b);
        }
    if (flags & spi::Receive) {
        uint32_t word = 0;
        for (unsigned i = 0; i < rxCount && i < 4; ++i) {
            // Zeros are shifted out while receiving; the first byte received lands in the low byte
            // of Rx, and Rx changes only when the Receive flag is set.
            uint8_t b = flash_->exchange(0x00);
            t.rx.push_back(b);
            word |= uint32_t(b) << (8 * i);
        }
        rx_ = word;
    }
    if (flags & spi::Deselect) {
        flash_->deselect();
        selected_ = false;
    }
    log_.push_back(std::move(t));
}

void SpiFlashController::setCompletionPolls(unsigned polls)
{
    std::lock_guard<std::mutex> g(mutex_);
    completionPolls_ = polls;
}

void SpiFlashController::setStuck(bool stuck)
{
    std::lock_guard<std::mutex> g(mutex_);
    stuck_ = stuck;
}

uint64_t SpiFlashController::statusReads() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return statusReads_;
}

std::vector<SpiTransaction> SpiFlashController::transactions() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return log_;
}

void SpiFlashController::clearTransactions()
{
    std::lock_guard<std::mutex> g(mutex_);
    log_.clear();
    // The status-read counter resets together with the log.
    statusReads_ = 0;
}

std::vector<std::string> SpiFlashController::problems() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return problems_;
}

void SpiFlashController::problem(const std::string& text)
{
    problems_.push_back(text);
}

}  // namespace sim
