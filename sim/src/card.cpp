#include <sim/card.h>

#include <cstring>

namespace sim {

namespace {
void put16(std::array<uint8_t, 256>& c, size_t off, uint16_t v)
{
    c[off] = uint8_t(v);
    c[off + 1] = uint8_t(v >> 8);
}
void put32(std::array<uint8_t, 256>& c, size_t off, uint32_t v)
{
    put16(c, off, uint16_t(v));
    put16(c, off + 2, uint16_t(v >> 16));
}
}  // namespace

Card::Card(const CardConfig& config, Scheduler& scheduler) : config_(config), bridge_(scheduler)
{
    put16(cfg_, 0x00, kVendorId);
    put16(cfg_, 0x02, kDeviceId);
    put16(cfg_, 0x04, 0x0006);                               // memory space and bus master enabled
    put16(cfg_, 0x06, 0x0010);                               // capabilities list
    put32(cfg_, 0x08, 0x04800001);                           // multimedia controller, other; revision 1
    put32(cfg_, 0x10, uint32_t(config.bar0) & 0xFFFFFFF0u);  // 32-bit, non-prefetchable memory
    put16(cfg_, 0x2C, kVendorId);
    put16(cfg_, 0x2E, 0x0001);
    cfg_[0x34] = 0x40;
    cfg_[0x3C] = config.interruptLine;
    cfg_[0x3D] = 0x01;  // INTA#
    // PCI Express capability
    cfg_[0x40] = 0x10;
    cfg_[0x41] = 0x00;
    put16(cfg_, 0x42, 0x0002);
}

uint32_t Card::configAccess(bool write, uint32_t offset, uint8_t* buffer, uint32_t length)
{
    if (offset >= cfg_.size()) return 0;
    uint32_t n = std::min<uint32_t>(length, uint32_t(cfg_.size()) - offset);
    std::lock_guard<std::recursive_mutex> g(bridge_.lock());
    if (write)
        std::memcpy(cfg_.data() + offset, buffer, n);  // the sim keeps every write; no read-only bits
    else
        std::memcpy(buffer, cfg_.data() + offset, n);
    return n;
}

}  // namespace sim
