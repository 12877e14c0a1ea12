/*
 * Drives the driver's tuner filters the way an application does. OpenTuner sends change-set
 * methods through its filter and node properties through its antenna or transport pin.
 * TunerFilterTest builds the machine from the virtual description(), finds a channel's tuner by
 * friendly name, opens it with both pins, and feeds capture output pins. startCapture must run
 * before collectFor, because collectFor only takes and hands back frames already queued on the
 * pin. SetUp and newTrace share traceMark_, so each newTrace returns only the debug text added
 * since the previous mark.
 */
#include "tuner_fixture.h"

#include <algorithm>

namespace bdafilter {

using platform::ksuser::Filter;
using platform::ksuser::FilterInterface;
using platform::ksuser::Pin;

const GUID kBdaCtrlSet = {0xfaa8f3e5, 0x31d4, 0x4e41, {0x88, 0xef, 0xd9, 0xeb, 0x71, 0x6f, 0x6e, 0xc9}};
const GUID kDemodExtensionSet = {0x0fe4e87a, 0x8e44, 0x4e27, {0xbe, 0x4a, 0x4f, 0x03, 0xfc, 0x7d, 0x85, 0x2b}};

// If start fails, put and commit are skipped, and if put fails, commit is skipped, so a failed
// change set is never committed.
NTSTATUS OpenTuner::tuneTo(ULONG frequency)
{
    NTSTATUS st = start();
    if (NT_SUCCESS(st))
        st = put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, frequency);
    return NT_SUCCESS(st) ? commit() : st;
}

NTSTATUS OpenTuner::method(ULONG id, ULONG* state)
{
    namespace bdauser = platform::bdauser;
    ULONG returned = 0;
    // With no state pointer the method is sent with a zero-length buffer, which is how start and
    // commit call it.
    return bdauser::filterMethod(filter, KSMETHODSETID_BdaChangeSync, id, state, state ? sizeof *state : 0, &returned);
}

NTSTATUS OpenTuner::put(Pin& pin, ULONG node, const GUID& set, ULONG id, ULONG value)
{
    // The value is sent from a local copy, so callers may pass a temporary.
    return platform::bdauser::setNodeProperty(pin, node, set, id, &value, sizeof value);
}

NTSTATUS OpenTuner::get(Pin& pin, ULONG node, const GUID& set, ULONG id, ULONG* value)
{
    ULONG returned = 0;
    return platform::bdauser::getNodeProperty(pin, node, set, id, value, sizeof *value, &returned);
}

// The machine is built from the overridable description(), so subclasses change the card setup
// without touching SetUp.
void TunerFilterTest::SetUp()
{
    up(description());
    // The mark is taken after start-up, so the first newTrace leaves out start-up output.
    traceMark_ = debugText().size();
}

host::MachineDescription TunerFilterTest::withMode(uint8_t mode, size_t cards)
{
    auto d = host::MachineDescription::defaults();
    // Each added card gets bus size*3+4 and device 0x1F; if the defaults hold one card, asking for
    // three adds cards on buses 10 and 13.
    while (d.cards.size() < cards) {
        d.cards.push_back(host::CardDescription{});
        d.cards.back().bus = uint32_t(d.cards.size() * 3 + 4);
        d.cards.back().device = 0x1F;
    }
    // Every card, including the default ones, gets the same stored demod mode.
    for (auto& c : d.cards) c.eeprom.demodMode = mode;
    return d;
}

FilterInterface TunerFilterTest::tunerOf(int channel, size_t card)
{
    FilterInterface f{};
    const std::string name = "Velto Marlin Tuner " + std::to_string(channel);
    // EXPECT rather than ASSERT, so a missing filter is reported and an empty FilterInterface is
    // returned for the caller to fail on.
    EXPECT_TRUE(platform::ksuser::findFilter(KSCATEGORY_BDA_NETWORK_TUNER, name, &f, m->pdo(card)))
        << name << " of card " << card;
    return f;
}

void TunerFilterTest::open(OpenTuner& t, int channel, size_t card)
{
    ASSERT_EQ(t.filter.open(tunerOf(channel, card)), STATUS_SUCCESS);
    // Antenna and transport pins are created the same way, each with the format intersected from
    // its first advertised data range.
    for (auto [pin, id] : {std::pair{&t.antenna, kAntennaPin}, std::pair{&t.transport, kTransportPin}}) {
        std::vector<std::vector<uint8_t>> ranges;
        ASSERT_EQ(t.filter.pinDataRanges(id, &ranges), STATUS_SUCCESS);
        std::vector<uint8_t> format;
        // ranges.at(0) throws if the pin advertises no range.
        ASSERT_EQ(t.filter.intersect(id, {reinterpret_cast<const KSDATARANGE*>(ranges.at(0).data())}, &format),
                  STATUS_SUCCESS);
        ASSERT_EQ(pin->create(t.filter, id, format), STATUS_SUCCESS);
    }
}

void TunerFilterTest::startCapture(GraphChannel& c)
{
    constexpr ULONG kCaptureOutputPin = 1;
    // 96256 bytes is 512 transport packets of 188 bytes.
    constexpr ULONG kFrame = 96256;
    KSDATARANGE want{
        sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
        KSDATAFORMAT_SPECIFIER_NONE};
    std::vector<uint8_t> format;
    ASSERT_EQ(c.graph.capture().intersect(kCaptureOutputPin, {&want}, &format), STATUS_SUCCESS);
    ASSERT_EQ(c.output.create(c.graph.capture(), kCaptureOutputPin, format), STATUS_SUCCESS);
    ASSERT_EQ(c.output.setState(KSSTATE_RUN), STATUS_SUCCESS);
    c.buffers.assign(16, std::vector<uint8_t>(kFrame));
    // Sixteen buffers are queued before any take, so the running pin has somewhere to write.
    for (auto& b : c.buffers) ASSERT_EQ(c.output.submit(b.data(), kFrame), STATUS_SUCCESS);
}

void TunerFilterTest::collectFor(const std::vector<GraphChannel*>& channels, uint64_t ns)
{
    // Slices of 100 ms let the loop check every channel about ten times per machine second.
    constexpr uint64_t kSliceNs = 100000000;
    const uint64_t end = kernel().nowNs() + ns;
    while (kernel().nowNs() < end) {
        for (size_t ch = 0; ch < channels.size(); ++ch) {
            GraphChannel& c = *channels[ch];
            platform::ksuser::Frame f;
            // The first channel's wait lets the machine's time go on.
            uint64_t wait = ch == 0 ? std::min<uint64_t>(end - kernel().nowNs(), kSliceNs) : 0;
            // Only the first take for channel 0 may block; after a frame arrives, wait drops to
            // zero so the queue is drained without advancing time again.
            while (c.output.take(&f, wait) == STATUS_SUCCESS) {
                ASSERT_EQ(f.status, STATUS_SUCCESS);
                auto* p = static_cast<uint8_t*>(f.data);
                c.received.insert(c.received.end(), p, p + f.dataUsed);
                // Each frame is resubmitted at its full size, not dataUsed, so the buffer keeps
                // its capacity.
                ASSERT_EQ(c.output.submit(f.data, f.size), STATUS_SUCCESS);
                wait = 0;
            }
        }
    }
}

std::string TunerFilterTest::newTrace()
{
    std::string all = debugText();
    // If the debug text got shorter than the mark, the whole text counts as new.
    std::string fresh = all.size() >= traceMark_ ? all.substr(traceMark_) : all;
    traceMark_ = all.size();
    return fresh;
}

}  // namespace bdafilter
