// PnP, power and the device mutex of the class driver as they are documented:
// a stop leaves what applications hold open, a card pulled out with handles
// open reads all ones until its remove follows the last close, factories made
// after start need the device mutex and their maker's enabling, and running
// pins are paused around a low-power state.
#include "capture_fixture.h"

#include <initguid.h>

namespace capturetest {
namespace {

DEFINE_GUID(LateFilterGuid, 0x21111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56);
DEFINE_GUID(LateCategory, 0x76666666, 0x7777, 0x8888, 0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAB);

const GUID lateCategories[1] = {LateCategory};
const KSFILTER_DESCRIPTOR lateDescriptor = {NULL,
                                            NULL,
                                            KSFILTER_DESCRIPTOR_VERSION,
                                            0,
                                            &LateFilterGuid,
                                            0,
                                            sizeof(KSPIN_DESCRIPTOR_EX),
                                            NULL,
                                            1,
                                            lateCategories,
                                            0,
                                            0,
                                            NULL,
                                            0,
                                            NULL,
                                            NULL};

class PnpPlatform : public CaptureTest {
protected:
    PKSDEVICE ks() { return m->ksDevice(0); }
    NTSTATUS createLate(PKSFILTERFACTORY* factory)
    {
        return KsCreateFilterFactory(ks()->FunctionalDeviceObject, &lateDescriptor, NULL, NULL,
                                     KSCREATE_ITEM_FREEONSTOP, NULL, NULL, factory);
    }
    static bool capturesListed()
    {
        return !platform::ksuser::enumerateFilters(KSCATEGORY_BDA_RECEIVER_COMPONENT).empty();
    }
};

TEST_F(PnpPlatform, AStopLeavesWhatApplicationsHoldOpenAndTheStartThatFollowsServesThem)
{
    up();
    Capture c;
    openPin(c, 0);
    auto listed = platform::ksuser::enumerateFilters(KSCATEGORY_BDA_RECEIVER_COMPONENT);
    ASSERT_EQ(m->queryStop(0), STATUS_SUCCESS) << "open handles do not refuse a stop";
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    ULONG pins = 0;
    EXPECT_EQ(c.filter.pinCount(&pins), STATUS_SUCCESS) << "the filter is still open";
    EXPECT_EQ(pins, 2u);
    KSSTATE state = KSSTATE_RUN;
    EXPECT_EQ(c.pin.state(&state), STATUS_SUCCESS) << "so is its pin";
    EXPECT_EQ(state, KSSTATE_STOP);
    EXPECT_FALSE(capturesListed()) << "the factories went with the stop";
    Capture late;
    EXPECT_EQ(late.filter.open(listed.at(0)), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(m->start(0), STATUS_SUCCESS);
    EXPECT_EQ(c.filter.pinCount(&pins), STATUS_SUCCESS);
    EXPECT_TRUE(capturesListed());
}

TEST_F(PnpPlatform, APulledCardReadsAllOnesAndIsRemovedOnlyAfterItsLastHandleClosed)
{
    up();
    auto* filter = new Capture;
    open(*filter, 0);
    ASSERT_EQ(m->surpriseRemove(0), STATUS_SUCCESS);
    EXPECT_EQ(device().registers().readRegister(Reg::IntStatus), 0xFFFFFFFFu) << "the card is gone";
    EXPECT_FALSE(capturesListed()) << "nothing can be opened any more";
    EXPECT_EQ(m->remove(0), STATUS_PENDING) << "a handle is still open";
    EXPECT_NE(m->deviceContext(0), nullptr);
    ULONG pins = 0;
    EXPECT_EQ(filter->filter.pinCount(&pins), STATUS_SUCCESS) << "the handle still works";
    delete filter;
    EXPECT_TRUE(m->pulled(0)) << "the remove followed the last close";
    EXPECT_EQ(m->ksDevice(0), nullptr);
}

TEST_F(PnpPlatform, APulledCardWithNothingOpenIsRemovedAtOnce)
{
    up();
    ASSERT_EQ(m->surpriseRemove(0), STATUS_SUCCESS);
    EXPECT_TRUE(m->pulled(0));
    EXPECT_EQ(m->remove(0), STATUS_SUCCESS);
}

TEST_F(PnpPlatform, AFactoryMadeAfterStartNeedsTheDeviceMutexAndItsMakersEnabling)
{
    up();
    PKSFILTERFACTORY factory = nullptr;
    KsAcquireDevice(ks());
    ASSERT_EQ(createLate(&factory), STATUS_SUCCESS);
    KsReleaseDevice(ks());
    EXPECT_TRUE(platform::ksuser::enumerateFilters(LateCategory).empty()) << "not enabled by the class driver";
    ASSERT_EQ(KsFilterFactorySetDeviceClassesState(factory, TRUE), STATUS_SUCCESS);
    auto found = platform::ksuser::enumerateFilters(LateCategory);
    ASSERT_EQ(found.size(), 1u);
    platform::ksuser::Filter f;
    EXPECT_EQ(f.open(found[0]), STATUS_SUCCESS);
    EXPECT_TRUE(assertions().empty());
}

TEST_F(PnpPlatform, TheDeviceMutexIsAssertedWhereTheDocumentationAsksForIt)
{
    up();
    PKSFILTERFACTORY factory = nullptr;
    ASSERT_EQ(createLate(&factory), STATUS_SUCCESS);
    expectAssertion("KsCreateFilterFactory after start without the device mutex");
    PVOID item = ExAllocatePoolWithTag(NonPagedPool, 16, platform::tag("Test"));
    ASSERT_EQ(KsAddItemToObjectBag(ks()->Bag, item, NULL), STATUS_SUCCESS);
    expectAssertion("KsAddItemToObjectBag on the device's bag after start without the device mutex");
    KsAcquireDevice(ks());
    KsAcquireDevice(ks());
    KsReleaseDevice(ks());
    expectAssertion("the device mutex is not recursive");
}

// Which of two factories with one reference string an open reaches is not
// documented: a driver must not leave two, and the platform flags it.
TEST_F(PnpPlatform, AnOpenThatTwoFactoriesCouldAnswerIsFlagged)
{
    up();
    PKSFILTERFACTORY first = nullptr, second = nullptr;
    KsAcquireDevice(ks());
    ASSERT_EQ(createLate(&first), STATUS_SUCCESS);
    ASSERT_EQ(createLate(&second), STATUS_SUCCESS);
    KsReleaseDevice(ks());
    KsFilterFactorySetDeviceClassesState(second, TRUE);
    auto found = platform::ksuser::enumerateFilters(LateCategory);
    ASSERT_EQ(found.size(), 1u) << "one interface for one reference string";
    platform::ksuser::Filter f;
    f.open(found[0]);
    expectAssertion("an open reached 2 filter factories sharing one reference string");
    f.close();
    KsAcquireDevice(ks());
    EXPECT_EQ(KsDeleteFilterFactory(first), STATUS_SUCCESS);
    KsReleaseDevice(ks());
    EXPECT_EQ(platform::ksuser::Filter().open(found[0]), STATUS_SUCCESS) << "one left";
}

TEST_F(PnpPlatform, RunningPinsArePausedForALowPowerStateAndRunAgainAfterIt)
{
    up();
    Capture c;
    openRunning(c, 0, 4);
    ASSERT_EQ(m->setPower(0, PowerDeviceD3), STATUS_SUCCESS);
    KSSTATE state = KSSTATE_STOP;
    ASSERT_EQ(c.pin.state(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_PAUSE);
    ASSERT_EQ(m->setPower(0, PowerDeviceD0), STATUS_SUCCESS);
    ASSERT_EQ(c.pin.state(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_RUN);
}

// Filter data in the registry is kept per category: the four capture filters
// share one cache entry, the four tuner filters one registration, and the
// last written wins (channel D's, whatever channel A's filter says).
TEST_F(PnpPlatform, FactoriesThatDifferOnlyInReferenceShareOneCacheEntry)
{
    up();
    size_t receivers = 0;
    for (auto& e : kernel().filterCache(ks()))
        if (IsEqualGUID(e.category, KSCATEGORY_BDA_RECEIVER_COMPONENT)) {
            ++receivers;
            EXPECT_TRUE(IsEqualGUID(*e.descriptor->ReferenceGuid, *kCaptureChannels[3].referenceGuid));
        }
    EXPECT_EQ(receivers, 1u);
    size_t tuners = 0;
    for (auto& r : kernel().filterRegistrations(ks()))
        if (IsEqualGUID(r.interfaceClass, KSCATEGORY_BDA_NETWORK_TUNER)) {
            ++tuners;
            ASSERT_EQ(r.pins.size(), 2u);
            EXPECT_TRUE(IsEqualGUID(r.pins[1].medium.Set, *kCaptureChannels[3].mediumSet));
        }
    EXPECT_EQ(tuners, 1u);
}

}  // namespace
}  // namespace capturetest
