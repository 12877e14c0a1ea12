// The application's side of kernel streaming: find filters through their
// device interfaces, open them, ask their pin factories, create a pin, run it
// and exchange frames with it. Everything goes through the class driver as an
// application's requests would; a handle closed without stopping first gets
// the stop transitions and close dispatches the class driver runs for an
// application that exits.
#pragma once

#include <platform/kernel.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ksuser {

// Installation data: the friendly name an installation gave the device
// interface of a filter (category and reference string).
void installInterfaceName(const GUID& category, const std::string& referenceString, const std::string& friendlyName);

struct FilterInterface {
    std::string path;          // the device interface's symbolic name
    std::string friendlyName;  // from the installation data; empty when it names none
    GUID category;
    GUID referenceGuid;
    PDEVICE_OBJECT pdo;  // the card the filter belongs to
};

// The filters of every started device that are registered in the category
// and whose interfaces are enabled.
std::vector<FilterInterface> enumerateFilters(const GUID& category);
// The first filter of the category whose friendly name begins with the text.
bool findFilter(const GUID& category, const std::string& friendlyName, FilterInterface* out,
                PDEVICE_OBJECT pdo = nullptr);
std::string guidText(const GUID& g);
// The friendly name the installation gave the device interface with this
// path, as an application reads it from the interface's property store.
bool readFriendlyName(const std::string& path, std::string* name);

class Filter {
public:
    Filter() = default;
    ~Filter() { close(); }
    Filter(Filter&& o) noexcept : handle_(o.handle_) { o.handle_ = 0; }
    Filter& operator=(Filter&& o) noexcept;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    NTSTATUS open(const FilterInterface& f);
    void close();
    bool isOpen() const { return handle_ != 0; }
    uint64_t handle() const { return handle_; }

    // A property request as IOCTL_KS_PROPERTY carries it; returned is the
    // size written or, on STATUS_BUFFER_OVERFLOW, the size needed.
    NTSTATUS property(const void* request, ULONG requestSize, void* data, ULONG dataSize, ULONG* returned);
    // A method request as IOCTL_KS_METHOD carries it.
    NTSTATUS method(const void* request, ULONG requestSize, void* data, ULONG dataSize, ULONG* returned);
    NTSTATUS pinCount(ULONG* count);
    NTSTATUS pinDataFlow(ULONG pinId, KSPIN_DATAFLOW* flow);
    NTSTATUS pinMediums(ULONG pinId, std::vector<KSPIN_MEDIUM>* mediums);
    NTSTATUS pinDataRanges(ULONG pinId, std::vector<std::vector<uint8_t>>* ranges);
    // The format the pin proposes for the first of the ranges it accepts.
    NTSTATUS intersect(ULONG pinId, const std::vector<const KSDATARANGE*>& ranges, std::vector<uint8_t>* format);

private:
    uint64_t handle_ = 0;
};

struct Frame {
    void* data = nullptr;
    ULONG size = 0;
    ULONG dataUsed = 0;
    NTSTATUS status = STATUS_PENDING;
    uint64_t id = 0;
};

class Pin {
public:
    Pin() = default;
    ~Pin() { close(); }
    Pin(Pin&& o) noexcept : handle_(o.handle_) { o.handle_ = 0; }
    Pin& operator=(Pin&& o) noexcept;
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    // Connects to pin factory pinId with the given format over the pin's
    // first medium and the standard interface.
    NTSTATUS create(Filter& filter, ULONG pinId, const std::vector<uint8_t>& format);
    void close();
    bool isOpen() const { return handle_ != 0; }

    NTSTATUS setState(KSSTATE state);
    NTSTATUS state(KSSTATE* state);
    NTSTATUS framing(KSALLOCATOR_FRAMING_EX* framing);
    NTSTATUS property(const void* request, ULONG requestSize, void* data, ULONG dataSize, ULONG* returned);
    NTSTATUS method(const void* request, ULONG requestSize, void* data, ULONG dataSize, ULONG* returned);

    // Hands an empty frame to the pin; the memory stays the caller's and must
    // live until the frame comes back through take or the pin is closed.
    NTSTATUS submit(void* data, ULONG size, uint64_t* id = nullptr);
    // The next completed (or cancelled) frame, in the order submitted.
    // STATUS_TIMEOUT when none came within timeoutNs of machine time.
    NTSTATUS take(Frame* frame, uint64_t timeoutNs);

private:
    uint64_t handle_ = 0;
};

}  // namespace platform::ksuser
