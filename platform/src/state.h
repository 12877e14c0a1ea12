// Internal state of the hosted kernel. One Kernel exists at a time; the
// exported kernel functions reach it through kernelState().
#pragma once

#include <wdm.h>
#include <windef.h>
#include <ks.h>
#include <platform/kernel.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

struct _KINTERRUPT {
    PKSERVICE_ROUTINE routine;
    PVOID context;
    ULONG vector;
    KIRQL irql;
    KIRQL syncIrql;
    KINTERRUPT_MODE mode;
    BOOLEAN share;
    std::mutex* spin;  // the interrupt spin lock (ISR and KeSynchronizeExecution)
    bool connected;
};

namespace platform {

enum ObjectType : UCHAR { ObjEvent = 1, ObjMutex = 2 };

struct LineState final : InterruptLine {
    Kernel::State* k = nullptr;
    ULONG vec = 0;
    KIRQL level = 0;
    KINTERRUPT_MODE mode = LevelSensitive;
    bool asserted = false;
    unsigned pendingEdges = 0;
    bool masked = false;
    bool inService = false;  // a service routine runs for it: not delivered again
    unsigned unclaimedRun = 0;
    unsigned serviced = 0;
    void set(bool a) override;
    ULONG vector() const override { return vec; }
    KIRQL irql() const override { return level; }
};

struct MmioWindow {
    uint64_t physical;
    uint32_t length;
    MmioHandler* handler;
};

struct Mapping {
    uintptr_t va;
    size_t length;
    size_t reserved;
    MmioWindow window;
    uint32_t offset;  // of the mapping inside the window
};

struct CommonBuffer {
    uint64_t bus;
    size_t length;
    uint8_t* va;
};

struct PoolBlock {
    ULONG tag;
    size_t size;
    POOL_TYPE pool;
    const void* module;  // the loaded image whose code asked for the block
};

struct Pdo {
    PdoConfig config;
    DEVICE_OBJECT object{};
};

struct KsDeviceRec;

// An object bag. It has no lock of its own: adds, removes and edits need
// the mutex of its object, the device mutex for a device's or a factory's
// bag, the filter control mutex for a filter's or a pin's.
struct KsBag {
    struct Item {
        PVOID item;
        PFNKSFREE free;
        PVOID entry;  // the pool block that records the item, as the class driver keeps it
    };
    KsDeviceRec* device = nullptr;    // a device's or a factory's bag
    const KMUTEX* control = nullptr;  // a filter's or a pin's bag: the filter's control mutex
    std::vector<Item> items;
};

struct KsFactoryRec {
    KSFILTERFACTORY ks{};
    KsBag bag;
};

struct KsObjects;

struct KsPinRec;

struct KsDeviceRec {
    std::shared_ptr<KsBag> bag;
    KSDEVICE ks{};
    DEVICE_OBJECT fdo{};
    // The functional device object's extension begins with the device
    // header, as AVStream's does: KsDeleteFilterFactory reads it there.
    struct {
        KSDEVICE_HEADER header;
    } extension{};
    PDEVICE_OBJECT pdo = nullptr;
    std::vector<std::unique_ptr<KsFactoryRec>> factories;
    std::vector<FilterFactoryInfo> factoryInfo;
    std::vector<FilterCacheEntry> cache;  // per interface (category and reference)
    // The device mutex (KsAcquireDevice); initialised when the device is added.
    KMUTEX mutex{};
    bool inStart = false;          // the start and post-start dispatches are running
    bool surpriseRemoved = false;  // the hardware is gone; remove follows the last close
    bool removeSent = false;
    // Pins the class driver paused before the device left D0.
    std::vector<std::weak_ptr<KsPinRec>> pausedForPower;
};

struct DriverRec {
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION ext{};
    const KSDEVICE_DESCRIPTOR* ksDescriptor = nullptr;
    const void* module = nullptr;  // the image the driver's entry point lies in
};

struct Kernel::State {
    ClockMode mode;
    std::atomic<uint64_t> virtualNs{0};
    std::chrono::steady_clock::time_point realStart;
    std::vector<std::function<void(uint64_t)>> clockListeners;
    std::mutex timerLock;
    std::condition_variable timerCv;
    std::multimap<uint64_t, std::pair<uint64_t, std::function<void()>>> timers;  // at -> (id, fn)
    uint64_t nextTimerId = 1;
    std::atomic<size_t> timerCount{0};
    // Timers taken off the list whose function has not returned yet: a
    // waiter whose deadline passes lets the ones other threads are firing
    // finish first, or it could miss the completion they raise.
    std::atomic<int> timersFiring{0};
    std::thread timerThread;  // real clock only
    // Clock participants (ClockParticipant): how many count, how many of
    // them wait and until when, whether one of them is moving time.
    struct ParticipantWait {
        uint64_t deadline;
        const std::function<bool()>* signalled;
        std::condition_variable* cv;  // the participant's own
        const void* exclusive;        // a mutex only one waiter can take, or null
    };
    std::atomic<unsigned> participants{0};
    std::list<ParticipantWait> participantsWaiting;
    bool participantAdvancing = false;
    uint64_t participantEpoch = 0;  // bumped when one joins or leaves
    void timerLoop();

    // dispatcher lock: all waitable objects, DPC queue, interrupt lines
    std::mutex lock;
    // Each thread is woken only for what it waits for: the interrupt thread
    // for a deliverable line, the DPC thread for a queued DPC, everyone else
    // (object waits, idle waits) on cv for signalled objects and the machine
    // going idle. A block then costs one hand-off per stage.
    std::condition_variable cv;
    std::condition_variable isrCv;
    std::condition_variable dpcCv;
    // The interrupt thread runs the DPCs its service routines queue (one
    // DPC at a time still), as a processor drains its DPC queue before it
    // returns to the thread it interrupted: a block or an I2C piece then
    // needs no hand-off to another thread. On the real clock the DPC thread
    // takes interrupts as well, like a second processor, so that a long DPC
    // on one thread does not hold up the next interrupt.
    bool dpcThreadTakesInterrupts = false;
    // On the real clock DPCs run on as many threads as the host has
    // processors, several at once, the same DPC again while it runs. On the
    // virtual clock one runs at a time, which keeps tests deterministic.
    bool concurrentDpcs = false;
    std::vector<std::thread> processorThreads;  // real clock: beyond the two above
    // The DPC watchdog's limits (real clock), microseconds of thread time.
    std::atomic<uint64_t> dpcLimitUs{1000000};
    std::atomic<uint64_t> isrLimitUs{500000};
    std::atomic<uint64_t> longestDpcUs{0};
    std::atomic<uint64_t> longestIsrUs{0};
    Kindness kindness;
    // Threads waiting for the DPC queue or the interrupt routine to drain,
    // which they need without the whole machine being idle.
    unsigned drainWaiters = 0;
    WakeCounts wakes;
    std::deque<PKDPC> dpcQueue;
    unsigned dpcRunning = 0;
    bool dpcsHeld = false;  // Kernel::holdDpcs
    unsigned isrRunning = 0;
    std::vector<std::unique_ptr<LineState>> lines;
    std::list<PKINTERRUPT> interrupts;
    std::atomic<bool> stopping{false};
    std::thread dpcThread;
    std::thread isrThread;

    mutable std::mutex miscLock;  // pool, delays, debug text, faults, device objects
    std::map<const void*, PoolBlock> pool;
    uint64_t allocations = 0;
    uint64_t failAt = 0;
    std::optional<ULONG> failTag;
    std::vector<DelayRecord> delays;
    std::string debug;
    std::function<void(const std::string&)> debugSink;
    std::function<void(const std::string&)> assertHandler;
    std::vector<std::string> assertions;
    unsigned breaks = 0;
    Faults faults;
    std::map<PDEVICE_OBJECT, std::unique_ptr<Pdo>> pdos;
    std::map<PDRIVER_OBJECT, std::unique_ptr<DriverRec>> drivers;
    std::map<PDEVICE_OBJECT, std::unique_ptr<KsDeviceRec>> ksDevices;  // by FDO
    // Removed devices: their objects stay for the references still held on
    // them (the remove request's sender holds one) until the kernel goes.
    std::vector<std::unique_ptr<KsDeviceRec>> deletedKsDevices;
    std::map<const void*, PKSDEVICE> ksOwner;  // factory, filter, pin -> device
    std::shared_ptr<KsObjects> ksObjects;      // filters, pins, handles (ks_objects.h)
    std::map<PDMA_ADAPTER, std::unique_ptr<DMA_ADAPTER>> adapters;
    std::map<PDMA_ADAPTER, DmaAdapterInfo> adapterInfo;
    std::vector<CommonBuffer> commonBuffers;
    uint64_t nextBus = 0x20000000;
    std::vector<std::thread> helpers;

    mutable std::shared_mutex mmioLock;
    std::vector<MmioWindow> windows;
    std::map<uintptr_t, Mapping> mappings;
    std::atomic<uint64_t> regAccesses{0};

    // Wakes the threads waiting on cv and, of the clock participants, those
    // that can go on. Called without the dispatcher lock.
    void notifyWaiters();
    bool idleLocked() const;
    bool deliverableLocked(const LineState& l) const;
    bool anyDeliverableLocked() const;
    void wakeWaitersIfDrainedLocked(std::unique_lock<std::mutex>& lk);
    bool dpcReadyLocked() const;
    void runDpcLocked(std::unique_lock<std::mutex>& lk);
    LineState* deliverableLineLocked() const;
    void serviceLineLocked(std::unique_lock<std::mutex>& lk, LineState* line);
    void serveOwnInterruptsLocked(std::unique_lock<std::mutex>& lk);
    void dpcLoop();
    void isrLoop();
};

// Device code (a register access, a device timer) may assert an interrupt
// line while it holds the card's own lock, which the service routine needs
// first. Inside this scope the interrupt thread is woken once the outermost
// device call has returned, so that it does not wake only to wait for it.
class DeviceCallScope {
public:
    DeviceCallScope();
    ~DeviceCallScope();
    DeviceCallScope(const DeviceCallScope&) = delete;
    DeviceCallScope& operator=(const DeviceCallScope&) = delete;
};
// Wakes the interrupt thread for a line this thread asserted in a device
// call; done before the thread blocks.
void wakeDeferredInterrupt();

// On the virtual clock: fires the next device timer due by the limit and
// then runs the interrupt and DPC work it set off on the calling thread.
// Called and returns with the dispatcher lock held; whether a timer fired.
bool fireTimerAndServe(std::unique_lock<std::mutex>& lk, uint64_t limitNs);

// cv.wait(lk, pred) that counts each time the thread was woken.
template <typename Pred>
void waitCounted(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, uint64_t& wakes, Pred pred)
{
    while (!pred()) {
        wakeDeferredInterrupt();
        cv.wait(lk);
        ++wakes;
    }
}

// The same with a deadline; false when it passed with pred still false.
template <typename Pred>
bool waitCountedUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, uint64_t& wakes,
                      std::chrono::steady_clock::time_point until, Pred pred)
{
    while (!pred()) {
        bool timedOut = cv.wait_until(lk, until) == std::cv_status::timeout;
        ++wakes;
        if (timedOut) return pred();
    }
    return true;
}

Kernel::State& kernelState();
// Whether the calling thread is attached to a ClockParticipant (and the clock
// is virtual).
bool isClockParticipant();
// A participant's wait on the virtual clock: until ready() (which may take
// the object it tests) or until the clock reaches the deadline. Time moves
// only once every participant waits for something that is not there yet
// (signalled() tells, for any thread to ask, without taking it) and the
// machine is idle. Called and returns with the dispatcher lock held;
// ready()'s last result. Of the participants waiting for the same exclusive
// object, only one is woken when it is free.
bool participantWait(std::unique_lock<std::mutex>& lk, uint64_t deadline, const std::function<bool()>& ready,
                     const std::function<bool()>& signalled, const void* exclusive = nullptr);
// After the virtual clock moved without a timer: participants whose
// deadline passed must look.
void wakeParticipants();

void assertionFailed(const std::string& text);
// A routine documented for PASSIVE_LEVEL only, called above it.
void assertPassive(const char* routine);
// The lock-order check (sync.cpp): a lock of the kind ("mutex", "spin lock")
// taken or released by the calling thread, and an address that no longer
// holds the lock it held.
void noteLockAcquired(const void* lock, const char* kind);
void noteLockReleased(const void* lock);
void forgetLock(const void* lock);
// The loaded image (executable, shared object or driver image) an address
// lies in.
const void* moduleOf(const void* address);
// The driver image (registerImage) an address lies in, or null.
const void* driverImageOf(const void* address);
// A 32-bit register access at a mapped address, as READ_REGISTER_ULONG and
// WRITE_REGISTER_ULONG make it; false when no mapping covers the address.
bool registerAccess(uintptr_t address, bool write, uint32_t* value);
// The pool blocks an image still holds, per tag: "'Tag1' 2 (96 bytes), ...";
// empty when there are none.
std::string outstandingPoolOf(const void* module);
void recordBreakpoint();
uint64_t threadToken();
uint64_t newThreadToken();
// Sets the calling thread's token; returns the one it had.
uint64_t exchangeThreadToken(uint64_t token);
// The locks the calling thread holds, as the lock-order check knows them.
struct HeldLock {
    const void* lock;
    const char* kind;
};
std::vector<HeldLock>& heldLocks();
// Whether the calling thread holds the lock (a mutex it owns, a spin lock).
bool holdsLock(const void* lock);
// Timers the calling thread is firing (a timer's function may wait itself).
int timersFiringHere();

}  // namespace platform
