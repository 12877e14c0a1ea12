// Pool failure at each allocation, one at a time, of the card's start, of
// filter and pin creation and of a mode change: the operation fails with
// its out-of-memory status (or copes without the memory), leaves
// nothing allocated that it made, raises no platform assertion, and works
// once memory is there again.
#include "bdafilter/tuner_fixture.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace faults {
namespace {

namespace bdauser = platform::bdauser;
using bdafilter::kBdaCtrlSet;
using platform::ksuser::Filter;
using platform::ksuser::FilterInterface;
using platform::ksuser::Pin;

// More than any of the operations allocates: a loop that reaches it has
// missed its end.
constexpr uint64_t kMostAllocations = 400;

class PoolFaults : public testsupport::MachineTest {
protected:
    // Runs op with the nth allocation from now failing, for n = 1, 2, ...
    // until op allocates fewer than n times. op returns its status and
    // undo puts back what a successful op made. Returns how many
    // allocations the operation makes.
    uint64_t eachAllocationFails(const std::function<NTSTATUS()>& op, const std::function<void()>& undo)
    {
        for (uint64_t n = 1; n <= kMostAllocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            const size_t before = kernel().outstandingAllocations();
            auto [st, reached] = withNthAllocationFailing(n, op);
            if (NT_SUCCESS(st)) {
                undo();
                kernel().waitIdle();
            } else {
                EXPECT_EQ(st, STATUS_INSUFFICIENT_RESOURCES);
            }
            EXPECT_EQ(kernel().outstandingAllocations(), before)
                << "left allocated after " << std::hex << st << ": " << leftByTag();
            EXPECT_TRUE(assertions().empty()) << assertions().front();
            if (!reached) {
                EXPECT_TRUE(NT_SUCCESS(st)) << "failed without the fault";
                return n - 1;
            }
            if (HasFailure()) return n;
        }
        ADD_FAILURE() << "more than " << kMostAllocations << " allocations";
        return kMostAllocations;
    }

    std::string leftByTag()
    {
        std::string text;
        for (auto [tag, n] : kernel().outstandingByTag())
            text += std::string{char(tag), char(tag >> 8), char(tag >> 16), char(tag >> 24)} + " " + std::to_string(n) +
                    " ";
        return text;
    }

    FilterInterface filterOf(const GUID& category, const std::string& name)
    {
        FilterInterface f{};
        EXPECT_TRUE(platform::ksuser::findFilter(category, name, &f, m->pdo(0))) << name;
        return f;
    }

    std::vector<uint8_t> formatOf(Filter& f, ULONG pinId)
    {
        std::vector<std::vector<uint8_t>> ranges;
        EXPECT_EQ(f.pinDataRanges(pinId, &ranges), STATUS_SUCCESS);
        std::vector<uint8_t> format;
        EXPECT_EQ(f.intersect(pinId, {reinterpret_cast<const KSDATARANGE*>(ranges.at(0).data())}, &format),
                  STATUS_SUCCESS);
        return format;
    }
};

// Each start is followed by the stop and remove, so that what the class
// driver keeps for a started device is counted too.
TEST_F(PoolFaults, StartOfTheCard)
{
    build();
    ASSERT_EQ(m->loadDriver(), STATUS_SUCCESS);
    const size_t loaded = kernel().outstandingAllocations();
    uint64_t n = 1;
    for (; n <= kMostAllocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        ASSERT_EQ(m->add(0), STATUS_SUCCESS);
        auto [st, reached] = withNthAllocationFailing(n, [&] { return m->start(0); });
        // The tuner filters' template and descriptor copies fail with
        // STATUS_NO_MEMORY, everything else with STATUS_INSUFFICIENT_RESOURCES.
        if (!NT_SUCCESS(st)) {
            EXPECT_TRUE(st == STATUS_INSUFFICIENT_RESOURCES || st == STATUS_NO_MEMORY) << std::hex << st;
        } else {
            // A card that reports itself started has all its filters.
            for (int ch = 0; ch < 4; ++ch) {
                filterOf(KSCATEGORY_BDA_NETWORK_TUNER, "Velto Marlin Tuner " + std::to_string(ch));
                filterOf(KSCATEGORY_BDA_RECEIVER_COMPONENT, "Velto Marlin Capture " + std::to_string(ch));
            }
        }
        m->tearDown();
        kernel().waitIdle();
        EXPECT_EQ(kernel().outstandingAllocations(), loaded)
            << "left allocated after " << std::hex << st << ": " << leftByTag();
        EXPECT_TRUE(assertions().empty()) << assertions().front();
        if (!reached) {
            EXPECT_EQ(st, STATUS_SUCCESS) << "failed without the fault";
            break;
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(n, 10u);
    ASSERT_EQ(m->bringUp(), STATUS_SUCCESS);
    bdauser::Graph g;
    EXPECT_EQ(g.build(filterOf(KSCATEGORY_BDA_NETWORK_TUNER, "Velto Marlin Tuner 3")), STATUS_SUCCESS);
}

struct Creation {
    const char* name;
    const char* filter;  // friendly name
    bool tuner;
    std::optional<ULONG> pin;  // the pin created, or the filter itself
};

class PoolFaultsInCreation : public PoolFaults, public ::testing::WithParamInterface<Creation> {};

TEST_P(PoolFaultsInCreation, OfAFilterOrPin)
{
    up();
    const Creation& c = GetParam();
    FilterInterface fi = filterOf(c.tuner ? KSCATEGORY_BDA_NETWORK_TUNER : KSCATEGORY_BDA_RECEIVER_COMPONENT, c.filter);
    Filter filter;
    if (!c.pin) {
        eachAllocationFails([&] { return filter.open(fi); }, [&] { filter.close(); });
        return;
    }
    ASSERT_EQ(filter.open(fi), STATUS_SUCCESS);
    std::vector<uint8_t> format = formatOf(filter, *c.pin);
    Pin pin;
    eachAllocationFails([&] { return pin.create(filter, *c.pin, format); }, [&] { pin.close(); });
    ASSERT_EQ(pin.create(filter, *c.pin, format), STATUS_SUCCESS);
    // No pin of the tuner filter leaves stop without the antenna pin, the
    // one instance the filter needs.
    Pin antenna;
    if (c.tuner && *c.pin != 0) {
        ASSERT_EQ(antenna.create(filter, 0, formatOf(filter, 0)), STATUS_SUCCESS);
    }
    EXPECT_EQ(pin.setState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Faults, PoolFaultsInCreation,
                         ::testing::Values(Creation{"TunerFilter", "Velto Marlin Tuner 1", true, std::nullopt},
                                           Creation{"AntennaPin", "Velto Marlin Tuner 0", true, 0},
                                           Creation{"TransportPin", "Velto Marlin Tuner 2", true, 1},
                                           Creation{"CaptureFilter", "Velto Marlin Capture 3", false, std::nullopt},
                                           Creation{"CaptureInputPin", "Velto Marlin Capture 0", false, 0},
                                           Creation{"CaptureOutputPin", "Velto Marlin Capture 1", false, 1}),
                         [](const ::testing::TestParamInfo<Creation>& i) { return std::string(i.param.name); });

// A mode change re-creates the four channels; at each failed allocation
// the request reports the failure (a failed registration of the new
// filters stops the card until its next start) or copes without the
// memory, and the next change without the fault puts all four channels in
// the mode.
TEST_F(PoolFaults, ModeChange)
{
    up();
    auto control = std::make_unique<bdauser::Graph>();
    auto buildControl = [&] {
        control = std::make_unique<bdauser::Graph>();
        return control->build(filterOf(KSCATEGORY_BDA_NETWORK_TUNER, "Velto Marlin Tuner 0"));
    };
    ASSERT_EQ(buildControl(), STATUS_SUCCESS);
    auto setMode = [&](ULONG value) {
        return bdauser::setNodeProperty(control->antennaPin(), 0, kBdaCtrlSet, 60, &value, sizeof value);
    };
    auto channelsBuild = [&](std::optional<bdauser::Family> family) {
        for (int ch = 0; ch < 4; ++ch) {
            bdauser::Graph g;
            ASSERT_EQ(g.build(filterOf(KSCATEGORY_BDA_NETWORK_TUNER, "Velto Marlin Tuner " + std::to_string(ch))),
                      STATUS_SUCCESS)
                << "channel " << ch;
            if (family) {
                EXPECT_EQ(g.family(), *family) << "channel " << ch;
            }
        }
    };
    ULONG mode = 4;
    std::map<std::string, unsigned> outcomes;
    for (uint64_t n = 1; n <= kMostAllocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        auto [st, reached] = withNthAllocationFailing(n, [&] { return setMode(mode); });
        EXPECT_TRUE(assertions().empty()) << assertions().front();
        if (!reached) {
            EXPECT_EQ(st, STATUS_SUCCESS) << "failed without the fault";
            break;
        }
        EXPECT_TRUE(st == STATUS_SUCCESS || st == STATUS_UNSUCCESSFUL) << std::hex << st;
        ASSERT_TRUE(device().isStarted()) << "a failed change leaves the card started";
        ++outcomes[st == STATUS_SUCCESS ? "changed" : "failed"];
        // A change reported as done has every channel's filter in the new
        // mode, one that failed every channel's in the old.
        const auto family = mode == 4 ? bdauser::Family::Qam : bdauser::Family::Ofdm;
        const auto previous = mode == 4 ? bdauser::Family::Ofdm : bdauser::Family::Qam;
        channelsBuild(st == STATUS_SUCCESS ? family : previous);
        // The next change, without the fault, puts every channel in the mode.
        ASSERT_EQ(setMode(mode), STATUS_SUCCESS);
        channelsBuild(mode == 4 ? bdauser::Family::Qam : bdauser::Family::Ofdm);
        mode = mode == 4 ? 1 : 4;
        if (HasFailure()) return;
    }
    EXPECT_GT(outcomes["failed"], 0u) << "a failed re-creation of the channels is reported";
}

}  // namespace
}  // namespace faults
