// The objects of the kernel-streaming class driver behind the handles an
// application holds: object bags, filters, pins and their frame queues, and
// the installation data that names device interfaces.
#pragma once

#include "state.h"

#include <deque>
#include <shared_mutex>
#include <string>

namespace platform {

// Frees every item of the bag, the last added first; the caller holds the
// bag's mutex.
void freeBag(KsBag& bag);
// Whether the calling thread holds the mutex that guards the bag.
bool ksHoldsBagMutex(const KsBag& bag);

struct KsFilterRec;
struct KsPinRec;

// What the file object of an IRP stands for.
struct KsFileObject {
    uint32_t magic;
    KsFilterRec* filter;
    KsPinRec* pin;  // null for a filter
};
constexpr uint32_t kKsFileMagic = 0x4B534F42;

struct KsFrame {
    KSSTREAM_HEADER header;
    ULONG offset;  // bytes the stream pointer has moved past
    uint64_t id;
    NTSTATUS status;
};

struct KsPinRec {
    KSPIN ks{};
    KsBag bag;
    KsFileObject file{};
    std::shared_ptr<KsFilterRec> filter;
    std::vector<uint8_t> format;
    std::atomic<bool> open{true};
    // Held shared by each request on the pin's handle and exclusively by its
    // close: as the I/O manager does, the close comes after the last request.
    std::shared_mutex requests;

    // Frame queue; the lock is taken at any level up to DISPATCH_LEVEL.
    std::mutex queueLock;
    std::deque<KsFrame> queue;  // frames the leading edge has not left, the leading one first
    std::deque<KsFrame> done;   // completed frames the application has not taken
    KSSTREAM_POINTER leading{};
    bool locked = false;
    bool cancelLocked = false;  // the locked frame is cancelled once it is unlocked
    uint64_t nextFrameId = 1;
    KEVENT completed;
};

struct KsFilterRec {
    KSFILTER ks{};
    KsBag bag;
    KsFileObject file{};
    KsDeviceRec* device = nullptr;
    KMUTEX control;
    std::shared_mutex requests;  // as a pin's
    std::vector<std::shared_ptr<KsPinRec>> pins;
    std::vector<ULONG> instances;  // per pin id
    std::atomic<bool> open{true};  // false once closed by the class driver
    bool handleOpen = true;        // false once the application closed its handle
};

struct KsInterfaceName {
    GUID category;
    std::string reference;
    std::string friendlyName;
};

struct KsObjects {
    std::mutex lock;
    std::vector<std::shared_ptr<KsFilterRec>> filters;  // open filters
    std::map<const void*, KsPinRec*> pins;              // open KSPIN -> record
    std::map<uint64_t, std::shared_ptr<KsFilterRec>> filterHandles;
    std::map<uint64_t, std::shared_ptr<KsPinRec>> pinHandles;
    std::vector<KsInterfaceName> names;
    uint64_t nextHandle = 1;
};

KsObjects& ksObjects();

// A request as the I/O manager hands it to the class driver: one stack
// location whose file object is the filter's or the pin's.
struct KsRequest {
    IRP irp{};
    IO_STACK_LOCATION stack{};  // right after the request, as the I/O manager lays it out
    KsRequest(UCHAR major, KsFileObject* file, KsDeviceRec* device);
    PIRP get() { return &irp; }
};

// ---- filters (ks_filter.cpp)
NTSTATUS ksCreateFilter(KsDeviceRec* device, const KSFILTER_DESCRIPTOR* descriptor, PVOID factoryContext,
                        std::shared_ptr<KsFilterRec>* out);
// The application closed its handle: the filter closes once its pins have.
void ksCloseFilterHandle(const std::shared_ptr<KsFilterRec>& filter);
// Close dispatch, bag and registration; the caller holds the control mutex.
void ksCloseFilter(KsFilterRec& filter);
// Device stop: every pin of the device's filters is stopped and closed, then
// the filters.
void ksCloseDeviceObjects(KsDeviceRec* device);
// Open filters of the device.
size_t ksOpenFilterCount(KsDeviceRec* device);
// A filter of the device closed: the last one closed after a surprise
// removal lets the PnP manager send the remove.
void ksFilterClosed(KsDeviceRec* device);
// Power: running pins are paused before the device leaves D0, and put back
// into run on the way back (before the device's own D0).
void ksPausePinsForPower(KsDeviceRec* device);
void ksResumePinsAfterPower(KsDeviceRec* device);
// The device mutex (not recursive: taking it twice is an assertion).
void ksAcquireDevice(KsDeviceRec* device);
void ksReleaseDevice(KsDeviceRec* device);
bool ksHoldsDevice(const KsDeviceRec* device);
void ksAcquireControl(KsFilterRec& filter);
void ksReleaseControl(KsFilterRec& filter);
// Runs a request on a filter or one of its pins under the filter's control
// mutex; a filter the class driver has closed refuses it.
template <typename Fn>
NTSTATUS ksUnderControl(KsFilterRec& filter, Fn fn)
{
    ksAcquireControl(filter);
    NTSTATUS st = filter.open ? fn() : STATUS_INVALID_DEVICE_STATE;
    ksReleaseControl(filter);
    return st;
}
const KSPIN_DESCRIPTOR_EX* ksPinDescriptor(const KSFILTER_DESCRIPTOR* d, ULONG id);
// The filter closes once the application's handle and its last pin have
// closed: under the device mutex, then the control mutex.
void ksCloseFilterIfUnused(KsFilterRec& filter);

// ---- filter data (ks_register.cpp); the caller holds the kernel's lock
// The interfaces a new factory registers, one per category.
void ksAddInterfaces(KsDeviceRec& r, const KSFILTER_DESCRIPTOR& d);
// A cache update of a factory: its own interfaces get the pins of data.
void ksWriteCacheData(KsDeviceRec& r, const KSFILTER_DESCRIPTOR& factory, const KSFILTER_DESCRIPTOR& data);

// ---- pins (ks_pin.cpp); the caller holds the filter's control mutex
NTSTATUS ksCreatePin(const std::shared_ptr<KsFilterRec>& filter, const KSPIN_CONNECT& connect,
                     const std::vector<uint8_t>& format, std::shared_ptr<KsPinRec>* out);
NTSTATUS ksSetPinState(KsPinRec& pin, KSSTATE to);
NTSTATUS ksSetPinFormat(KsPinRec& pin, const void* format, ULONG size);
void ksClosePin(const std::shared_ptr<KsPinRec>& pin);
bool ksFormatMatches(const KSDATAFORMAT& a, const KSDATARANGE& b);

// ---- frames (ks_stream.cpp)
NTSTATUS ksSubmitFrame(KsPinRec& pin, PVOID data, ULONG size, uint64_t* id);
void ksCancelFrames(KsPinRec& pin);

// ---- properties (ks_property.cpp); the class driver's own sets take the
// filter's control mutex, the minidriver's handlers run without it
NTSTATUS ksProperty(KsFileObject* file, const KSPROPERTY* request, ULONG requestSize, PVOID data, ULONG dataSize,
                    ULONG* returned);

}  // namespace platform
