// The simulated machine: a kernel instance, the simulated cards on its PCI
// bus, and the PnP and power manager that loads the driver and adds, starts,
// stops and removes the cards.
#pragma once

#include <host/card_storage.h>
#include <host/description.h>
#include <host/driver_image.h>
#include <platform/kernel.h>
#include <sim/card.h>
#include <sim/chips/channel_chips.h>
#include <sim/ts/dma_port.h>

#include <memory>
#include <string>
#include <vector>

namespace host {

// What the resource list handed to a start leaves out or adds.
struct ResourceFaults {
    bool noList = false;
    bool noMemory = false;
    bool noInterrupt = false;
    bool latchedWithOtherFlag = false;  // interrupt flags LATCHED | another flag
    bool latched = false;               // interrupt flags exactly LATCHED
    unsigned extraWindows = 0;          // memory windows after BAR 0
    bool portWindow = false;            // an I/O port window before BAR 0
};

struct CardResources {
    uint64_t bar0;
    uint32_t bar0Length;
    ULONG vector;
    KIRQL irql;
    USHORT interruptFlags;
};

class Machine {
public:
    explicit Machine(const MachineDescription& description, platform::ClockMode clock = platform::ClockMode::Virtual);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    platform::Kernel& kernel() { return *kernel_; }
    size_t cardCount() const { return cards_.size(); }
    sim::Card& card(size_t i);
    PDEVICE_OBJECT pdo(size_t i);
    ResourceFaults& resourceFaults(size_t i);
    CardResources resources(size_t i) const;

    // Driver and PnP. The driver is the one linked into this process, or the
    // image built for the real platform (veltomarlin.sys) when one is chosen
    // before loading: by path here, or by the environment variable
    // MARLIN_DRIVER_IMAGE. An image the loader refuses throws
    // std::runtime_error naming the reason; nothing of it has run then.
    void useDriverImage(const std::string& path);
    bool usesDriverImage() const { return image_ != nullptr; }
    NTSTATUS loadDriver();
    bool driverLoaded() const { return driver_ != nullptr; }
    NTSTATUS add(size_t i);
    NTSTATUS start(size_t i);
    NTSTATUS stop(size_t i);
    // Query-stop and cancel-stop; a rebalance is query-stop, stop and a
    // start with the card's resources, with whatever applications hold
    // staying open throughout.
    NTSTATUS queryStop(size_t i);
    NTSTATUS cancelStop(size_t i);
    NTSTATUS rebalance(size_t i);
    // The card is pulled out with handles open: its registers read all ones
    // from now on, the surprise removal goes down the stack, and the remove
    // follows once the last handle has closed.
    NTSTATUS surpriseRemove(size_t i);
    // STATUS_PENDING after a surprise removal while handles are still open.
    NTSTATUS remove(size_t i);
    // Pulled out and already removed by the PnP manager.
    bool pulled(size_t i) const;
    // A pulled card put back into its slot, ready to be added again.
    NTSTATUS plugIn(size_t i);
    NTSTATUS queryPower(size_t i, DEVICE_POWER_STATE state);
    NTSTATUS setPower(size_t i, DEVICE_POWER_STATE state);
    NTSTATUS queryInterface(size_t i);
    // Load, add and start every card; the first failure is returned.
    NTSTATUS bringUp();
    // Stop and remove every card that is still there.
    void tearDown();
    bool added(size_t i) const;
    bool started(size_t i) const;
    PKSDEVICE ksDevice(size_t i) const;
    // The device object's context the driver stored (tests only).
    void* deviceContext(size_t i) const;

    // Every I2C transaction of every card, in order, one line each.
    std::vector<std::string> i2cLog() const;

    // A card's EEPROM, flash and state file. The state file is written when
    // the machine goes away, or now with saveState.
    CardStorage& storage(size_t i);
    void saveState(size_t i);

    // A card's TS DMA port (0 to 3, channels A to D) with its stream source.
    sim::ts::DmaPort& tsPort(size_t card, int port);
    // Wires a port to its channel's test feed ("channels" "ts") in place of
    // the demodulator's output: the port then carries that stream whether
    // anything is tuned or not. For tests and tools of the capture path.
    void setTestFeed(size_t card, int port, bool on);
    // What a channel's (1 to 4) antenna input sees; it may be changed while
    // the machine runs.
    sim::rf::Antenna& antenna(size_t card, int channel);

    // The chips of a card's tuner channel (1 to 4): demodulator and RF tuner.
    sim::DemodModel& demod(size_t card, int channel);
    sim::TunerModel& rfTuner(size_t card, int channel);

private:
    struct CardSlot;
    std::vector<uint8_t> buildResourceList(size_t i, bool translated) const;

    std::unique_ptr<DriverImage> image_;  // outlives the kernel that calls into it
    std::unique_ptr<platform::Kernel> kernel_;
    std::unique_ptr<sim::Scheduler> scheduler_;
    std::vector<std::unique_ptr<CardSlot>> cards_;
    PDRIVER_OBJECT driver_ = nullptr;
};

}  // namespace host
