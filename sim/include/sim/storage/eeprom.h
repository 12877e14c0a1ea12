// A 24C02-class serial EEPROM: 256 bytes behind one I2C address, written in
// 16-byte pages. After a write the part is busy with its internal write cycle
// and does not acknowledge its address until the cycle is over.
#pragma once

#include <sim/i2c.h>
#include <sim/scheduler.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sim {

class Eeprom24c02 final : public I2cDevice, public std::enable_shared_from_this<Eeprom24c02> {
public:
    static constexpr size_t kSize = 256;
    static constexpr size_t kPage = 16;
    static constexpr uint64_t kWriteCycleNs = 5'000'000;

    explicit Eeprom24c02(Scheduler& scheduler, uint8_t address = 0xA0);

    bool start(uint8_t addressByte) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

    // Contents, as persisted; generation() changes with every completed write.
    std::vector<uint8_t> image() const;
    void load(const std::vector<uint8_t>& bytes);
    uint64_t generation() const;

    // Fault knob: the part is gone and never acknowledges.
    void setAbsent(bool absent);
    bool inWriteCycle() const;

private:
    void discardLatch();
    void commitLocked();

    Scheduler& sched_;
    const uint8_t address_;
    mutable std::mutex mutex_;
    std::array<uint8_t, kSize> mem_;
    uint8_t pointer_ = 0;
    bool selected_ = false;
    bool reading_ = false;
    bool expectWordAddress_ = false;
    // Page latch: bytes received since the word address, committed at STOP.
    std::array<uint8_t, kPage> latch_{};
    std::array<bool, kPage> latched_{};
    uint8_t latchPage_ = 0;
    bool haveData_ = false;
    bool busy_ = false;
    bool absent_ = false;
    uint64_t generation_ = 0;
};

}  // namespace sim
