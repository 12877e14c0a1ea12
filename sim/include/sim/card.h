// A simulated Velto Marlin card: a PCI function with configuration space,
// one memory window (BAR 0) behind which sits the bridge, and one interrupt
// line.
#pragma once

#include <sim/bridge.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace sim {

constexpr uint16_t kVendorId = 0x1F5A;
constexpr uint16_t kDeviceId = 0x6802;

struct PciAddress {
    uint32_t bus = 2;
    uint32_t device = 5;
    uint32_t function = 0;
    std::optional<uint32_t> uiNumber;
};

struct CardConfig {
    PciAddress pci;
    uint64_t bar0 = 0xF7000000;
    uint32_t bar0Size = reg::WindowSize;
    uint8_t interruptLine = 11;
};

class Card {
public:
    Card(const CardConfig& config, Scheduler& scheduler);

    const CardConfig& config() const { return config_; }
    Bridge& bridge() { return bridge_; }

    // Configuration space as the bus driver reads and writes it.
    uint32_t configAccess(bool write, uint32_t offset, uint8_t* buffer, uint32_t length);
    const std::array<uint8_t, 256>& configSpace() const { return cfg_; }

private:
    CardConfig config_;
    Bridge bridge_;
    std::array<uint8_t, 256> cfg_{};
};

}  // namespace sim
