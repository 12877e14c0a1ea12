// I2C at the level of the wire: START with an address byte, data bytes each
// acknowledged or not, STOP. Devices attach to a bus; a bus keeps a log of
// what crossed it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // START or repeated START followed by the 8-bit address byte (bit 0 set
    // for a read). True when the device acknowledges it.
    virtual bool start(uint8_t addressByte) = 0;
    // A byte written by the master; true when acknowledged.
    virtual bool write(uint8_t byte) = 0;
    // A byte the master clocks in from the device.
    virtual uint8_t read() = 0;
    virtual void stop() = 0;
};

// One transaction segment: from a START to the next START or the STOP.
struct I2cSegment {
    bool read = false;
    uint8_t address = 0;  // 8-bit, bit 0 clear
    std::vector<uint8_t> bytes;
    bool acknowledged = true;  // the address byte was acknowledged
};

class I2cBus {
public:
    void attach(std::shared_ptr<I2cDevice> device);
    void detach(const I2cDevice* device);

    // Master side. start() returns false when nobody acknowledges.
    bool start(uint8_t addressByte);
    bool write(uint8_t byte);
    uint8_t read();
    void stop();
    bool busy() const { return target_ != nullptr; }

    const std::vector<I2cSegment>& log() const { return log_; }
    void clearLog() { log_.clear(); }

private:
    std::vector<std::shared_ptr<I2cDevice>> devices_;
    I2cDevice* target_ = nullptr;
    std::vector<I2cSegment> log_;
};

// The log line of a segment: "wr a0 00 01" / "rd a1 ..." with the 8-bit
// address (bit 0 clear) and the bytes in two-digit lower-case hex.
std::string formatSegment(int master, const I2cSegment& s);

}  // namespace sim
