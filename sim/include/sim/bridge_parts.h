// Register blocks of the bridge that later parts of the card fill in: the SPI
// controller with its flash, and the transport-stream DMA ports.
#pragma once

#include <cstdint>

namespace sim {

class Bridge;

// SPI controller: 0x10 control/status, 0x14 and 0x18 transmit, 0x1C receive.
class SpiController {
public:
    virtual ~SpiController() = default;
    virtual uint32_t read(uint32_t offset);
    virtual void write(uint32_t offset, uint32_t value);

protected:
    uint32_t regs_[4] = {};
};

// One TS DMA port: +0 control, +4 area size, +8 address high, +0xC address
// low, +0x10 block size.
class TsPort {
public:
    virtual ~TsPort() = default;
    virtual uint32_t read(uint32_t offset);
    virtual void write(uint32_t offset, uint32_t value);
    uint32_t reg(uint32_t offset) const { return regs_[(offset & 0x1F) / 4]; }

protected:
    uint32_t regs_[8] = {};
};

}  // namespace sim
