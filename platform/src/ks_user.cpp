// The application's side of kernel streaming: device interfaces, handles and
// the requests an application sends through them.
#include <platform/ksuser.h>

#include "ks_automation.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

using namespace platform;

namespace {

// Returns a shared_ptr copy taken under the object lock, so the record stays alive for the caller
// even if another thread releases the handle right after. An unknown handle gives nullptr.
template <typename Rec>
std::shared_ptr<Rec> lookup(std::map<uint64_t, std::shared_ptr<Rec>>& map, uint64_t handle)
{
    std::lock_guard<std::mutex> g(ksObjects().lock);
    auto it = map.find(handle);
    return it == map.end() ? nullptr : it->second;
}

// Removes the handle from the map and returns its record. Once this runs, lookup on the same
// handle fails, but callers that already hold a copy from lookup keep the record alive.
template <typename Rec>
std::shared_ptr<Rec> release(std::map<uint64_t, std::shared_ptr<Rec>>& map, uint64_t handle)
{
    std::lock_guard<std::mutex> g(ksObjects().lock);
    auto it = map.find(handle);
    if (it == map.end()) return nullptr;
    auto rec = it->second;
    map.erase(it);
    return rec;
}

// The filter and pin maps both take their numbers from ksObjects().nextHandle, and the increment
// happens under the same lock as the insert.
template <typename Rec>
uint64_t newHandle(std::map<uint64_t, std::shared_ptr<Rec>>& map, std::shared_ptr<Rec> rec)
{
    auto& o = ksObjects();
    std::lock_guard<std::mutex> g(o.lock);
    uint64_t h = o.nextHandle++;
    map[h] = std::move(rec);
    return h;
}

// A request on an open filter (pin) handle. The class driver holds no lock
// of the filter around it: what needs the control mutex takes it itself.
template <typename Fn>
NTSTATUS onFilter(uint64_t handle, Fn fn)
{
    // The shared lock lets several requests on one handle run at once. close holds the same mutex
    // exclusively, so no close can run between the open test and the end of fn.
    auto rec = lookup(ksObjects().filterHandles, handle);
    if (!rec) return STATUS_INVALID_HANDLE;
    std::shared_lock<std::shared_mutex> inFlight(rec->requests);
    return rec->open ? fn(&rec->file) : STATUS_INVALID_DEVICE_STATE;
}

template <typename Fn>
NTSTATUS onPin(uint64_t handle, Fn fn)
{
    auto rec = lookup(ksObjects().pinHandles, handle);
    if (!rec) return STATUS_INVALID_HANDLE;
    std::shared_lock<std::shared_mutex> inFlight(rec->requests);
    // A pin request runs only while both the pin and the filter it was created on are open.
    return rec->open && rec->filter->open ? fn(&rec->file) : STATUS_INVALID_DEVICE_STATE;
}

std::string lower(std::string s)
{
    // The cast to uint8_t keeps bytes above 0x7F from reaching std::tolower as negative values,
    // which the C library does not accept.
    for (auto& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

bool hasCategory(const KSFILTER_DESCRIPTOR* d, const GUID& category)
{
    for (ULONG i = 0; i < d->CategoriesCount; ++i)
        if (IsEqualGUID(d->Categories[i], category)) return true;
    return false;
}

// A property whose size is asked first, then read.
NTSTATUS sized(const std::function<NTSTATUS(void*, ULONG, ULONG*)>& ask, std::vector<uint8_t>* out)
{
    ULONG n = 0;
    // The first call passes no buffer so that the handler reports the needed size with
    // STATUS_BUFFER_OVERFLOW. Success on an empty buffer tells nothing about the size, so it
    // becomes STATUS_UNSUCCESSFUL.
    NTSTATUS st = ask(nullptr, 0, &n);
    if (st != STATUS_BUFFER_OVERFLOW) return NT_SUCCESS(st) ? STATUS_UNSUCCESSFUL : st;
    out->assign(n, 0);
    st = ask(out->data(), n, &n);
    // The second call may return less than it first asked for. For example, if it asked for 40
    // bytes but returned 32, out ends at 32 bytes. This also happens when that call fails.
    out->resize(n);
    return st;
}

// Sends a KSP_PIN get request for one Pin-set property, naming the pin by id. The reply is read
// with the two-call size protocol above.
NTSTATUS pinMultiple(ksuser::Filter& f, ULONG id, ULONG pinId, std::vector<uint8_t>* out)
{
    KSP_PIN req{};
    req.Property = KSPROPERTY{KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET};
    req.PinId = pinId;
    return sized([&](void* d, ULONG n, ULONG* r) { return f.property(&req, sizeof req, d, n, r); }, out);
}

}  // namespace

namespace platform::ksuser {

void installInterfaceName(const GUID& category, const std::string& referenceString, const std::string& friendlyName)
{
    auto& o = ksObjects();
    std::lock_guard<std::mutex> g(o.lock);
    // Entries are appended without any duplicate check. enumerateFilters keeps the last entry that
    // matches, while readFriendlyName returns the first.
    o.names.push_back(KsInterfaceName{category, referenceString, friendlyName});
}

std::string guidText(const GUID& g)
{
    char b[40];
    // The output is the uppercase braced form: 38 characters plus the terminator, which fits in
    // 40. Callers lowercase it wherever it becomes part of a path or a comparison.
    std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return b;
}

// Works in two phases. It first collects interfaces under miscLock, then attaches friendly names
// under the object lock. The second lock is taken only after the first is released, so this
// function never holds both.
std::vector<FilterInterface> enumerateFilters(const GUID& category)
{
    auto& s = kernelState();
    std::vector<std::pair<std::string, FilterInterface>> found;  // by device name, in registration order
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        for (auto& [fdo, r] : s.ksDevices) {
            // Devices that are not started or have been surprise-removed expose no interfaces.
            if (!r->ks.Started || r->surpriseRemoved) continue;
            auto pdo = s.pdos.find(r->pdo);
            // The device name becomes the symbolic part of the path, with each backslash turned
            // into '#'.
            std::string device = pdo == s.pdos.end() ? "ROOT\\UNKNOWN" : pdo->second->config.name;
            std::string symbolic = device;
            std::replace(symbolic.begin(), symbolic.end(), '\\', '#');
            for (size_t i = 0; i < r->factories.size(); ++i) {
                const KSFILTER_DESCRIPTOR* d = r->factories[i]->ks.FilterDescriptor;
                if (!r->factoryInfo[i].interfacesEnabled) continue;
                if (!d->ReferenceGuid || !hasCategory(d, category)) continue;
                // Factories with one reference string share one interface.
                const auto devicePdo = r->pdo;  // a structured binding is not captured before C++20
                // An interface is identified by its device's PDO together with the reference GUID.
                // A second factory with the same pair adds nothing to the list.
                bool listed = std::any_of(found.begin(), found.end(), [&](auto& e) {
                    return e.second.pdo == devicePdo && IsEqualGUID(e.second.referenceGuid, *d->ReferenceGuid);
                });
                if (listed) continue;
                FilterInterface fi{};
                fi.category = category;
                fi.referenceGuid = *d->ReferenceGuid;
                fi.pdo = r->pdo;
                // For example, device "ROOT\MEDIA\0000" gives
                // \\?\root#media#0000#{category}\{reference}, with both GUIDs in lowercase text.
                fi.path = "\\\\?\\" + lower(symbolic) + "#" + lower(guidText(category)) + "\\" +
                          lower(guidText(fi.referenceGuid));
                found.emplace_back(device, fi);
            }
        }
    }
    // The stable sort orders the list by device name. Entries with the same name keep the order in
    // which the scan above found them.
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    auto& o = ksObjects();
    std::lock_guard<std::mutex> g(o.lock);
    std::vector<FilterInterface> out;
    for (auto& [device, fi] : found) {
        // The reference string is compared without regard to case against the reference GUID's
        // text. If several names match, the last one installed wins.
        for (auto& n : o.names)
            if (IsEqualGUID(n.category, category) && lower(n.reference) == lower(guidText(fi.referenceGuid)))
                fi.friendlyName = n.friendlyName;
        out.push_back(fi);
    }
    return out;
}

bool readFriendlyName(const std::string& path, std::string* name)
{
    // The path ends in "#{category}\{reference}".
    size_t slash = path.rfind('\\');
    // Searching backwards from the last backslash finds the '#' that opens the category part. If
    // the path has no backslash, slash is npos and the check below rejects it.
    size_t hash = path.rfind('#', slash);
    if (slash == std::string::npos || hash == std::string::npos) return false;
    std::string category = path.substr(hash + 1, slash - hash - 1);
    // Both parts are lowercased, so a path built by enumerateFilters matches installed names
    // whatever case they were given in.
    std::string reference = lower(path.substr(slash + 1));
    auto& o = ksObjects();
    std::lock_guard<std::mutex> g(o.lock);
    for (auto& n : o.names)
        if (lower(guidText(n.category)) == lower(category) && lower(n.reference) == reference) {
            *name = n.friendlyName;
            return true;
        }
    return false;
}

bool findFilter(const GUID& category, const std::string& friendlyName, FilterInterface* out, PDEVICE_OBJECT pdo)
{
    // A filter matches when its friendly name begins with friendlyName, so an empty friendlyName
    // matches the first listed filter. A null pdo accepts any device, and matches are tried in
    // enumerateFilters order.
    for (auto& f : enumerateFilters(category))
        if ((!pdo || f.pdo == pdo) && f.friendlyName.compare(0, friendlyName.size(), friendlyName) == 0) {
            *out = f;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------- filters

Filter& Filter::operator=(Filter&& o) noexcept
{
    // The source is left with handle 0, so its own close or destruction does nothing.
    if (this != &o) {
        close();
        handle_ = o.handle_;
        o.handle_ = 0;
    }
    return *this;
}

NTSTATUS Filter::open(const FilterInterface& f)
{
    // The current handle is closed first, so a failed open leaves this object with no handle.
    close();
    auto& s = kernelState();
    KsDeviceRec* device = nullptr;
    const KSFILTER_DESCRIPTOR* descriptor = nullptr;
    PVOID context = nullptr;
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        for (auto& [fdo, r] : s.ksDevices)
            if (r->pdo == f.pdo && !r->surpriseRemoved) device = r.get();
    }
    if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
    // The class driver creates filters under the device mutex.
    ksAcquireDevice(device);
    unsigned candidates = 0;
    bool enabled = false;
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        // Started is tested on every pass, so a device that is not started yields no candidates
        // and the open ends with STATUS_OBJECT_NAME_NOT_FOUND.
        for (size_t i = 0; device->ks.Started && i < device->factories.size(); ++i) {
            const KSFILTER_DESCRIPTOR* d = device->factories[i]->ks.FilterDescriptor;
            if (!d->ReferenceGuid || !IsEqualGUID(*d->ReferenceGuid, f.referenceGuid) || !hasCategory(d, f.category))
                continue;
            // Which of several factories with one reference string a create
            // reaches is not documented: the oldest here, and flagged.
            if (candidates++ == 0) {
                descriptor = d;
                context = device->factories[i]->ks.Context;
            }
            // enabled becomes true if any candidate has interfaces enabled, not only the factory
            // that was chosen.
            enabled = enabled || device->factoryInfo[i].interfacesEnabled;
        }
    }
    // The assertion is raised only after miscLock is released, but while the device mutex is still
    // held.
    if (candidates > 1)
        assertionFailed("an open reached " + std::to_string(candidates) +
                        " filter factories sharing one reference string");
    NTSTATUS st = STATUS_OBJECT_NAME_NOT_FOUND;
    std::shared_ptr<KsFilterRec> rec;
    // The filter is created while the device mutex is held. The handle is allocated only after
    // that mutex is released, and only when the create succeeded.
    if (descriptor && enabled) st = ksCreateFilter(device, descriptor, context, &rec);
    ksReleaseDevice(device);
    if (NT_SUCCESS(st)) handle_ = newHandle(ksObjects().filterHandles, rec);
    return st;
}

void Filter::close()
{
    // Releasing the handle first stops new requests from finding it. The unique lock then waits
    // for the requests already running. ksFilterClosed runs after that lock is dropped.
    if (!handle_ || !Kernel::exists()) return;
    auto rec = release(ksObjects().filterHandles, handle_);
    handle_ = 0;
    if (!rec) return;
    {
        std::unique_lock<std::shared_mutex> lastRequest(rec->requests);
        ksCloseFilterHandle(rec);
    }
    ksFilterClosed(rec->device);
}

NTSTATUS Filter::property(const void* request, ULONG requestSize, void* data, ULONG dataSize, ULONG* returned)
{
    return onFilter(handle_, [&](KsFileObject* file) {
        return ksProperty(file, static_cast<const KSPROPERTY*>(request), requestSize, data, dataSize, returned);
    });
}

NTSTATUS Filter::method(const void* request, ULONG requestSize, void* data, ULONG dataSize, ULONG* returned)
{
    return onFilter(handle_, [&](KsFileObject* file) {
        return ksMethod(file, static_cast<const KSMETHOD*>(request), requestSize, data, dataSize, returned);
    });
}

NTSTATUS Filter::pinDataFlow(ULONG pinId, KSPIN_DATAFLOW* flow)
{
    KSP_PIN req{};
    req.Property = KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET};
    req.PinId = pinId;
    ULONG n = 0;
    // The output buffer holds exactly one KSPIN_DATAFLOW, and the returned byte count is
    // discarded.
    return property(&req, sizeof req, flow, sizeof *flow, &n);
}

NTSTATUS Filter::pinCount(ULONG* count)
{
    KSPROPERTY req{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
    ULONG n = 0;
    return property(&req, sizeof req, count, sizeof(ULONG), &n);
}

NTSTATUS Filter::pinMediums(ULONG pinId, std::vector<KSPIN_MEDIUM>* mediums)
{
    std::vector<uint8_t> v;
    NTSTATUS st = pinMultiple(*this, KSPROPERTY_PIN_MEDIUMS, pinId, &v);
    if (!NT_SUCCESS(st)) return st;
    KSMULTIPLE_ITEM head;
    // The reply is a KSMULTIPLE_ITEM followed by Count mediums packed back to back. For example,
    // Count 2 means 2 * sizeof(KSPIN_MEDIUM) bytes are copied after the header.
    std::memcpy(&head, v.data(), sizeof head);
    mediums->resize(head.Count);
    std::memcpy(mediums->data(), v.data() + sizeof head, head.Count * sizeof(KSPIN_MEDIUM));
    return STATUS_SUCCESS;
}

NTSTATUS Filter::pinDataRanges(ULONG pinId, std::vector<std::vector<uint8_t>>* ranges)
{
    std::vector<uint8_t> v;
    NTSTATUS st = pinMultiple(*this, KSPROPERTY_PIN_DATARANGES, pinId, &v);
    if (!NT_SUCCESS(st)) return st;
    KSMULTIPLE_ITEM head;
    std::memcpy(&head, v.data(), sizeof head);
    ranges->clear();
    size_t at = sizeof head;
    for (ULONG i = 0; i < head.Count; ++i) {
        // Each range starts on an 8-byte boundary from the start of the buffer, and its length
        // comes from its own FormatSize. For example, the first range sits at offset 8 after the
        // header. If its FormatSize is 68, it ends at 76, so the next range starts at 80.
        at = (at + 7) & ~size_t(7);
        KSDATARANGE r;
        std::memcpy(&r, v.data() + at, sizeof r);
        ranges->emplace_back(v.begin() + long(at), v.begin() + long(at + r.FormatSize));
        at += r.FormatSize;
    }
    return STATUS_SUCCESS;
}

NTSTATUS Filter::intersect(ULONG pinId, const std::vector<const KSDATARANGE*>& ranges, std::vector<uint8_t>* format)
{
    KSP_PIN pin{};
    pin.Property = KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
    pin.PinId = pinId;
    // Space for the KSP_PIN and the KSMULTIPLE_ITEM is reserved up front. Both are copied in only
    // once the ranges are appended and the total size is known.
    std::vector<uint8_t> req(sizeof pin + sizeof(KSMULTIPLE_ITEM));
    for (auto* r : ranges) {
        // Padding is measured from the start of the request, matching the alignment pinDataRanges
        // reads with.
        req.resize((req.size() + 7) & ~size_t(7));
        req.insert(req.end(), reinterpret_cast<const uint8_t*>(r), reinterpret_cast<const uint8_t*>(r) + r->FormatSize);
    }
    // Size counts from the KSMULTIPLE_ITEM itself, including padding. For example, with one range
    // of FormatSize 64 and no padding needed, it is 8 + 64 = 72.
    KSMULTIPLE_ITEM head{ULONG(req.size() - sizeof pin), ULONG(ranges.size())};
    std::memcpy(req.data(), &pin, sizeof pin);
    std::memcpy(req.data() + sizeof pin, &head, sizeof head);
    return sized([&](void* d, ULONG n, ULONG* r) { return property(req.data(), ULONG(req.size()), d, n, r); }, format);
}

// ---------------------------------------------------------------- pins

Pin& Pin::operator=(Pin&& o) noexcept
{
    // As with Filter, the source ends with handle 0, so closing it afterwards is a no-op.
    if (this != &o) {
        close();
        handle_ = o.handle_;
        o.handle_ = 0;
    }
    return *this;
}

NTSTATUS Pin::create(Filter& filter, ULONG pinId, const std::vector<uint8_t>& format)
{
    close();
    auto frec = lookup(ksObjects().filterHandles, filter.handle());
    if (!frec) return STATUS_INVALID_HANDLE;
    std::vector<KSPIN_MEDIUM> mediums;
    NTSTATUS st = filter.pinMediums(pinId, &mediums);
    if (!NT_SUCCESS(st)) return st;
    KSPIN_CONNECT connect{};
    connect.Interface = KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    // The connection always uses the pin's first reported medium. If the pin reports none,
    // std::vector::at throws std::out_of_range.
    connect.Medium = mediums.at(0);
    connect.PinId = pinId;
    connect.Priority = KSPRIORITY{KSPRIORITY_NORMAL, 1};
    std::shared_ptr<KsPinRec> rec;
    // The pin is created under the filter's control mutex, and a handle is issued only on success.
    st = ksUnderControl(*frec, [&] { return ksCreatePin(frec, connect, format, &rec); });
    if (NT_SUCCESS(st)) handle_ = newHandle(ksObjects().pinHandles, rec);
    return st;
}

void Pin::close()
{
    if (!handle_ || !Kernel::exists()) return;
    auto rec = release(ksObjects().pinHandles, handle_);
    handle_ = 0;
    if (!rec) return;
    // The unique lock is held to the end of close. It waits out requests already running on this
    // pin and keeps new ones from starting.
    std::unique_lock<std::shared_mutex> lastRequest(rec->requests);
    KsFilterRec& filter = *rec->filter;
    ksAcquireControl(filter);
    ksClosePin(rec);
    // Whether the filter is finished is decided under its control mutex, but the filter is closed
    // only after that mutex is released.
    const bool filterDone = !filter.handleOpen && filter.pins.empty();
    ksReleaseControl(filter);
    if (filterDone) ksCloseFilterIfUnused(filter);
    ksFilterClosed(filter.device);
}

NTSTATUS Pin::property(const void* request, ULONG requestSize, void* data, ULONG dataSize, ULONG* returned)
{
    return onPin(handle_, [&](KsFileObject* file) {
        return ksProperty(file, static_cast<const KSPROPERTY*>(request), requestSize, data, dataSize, returned);
    });
}

NTSTATUS Pin::method(const void* request, ULONG requestSize, void* data, ULONG dataSize, ULONG* returned)
{
    return onPin(handle_, [&](KsFileObject* file) {
        return ksMethod(file, static_cast<const KSMETHOD*>(request), requestSize, data, dataSize, returned);
    });
}

NTSTATUS Pin::setState(KSSTATE state)
{
    KSPROPERTY req{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    ULONG n = 0;
    // The state is sent as a Connection-set property whose value is a single KSSTATE.
    return property(&req, sizeof req, &state, sizeof state, &n);
}

NTSTATUS Pin::state(KSSTATE* state)
{
    KSPROPERTY req{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
    ULONG n = 0;
    return property(&req, sizeof req, state, sizeof *state, &n);
}

NTSTATUS Pin::framing(KSALLOCATOR_FRAMING_EX* framing)
{
    KSPROPERTY req{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, KSPROPERTY_TYPE_GET};
    ULONG n = 0;
    return property(&req, sizeof req, framing, sizeof *framing, &n);
}

NTSTATUS Pin::submit(void* data, ULONG size, uint64_t* id)
{
    auto rec = lookup(ksObjects().pinHandles, handle_);
    if (!rec) return STATUS_INVALID_HANDLE;
    // Frames are queued under the filter's control mutex without going through onPin. The pin's
    // open state and device state are checked by ksSubmitFrame.
    return ksUnderControl(*rec->filter, [&] { return ksSubmitFrame(*rec, data, size, id); });
}

NTSTATUS Pin::take(Frame* frame, uint64_t timeoutNs)
{
    auto rec = lookup(ksObjects().pinHandles, handle_);
    if (!rec) return STATUS_INVALID_HANDLE;
    Kernel& k = Kernel::current();
    uint64_t deadline = k.nowNs() + timeoutNs;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(rec->queueLock);
            // Finished frames are handed out even after the pin is closed. The closed state is
            // reported only once the done queue is empty.
            if (!rec->done.empty()) {
                const KsFrame& f = rec->done.front();
                *frame = Frame{f.header.Data, f.header.FrameExtent, f.header.DataUsed, f.status, f.id};
                rec->done.pop_front();
                return STATUS_SUCCESS;
            }
        }
        if (!rec->open) return STATUS_INVALID_DEVICE_STATE;
        uint64_t now = k.nowNs();
        if (now >= deadline) return STATUS_TIMEOUT;
        LARGE_INTEGER wait;
        // The relative wait is counted in 100 ns units. For example, 2,500,000 ns remaining gives
        // -25,000. The minimum of 1 keeps a remainder under 100 ns from becoming zero.
        wait.QuadPart = -LONGLONG(std::max<uint64_t>(1, (deadline - now) / 100));
        // The result of the wait is ignored. Whether it was signalled or timed out, the loop goes
        // back to check the done queue and the deadline.
        KeWaitForSingleObject(&rec->completed, Executive, KernelMode, FALSE, &wait);
    }
}

}  // namespace platform::ksuser
