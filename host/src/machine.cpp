/*
 * Builds a simulated machine: a platform::Kernel plus up to kMaxCards simulated cards, each wired
 * to storage, tuner chips, antennas, transport stream ports, memory windows, an interrupt line and
 * a PDO. Machine then drives a driver (a loaded image or the linked DriverEntry) through Plug and
 * Play and power requests for each card by index. Each CardSlot holds the added and started flags
 * that the PnP methods update from kernel results and use as preconditions. The required order is
 * construction, loadDriver, add, then start, stop or removal. The destructor tears down, unloads,
 * waits for the kernel to go idle, and destroys it before saving card state.
 */
#include <host/machine.h>

#include "capture_wiring.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

namespace host {

namespace {

// Adapts the kernel's clock and timers to sim::Scheduler; after turns a relative delay into the
// absolute deadline the kernel schedules.
class KernelScheduler final : public sim::Scheduler {
public:
    explicit KernelScheduler(platform::Kernel& k) : k_(k) {}
    uint64_t nowNs() const override { return k_.nowNs(); }
    uint64_t after(uint64_t delayNs, std::function<void()> fn) override
    {
        return k_.schedule(k_.nowNs() + delayNs, std::move(fn));
    }
    void cancel(uint64_t id) override { k_.cancel(id); }

private:
    platform::Kernel& k_;
};

// Forwards MMIO to the card's bridge only while the card is neither pulled nor powered off. The
// two flags are independent, so plugging in does not restore power and D0 does not bring back a
// pulled card. They are atomic so they can change while other threads access the window.
class BridgeWindow final : public platform::MmioHandler {
public:
    explicit BridgeWindow(sim::Bridge& b) : b_(b) {}
    // A card pulled out of its slot, or one in D3: reads of its window
    // return all ones and writes go nowhere.
    void setPulled(bool pulled) { gone_ = pulled; }
    void setPowered(bool on) { off_ = !on; }
    uint32_t read32(uint32_t offset) override { return live() ? b_.read32(offset) : 0xFFFFFFFFu; }
    void write32(uint32_t offset, uint32_t value) override
    {
        if (live()) b_.write32(offset, value);
    }

private:
    bool live() const { return !gone_ && !off_; }
    sim::Bridge& b_;
    std::atomic<bool> gone_{false};
    std::atomic<bool> off_{false};
};

// Further windows a fault may add: plain memory nobody decodes.
class EmptyWindow final : public platform::MmioHandler {
public:
    // Reads give zero and writes are dropped.
    uint32_t read32(uint32_t) override { return 0; }
    void write32(uint32_t, uint32_t) override {}
};

// A replayed stream that cannot be read stops the machine before it runs.
// Each file is checked once, however many cards and channels play it.
void checkStreamFiles(const MachineDescription& d)
{
    // Collecting the names in a set gives each file one check. The empty name, meaning no file, is
    // removed before checking.
    std::set<std::string> files;
    auto addAir = [&files](const sim::rf::Environment& air) {
        for (const sim::rf::Mux& m : air.muxes) {
            files.insert(m.ts.file);
            for (const sim::rf::Plp& p : m.plps) files.insert(p.ts.file);
            for (const sim::rf::DataSlice& slice : m.dataSlices)
                for (const sim::rf::C2Plp& p : slice.plps) files.insert(p.ts.file);
        }
    };
    addAir(d.rf);
    for (const CardDescription& cd : d.cards)
        for (const ChannelDescription& ch : cd.channels) {
            files.insert(ch.ts.file);
            if (ch.rf) addAir(*ch.rf);
        }
    files.erase(std::string());
    for (const std::string& f : files) sim::ts::FileSource::check(f);
}

// What losing power does to the card: its DMA ports stop, and what the
// driver programmed into its interrupt enables (master, four masters, four
// ports) is gone.
void stopActivity(sim::Bridge& b)
{
    // Each port's registers lie 0x1000 apart. Every port's TsBase register and its port interrupt
    // enable are cleared, then every register from IntMasterEnable up to, but not including,
    // IntPortEnable0.
    constexpr uint32_t kTsPortStride = 0x1000;
    for (uint32_t port = 0; port < 4; ++port) {
        b.write32(sim::reg::TsBase + port * kTsPortStride, 0);
        b.write32(sim::reg::IntPortEnable0 + 4 * port, 0);
    }
    for (uint32_t r = sim::reg::IntMasterEnable; r < sim::reg::IntPortEnable0; r += 4) b.write32(r, 0);
}

// Card i's BAR 0 sits at kBar0Base + i * kBarStride, so card 2 gets 0xF7200000.
constexpr uint64_t kBar0Base = 0xF7000000;
constexpr uint64_t kBarStride = 0x100000;
constexpr uint64_t kExtraBase = 0xE0000000;
// A card's eight extra windows of 64 KiB: the last card's end well below
// the first BAR 0.
constexpr uint64_t kExtraWindow = 0x10000;
// Card i's window w starts at kExtraBase + i * 0x80000 + w * 0x10000, so card 1, window 3 is
// 0xE00B0000. The asserts keep every card's windows below BAR 0 and all BARs below 4 GiB.
constexpr uint64_t kExtraStride = 8 * kExtraWindow;
static_assert(kExtraBase + kMaxCards * kExtraStride <= kBar0Base, "extra windows overlap BAR 0");
static_assert(kBar0Base + kMaxCards * kBarStride <= 0x100000000ull, "a BAR 0 above 4 GiB");

}  // namespace

// Per-card state, heap-allocated through cards_ so that addresses handed to the kernel and to
// lambdas (window, empty, line, card) stay fixed as cards_ grows. raw and translated stay alive
// here because startDevice is given pointers into them.
struct Machine::CardSlot {
    std::unique_ptr<sim::Card> card;
    std::unique_ptr<BridgeWindow> window;
    EmptyWindow empty;
    PDEVICE_OBJECT pdo = nullptr;
    platform::InterruptLine* line = nullptr;
    ResourceFaults faults;
    CardResources res{};
    bool added = false;
    bool started = false;
    std::vector<uint8_t> raw, translated;
    std::unique_ptr<CardStorage> storage;
    std::array<sim::ChannelChips, 4> chips;
    std::array<std::shared_ptr<sim::rf::Antenna>, 4> antennas;
    std::array<TsPortWiring, 4> tsPorts{};
};

Machine::Machine(const MachineDescription& d, platform::ClockMode clock)
{
    if (d.cards.size() > kMaxCards)
        throw DescriptionError("at most " + std::to_string(kMaxCards) + " cards fit the machine's memory windows");
    // Every card's state file is locked before anything is built: a card in
    // use by another machine stops this one early.
    checkStreamFiles(d);
    // All storage is created before the kernel, so a failure here leaves nothing else to undo.
    std::vector<std::unique_ptr<CardStorage>> storage;
    for (const CardDescription& cd : d.cards) storage.push_back(std::make_unique<CardStorage>(cd));
    kernel_ = std::make_unique<platform::Kernel>(clock);
    scheduler_ = std::make_unique<KernelScheduler>(*kernel_);
    installDriverInterfaceNames();
    for (size_t i = 0; i < d.cards.size(); ++i) {
        const CardDescription& cd = d.cards[i];
        auto slot = std::make_unique<CardSlot>();
        sim::CardConfig cfg;
        cfg.pci.bus = cd.bus;
        cfg.pci.device = cd.device;
        cfg.pci.function = cd.function;
        cfg.pci.uiNumber = cd.uiNumber;
        cfg.bar0 = kBar0Base + i * kBarStride;
        // The raw PCI interrupt line is 11 + i, so card 3 uses 14.
        cfg.interruptLine = uint8_t(11 + i);
        slot->card = std::make_unique<sim::Card>(cfg, *scheduler_);
        slot->storage = std::move(storage[i]);
        slot->storage->attach(slot->card->bridge(), *scheduler_);
        slot->chips = sim::attachCardChips(slot->card->bridge(), *scheduler_);
        for (size_t ch = 0; ch < 4; ++ch) {
            // A channel's own RF environment overrides the machine-wide one. Exactly four channel
            // descriptions are indexed, which each card description must provide.
            const sim::rf::Environment& air = cd.channels[ch].rf ? *cd.channels[ch].rf : d.rf;
            slot->antennas[ch] = std::make_shared<sim::rf::Antenna>(air);
            sim::connectAntenna(slot->chips[ch], slot->antennas[ch], *scheduler_);
        }
        slot->tsPorts = attachTsPorts(slot->card->bridge(), *scheduler_, *kernel_, cd, slot->chips, slot->antennas);
        slot->window = std::make_unique<BridgeWindow>(slot->card->bridge());
        kernel_->addMmioWindow(cfg.bar0, cfg.bar0Size, slot->window.get());
        // All eight windows, 0x1000 bytes each, map to the slot's EmptyWindow, so a fault that
        // lists extra windows finds memory behind them.
        for (unsigned w = 0; w < 8; ++w)
            kernel_->addMmioWindow(kExtraBase + i * kExtraStride + w * kExtraWindow, 0x1000, &slot->empty);
        // The translated vector is 0x50 + i and the IRQL cycles through 5 to 10: card 6 gets
        // vector 0x56 and IRQL 5 again.
        slot->res = CardResources{cfg.bar0, cfg.bar0Size, ULONG(0x50 + i), KIRQL(5 + i % 6),
                                  CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE};
        slot->line = kernel_->createInterruptLine(slot->res.vector, slot->res.irql, LevelSensitive);
        platform::InterruptLine* line = slot->line;
        slot->card->bridge().setInterruptOutput([line](bool a) { line->set(a); });

        platform::PdoConfig pc;
        pc.name = "PCI\\VEN_1F5A&DEV_6802\\" + std::to_string(i);
        pc.busNumber = cd.bus;
        // Device goes in the high 16 bits: device 3, function 1 gives 0x30001.
        pc.address = (cd.device << 16) | cd.function;
        pc.uiNumber = cd.uiNumber;
        sim::Card* card = slot->card.get();
        pc.configSpace = [card](bool write, ULONG off, UCHAR* buf, ULONG len) {
            return card->configAccess(write, off, buf, len);
        };
        // D3 takes the card's power: its window reads all ones until D0,
        // which finds it as it comes out of reset.
        BridgeWindow* window = slot->window.get();
        // Any state other than D0 clears the card's DMA and interrupt enables and darkens the
        // window. D0 only re-enables the window; the cleared registers stay cleared until the
        // driver programs them again.
        pc.power = [card, window](DEVICE_POWER_STATE state) {
            if (state != PowerDeviceD0) stopActivity(card->bridge());
            window->setPowered(state == PowerDeviceD0);
        };
        slot->pdo = kernel_->createPdo(pc);
        cards_.push_back(std::move(slot));
    }
}

Machine::~Machine()
{
    tearDown();
    if (driver_) kernel_->unloadDriver(driver_);
    kernel_->waitIdle();
    // The kernel's threads stop before the cards they may still call into.
    kernel_.reset();
    for (size_t i = 0; i < cards_.size(); ++i) {
        try {
            // A failed save is reported and skipped, so every card still gets its save attempt.
            saveState(i);
        } catch (const std::exception& e) {
            std::cerr << "card " << i << ": " << e.what() << '\n';
        }
    }
}

CardStorage& Machine::storage(size_t i)
{
    return *cards_[i]->storage;
}
void Machine::saveState(size_t i)
{
    cards_[i]->storage->save();
}

sim::ts::DmaPort& Machine::tsPort(size_t i, int port)
{
    // Ports are indexed from 0; the at() check throws std::out_of_range outside 0 to 3.
    return *cards_[i]->tsPorts.at(size_t(port)).port;
}

void Machine::setTestFeed(size_t i, int port, bool on)
{
    cards_[i]->tsPorts.at(size_t(port)).stream->setTestFeed(on);
}

sim::rf::Antenna& Machine::antenna(size_t i, int channel)
{
    // Channels are numbered from 1: channel 1 is index 0, and channel 0 wraps to a huge index that
    // at() rejects.
    return *cards_[i]->antennas.at(size_t(channel - 1));
}

sim::DemodModel& Machine::demod(size_t i, int channel)
{
    return *cards_[i]->chips.at(size_t(channel - 1)).demod;
}
sim::TunerModel& Machine::rfTuner(size_t i, int channel)
{
    return *cards_[i]->chips.at(size_t(channel - 1)).tuner;
}

CardResources Machine::resources(size_t i) const
{
    return cards_[i]->res;
}
sim::Card& Machine::card(size_t i)
{
    return *cards_[i]->card;
}
PDEVICE_OBJECT Machine::pdo(size_t i)
{
    return cards_[i]->pdo;
}
ResourceFaults& Machine::resourceFaults(size_t i)
{
    return cards_[i]->faults;
}
bool Machine::added(size_t i) const
{
    return cards_[i]->added;
}
bool Machine::started(size_t i) const
{
    return cards_[i]->started;
}

// Builds a CM_RESOURCE_LIST holding one full descriptor. Its partial descriptors are ordered I/O
// port, BAR 0 memory, extra windows, then interrupt, each included or left out according to the
// card's ResourceFaults. With no faults it holds memory and interrupt, two entries.
std::vector<uint8_t> Machine::buildResourceList(size_t i, bool translated) const
{
    const CardSlot& s = *cards_[i];
    const ResourceFaults& f = s.faults;
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> parts;
    if (f.portWindow) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypePort;
        d.Flags = CM_RESOURCE_PORT_IO;
        d.u.Port.Start.QuadPart = 0xE000;
        d.u.Port.Length = 0x100;
        parts.push_back(d);
    }
    if (!f.noMemory) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypeMemory;
        d.Flags = CM_RESOURCE_MEMORY_READ_WRITE;
        d.u.Memory.Start.QuadPart = LONGLONG(s.res.bar0);
        d.u.Memory.Length = s.res.bar0Length;
        parts.push_back(d);
    }
    // At most eight, matching the windows mapped in the constructor.
    for (unsigned w = 0; w < f.extraWindows && w < 8; ++w) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypeMemory;
        d.u.Memory.Start.QuadPart = LONGLONG(kExtraBase + i * kExtraStride + w * kExtraWindow);
        d.u.Memory.Length = 0x1000;
        parts.push_back(d);
    }
    if (!f.noInterrupt) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypeInterrupt;
        d.ShareDisposition = 3;  // shared
        // latchedWithOtherFlag takes precedence over latched.
        d.Flags = f.latchedWithOtherFlag ? USHORT(CM_RESOURCE_INTERRUPT_LATCHED | 0x4)
                  : f.latched            ? USHORT(CM_RESOURCE_INTERRUPT_LATCHED)
                                         : USHORT(CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE);
        // The raw list reports the PCI interrupt line as both level and vector; the translated
        // list uses the IRQL and vector the kernel's line was created with.
        d.u.Interrupt.Level = translated ? s.res.irql : s.card->config().interruptLine;
        d.u.Interrupt.Vector = translated ? s.res.vector : s.card->config().interruptLine;
        d.u.Interrupt.Affinity = 1;
        parts.push_back(d);
    }
    size_t n = parts.empty() ? 1 : parts.size();
    // CM_RESOURCE_LIST already holds one partial descriptor, so n - 1 more are added. An empty
    // list still gets room for one but reports Count 0.
    std::vector<uint8_t> buf(sizeof(CM_RESOURCE_LIST) + (n - 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR), 0);
    auto* list = reinterpret_cast<PCM_RESOURCE_LIST>(buf.data());
    list->Count = 1;
    list->List[0].InterfaceType = PCIBus;
    list->List[0].BusNumber = s.card->config().pci.bus;
    list->List[0].PartialResourceList.Version = 1;
    list->List[0].PartialResourceList.Revision = 1;
    list->List[0].PartialResourceList.Count = ULONG(parts.size());
    std::memcpy(list->List[0].PartialResourceList.PartialDescriptors, parts.data(),
                parts.size() * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
    return buf;
}

void Machine::useDriverImage(const std::string& path)
{
    // An image can be chosen only before the driver is loaded.
    if (driver_) throw std::runtime_error("the driver is already loaded");
    std::string error;
    image_ = DriverImage::load(path, &error);
    if (!image_) throw std::runtime_error(path + ": " + error);
}

NTSTATUS Machine::loadDriver()
{
    if (driver_) return STATUS_SUCCESS;
    const char* fromEnvironment = std::getenv("MARLIN_DRIVER_IMAGE");
    // The environment variable is consulted only if no image was chosen and its value is
    // non-empty. Without an image, the linked-in DriverEntry is used.
    if (!image_ && fromEnvironment && *fromEnvironment) useDriverImage(fromEnvironment);
    NTSTATUS st = STATUS_SUCCESS;
    driver_ = kernel_->loadDriver(image_ ? image_->entry() : DriverEntry, &st);
    // Init sections are discarded only after a successful load from an image.
    if (driver_ && image_) image_->discardInitSections();
    return st;
}

NTSTATUS Machine::add(size_t i)
{
    if (!driver_) return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS st = kernel_->addDevice(driver_, cards_[i]->pdo);
    // added follows the kernel's result, so a failed add can be retried.
    cards_[i]->added = NT_SUCCESS(st);
    return st;
}

NTSTATUS Machine::start(size_t i)
{
    CardSlot& s = *cards_[i];
    if (!s.added) return STATUS_INVALID_DEVICE_STATE;
    s.raw = buildResourceList(i, false);
    s.translated = buildResourceList(i, true);
    // The buffers are built even when the noList fault passes null lists to the driver.
    auto* raw = s.faults.noList ? nullptr : reinterpret_cast<PCM_RESOURCE_LIST>(s.raw.data());
    auto* tr = s.faults.noList ? nullptr : reinterpret_cast<PCM_RESOURCE_LIST>(s.translated.data());
    NTSTATUS st = kernel_->startDevice(s.pdo, raw, tr);
    s.started = NT_SUCCESS(st);
    return st;
}

NTSTATUS Machine::stop(size_t i)
{
    CardSlot& s = *cards_[i];
    if (!s.added) return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS st = kernel_->stopDevice(s.pdo);
    // started is cleared whatever the stop status.
    s.started = false;
    return st;
}

NTSTATUS Machine::queryStop(size_t i)
{
    return cards_[i]->added ? kernel_->queryStopDevice(cards_[i]->pdo) : STATUS_INVALID_DEVICE_STATE;
}

NTSTATUS Machine::cancelStop(size_t i)
{
    return cards_[i]->added ? kernel_->cancelStopDevice(cards_[i]->pdo) : STATUS_INVALID_DEVICE_STATE;
}

NTSTATUS Machine::rebalance(size_t i)
{
    // A refused query is cancelled and its status returned. Otherwise the card is stopped and
    // started again with freshly built resource lists.
    NTSTATUS st = queryStop(i);
    if (!NT_SUCCESS(st)) {
        cancelStop(i);
        return st;
    }
    st = stop(i);
    return NT_SUCCESS(st) ? start(i) : st;
}

NTSTATUS Machine::surpriseRemove(size_t i)
{
    CardSlot& s = *cards_[i];
    if (!s.added) return STATUS_INVALID_DEVICE_STATE;
    // Without power the card's DMA ports stop and its interrupt line drops;
    // what the driver reads from its window from now on is all ones.
    stopActivity(s.card->bridge());
    // The bridge's output is cut before the line is lowered, so the card cannot raise it again.
    // added stays set so pulled and remove can tell the card is out.
    s.card->bridge().setInterruptOutput([](bool) {});
    s.line->set(false);
    s.window->setPulled(true);
    s.started = false;
    return kernel_->surpriseRemoveDevice(s.pdo);
}

NTSTATUS Machine::plugIn(size_t i)
{
    CardSlot& s = *cards_[i];
    // Only a card that is added but whose KS device is gone counts as pulled.
    if (!pulled(i)) return STATUS_INVALID_DEVICE_STATE;
    platform::InterruptLine* line = s.line;
    s.card->bridge().setInterruptOutput([line](bool a) { line->set(a); });
    s.window->setPulled(false);
    // Clearing both flags makes bringUp add and start the card again. The window's power flag is
    // left as it was.
    s.added = s.started = false;
    return STATUS_SUCCESS;
}

NTSTATUS Machine::remove(size_t i)
{
    CardSlot& s = *cards_[i];
    if (!s.added) return STATUS_INVALID_DEVICE_STATE;
    // A card pulled out is removed by the PnP manager once its last handle
    // closed; it may have gone already.
    if (!kernel_->ksDeviceOf(s.pdo)) {
        s.added = s.started = false;
        return STATUS_SUCCESS;
    }
    NTSTATUS st = kernel_->removeDevice(s.pdo);
    // A pending removal leaves both flags set.
    if (st != STATUS_PENDING) s.added = s.started = false;
    return st;
}

bool Machine::pulled(size_t i) const
{
    return cards_[i]->added && !kernel_->ksDeviceOf(cards_[i]->pdo);
}

NTSTATUS Machine::queryPower(size_t i, DEVICE_POWER_STATE state)
{
    return kernel_->queryPower(cards_[i]->pdo, state);
}
NTSTATUS Machine::setPower(size_t i, DEVICE_POWER_STATE state)
{
    return kernel_->setPower(cards_[i]->pdo, state);
}
NTSTATUS Machine::queryInterface(size_t i)
{
    return kernel_->queryInterface(cards_[i]->pdo);
}

NTSTATUS Machine::bringUp()
{
    NTSTATUS st = loadDriver();
    if (!NT_SUCCESS(st)) return st;
    for (size_t i = 0; i < cards_.size(); ++i) {
        // Cards already added or started are skipped. The first failure is returned, leaving later
        // cards untouched.
        if (!cards_[i]->added && !NT_SUCCESS(st = add(i))) return st;
        if (!cards_[i]->started && !NT_SUCCESS(st = start(i))) return st;
    }
    return STATUS_SUCCESS;
}

void Machine::tearDown()
{
    for (size_t i = 0; i < cards_.size(); ++i) {
        // Each card is stopped before removal; return statuses are ignored.
        if (cards_[i]->started) stop(i);
        if (cards_[i]->added) remove(i);
    }
}

PKSDEVICE Machine::ksDevice(size_t i) const
{
    return kernel_->ksDeviceOf(cards_[i]->pdo);
}

void* Machine::deviceContext(size_t i) const
{
    PKSDEVICE d = ksDevice(i);
    // Null when the card has no KS device, for example after removal.
    return d ? d->Context : nullptr;
}

std::vector<std::string> Machine::i2cLog() const
{
    std::vector<std::string> all;
    for (auto& c : cards_) {
        // Logs are concatenated in card order.
        auto l = c->card->bridge().i2cLog();
        all.insert(all.end(), l.begin(), l.end());
    }
    return all;
}

}  // namespace host
