// A plain I2C device with an 8-bit register pointer: a write sets the
// pointer with its first byte and stores the rest from there, a read returns
// bytes from the pointer on. Enough to see what the masters put on the wire.
#pragma once

#include <sim/i2c.h>

#include <array>
#include <cstdint>

namespace testsupport {

class RegisterFile : public sim::I2cDevice {
public:
    explicit RegisterFile(uint8_t address) : address_(address) {}
    bool start(uint8_t addressByte) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

    std::array<uint8_t, 256> regs{};
    bool present = true;

private:
    uint8_t address_;
    bool selected_ = false;
    bool expectPointer_ = false;
    uint8_t pointer_ = 0;
};

}  // namespace testsupport
