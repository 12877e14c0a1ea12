// The kernel-streaming side of the COM objects: device interfaces, filters
// and pins through the platform's kernel-streaming client.
#include "ks_bridge.h"

#include <platform/bdauser.h>

#include <cstring>
#include <map>
#include <mutex>

namespace platform::win32::ks {

namespace {

// Copies the GUID's in-memory bytes, so bytes and guid round-trip exactly.
Guid bytes(const GUID& g)
{
    Guid out;
    std::memcpy(out.data(), &g, sizeof g);
    return out;
}

GUID guid(const Guid& b)
{
    GUID g;
    std::memcpy(&g, b.data(), sizeof g);
    return g;
}

// The interfaces enumerated so far, by path: what opening one needs.
std::mutex knownLock;
// enumerate and findByMedium fill this map. KsFilter::open can open only a path one of them has
// reported, and a later report of the same path replaces the entry.
std::map<std::string, ksuser::FilterInterface>& known()
{
    static std::map<std::string, ksuser::FilterInterface> k;
    return k;
}

void remember(const ksuser::FilterInterface& f)
{
    std::lock_guard<std::mutex> g(knownLock);
    known()[f.path] = f;
}

// Carries the set, id and flags as plain values, so mediums can be compared without the
// kernel-streaming types.
Medium mediumOf(const KSPIN_MEDIUM& m)
{
    return {bytes(m.Set), m.Id, m.Flags};
}

// open also builds one PinFactory per pin. created_ holds the pins instantiated so far, keyed by
// pin id.
class KsFilter : public Filter {
public:
    // An unknown path gives STATUS_OBJECT_NAME_NOT_FOUND. Each pin takes its first medium, or the
    // standard medium if it reports none. It takes its major format from the first data range when
    // that range is large enough. A failed data-flow query ends the loop and is returned; failed
    // medium or range queries only fall back.
    NTSTATUS open(const std::string& path)
    {
        ksuser::FilterInterface fi{};
        {
            std::lock_guard<std::mutex> g(knownLock);
            auto it = known().find(path);
            if (it == known().end()) return STATUS_OBJECT_NAME_NOT_FOUND;
            fi = it->second;
        }
        NTSTATUS st = filter_.open(fi);
        ULONG count = 0;
        if (NT_SUCCESS(st)) st = filter_.pinCount(&count);
        for (ULONG p = 0; NT_SUCCESS(st) && p < count; ++p) {
            PinFactory f;
            f.id = p;
            KSPIN_DATAFLOW flow{};
            st = filter_.pinDataFlow(p, &flow);
            f.output = flow == KSPIN_DATAFLOW_OUT;
            std::vector<KSPIN_MEDIUM> mediums;
            if (NT_SUCCESS(st) && NT_SUCCESS(filter_.pinMediums(p, &mediums)) && !mediums.empty())
                f.medium = mediumOf(mediums[0]);
            else
                f.medium = standardMedium();
            std::vector<std::vector<uint8_t>> ranges;
            if (NT_SUCCESS(st) && NT_SUCCESS(filter_.pinDataRanges(p, &ranges)) && !ranges.empty() &&
                ranges[0].size() >= sizeof(KSDATARANGE))
                f.majorFormat = bytes(reinterpret_cast<const KSDATARANGE*>(ranges[0].data())->MajorFormat);
            pins_.push_back(f);
        }
        return st;
    }

    const std::vector<PinFactory>& pins() const override { return pins_; }

    // A pin that is already open is reused. Otherwise its format comes from intersecting its first
    // data range. A failed intersection or creation leaves no entry, so pinCreated stays false.
    long createPin(uint32_t id) override
    {
        auto& pin = created_[id];
        if (pin.isOpen()) return STATUS_SUCCESS;
        std::vector<std::vector<uint8_t>> ranges;
        NTSTATUS st = filter_.pinDataRanges(id, &ranges);
        if (!NT_SUCCESS(st)) return st;
        if (ranges.empty()) return STATUS_NO_MATCH;
        std::vector<uint8_t> format;
        st = filter_.intersect(id, {reinterpret_cast<const KSDATARANGE*>(ranges[0].data())}, &format);
        if (NT_SUCCESS(st)) st = pin.create(filter_, id, format);
        if (!NT_SUCCESS(st)) created_.erase(id);
        return st;
    }

    void closePin(uint32_t id) override { created_.erase(id); }

    bool pinCreated(uint32_t id) const override { return created_.count(id) != 0; }

    long createTopology(uint32_t inputPin, uint32_t outputPin) override
    {
        return bdauser::createTopology(filter_, inputPin, outputPin);
    }

    // Only pins made by createPin can be queried. returned receives the byte count of a get, and 0
    // after a set.
    long pinProperty(uint32_t pin, bool set, const Guid& propSet, uint32_t id, const void* instance,
                     uint32_t instanceSize, void* data, uint32_t size, uint32_t* returned) override
    {
        auto it = created_.find(pin);
        if (it == created_.end()) return STATUS_INVALID_DEVICE_REQUEST;
        ULONG n = 0;
        NTSTATUS st =
            set ? bdauser::setPinProperty(it->second, guid(propSet), id, instance, instanceSize, data, size)
                : bdauser::getPinProperty(it->second, guid(propSet), id, instance, instanceSize, data, size, &n);
        if (returned) *returned = n;
        return st;
    }

    long pinSupport(uint32_t pin, const Guid& propSet, uint32_t id, uint32_t* typeSupport) override
    {
        auto it = created_.find(pin);
        if (it == created_.end()) return STATUS_INVALID_DEVICE_REQUEST;
        ULONG support = 0;
        NTSTATUS st = bdauser::querySupported(it->second, guid(propSet), id, &support);
        *typeSupport = support;
        return st;
    }

    // created_ is ordered by pin id, so the reverse walk handles higher ids first. Every pin gets
    // the state, and the first failure is returned.
    long setState(uint32_t state) override
    {
        NTSTATUS first = STATUS_SUCCESS;
        // Downstream pins first, as the graph runs them.
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
            NTSTATUS st = it->second.setState(KSSTATE(state));
            if (NT_SUCCESS(first) && !NT_SUCCESS(st)) first = st;
        }
        return first;
    }

    // input and output end up as the last input and output pin ids. Inside the change set, each
    // node with a created controlling pin is set. An RF tuner gets multiplier 1000, the frequency
    // and any non-zero bandwidth, so 474000 kHz means 474 MHz. A QAM demodulator gets a non-zero
    // symbol rate. After the first failure the remaining nodes are skipped, and that failure
    // outranks the commit's result.
    long tune(const Tune& t) override
    {
        bdauser::Topology topology;
        NTSTATUS st = bdauser::readTopology(filter_, &topology);
        if (!NT_SUCCESS(st)) return st;
        ULONG input = 0, output = 0;
        for (auto& p : pins_) (p.output ? output : input) = p.id;
        ULONG n = 0;
        st = bdauser::filterMethod(filter_, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_START_CHANGES, nullptr, 0, &n);
        if (!NT_SUCCESS(st)) return st;
        for (auto& node : topology.nodes) {
            bool rf = IsEqualGUID(node.guidFunction, KSNODE_BDA_RF_TUNER);
            ULONG pinId = 0;
            if (!NT_SUCCESS(st) ||
                !NT_SUCCESS(bdauser::controllingPin(filter_, node.ulBdaNodeType, input, output, &pinId)))
                continue;
            auto it = created_.find(pinId);
            if (it == created_.end()) continue;
            ULONG node_ = node.ulBdaNodeType;
            auto put = [&](const GUID& set, ULONG id, ULONG v) {
                if (NT_SUCCESS(st)) st = bdauser::setNodeProperty(it->second, node_, set, id, &v, sizeof v);
            };
            if (rf) {
                put(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, 1000);
                put(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, t.frequencyKHz);
                if (t.bandwidthMHz)
                    put(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, t.bandwidthMHz);
            } else if (t.symbolRate && IsEqualGUID(node.guidFunction, KSNODE_BDA_QAM_DEMODULATOR)) {
                put(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, t.symbolRate);
            }
        }
        // A started change set always ends with its commit.
        NTSTATUS commit =
            bdauser::filterMethod(filter_, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_COMMIT_CHANGES, nullptr, 0, &n);
        return NT_SUCCESS(st) ? commit : st;
    }

private:
    ksuser::Filter filter_;
    std::vector<PinFactory> pins_;
    std::map<uint32_t, ksuser::Pin> created_;
};

}  // namespace

// Each device found is remembered, so Filter::open can reach it later. The flag is set when the
// device reports a friendly name.
std::vector<DeviceEntry> enumerate(const Guid& category)
{
    std::vector<DeviceEntry> out;
    for (auto& f : ksuser::enumerateFilters(guid(category))) {
        remember(f);
        out.push_back({f.path, f.friendlyName, !f.friendlyName.empty()});
    }
    return out;
}

// Looks up the capture device carrying this medium and remembers it as enumerate does. On false,
// *entry is left unchanged.
bool findByMedium(const Medium& medium, DeviceEntry* entry)
{
    KSPIN_MEDIUM m{guid(medium.set), medium.id, medium.flags};
    ksuser::FilterInterface fi{};
    ULONG pin = 0;
    if (!NT_SUCCESS(bdauser::findCaptureByMedium(m, &fi, &pin))) return false;
    remember(fi);
    *entry = {fi.path, fi.friendlyName, !fi.friendlyName.empty()};
    return true;
}

Medium standardMedium()
{
    return {bytes(KSMEDIUMSETID_Standard), 0, 0};
}

// Only the medium set is compared; id and flags play no part.
bool isStandard(const Medium& m)
{
    return m.set == bytes(KSMEDIUMSETID_Standard);
}

// When opening fails, the result is null and *status holds the reason.
std::unique_ptr<Filter> Filter::open(const std::string& path, long* status)
{
    auto f = std::make_unique<KsFilter>();
    *status = f->open(path);
    if (!NT_SUCCESS(*status)) return nullptr;
    return f;
}

// A Win32 error wraps as 0x80070000 | code, so 1168 becomes 0x80070490. Success and informational
// statuses map to 0, and any other failure maps to E_FAIL.
long hresultOf(long status)
{
    // As the proxy reports them: the Win32 error of the status.
    switch (uint32_t(status)) {
        case 0:
            return 0;
        case uint32_t(STATUS_NOT_FOUND):
            return long(0x80070000u | 1168);  // ERROR_NOT_FOUND
        case uint32_t(STATUS_BUFFER_TOO_SMALL):
        case uint32_t(STATUS_BUFFER_OVERFLOW):
            return long(0x80070000u | 122);  // ERROR_INSUFFICIENT_BUFFER
        case uint32_t(STATUS_NOT_SUPPORTED):
            return long(0x80070000u | 50);  // ERROR_NOT_SUPPORTED
        case uint32_t(STATUS_INVALID_DEVICE_REQUEST):
            return long(0x80070000u | 1);  // ERROR_INVALID_FUNCTION
        default:
            return NT_SUCCESS(status) ? 0 : long(0x80004005u);  // E_FAIL
    }
}

}  // namespace platform::win32::ks
