// What the COM side needs from kernel streaming, in plain types: this header
// is shared by sources that see the Win32 headers and the one source that
// sees the kernel-streaming client (their base types differ).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::win32::ks {

using Guid = std::array<uint8_t, 16>;  // a GUID's bytes as laid out in memory

struct Medium {
    Guid set{};
    uint32_t id = 0;
    uint32_t flags = 0;
    bool operator==(const Medium& o) const { return set == o.set && id == o.id && flags == o.flags; }
};

struct DeviceEntry {
    std::string path;
    std::string friendlyName;
    bool hasFriendlyName = false;
};
// The filters registered in the category, as the system device enumerator
// lists them.
std::vector<DeviceEntry> enumerate(const Guid& category);
// The receiver component with an input pin of the medium.
bool findByMedium(const Medium& medium, DeviceEntry* entry);
// The standard medium (any connection).
Medium standardMedium();
bool isStandard(const Medium& m);

struct PinFactory {
    uint32_t id = 0;
    bool output = false;
    Guid majorFormat{};
    Medium medium;
};

struct Tune {
    uint32_t frequencyKHz = 0;
    uint32_t bandwidthMHz = 0;  // 0: not put
    uint32_t symbolRate = 0;    // 0: not put
};

// An opened kernel-streaming filter with the pins created on it.
class Filter {
public:
    static std::unique_ptr<Filter> open(const std::string& path, long* status);
    virtual ~Filter() = default;
    virtual const std::vector<PinFactory>& pins() const = 0;
    // Creates a pin instance with the format its first data range gives;
    // false when the class driver refuses.
    virtual long createPin(uint32_t id) = 0;
    virtual void closePin(uint32_t id) = 0;
    virtual bool pinCreated(uint32_t id) const = 0;
    virtual long createTopology(uint32_t inputPin, uint32_t outputPin) = 0;
    // Property requests on a created pin: KSPROPERTY plus instance data.
    virtual long pinProperty(uint32_t pin, bool set, const Guid& propSet, uint32_t id, const void* instance,
                             uint32_t instanceSize, void* data, uint32_t size, uint32_t* returned) = 0;
    // Basic support: the get/set bits.
    virtual long pinSupport(uint32_t pin, const Guid& propSet, uint32_t id, uint32_t* typeSupport) = 0;
    // Every created pin to the state (KSSTATE: 0 stop, 1 acquire, 2 pause,
    // 3 run); the first refusal.
    virtual long setState(uint32_t state) = 0;
    // A tune as a network provider sends it: the puts in one change set.
    virtual long tune(const Tune& t) = 0;
};

// NTSTATUS to the HRESULT the proxy reports.
long hresultOf(long status);

}  // namespace platform::win32::ks
