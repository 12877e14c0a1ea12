// The BDA support library against a test minidriver: factories from a
// template, the topology a filter reports, change sets, node validation,
// registration for medium pairing and factories whose interfaces are
// disabled.
#include "bda_fixture.h"

#include <algorithm>

namespace bdatest {
namespace {

using platform::ksuser::Filter;
using platform::ksuser::FilterInterface;
using platform::ksuser::Pin;
namespace bdauser = platform::bdauser;

// A list property of the filter's BDA topology.
template <typename T>
std::vector<T> topologyList(Filter& f, ULONG id, ULONG node = 0)
{
    // topologyList first sends the request with no buffer to learn the size, then sends it again
    // with a buffer of exactly that size. An empty list answers the first call with success and 0
    // bytes, so no second call is made and the result is empty.
    KSP_NODE r{};
    r.Property = KSPROPERTY{KSPROPSETID_BdaTopology, id, KSPROPERTY_TYPE_GET};
    r.NodeId = node;
    ULONG n = 0;
    NTSTATUS st = f.property(&r, sizeof r, nullptr, 0, &n);
    // A nonempty list must answer the size query with STATUS_BUFFER_OVERFLOW, never with success.
    EXPECT_EQ(st, n ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS) << "the size comes first";
    std::vector<T> out(n / sizeof(T));
    if (n) {
        EXPECT_EQ(f.property(&r, sizeof r, out.data(), n, &n), STATUS_SUCCESS);
    }
    return out;
}

class BdaLibrary : public BdaTest {};

// The cache entry of one interface of the device.
const platform::FilterCacheEntry* entryOf(const std::vector<platform::FilterCacheEntry>& cache, const GUID& category,
                                          const GUID& reference)
{
    // entryOf returns the first entry matching both category and reference, or nullptr if there is
    // none.
    for (auto& e : cache)
        if (IsEqualGUID(e.category, category) && IsEqualGUID(e.reference, reference)) return &e;
    return nullptr;
}

TEST_F(BdaLibrary, FactoryFromATemplateIsRegisteredOnceWithItsOwnCacheData)
{
    // The baseline counts the factories the driver made at start, so the check below sees exactly
    // the one factory that addTuner adds.
    size_t before = kernel().filterFactories(m->ksDevice(0)).size();
    addTuner(Family::Ofdm, 1);
    auto factories = kernel().filterFactories(m->ksDevice(0));
    ASSERT_EQ(factories.size(), before + 1);
    const auto& f = factories.back();
    EXPECT_NE(f.descriptor, &registrations.back().filter) << "the factory has its own descriptor";
    // The copied descriptor keeps the reference GUID pointer itself: it points at the fixture's
    // array entry, not at a copy.
    EXPECT_EQ(f.descriptor->ReferenceGuid, &kTestTunerGuids[1]);
    EXPECT_EQ(f.cacheUpdates, 1u);
    // The free-on-stop create-item flag is set only when the platform's kindness frees library
    // factories at stop.
    EXPECT_EQ(bool(f.createItemFlags & KSCREATE_ITEM_FREEONSTOP), kernel().kindness().bdaFactoriesFreedAtStop)
        << "dropped at stop only while the platform grants it";
    EXPECT_TRUE(f.interfacesEnabled);

    // The cache update wrote the factory's own interface: both pins, the
    // transport pin with the channel's medium.
    auto cache = kernel().filterCache(m->ksDevice(0));
    const auto* mine = entryOf(cache, KSCATEGORY_BDA_NETWORK_TUNER, kTestTunerGuids[1]);
    ASSERT_NE(mine, nullptr);
    // writes is 1, so the cache update wrote this entry once and the pin registration in addTuner
    // did not write it again.
    EXPECT_EQ(mine->writes, 1u) << "the registration went elsewhere";
    ASSERT_EQ(mine->pins.size(), 2u);
    // Pin 0 is the antenna input. Pin 1 is the transport output, carrying one medium with the
    // channel's set and card 0's board id.
    EXPECT_FALSE(mine->pins[0].output);
    EXPECT_TRUE(mine->pins[1].output);
    ASSERT_EQ(mine->pins[1].mediums.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(mine->pins[1].mediums[0].Set, registrations.back().medium.Set));
    EXPECT_EQ(mine->pins[1].mediums[0].Id, device(0).getBoardId());
}

// KsRegisterFilterWithNoKSPins updates only the first interface of the
// class: the driver's own channel A tuner, made at start, whichever
// filter's pins it is given.
TEST_F(BdaLibrary, RegisteringPinsWritesTheFirstInterfaceOfTheCategoryOnly)
{
    addTuner(Family::Ofdm, 2);
    auto before = kernel().filterCache(m->ksDevice(0));
    auto first = std::find_if(before.begin(), before.end(), [](const platform::FilterCacheEntry& e) {
        return IsEqualGUID(e.category, KSCATEGORY_BDA_NETWORK_TUNER);
    });
    ASSERT_NE(first, before.end());
    // The first tuner entry of the category must be another tuner. Otherwise the test could not
    // tell a write to the first entry from a write to the tuner's own entry.
    ASSERT_FALSE(IsEqualGUID(first->reference, kTestTunerGuids[2]));

    BOOL directions[2] = {FALSE, TRUE};
    // The input pin gets an empty medium and the output pin gets channel 3's. The check below
    // finds channel 3's medium on the first entry, not on channel 2's entry.
    KSPIN_MEDIUM mediums[2] = {{GUID_NULL, 0, 0}, mediumOf(3)};
    ASSERT_EQ(KsRegisterFilterWithNoKSPins(m->pdo(0), &KSCATEGORY_BDA_NETWORK_TUNER, 2, directions, mediums, NULL),
              STATUS_SUCCESS);
    auto after = kernel().filterCache(m->ksDevice(0));
    // Registering adds no cache entry; it rewrites the existing first entry.
    ASSERT_EQ(after.size(), before.size()) << "no entry of its own";
    const auto* written = entryOf(after, first->category, first->reference);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->writes, first->writes + 1);
    ASSERT_EQ(written->pins.size(), 2u);
    EXPECT_TRUE(IsEqualGUID(written->pins[1].mediums.at(0).Set, mediumOf(3).Set));
    const auto* mine = entryOf(after, KSCATEGORY_BDA_NETWORK_TUNER, kTestTunerGuids[2]);
    ASSERT_NE(mine, nullptr);
    // The tuner's own entry still holds channel 2's medium from its cache update.
    EXPECT_TRUE(IsEqualGUID(mine->pins.at(1).mediums.at(0).Set, mediumOf(2).Set))
        << "left as its cache update wrote it";

    // A category for which the device has no interface: the registration finds nothing to write.
    const GUID noSuchClass = {0x1F0C7A10, 0x51E2, 0x4B7A, {0x8C, 0x11, 0x6A, 0x52, 0x90, 0x0E, 0x21, 0xFF}};
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(m->pdo(0), &noSuchClass, 2, directions, mediums, NULL),
              STATUS_OBJECT_NAME_NOT_FOUND)
        << "a class without an interface on the device";
}

TEST_F(BdaLibrary, BadFactoryAndRegistrationArgumentsAreRefused)
{
    const auto cacheBefore = kernel().filterCache(m->ksDevice(0));
    registrations.emplace_back();
    TunerRegistration& r = registrations.back();
    describeTuner(r, Family::Ofdm, &kTestTunerGuids[0], mediumOf(0));
    const ULONG farJoint[] = {7};
    // badPins pairs with output pin 5, which the two-pin filter does not have. badJoint names
    // joint 7. noJoints declares one joint but passes no array. The last template declares one
    // pairing with a null array.
    const BDA_PIN_PAIRING badPins[] = {{0, 5, 1, 1, 1, 1, 0, NULL}};
    const BDA_PIN_PAIRING badJoint[] = {{0, 1, 1, 1, 1, 1, 1, farJoint}};
    const BDA_PIN_PAIRING noJoints[] = {{0, 1, 1, 1, 1, 1, 1, NULL}};
    const BDA_FILTER_TEMPLATE templates[] = {
        {NULL, 0, NULL},          {&r.filter, 1, badPins}, {&r.filter, 1, badJoint},
        {&r.filter, 1, noJoints}, {&r.filter, 1, NULL},
    };
    size_t before = kernel().filterFactories(m->ksDevice(0)).size();
    PKSFILTERFACTORY f = nullptr;
    // The device mutex is held as for a real factory creation, so each refusal is due to the
    // arguments alone.
    KsAcquireDevice(m->ksDevice(0));
    for (auto& t : templates)
        EXPECT_EQ(BdaCreateFilterFactoryEx(m->ksDevice(0), &r.filter, &t, &f), STATUS_INVALID_PARAMETER)
            << "template " << (&t - templates);
    EXPECT_EQ(BdaCreateFilterFactoryEx(nullptr, &r.filter, &r.tmpl, &f), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(BdaCreateFilterFactoryEx(m->ksDevice(0), nullptr, &r.tmpl, &f), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(BdaCreateFilterFactoryEx(m->ksDevice(0), &r.filter, nullptr, &f), STATUS_INVALID_PARAMETER);
    // The injected fault makes the class driver's factory creation fail, and its status is passed
    // through unchanged.
    kernel().faults().ksCreateFilterFactory = true;
    EXPECT_EQ(BdaCreateFilterFactoryEx(m->ksDevice(0), &r.filter, &r.tmpl, &f), STATUS_INSUFFICIENT_RESOURCES)
        << "the class driver's refusal";
    kernel().faults().ksCreateFilterFactory = false;
    KsReleaseDevice(m->ksDevice(0));
    // None of the refused calls leaves a factory behind.
    EXPECT_EQ(kernel().filterFactories(m->ksDevice(0)).size(), before);
    EXPECT_EQ(BdaFilterFactoryUpdateCacheData(nullptr, &r.filter), STATUS_INVALID_PARAMETER);

    BOOL directions[2] = {FALSE, TRUE};
    KSPIN_MEDIUM mediums[2] = {};
    const GUID* tuner = &KSCATEGORY_BDA_NETWORK_TUNER;
    // The refused registrations are: zero pins, no directions, no category, and a device object
    // that is not the card's PDO.
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(m->pdo(0), tuner, 0, directions, mediums, NULL), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(m->pdo(0), tuner, 2, NULL, mediums, NULL), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(m->pdo(0), NULL, 2, directions, mediums, NULL), STATUS_INVALID_PARAMETER);
    DEVICE_OBJECT stranger{};
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(&stranger, tuner, 2, directions, mediums, NULL), STATUS_INVALID_PARAMETER);
    auto cacheAfter = kernel().filterCache(m->ksDevice(0));
    ASSERT_EQ(cacheAfter.size(), cacheBefore.size());
    // None of the refused registrations wrote any cache entry.
    for (size_t i = 0; i < cacheAfter.size(); ++i) EXPECT_EQ(cacheAfter[i].writes, cacheBefore[i].writes);
}

TEST_F(BdaLibrary, FilterReportsItsTemplateTopology)
{
    addTuner(Family::Qam, 0);
    Filter f;
    ASSERT_EQ(f.open(tunerInterface(0)), STATUS_SUCCESS);
    // Node types and pin types each list two entries, 0 and 1. Three template connections link the
    // input pin, the two nodes and the output pin, and the middle one is tuner to demodulator.
    EXPECT_EQ(topologyList<ULONG>(f, KSPROPERTY_BDA_NODE_TYPES), (std::vector<ULONG>{0, 1}));
    EXPECT_EQ(topologyList<ULONG>(f, KSPROPERTY_BDA_PIN_TYPES), (std::vector<ULONG>{0, 1}));
    auto connections = topologyList<KSTOPOLOGY_CONNECTION>(f, KSPROPERTY_BDA_TEMPLATE_CONNECTIONS);
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_EQ(connections[1].FromNode, kTunerNode);
    EXPECT_EQ(connections[1].ToNode, kDemodNode);
    auto nodes = topologyList<BDANODE_DESCRIPTOR>(f, KSPROPERTY_BDA_NODE_DESCRIPTORS);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(IsEqualGUID(nodes[0].guidFunction, KSNODE_BDA_RF_TUNER));
    EXPECT_TRUE(IsEqualGUID(nodes[1].guidFunction, KSNODE_BDA_QAM_DEMODULATOR));
    EXPECT_EQ(nodes[1].ulBdaNodeType, 1u);

    auto tunerSets = topologyList<GUID>(f, KSPROPERTY_BDA_NODE_PROPERTIES, kTunerNode);
    // The tuner node carries three property sets, in template order: frequency first, vendor last.
    ASSERT_EQ(tunerSets.size(), 3u);
    EXPECT_TRUE(IsEqualGUID(tunerSets[0], KSPROPSETID_BdaFrequencyFilter));
    EXPECT_TRUE(IsEqualGUID(tunerSets[2], KSPROPSETID_TestVendor));
    // The demodulator node has no method sets, which exercises the empty-list path of
    // topologyList.
    EXPECT_TRUE(topologyList<GUID>(f, KSPROPERTY_BDA_NODE_METHODS, kDemodNode).empty());
    KSP_NODE unknown{{KSPROPSETID_BdaTopology, KSPROPERTY_BDA_NODE_PROPERTIES, KSPROPERTY_TYPE_GET}, 2, 0};
    ULONG n = 0;
    // Node 2 does not exist in the two-node topology, so asking for its property sets fails with
    // STATUS_NOT_FOUND.
    EXPECT_EQ(f.property(&unknown, sizeof unknown, nullptr, 0, &n), STATUS_NOT_FOUND);

    struct Control {
        ULONG node;
        NTSTATUS status;
        ULONG pin;
    };
    // controllingPin maps the tuner node to the antenna pin and the demodulator node to the
    // transport pin. For node 5, which is not in the topology, the result is STATUS_NOT_FOUND and
    // pin is not checked.
    for (Control c : {Control{kTunerNode, STATUS_SUCCESS, kAntennaPin},
                      Control{kDemodNode, STATUS_SUCCESS, kTransportPin}, Control{5, STATUS_NOT_FOUND, 0}}) {
        ULONG pin = 0;
        EXPECT_EQ(bdauser::controllingPin(f, c.node, kAntennaPin, kTransportPin, &pin), c.status) << c.node;
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(pin, c.pin) << c.node;
        }
    }
}

TEST_F(BdaLibrary, PinsReportTheirIdAndType)
{
    OpenTuner t;
    openTuner(Family::Ofdm, t);
    for (auto [pin, id] : {std::pair{&t.antenna, kAntennaPin}, std::pair{&t.transport, kTransportPin}})
        for (ULONG item : {KSPROPERTY_BDA_PIN_ID, KSPROPERTY_BDA_PIN_TYPE}) {
            KSPROPERTY r{KSPROPSETID_BdaPinControl, item, KSPROPERTY_TYPE_GET};
            ULONG value = 99, n = 0;
            // For both pins, the pin id and the pin type come back as a 4-byte value equal to the
            // pin's index.
            EXPECT_EQ(pin->property(&r, sizeof r, &value, sizeof value, &n), STATUS_SUCCESS);
            EXPECT_EQ(value, id);
            EXPECT_EQ(n, sizeof(ULONG));
        }
}

// Change sets of the library: topology asked for inside a set is pending
// until the commit; a new set drops what an uncommitted one asked for.
TEST_F(BdaLibrary, ChangeSetsHoldTopologyUntilCommitted)
{
    addTuner(Family::Ofdm, 0);
    struct Step {
        const char* what;
        NTSTATUS status;
        BDA_CHANGE_STATE after;
    };
    // In this sequence the topology stays pending through check and is applied by commit. The same
    // topology asked for again in a new set changes nothing, so the state stays complete.
    const std::vector<Step> inside = {
        {"start", STATUS_SUCCESS, BDA_CHANGES_COMPLETE}, {"topology", STATUS_SUCCESS, BDA_CHANGES_PENDING},
        {"check", STATUS_SUCCESS, BDA_CHANGES_PENDING},  {"commit", STATUS_SUCCESS, BDA_CHANGES_COMPLETE},
        {"start", STATUS_SUCCESS, BDA_CHANGES_COMPLETE}, {"topology", STATUS_SUCCESS, BDA_CHANGES_COMPLETE},
    };
    // In this sequence a second start drops the pending topology. The reversed pin pair is refused
    // without changing the state. A topology asked for outside any set, and then inside a later
    // one, never leaves a change pending.
    const std::vector<Step> dropped = {
        {"start", STATUS_SUCCESS, BDA_CHANGES_COMPLETE},
        {"topology", STATUS_SUCCESS, BDA_CHANGES_PENDING},
        {"start", STATUS_SUCCESS, BDA_CHANGES_COMPLETE},
        {"bad topology", STATUS_INVALID_PARAMETER, BDA_CHANGES_COMPLETE},
        {"commit", STATUS_SUCCESS, BDA_CHANGES_COMPLETE},
        {"topology", STATUS_SUCCESS, BDA_CHANGES_COMPLETE},
        {"start", STATUS_SUCCESS, BDA_CHANGES_COMPLETE},
        {"topology", STATUS_SUCCESS, BDA_CHANGES_COMPLETE},
    };
    for (auto* steps : {&inside, &dropped}) {
        Filter f;  // each filter instance has its own change set
        ASSERT_EQ(f.open(tunerInterface(0)), STATUS_SUCCESS);
        for (auto& s : *steps) {
            ULONG n = 0;
            NTSTATUS st;
            std::string what = s.what;
            if (what == "topology")
                st = bdauser::createTopology(f, kAntennaPin, kTransportPin);
            else if (what == "bad topology")
                st = bdauser::createTopology(f, kTransportPin, kAntennaPin);
            else
                st = bdauser::filterMethod(f, KSMETHODSETID_BdaChangeSync,
                                           what == "start"   ? KSMETHOD_BDA_START_CHANGES
                                           : what == "check" ? KSMETHOD_BDA_CHECK_CHANGES
                                                             : KSMETHOD_BDA_COMMIT_CHANGES,
                                           nullptr, 0, &n);
            EXPECT_EQ(st, s.status) << what << " of sequence " << (steps == &inside ? "inside" : "dropped");
            // state starts at 99, so every step's expected value shows that the change-state
            // method wrote it.
            ULONG state = 99;
            EXPECT_EQ(bdauser::filterMethod(f, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE, &state,
                                            sizeof state, &n),
                      STATUS_SUCCESS);
            EXPECT_EQ(state, ULONG(s.after)) << "after " << what;
        }
    }
}

TEST_F(BdaLibrary, MethodRequestsAreCheckedBeforeTheirHandlers)
{
    addTuner(Family::Ofdm, 0);
    Filter f;
    ASSERT_EQ(f.open(tunerInterface(0)), STATUS_SUCCESS);
    ULONG n = 0, flags = 0;
    auto calls = callsOf([&] {
        // A create-topology request sent with only the KSMETHOD header lacks its pin pair and is
        // refused as an invalid parameter.
        KSMETHOD shortPair{KSMETHODSETID_BdaDeviceConfiguration, KSMETHOD_BDA_CREATE_TOPOLOGY, KSMETHOD_TYPE_SEND};
        EXPECT_EQ(f.method(&shortPair, sizeof shortPair, nullptr, 0, &n), STATUS_INVALID_PARAMETER)
            << "a topology request without its pin pair";
        EXPECT_EQ(bdauser::filterMethod(f, KSMETHODSETID_BdaDeviceConfiguration, KSMETHOD_BDA_CREATE_PIN_FACTORY,
                                        nullptr, 0, &n),
                  STATUS_NOT_FOUND);
        // A property set's GUID used as a method set is unknown to the method tables.
        EXPECT_EQ(bdauser::filterMethod(f, KSPROPSETID_BdaTopology, 0, nullptr, 0, &n), STATUS_NOT_FOUND);
        KSMETHOD support{KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE, KSMETHOD_TYPE_BASICSUPPORT};
        EXPECT_EQ(f.method(&support, sizeof support, &flags, sizeof flags, &n), STATUS_SUCCESS);
        KSMETHOD setSupport{KSMETHODSETID_BdaDeviceConfiguration, 0, KSMETHOD_TYPE_SETSUPPORT};
        EXPECT_EQ(f.method(&setSupport, sizeof setSupport, nullptr, 0, &n), STATUS_SUCCESS);
    });
    // Every request above is answered or refused before a handler runs, so none of them is logged.
    EXPECT_TRUE(calls.empty()) << "no handler ran";
    // Basic support for the change-state method reports read access only.
    EXPECT_EQ(flags, ULONG(KSMETHOD_TYPE_READ));

    // The change state handed over without a buffer: the handler sees none.
    EXPECT_EQ(bdauser::filterMethod(f, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE, nullptr, 0, &n),
              STATUS_MORE_ENTRIES);
    EXPECT_EQ(n, sizeof(ULONG));
}

TEST_F(BdaLibrary, ChangeSetCallsNeedABdaFilter)
{
    struct {
        IRP irp;
        IO_STACK_LOCATION stack;  // no file object: no filter behind it
    } request{};
    IRP& irp = request.irp;
    // One stack location is current, and the zeroed stack leaves the file object null. The library
    // therefore finds no filter behind the IRP.
    irp.StackCount = 1;
    irp.CurrentLocation = 1;
    irp.Tail.Overlay.CurrentStackLocation = &request.stack;
    BDA_CHANGE_STATE state = BDA_CHANGES_PENDING;
    EXPECT_EQ(BdaStartChanges(&irp), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(BdaCheckChanges(&irp), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(BdaCommitChanges(&irp), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(BdaGetChangeState(&irp, &state), STATUS_INVALID_DEVICE_STATE);
    // The null state pointer is reported as STATUS_INVALID_PARAMETER, not as the missing filter,
    // so it is checked before the filter lookup.
    EXPECT_EQ(BdaGetChangeState(&irp, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(BdaCreateTopology(nullptr, 0, 1), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(BdaInitFilter(nullptr, nullptr), STATUS_INVALID_PARAMETER);
    KSPROPERTY p{KSPROPSETID_BdaSignalStats, 0, KSPROPERTY_TYPE_GET};
    // A node-property check needs a pin behind the IRP and refuses a request that has none.
    EXPECT_EQ(BdaValidateNodeProperty(&irp, &p), STATUS_INVALID_DEVICE_REQUEST) << "no pin";
}

TEST_F(BdaLibrary, FilterContextGoesWithTheFilterAndItsAllocationFailureRefusesTheOpen)
{
    addTuner(Family::Ofdm, 0);
    // outstandingAllocations counts live allocations. The count must return to this baseline once
    // the filter closes.
    size_t before = kernel().outstandingAllocations();
    {
        Filter f;
        ASSERT_EQ(f.open(tunerInterface(0)), STATUS_SUCCESS);
        EXPECT_GT(kernel().outstandingAllocations(), before);
    }
    EXPECT_EQ(kernel().outstandingAllocations(), before) << "minidriver context, template context, bag entry";

    // Only allocations with this tag fail. The open reports BdaInitFilter's failure, and nothing
    // it allocated before failing stays outstanding.
    kernel().failAllocationsWithTag(platform::tag("BdaS"));
    Filter f;
    EXPECT_EQ(f.open(tunerInterface(0)), STATUS_INSUFFICIENT_RESOURCES) << "BdaInitFilter's status";
    // Clearing the tag restores normal allocation for the rest of the test.
    kernel().failAllocationsWithTag(std::nullopt);
    EXPECT_EQ(kernel().outstandingAllocations(), before);
}

TEST_F(BdaLibrary, DisabledFactoriesAreHiddenWhileOpenFiltersStay)
{
    PKSFILTERFACTORY old = addTuner(Family::Ofdm, 2);
    FilterInterface fi = tunerInterface(2);
    Filter opened;
    ASSERT_EQ(opened.open(fi), STATUS_SUCCESS);

    // Disabling the factory's interfaces hides the tuner from enumeration and from new opens,
    // while the filter already open keeps working.
    ASSERT_EQ(KsFilterFactorySetDeviceClassesState(old, FALSE), STATUS_SUCCESS);
    for (auto& f : platform::ksuser::enumerateFilters(KSCATEGORY_BDA_NETWORK_TUNER))
        EXPECT_FALSE(IsEqualGUID(f.referenceGuid, kTestTunerGuids[2])) << "a disabled interface is not listed";
    Filter again;
    EXPECT_EQ(again.open(fi), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(bdauser::createTopology(opened, kAntennaPin, kTransportPin), STATUS_SUCCESS) << "the open one works";

    // A new generation of the channel's factory: with the old one deleted,
    // found and opened instead (with both there, which one an open reaches
    // is not documented).
    addTuner(Family::Qam, 2);
    KsAcquireDevice(m->ksDevice(0));
    // The old factory is deleted under the device mutex. After that, only the new factory answers
    // channel 2's reference.
    EXPECT_EQ(KsDeleteFilterFactory(old), STATUS_SUCCESS);
    KsReleaseDevice(m->ksDevice(0));
    ASSERT_EQ(again.open(tunerInterface(2)), STATUS_SUCCESS);
    bdauser::Topology t;
    ASSERT_EQ(bdauser::readTopology(again, &t), STATUS_SUCCESS);
    // The reopened filter reports a QAM demodulator, so the open reached the new factory.
    EXPECT_TRUE(IsEqualGUID(t.nodes.at(1).guidFunction, KSNODE_BDA_QAM_DEMODULATOR));
    size_t listed = 0;
    for (auto& f : platform::ksuser::enumerateFilters(KSCATEGORY_BDA_NETWORK_TUNER))
        listed += IsEqualGUID(f.referenceGuid, kTestTunerGuids[2]);
    // Enumeration lists channel 2's tuner once, from the new factory only.
    EXPECT_EQ(listed, 1u);
    EXPECT_EQ(bdauser::createTopology(opened, kAntennaPin, kTransportPin), STATUS_SUCCESS)
        << "the filter of the deleted factory still works";
    // A null factory is refused as an invalid parameter.
    EXPECT_EQ(KsFilterFactorySetDeviceClassesState(nullptr, FALSE), STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace bdatest
