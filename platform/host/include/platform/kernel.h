// The hosted side of the platform: what the simulated machine, the tests and
// the front ends need of the kernel and that a driver never sees (the clock,
// fault knobs, device objects of the bus, the PnP and power manager).
#pragma once

#include <wdm.h>
#include <windef.h>
#include <ks.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class ClockMode { Real, Virtual };

// Handler of one physical register window (a BAR of a simulated card).
class MmioHandler {
public:
    virtual ~MmioHandler() = default;
    virtual uint32_t read32(uint32_t offset) = 0;
    virtual void write32(uint32_t offset, uint32_t value) = 0;
};

// An interrupt line a device drives; level-sensitive lines stay asserted until
// the device drops them, latched lines deliver one interrupt per rising edge.
class InterruptLine {
public:
    virtual ~InterruptLine() = default;
    virtual void set(bool asserted) = 0;
    virtual ULONG vector() const = 0;
    virtual KIRQL irql() const = 0;
};

struct DelayRecord {
    uint64_t threadId;  // platform-assigned, stable per thread
    int64_t interval100ns;
    uint64_t startNs;
};

// One physical device object of the (simulated) PCI bus.
struct PdoConfig {
    std::string name;
    std::optional<ULONG> busNumber;
    std::optional<ULONG> address;  // (device << 16) | function
    std::optional<ULONG> uiNumber;
    // Reads or writes configuration space; returns bytes transferred.
    std::function<ULONG(bool write, ULONG offset, UCHAR* buffer, ULONG length)> configSpace;
    // The bus sets the device's power state (the device's own power
    // requests reach it after the function driver, on the way down).
    std::function<void(DEVICE_POWER_STATE)> power;
    bool failConfigAccess = false;
    bool pendConfigAccess = false;  // complete the read from another thread
};

struct Faults {
    bool mapIoSpace = false;
    bool connectInterrupt = false;
    bool getDmaAdapter = false;
    bool allocateCommonBuffer = false;
    bool buildIrp = false;
    bool ksInitializeDriver = false;
    bool ksCreateFilterFactory = false;
    int ksCreateFilterFactoryAfter = -1;  // fail the call after this many successes
    // The call with this ordinal from now (1 = the next) fails, as an
    // interface the I/O manager could not change would; 0: none.
    int ksSetDeviceClassesStateFailsAt = 0;
};

struct DmaAdapterInfo {
    PDEVICE_OBJECT pdo;
    ULONG mapRegisters;  // granted
    ULONG maximumLength;
};

struct CommonBufferInfo {
    uint64_t busAddress;
    ULONG length;
};

struct FilterFactoryInfo {
    PKSDEVICE device;
    const KSFILTER_DESCRIPTOR* descriptor;
    ULONG createItemFlags;
    unsigned cacheUpdates;
    bool interfacesEnabled;  // KsFilterFactorySetDeviceClassesState
};

// What the registry keeps of one device interface (a factory's category and
// reference GUID) for graph builders that pair filters by medium: the pins
// and their mediums as the last write left them. KsFilterFactoryUpdateCacheData
// writes the interfaces of the factory it is given; KsRegisterFilterWithNoKSPins
// writes the first interface of the category on the device.
struct RegisteredPin {
    bool output;
    std::vector<KSPIN_MEDIUM> mediums;  // empty: the standard medium
    GUID category;                      // GUID_NULL when none was given
};
struct FilterCacheEntry {
    GUID category;
    GUID reference;
    std::vector<RegisteredPin> pins;
    unsigned writes;  // how often the entry was written
};

// Where Windows documents nothing, or less than a driver may rely on, the
// platform can still grant it: each switch keeps one such assumption and is
// named for it. Off, the default, is as strict as the documentation (the
// driver relies on none of them); on is the kinder reading, which a test
// sets to show what it would grant (tests/bda/kindness_test.cpp).
struct Kindness {
    // BdaCreateFilterFactoryEx merges the automation tables of the nodes a
    // pin controls into that pin's table, and a request that names a node
    // is answered from the node's table whichever object it was sent to.
    // Off: a pin answers from its own table only, a node request on the
    // filter from the node's table.
    bool mergeNodeTablesIntoPins = false;
    // The BDA support library's factories are created free-on-stop. Off:
    // they survive a stop, as any factory without that flag does.
    bool bdaFactoriesFreedAtStop = false;
    // AVStream holds the device mutex around the minidriver's Stop, so the
    // device's bag may be edited there (and a Stop that takes it itself
    // takes it twice). Off: Stop runs without it.
    bool deviceMutexHeldDuringStop = false;

    static Kindness strict() { return Kindness{false, false, false}; }
};

// Times each kind of thread went to sleep and was woken (spurious wake-ups
// included): what passing a block from one stage to the next costs.
struct WakeCounts {
    uint64_t interrupt = 0;  // the interrupt thread
    uint64_t dpc = 0;        // the DPC thread
    uint64_t waiter = 0;     // threads waiting on objects or for the machine to go idle
};

// On the virtual clock time moves as soon as the thread that waits finds the
// machine idle, so the waits of threads that work side by side (one per
// tuner, say) add up instead of overlapping. Such threads join the clock: one
// ClockParticipant per thread, made before the threads start (so that none
// runs ahead of the others) and moved into its thread, which attaches to it
// first thing. While any participant runs, time holds; once every one waits
// and the machine is idle, time moves to the next device timer or the
// earliest deadline among them. The count drops when the object goes, which
// should be at the end of its thread. Nothing changes on the real clock.
class ClockParticipant {
public:
    ClockParticipant();
    ~ClockParticipant();
    ClockParticipant(ClockParticipant&& other) noexcept;
    ClockParticipant& operator=(ClockParticipant&&) = delete;
    ClockParticipant(const ClockParticipant&) = delete;
    ClockParticipant& operator=(const ClockParticipant&) = delete;
    // The calling thread is the one this object counts.
    void attach();

private:
    bool counted_ = false;
    bool attached_ = false;
};

class Kernel {
public:
    explicit Kernel(ClockMode mode = ClockMode::Virtual);
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    static Kernel& current();
    static bool exists();

    // ---- clock
    ClockMode clockMode() const;
    uint64_t nowNs() const;
    // Virtual clock only: move time forward (devices see it through nowNs).
    void advance(uint64_t ns);
    void addClockListener(std::function<void(uint64_t nowNs)> fn);
    // Device timers: fn runs once the clock reaches atNs (virtual clock: when a
    // delay or a hardware wait moves time past it; real clock: on a timer
    // thread). Callbacks run at PASSIVE_LEVEL outside every kernel lock.
    uint64_t schedule(uint64_t atNs, std::function<void()> fn);
    void cancel(uint64_t timerId);
    // Virtual clock: move time to atNs, firing the timers due on the way.
    void advanceTo(uint64_t atNs);
    // Virtual clock: fire the earliest timer due no later than limitNs;
    // false when there is none.
    bool fireNextTimer(uint64_t limitNs);
    std::vector<DelayRecord> delays() const;
    void clearDelays();
    uint64_t currentThreadId() const;

    // ---- debug output and checks
    std::string debugText() const;
    void clearDebugText();
    void setDebugSink(std::function<void(const std::string&)> sink);
    // Default: print and abort. Tests install one that records.
    void setAssertionHandler(std::function<void(const std::string&)> handler);
    std::vector<std::string> assertionFailures() const;
    unsigned breakpoints() const;

    // ---- pool
    size_t outstandingAllocations() const;
    size_t outstandingAllocations(ULONG tag) const;
    size_t outstandingBytes(ULONG tag) const;
    std::map<ULONG, size_t> outstandingByTag() const;
    uint64_t allocationCount() const;
    // Fail the allocation with this ordinal (counting from now, 1 = the next).
    void failNthAllocation(uint64_t n);
    void failAllocationsWithTag(std::optional<ULONG> tag);
    void clearAllocationFaults();
    POOL_TYPE poolTypeOf(const void* p) const;

    // ---- faults of kernel services
    Faults& faults();

    // ---- register windows, interrupts and DMA memory
    void addMmioWindow(uint64_t physical, uint32_t length, MmioHandler* handler);
    void removeMmioWindow(uint64_t physical);
    size_t activeMappings() const;
    // Whether some mapping covers this physical address.
    bool isMapped(uint64_t physical) const;
    uint64_t registerAccesses() const;
    InterruptLine* createInterruptLine(ULONG vector, KIRQL irql, KINTERRUPT_MODE mode);
    unsigned interruptsServiced(ULONG vector) const;
    unsigned connectedInterrupts() const;
    // Host memory behind a bus address of a common buffer; null when the range
    // is not inside one live common buffer.
    uint8_t* busToHost(uint64_t busAddress, size_t length);
    size_t liveCommonBuffers() const;
    size_t liveDmaAdapters() const;
    std::vector<DmaAdapterInfo> dmaAdapters() const;
    std::vector<CommonBufferInfo> commonBuffers() const;
    // Run fn at the given IRQL on the calling thread (tests of code that is
    // written for a raised level).
    void runAtIrql(KIRQL irql, const std::function<void()>& fn);
    // Wait until no interrupt is pending and no DPC is queued or running.
    void waitIdle();
    // Fault knob: while held, queued DPCs wait (a processor busy elsewhere)
    // and run late, once released.
    void holdDpcs(bool held);
    WakeCounts wakeCounts() const;
    // As the DPC watchdog: on the real clock a DPC or interrupt service
    // routine that runs longer than its limit (processor time of its thread,
    // in microseconds) is reported.
    void setRoutineTimeLimits(uint64_t dpcUs, uint64_t isrUs);
    // The longest single run of a DPC and of a service routine so far, in
    // microseconds of processor time (real clock only; 0 on the virtual one).
    struct RoutineTimes {
        uint64_t longestDpcUs = 0;
        uint64_t longestIsrUs = 0;
    };
    RoutineTimes routineTimes() const;
    void clearRoutineTimes();

    // ---- assumptions the platform grants beyond the documentation
    Kindness& kindness();

    // ---- device objects and the PnP and power manager
    PDEVICE_OBJECT createPdo(const PdoConfig& config);
    void deletePdo(PDEVICE_OBJECT pdo);
    PdoConfig& pdoConfig(PDEVICE_OBJECT pdo);
    PDRIVER_OBJECT loadDriver(DRIVER_INITIALIZE* entry, NTSTATUS* status);
    void unloadDriver(PDRIVER_OBJECT driver);
    NTSTATUS addDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
    NTSTATUS startDevice(PDEVICE_OBJECT pdo, PCM_RESOURCE_LIST raw, PCM_RESOURCE_LIST translated);
    NTSTATUS queryStopDevice(PDEVICE_OBJECT pdo);
    NTSTATUS cancelStopDevice(PDEVICE_OBJECT pdo);
    NTSTATUS stopDevice(PDEVICE_OBJECT pdo);
    // The hardware is gone with handles still open: the surprise removal
    // goes down the stack now, the remove once the last handle has closed
    // (at once when nothing is open). removeDevice before then answers
    // STATUS_PENDING and sends nothing.
    NTSTATUS surpriseRemoveDevice(PDEVICE_OBJECT pdo);
    NTSTATUS removeDevice(PDEVICE_OBJECT pdo);
    NTSTATUS queryPower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);
    NTSTATUS setPower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);
    NTSTATUS queryInterface(PDEVICE_OBJECT pdo);
    PKSDEVICE ksDeviceOf(PDEVICE_OBJECT pdo) const;
    std::vector<FilterFactoryInfo> filterFactories(PKSDEVICE device) const;
    // The filter data of the device's interfaces, one entry per interface
    // that was written.
    std::vector<FilterCacheEntry> filterCache(PKSDEVICE device) const;

    struct State;
    State& state();

private:
    void notifyClock(uint64_t now);
    std::unique_ptr<State> s_;
};

// Pool tag from its four characters in memory order.
constexpr ULONG tag(const char (&t)[5])
{
    return ULONG(uint8_t(t[0])) | ULONG(uint8_t(t[1])) << 8 | ULONG(uint8_t(t[2])) << 16 | ULONG(uint8_t(t[3])) << 24;
}

}  // namespace platform
