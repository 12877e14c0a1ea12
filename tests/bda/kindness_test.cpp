// The platform as strict as Windows documents, against the test minidriver:
// object bags only under their object's mutex, filters made and closed
// under the device mutex, a filter control mutex that is not recursive,
// spin locks at DISPATCH_LEVEL only, and each undocumented assumption the
// platform still grants (Kindness) shown both ways.
#include "bda_fixture.h"

#include <algorithm>

namespace bdatest {
namespace {

using platform::ksuser::Filter;

class Strictness : public BdaTest {
protected:
    size_t assertionsWith(const std::string& fragment)
    {
        auto a = assertions();
        return size_t(std::count_if(a.begin(), a.end(),
                                    [&](const std::string& s) { return s.find(fragment) != std::string::npos; }));
    }
};

// An item put into a bag, edited to a larger size and taken out again.
void editBag(KSOBJECT_BAG bag)
{
    const ULONG tag = 'gaBT';
    PVOID item = ExAllocatePoolWithTag(NonPagedPoolNx, 16, tag);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(KsAddItemToObjectBag(bag, item, NULL), STATUS_SUCCESS);
    ASSERT_EQ(_KsEdit(bag, &item, 32, 16, tag), STATUS_SUCCESS);
    EXPECT_EQ(KsRemoveItemFromObjectBag(bag, item, TRUE), 1u);
}

// The device's, a filter's and a pin's bag, each with its own machine.
class BagMutex : public Strictness, public ::testing::WithParamInterface<int> {};

TEST_P(BagMutex, IsAssertedOnAddEditAndRemove)
{
    OpenTuner t;
    openTuner(Family::Ofdm, t);
    PKSDEVICE ks = m->ksDevice(0);
    PKSFILTER filter = recorder().filter;
    PKSPIN pin = recorder().pin;
    ASSERT_TRUE(filter && pin);
    KSOBJECT_BAG bags[] = {ks->Bag, filter->Bag, pin->Bag};
    const char* mutexes[] = {"device mutex", "filter control mutex", "filter control mutex"};
    const int which = GetParam();
    auto acquire = [&] {
        which == 0 ? KsAcquireDevice(ks) : KsAcquireControl(which == 1 ? PVOID(filter) : PVOID(pin));
    };
    auto release = [&] {
        which == 0 ? KsReleaseDevice(ks) : KsReleaseControl(which == 1 ? PVOID(filter) : PVOID(pin));
    };
    acquire();
    editBag(bags[which]);
    release();
    EXPECT_EQ(assertionsWith("without the"), 0u) << "held";
    editBag(bags[which]);
    for (const char* routine : {"KsAddItemToObjectBag", "_KsEdit", "KsRemoveItemFromObjectBag"})
        EXPECT_GE(assertionsWith(std::string(routine) + " without the " + mutexes[which]), 1u) << routine;
    allowAssertions = true;
}

std::string bagName(const ::testing::TestParamInfo<int>& info)
{
    const char* names[] = {"DeviceBag", "FilterBag", "PinBag"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(DeviceFilterAndPin, BagMutex, ::testing::Values(0, 1, 2), bagName);

// AVStream synchronises the creation and destruction of filters with the
// device mutex: a minidriver may change the device's bag in its filter's
// create and close dispatches.
TEST_F(Strictness, FiltersAreMadeAndClosedUnderTheDeviceMutex)
{
    addTuner(Family::Qam, 0);
    recorder().editDeviceBag = true;
    {
        Filter f;
        ASSERT_EQ(f.open(tunerInterface(0)), STATUS_SUCCESS);
    }
    OpenTuner t;
    ASSERT_EQ(t.filter.open(tunerInterface(0)), STATUS_SUCCESS);
    std::vector<std::vector<uint8_t>> ranges;
    ASSERT_EQ(t.filter.pinDataRanges(kAntennaPin, &ranges), STATUS_SUCCESS);
    std::vector<uint8_t> format;
    ASSERT_EQ(t.filter.intersect(kAntennaPin, {reinterpret_cast<const KSDATARANGE*>(ranges.at(0).data())}, &format),
              STATUS_SUCCESS);
    ASSERT_EQ(t.antenna.create(t.filter, kAntennaPin, format), STATUS_SUCCESS);
    t.filter.close();
    t.antenna.close();  // the filter closes with its last pin
    EXPECT_EQ(assertionsWith("device mutex"), 0u);
}

TEST_F(Strictness, TheFilterControlMutexTakenTwiceByItsHolderIsADeadlock)
{
    OpenTuner t;
    openTuner(Family::Ofdm, t);
    KsAcquireControl(recorder().filter);
    EXPECT_EQ(assertionsWith("not recursive"), 0u);
    KsAcquireControl(recorder().pin);  // the pin's parent filter's mutex
    KsReleaseControl(recorder().pin);
    KsReleaseControl(recorder().filter);
    expectAssertion("the filter control mutex is not recursive");
}

TEST_F(Strictness, AnOrdinarySpinLockIsTakenAtDispatchLevelOnly)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    auto takeAt = [&](KIRQL irql) {
        kernel().runAtIrql(irql, [&] {
            KeAcquireSpinLockAtDpcLevel(&lock);
            KeReleaseSpinLockFromDpcLevel(&lock);
        });
    };
    takeAt(DISPATCH_LEVEL);
    EXPECT_EQ(assertionsWith("spin lock"), 0u);
    takeAt(DISPATCH_LEVEL + 3);  // a device's interrupt level
    expectAssertion("ordinary spin lock acquired at an IRQL other than DISPATCH_LEVEL");
}

// Node property sets: the documented pattern has each pin's table carry the
// sets of the nodes it controls. Merging node tables into pins, and answering
// a pin's node request from the node's table, is the platform's kindness.
struct NodeCase {
    const char* name;
    bool merge;           // Kindness::mergeNodeTablesIntoPins
    bool nodeSetsOnPins;  // the minidriver declares them where documented
    NTSTATUS expected;
};

class NodeSets : public Strictness, public ::testing::WithParamInterface<NodeCase> {
protected:
    void built() override { kernel().kindness().mergeNodeTablesIntoPins = GetParam().merge; }
};

TEST_P(NodeSets, ReachTheHandlerOnlyWhereTheyAreDeclaredUnlessMerged)
{
    nodeSetsOnPins = GetParam().nodeSetsOnPins;
    OpenTuner t;
    openTuner(Family::Ofdm, t);
    ULONG frequency = 474000, n = 0;
    // Without the topology flag, as a property-set interface with instance
    // data sends it.
    KSP_NODE plain{};
    plain.Property = KSPROPERTY{KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET};
    EXPECT_EQ(t.antenna.property(&plain, sizeof plain, &frequency, sizeof frequency, &n), GetParam().expected)
        << "a pin request without a node";
    KSP_NODE node = plain;
    node.Property.Flags |= KSPROPERTY_TYPE_TOPOLOGY;
    node.NodeId = kTunerNode;
    EXPECT_EQ(t.antenna.property(&node, sizeof node, &frequency, sizeof frequency, &n), GetParam().expected)
        << "a node request on the controlling pin";
    // The demodulator's node is not the antenna pin's: its handler refuses.
    KSP_NODE other = node;
    other.Property = KSPROPERTY{KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED,
                                KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY};
    other.NodeId = kDemodNode;
    BOOL locked = FALSE;
    NTSTATUS refused = GetParam().expected == STATUS_SUCCESS ? STATUS_INVALID_DEVICE_REQUEST : STATUS_NOT_FOUND;
    EXPECT_EQ(t.antenna.property(&other, sizeof other, &locked, sizeof locked, &n), refused);
}

INSTANTIATE_TEST_SUITE_P(MergedOrNot, NodeSets,
                         ::testing::Values(NodeCase{"MergedIntoBarePins", true, false, STATUS_SUCCESS},
                                           NodeCase{"NotMergedBarePinsFindNothing", false, false, STATUS_NOT_FOUND},
                                           NodeCase{"NotMergedDeclaredOnPins", false, true, STATUS_SUCCESS},
                                           NodeCase{"MergedAndDeclared", true, true, STATUS_SUCCESS}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the library's factories go at a stop is not documented: with the
// kindness off they stay, and a start that makes them again finds two
// factories answering one reference string.
class BdaFactoriesAtStop : public Strictness, public ::testing::WithParamInterface<bool> {
protected:
    void built() override { kernel().kindness().bdaFactoriesFreedAtStop = GetParam(); }
};

TEST_P(BdaFactoriesAtStop, GoOnlyWhileThePlatformFreesThem)
{
    const bool freed = GetParam();
    const size_t driverFactories = kernel().filterFactories(m->ksDevice(0)).size();
    addTuner(Family::Ofdm, 0);
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    auto left = kernel().filterFactories(m->ksDevice(0));
    auto isTestTuner = [](const platform::FilterFactoryInfo& f) {
        return f.descriptor->ReferenceGuid && IsEqualGUID(*f.descriptor->ReferenceGuid, kTestTunerGuids[0]);
    };
    EXPECT_EQ(std::count_if(left.begin(), left.end(), isTestTuner), freed ? 0 : 1);
    ASSERT_EQ(m->start(0), STATUS_SUCCESS);
    addTuner(Family::Ofdm, 0);  // its maker registers it again at start
    Filter f;
    f.open(tunerInterface(0));
    if (freed) {
        EXPECT_TRUE(assertions().empty());
        EXPECT_EQ(kernel().filterFactories(m->ksDevice(0)).size(), driverFactories + 1);
    } else {
        expectAssertion("an open reached 2 filter factories sharing one reference string");
    }
}

INSTANTIATE_TEST_SUITE_P(FreedOrKept, BdaFactoriesAtStop, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Freed" : "Kept"); });

// Stop is not among the requests AVStream is documented to hold the device
// mutex for. A minidriver's Stop (here the driver's, wrapped) that changes
// the device's bag relies on the kindness. The driver's own Stop does not:
// it takes the device mutex itself to delete its tuner factories, so where
// the platform grants the kindness that Stop takes it a second time (on
// Windows it would hang), and where it does not the stop is clean.
PFNKSDEVICEIRPVOID g_driverStop = nullptr;

void NTAPI stopThatEditsTheDeviceBag(PKSDEVICE device, PIRP irp)
{
    PVOID item = ExAllocatePoolWithTag(NonPagedPoolNx, 8, 'potS');
    if (item && NT_SUCCESS(KsAddItemToObjectBag(device->Bag, item, NULL)))
        KsRemoveItemFromObjectBag(device->Bag, item, TRUE);
    g_driverStop(device, irp);
}

class DeviceMutexDuringStop : public Strictness, public ::testing::WithParamInterface<bool> {
protected:
    void built() override { kernel().kindness().deviceMutexHeldDuringStop = GetParam(); }
};

TEST_P(DeviceMutexDuringStop, IsHeldOnlyWhileThePlatformGrantsIt)
{
    const bool held = GetParam();
    PKSDEVICE ks = m->ksDevice(0);
    const KSDEVICE_DESCRIPTOR* driver = ks->Descriptor;
    KSDEVICE_DISPATCH dispatch = *driver->Dispatch;
    KSDEVICE_DESCRIPTOR wrapped = *driver;
    g_driverStop = dispatch.Stop;
    dispatch.Stop = stopThatEditsTheDeviceBag;
    wrapped.Dispatch = &dispatch;
    ks->Descriptor = &wrapped;
    EXPECT_EQ(m->stop(0), STATUS_SUCCESS);
    ks->Descriptor = driver;
    EXPECT_EQ(assertionsWith("KsAddItemToObjectBag without the device mutex"), held ? 0u : 1u);
    EXPECT_EQ(assertionsWith("the device mutex is not recursive"), held ? 1u : 0u) << "the driver's own stop";
    // Nothing else: the driver's stop edits no bag; the second take comes
    // with its release of a mutex its thread does not own.
    EXPECT_EQ(assertions().size(), assertionsWith("ObjectBag without the device mutex") + (held ? 2u : 0u));
    allowAssertions = true;
    EXPECT_EQ(m->start(0), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(HeldOrNot, DeviceMutexDuringStop, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Held" : "NotHeld"); });

}  // namespace
}  // namespace bdatest
