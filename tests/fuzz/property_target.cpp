// The property and method surface, reached as an application reaches it: a
// machine with one card is brought up, and the input is read as a program of
// operations on up to four filter and six pin handles: open and close any
// tuner or capture filter, create pins of any id with a proper or any
// format, walk pin states, send properties and methods of the known sets or
// of any GUID with any id, flags, node id, sizes and contents, tune, supply
// and take frames, let time pass, change the demodulator mode and put the
// card to sleep and back. After
// every input the handles are closed: no platform assertion and no
// protocol fault of the bridge may have happened, and the pool is back where
// it was before the input. A brought-up card is kept from one input to the
// next (bringing one up costs more than most inputs); it is removed, and
// nothing may be left then, when the pool did not come back (a mode change
// keeps the replaced channels until the card stops), when an input asks for
// another stored mode, and every so many inputs.
#include "fuzz_targets.h"

#include <host/machine.h>
#include <platform/ksuser.h>

#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace fuzz {

namespace {

using platform::ksuser::Filter;
using platform::ksuser::FilterInterface;
using platform::ksuser::Frame;
using platform::ksuser::Pin;

constexpr const char* kName = "property_surface";
// The vendor's sets, as an application names them.
const GUID kBdaCtrlSet = {0xfaa8f3e5, 0x31d4, 0x4e41, {0x88, 0xef, 0xd9, 0xeb, 0x71, 0x6f, 0x6e, 0xc9}};
const GUID kDemodExtensionSet = {0x0fe4e87a, 0x8e44, 0x4e27, {0xbe, 0x4a, 0x4f, 0x03, 0xfc, 0x7d, 0x85, 0x2b}};
constexpr ULONG kDemodModeId = 60;
constexpr ULONG kFrameBytes = 96256;
constexpr size_t kMaxOperations = 48;

const GUID* const kPropertySets[] = {
    &KSPROPSETID_BdaFrequencyFilter, &KSPROPSETID_BdaSignalStats,    &KSPROPSETID_BdaDigitalDemodulator,
    &KSPROPSETID_BdaLNBInfo,         &KSPROPSETID_BdaDiseqCommand,   &kBdaCtrlSet,
    &kDemodExtensionSet,             &KSPROPSETID_BdaTopology,       &KSPROPSETID_BdaPinControl,
    &KSPROPSETID_Pin,                &KSPROPSETID_Connection,        &GUID_NULL,
};
const GUID* const kMethodSets[] = {&KSMETHODSETID_BdaChangeSync, &KSMETHODSETID_BdaDeviceConfiguration, &kBdaCtrlSet,
                                   &GUID_NULL};
const ULONG kPropertyFlags[] = {
    KSPROPERTY_TYPE_GET,
    KSPROPERTY_TYPE_SET,
    KSPROPERTY_TYPE_BASICSUPPORT,
    KSPROPERTY_TYPE_SETSUPPORT,
    KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY,
    KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY,
    KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY,
    KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
    0,
};
const ULONG kMethodFlags[] = {
    KSMETHOD_TYPE_SEND,
    KSMETHOD_TYPE_NONE,
    KSMETHOD_TYPE_BASICSUPPORT,
    KSMETHOD_TYPE_SETSUPPORT,
    KSMETHOD_TYPE_SEND | KSMETHOD_TYPE_TOPOLOGY,
    KSMETHOD_TYPE_NONE | KSMETHOD_TYPE_TOPOLOGY,
    KSMETHOD_TYPE_WRITE,
};
// Data sizes an application would send, and their neighbours.
const ULONG kDataSizes[] = {0, 1, 3, 4, 5, 8, 12, 16, 20, 24, 32, 40, 64, 255, 256, 260, 261, 512, 4096};
const ULONG kFrequencies[] = {474000, 506000, 546000, 650000, 177500, 0, 1, 0xFFFFFFFF};

// VM_FUZZ_TRACE=1 prints each operation and its outcome (to read what an
// input does).
bool tracing()
{
    static const bool on = std::getenv("VM_FUZZ_TRACE") != nullptr;
    return on;
}

template <typename... Args>
void trace(const char* format, Args... args)
{
    if (tracing()) std::fprintf(stderr, format, args...);
}

// The input, read a byte at a time; zeros once it is used up.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    uint8_t byte()
    {
        if (!n_) return 0;
        --n_;
        return *p_++;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    template <typename T, size_t N>
    const T& pick(const T (&table)[N])
    {
        return table[byte() % N];
    }
    void fill(void* out, size_t length)
    {
        auto* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < length; ++i) o[i] = byte();
    }

private:
    const uint8_t* p_;
    size_t n_;
};

// A buffer of exactly the size asked for, so that the sanitizer sees any
// access past it; null for a size of 0 when the input says so.
class Exact {
public:
    Exact(size_t size, bool nullWhenEmpty) : bytes_(size ? new uint8_t[size] : nullptr), size_(size)
    {
        if (!size && !nullWhenEmpty) bytes_ = new uint8_t[1];
    }
    ~Exact() { delete[] bytes_; }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;
    uint8_t* data() { return bytes_; }
    ULONG size() const { return ULONG(size_); }

private:
    uint8_t* bytes_;
    size_t size_;
};

struct PinSlot {
    Pin pin;
    int filter = -1;
    // Frames handed to the pin: their memory lives until the pin is closed.
    std::list<std::vector<uint8_t>> frames;
};

// The machine kept between inputs.
struct World {
    std::unique_ptr<host::Machine> m;
    std::vector<std::string> assertions;
    uint8_t storedMode = 0;
    size_t baseline = 0;    // pool allocations of the brought-up card
    size_t problemsSeen = 0;  // bridge problems already reported
    unsigned inputs = 0;
    bool up = false;
};
constexpr unsigned kInputsPerMachine = 64;
// Machine time an input may use: blocks of a running capture cost real time.
constexpr uint64_t kTimeBudgetNs = 1000000000;

std::string poolText(platform::Kernel& k)
{
    std::string text;
    for (auto& [tag, n] : k.outstandingByTag()) {
        char t[5] = {char(tag), char(tag >> 8), char(tag >> 16), char(tag >> 24), 0};
        text += std::string(t) + " " + std::to_string(n) + " ";
    }
    return text;
}

// Removes the card: nothing of the driver may be left.
void removeMachine(World& w)
{
    if (!w.m) return;
    w.m->tearDown();
    w.m->kernel().waitIdle();
    std::string problems;
    for (auto& a : w.assertions) problems += "platform assertion: " + a + "\n";
    platform::Kernel& k = w.m->kernel();
    if (k.outstandingAllocations()) problems += "pool allocations left after remove: " + poolText(k) + "\n";
    if (k.activeMappings() || k.liveCommonBuffers() || k.liveDmaAdapters() || k.connectedInterrupts())
        problems += "mappings, common buffers, adapters or interrupts left after remove\n";
    std::string state = w.m->storage(0).path();
    w.m.reset();
    std::remove(state.c_str());  // the next card starts from the description's defaults
    w.up = false;
    if (!problems.empty()) fail(kName, "at remove", problems.c_str());
}

void bringUp(World& w, uint8_t mode)
{
    removeMachine(w);
    host::MachineDescription d = host::MachineDescription::defaults();
    d.cards[0].eeprom.demodMode = mode;
    w.m = std::make_unique<host::Machine>(d, platform::ClockMode::Virtual);
    w.m->kernel().setAssertionHandler([&w](const std::string& s) { w.assertions.push_back(s); });
    w.assertions.clear();
    w.storedMode = mode;
    w.inputs = 0;
    w.problemsSeen = 0;
    w.up = NT_SUCCESS(w.m->bringUp());
    w.m->kernel().waitIdle();
    w.baseline = w.m->kernel().outstandingAllocations();
}

World& world()
{
    static World* w = [] {
        auto* made = new World;
        // The card is removed (and checked) when the fuzzer ends, on a
        // thread of its own: the exiting thread's thread-local state, which
        // the platform keeps per thread, is gone by then.
        std::atexit([] { std::thread([] { removeMachine(world()); }).join(); });
        return made;
    }();
    return *w;
}

class Session {
public:
    Session(Input& in, World& w) : in_(in), w_(w) {}

    void run()
    {
        // A first byte below 10h asks for a card with that stored mode.
        uint8_t first = in_.byte();
        uint8_t mode = first < 0x10 ? uint8_t(first % 10) : w_.m ? w_.storedMode : 1;
        if (!w_.m || mode != w_.storedMode || ++w_.inputs > kInputsPerMachine) bringUp(w_, mode);
        m_ = w_.m.get();
        bool feed = in_.byte() & 1;
        for (int port = 0; port < 4; ++port) m_->setTestFeed(0, port, feed);
        start_ = m_->kernel().nowNs();
        for (size_t n = 0; w_.up && n < kMaxOperations && !in_.empty(); ++n) step();
        finish();
    }

private:
    void step()
    {
        switch (in_.byte() % 13) {
        case 0: return openFilter();
        case 1: return filters_[in_.byte() % 4].close();
        case 2: return createPin();
        case 3: return closePin(pins_[in_.byte() % 6]);
        case 4: return setState();
        case 5:
        case 6: return property();
        case 7: return method();
        case 8: return tune();
        case 9: return frames();
        case 10: return m_->kernel().advanceTo(m_->kernel().nowNs() + timeLeft(uint64_t(in_.byte()) * 2000000));
        case 11: return demodMode();
        case 12: return power();
        }
    }

    void openFilter()
    {
        const GUID& category = in_.byte() & 1 ? KSCATEGORY_BDA_NETWORK_TUNER : KSCATEGORY_BDA_RECEIVER_COMPONENT;
        std::vector<FilterInterface> all = platform::ksuser::enumerateFilters(category);
        Filter& f = filters_[in_.byte() % 4];
        uint8_t which = in_.byte();
        if (all.empty()) return;
        NTSTATUS st = f.open(all[which % all.size()]);
        trace("open %s: %08x\n", all[which % all.size()].friendlyName.c_str(), unsigned(st));
    }

    void createPin()
    {
        PinSlot& slot = pins_[in_.byte() % 6];
        int filter = in_.byte() % 4;
        ULONG pinId = in_.byte() % 4;
        uint8_t how = in_.byte() % 4;
        std::vector<uint8_t> format;
        Filter& f = filters_[filter];
        if (how == 0) {
            // Any bytes as the format.
            format.resize(in_.byte() % 96);
            in_.fill(format.data(), format.size());
        } else {
            std::vector<std::vector<uint8_t>> ranges;
            if (!NT_SUCCESS(f.pinDataRanges(pinId, &ranges)) || ranges.empty()) return;
            const auto& range = ranges[in_.byte() % ranges.size()];
            if (range.size() < sizeof(KSDATARANGE)) return;
            if (!NT_SUCCESS(f.intersect(pinId, {reinterpret_cast<const KSDATARANGE*>(range.data())}, &format)))
                return;
            if (how == 3 && !format.empty()) format[in_.byte() % format.size()] ^= in_.byte();  // one byte off
        }
        closePin(slot);
        std::vector<KSPIN_MEDIUM> mediums;
        if (!NT_SUCCESS(f.pinMediums(pinId, &mediums)) || mediums.empty()) return;
        NTSTATUS st = slot.pin.create(f, pinId, format);
        trace("create pin %u on filter %d: %08x\n", unsigned(pinId), filter, unsigned(st));
        if (NT_SUCCESS(st)) slot.filter = filter;
    }

    void closePin(PinSlot& slot)
    {
        slot.pin.close();
        slot.frames.clear();
        slot.filter = -1;
    }

    void setState()
    {
        PinSlot& slot = pins_[in_.byte() % 6];
        KSSTATE state = KSSTATE(in_.byte() % 4);
        NTSTATUS st = slot.pin.setState(state);
        trace("state %d: %08x\n", int(state), unsigned(st));
    }

    // A filter or a pin to send a request to; null when that handle is closed.
    template <typename Send>
    void toObject(Send send)
    {
        uint8_t which = in_.byte() % 10;
        if (which < 4) {
            if (filters_[which].isOpen()) send(filters_[which]);
        } else if (pins_[which - 4].pin.isOpen()) {
            send(pins_[which - 4].pin);
        }
    }

    // KSP_NODE (or KSM_NODE) followed by instance data, cut to a size.
    std::vector<uint8_t> request(const GUID* const* sets, size_t setCount, const ULONG* flags, size_t flagCount)
    {
        KSP_NODE node{};
        uint8_t s = in_.byte();
        if (s % (setCount + 1) == setCount)
            in_.fill(&node.Property.Set, sizeof(GUID));  // any set
        else
            node.Property.Set = *sets[s % (setCount + 1)];
        uint8_t id = in_.byte();
        node.Property.Id = id == 0xFF ? in_.u32() : id;
        uint8_t f = in_.byte();
        node.Property.Flags = f == 0xFF ? in_.u32() : flags[f % flagCount];
        uint8_t n = in_.byte();
        node.NodeId = n == 0xFF ? in_.u32() : n % 4;
        node.Reserved = 0;
        std::vector<uint8_t> r(sizeof node);
        std::memcpy(r.data(), &node, sizeof node);
        uint8_t size = in_.byte();
        if (size < 0x80)
            r.resize(size % 2 ? sizeof(KSPROPERTY) : sizeof(KSP_NODE));
        else if (size < 0xC0)
            r.resize(sizeof(KSP_NODE) + size % 64);  // instance data follows
        else
            r.resize(size % 64);  // any size, shorter ones too
        if (r.size() > sizeof node) in_.fill(r.data() + sizeof node, r.size() - sizeof node);
        return r;
    }

    template <typename Object>
    void send(Object& o, bool isMethod, const std::vector<uint8_t>& req)
    {
        uint8_t sz = in_.byte();
        ULONG dataSize = sz == 0xFF ? in_.byte() * 37u : kDataSizes[sz % std::size(kDataSizes)];
        Exact data(dataSize, sz & 0x40);
        if (data.data()) in_.fill(data.data(), dataSize);
        Exact r(req.size(), false);
        if (req.size()) std::memcpy(r.data(), req.data(), req.size());
        ULONG returned = 0;
        NTSTATUS st = isMethod ? o.method(r.data(), r.size(), data.data(), data.size(), &returned)
                               : o.property(r.data(), r.size(), data.data(), data.size(), &returned);
        auto* id = reinterpret_cast<const KSIDENTIFIER*>(req.data());
        if (req.size() >= sizeof(KSIDENTIFIER))
            trace("%s id %u flags %x request %zu data %u: %08x returned %u\n", isMethod ? "method" : "property",
                  unsigned(id->Id), unsigned(id->Flags), req.size(), unsigned(dataSize), unsigned(st), unsigned(returned));
        // A success never claims more than the buffer holds.
        if (NT_SUCCESS(st) && returned > dataSize) fail(kName, "a request returned more than its buffer");
    }

    void property()
    {
        auto req = request(kPropertySets, std::size(kPropertySets), kPropertyFlags, std::size(kPropertyFlags));
        toObject([&](auto& o) { send(o, false, req); });
    }

    void method()
    {
        auto req = request(kMethodSets, std::size(kMethodSets), kMethodFlags, std::size(kMethodFlags));
        toObject([&](auto& o) { send(o, true, req); });
    }

    // A network provider's change set on a tuner filter: start, frequency
    // (and bandwidth) on the tuner node through a pin, commit.
    void tune()
    {
        Filter& f = filters_[in_.byte() % 4];
        PinSlot& slot = pins_[in_.byte() % 6];
        ULONG frequency = in_.pick(kFrequencies);
        ULONG bandwidth = in_.byte() % 10;
        if (!f.isOpen()) return;
        KSMETHOD start{KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_START_CHANGES, KSMETHOD_TYPE_NONE};
        KSMETHOD commit{KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_COMMIT_CHANGES, KSMETHOD_TYPE_NONE};
        ULONG returned = 0;
        f.method(&start, sizeof start, nullptr, 0, &returned);
        if (slot.pin.isOpen()) {
            KSP_NODE put{};
            put.Property = {KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY,
                            KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY};
            put.NodeId = 0;
            slot.pin.property(&put, sizeof put, &frequency, sizeof frequency, &returned);
            put.Property.Id = KSPROPERTY_BDA_RF_TUNER_BANDWIDTH;
            slot.pin.property(&put, sizeof put, &bandwidth, sizeof bandwidth, &returned);
        }
        NTSTATUS st = f.method(&commit, sizeof commit, nullptr, 0, &returned);
        trace("tune %u kHz: commit %08x\n", unsigned(frequency), unsigned(st));
    }

    // Hands frames to a pin and takes what comes back within some machine
    // time; a filled frame holds whole packets only.
    void frames()
    {
        PinSlot& slot = pins_[in_.byte() % 6];
        unsigned count = in_.byte() % 4;
        uint8_t sizeChoice = in_.byte();
        uint64_t waitNs = timeLeft(uint64_t(in_.byte()) * 1000000);
        if (!slot.pin.isOpen()) return;
        for (unsigned i = 0; i < count; ++i) {
            ULONG size = sizeChoice % 4 == 0 ? kFrameBytes : sizeChoice % 4 == 1 ? 188 : sizeChoice * 997u;
            slot.frames.emplace_back(size);
            slot.pin.submit(slot.frames.back().data(), size);
        }
        Frame f;
        while (slot.pin.take(&f, waitNs) == STATUS_SUCCESS) {
            trace("frame: %08x, %u of %u bytes\n", unsigned(f.status), unsigned(f.dataUsed), unsigned(f.size));
            if (f.dataUsed > f.size) fail(kName, "a frame filled past its size");
            if (f.status == STATUS_SUCCESS && f.dataUsed % 188 != 0) fail(kName, "a frame with a partial packet");
            waitNs = 0;
        }
    }

    // A power transition of the card with its filters open: to a sleeping
    // state and back to D0, as the power manager sends them.
    void power()
    {
        DEVICE_POWER_STATE sleep = DEVICE_POWER_STATE(PowerDeviceD1 + in_.byte() % 3);
        NTSTATUS st = m_->setPower(0, sleep);
        NTSTATUS back = m_->setPower(0, PowerDeviceD0);
        trace("power D%d: %08x, D0: %08x\n", int(sleep) - 1, unsigned(st), unsigned(back));
    }

    // The vendor property that stores the mode and rebuilds the channels.
    void demodMode()
    {
        PinSlot& slot = pins_[in_.byte() % 6];
        ULONG mode = in_.byte() % 10;
        if (!slot.pin.isOpen()) return;
        KSP_NODE put{};
        put.Property = {kBdaCtrlSet, kDemodModeId, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY};
        put.NodeId = 0;
        ULONG returned = 0;
        NTSTATUS st = slot.pin.property(&put, sizeof put, &mode, sizeof mode, &returned);
        trace("mode %u: %08x\n", unsigned(mode), unsigned(st));
    }

    // Machine time left to the input.
    uint64_t timeLeft(uint64_t wantNs) const
    {
        uint64_t used = m_->kernel().nowNs() - start_;
        return used >= kTimeBudgetNs ? 0 : std::min(wantNs, kTimeBudgetNs - used);
    }

    void finish()
    {
        for (PinSlot& p : pins_) closePin(p);
        for (Filter& f : filters_) f.close();
        m_->kernel().waitIdle();
        std::string problems;
        for (auto& a : w_.assertions) problems += "platform assertion: " + a + "\n";
        auto bridge = m_->card(0).bridge().problems();
        for (size_t i = w_.problemsSeen; i < bridge.size(); ++i) problems += "bridge: " + bridge[i] + "\n";
        w_.problemsSeen = bridge.size();
        for (auto& p : m_->storage(0).spi().problems()) problems += "SPI: " + p + "\n";
        if (!problems.empty()) fail(kName, "after the input", problems.c_str());
        // The pool is back, or the card goes and must leave nothing.
        if (!w_.up || m_->kernel().outstandingAllocations() != w_.baseline) {
            trace("card removed: pool %s\n", poolText(m_->kernel()).c_str());
            removeMachine(w_);
        }
    }

    Input& in_;
    World& w_;
    host::Machine* m_ = nullptr;
    uint64_t start_ = 0;
    std::array<Filter, 4> filters_;
    std::array<PinSlot, 6> pins_;
};

}  // namespace

int propertySurface(const uint8_t* data, size_t size)
{
    scratchDirectory();
    Input in(data, size);
    Session(in, world()).run();
    return 0;
}

}  // namespace fuzz
