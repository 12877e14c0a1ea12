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
// Only a reference GUID and one category, with no automation table and no pins, so a factory made
// from it can be seen only through LateCategory.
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
    // The KS device of device 0.
    PKSDEVICE ks() { return m->ksDevice(0); }
    // Makes a factory for lateDescriptor on device 0 with no reference string, no security
    // descriptor and no sleep or wake callbacks, freed on stop; two factories made this way share
    // one reference string.
    NTSTATUS createLate(PKSFILTERFACTORY* factory)
    {
        return KsCreateFilterFactory(ks()->FunctionalDeviceObject, &lateDescriptor, NULL, NULL,
                                     KSCREATE_ITEM_FREEONSTOP, NULL, NULL, factory);
    }
    // Whether any filter is listed in the category used by the capture factories' cache entries,
    // which shows whether those factories exist.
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
    // Kept from before the stop, to try opening it after the stop.
    auto listed = platform::ksuser::enumerateFilters(KSCATEGORY_BDA_RECEIVER_COMPONENT);
    ASSERT_EQ(m->queryStop(0), STATUS_SUCCESS) << "open handles do not refuse a stop";
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    ULONG pins = 0;
    EXPECT_EQ(c.filter.pinCount(&pins), STATUS_SUCCESS) << "the filter is still open";
    EXPECT_EQ(pins, 2u);
    // Starts at run, so the read shows that the pin was set back to stop.
    KSSTATE state = KSSTATE_RUN;
    EXPECT_EQ(c.pin.state(&state), STATUS_SUCCESS) << "so is its pin";
    EXPECT_EQ(state, KSSTATE_STOP);
    EXPECT_FALSE(capturesListed()) << "the factories went with the stop";
    Capture late;
    // The path listed before the stop names no factory any more.
    EXPECT_EQ(late.filter.open(listed.at(0)), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(m->start(0), STATUS_SUCCESS);
    // The filter opened before the stop answers after the start, and the capture factories are
    // listed again.
    EXPECT_EQ(c.filter.pinCount(&pins), STATUS_SUCCESS);
    EXPECT_TRUE(capturesListed());
}

TEST_F(PnpPlatform, APulledCardReadsAllOnesAndIsRemovedOnlyAfterItsLastHandleClosed)
{
    up();
    // Kept on the heap, so that deleting it closes its handle at a chosen point, after the remove.
    auto* filter = new Capture;
    open(*filter, 0);
    ASSERT_EQ(m->surpriseRemove(0), STATUS_SUCCESS);
    EXPECT_EQ(device().registers().readRegister(Reg::IntStatus), 0xFFFFFFFFu) << "the card is gone";
    EXPECT_FALSE(capturesListed()) << "nothing can be opened any more";
    EXPECT_EQ(m->remove(0), STATUS_PENDING) << "a handle is still open";
    EXPECT_NE(m->deviceContext(0), nullptr);
    ULONG pins = 0;
    EXPECT_EQ(filter->filter.pinCount(&pins), STATUS_SUCCESS) << "the handle still works";
    // Deleting the capture closes the last handle; the pending remove then completes and the KS
    // device goes.
    delete filter;
    EXPECT_TRUE(m->pulled(0)) << "the remove followed the last close";
    EXPECT_EQ(m->ksDevice(0), nullptr);
}

TEST_F(PnpPlatform, APulledCardWithNothingOpenIsRemovedAtOnce)
{
    up();
    ASSERT_EQ(m->surpriseRemove(0), STATUS_SUCCESS);
    // With no handle open, the device is pulled during the surprise remove itself, and the remove
    // that follows succeeds.
    EXPECT_TRUE(m->pulled(0));
    EXPECT_EQ(m->remove(0), STATUS_SUCCESS);
}

TEST_F(PnpPlatform, AFactoryMadeAfterStartNeedsTheDeviceMutexAndItsMakersEnabling)
{
    up();
    PKSFILTERFACTORY factory = nullptr;
    // After start, a factory may be made only under the device mutex.
    KsAcquireDevice(ks());
    ASSERT_EQ(createLate(&factory), STATUS_SUCCESS);
    KsReleaseDevice(ks());
    // The class driver does not enable the interfaces of a factory made after start; its maker
    // does that below.
    EXPECT_TRUE(platform::ksuser::enumerateFilters(LateCategory).empty()) << "not enabled by the class driver";
    ASSERT_EQ(KsFilterFactorySetDeviceClassesState(factory, TRUE), STATUS_SUCCESS);
    auto found = platform::ksuser::enumerateFilters(LateCategory);
    ASSERT_EQ(found.size(), 1u);
    platform::ksuser::Filter f;
    EXPECT_EQ(f.open(found[0]), STATUS_SUCCESS);
    // None of the device-mutex assertions fired.
    EXPECT_TRUE(assertions().empty());
}

TEST_F(PnpPlatform, TheDeviceMutexIsAssertedWhereTheDocumentationAsksForIt)
{
    up();
    PKSFILTERFACTORY factory = nullptr;
    // Each misuse below is followed by the assertion it must record: a factory made after start
    // without the mutex, a bag item added without the mutex, and the mutex taken twice.
    ASSERT_EQ(createLate(&factory), STATUS_SUCCESS);
    expectAssertion("KsCreateFilterFactory after start without the device mutex");
    // A 16-byte pool item for the device's bag.
    PVOID item = ExAllocatePoolWithTag(NonPagedPool, 16, platform::tag("Test"));
    ASSERT_EQ(KsAddItemToObjectBag(ks()->Bag, item, NULL), STATUS_SUCCESS);
    expectAssertion("KsAddItemToObjectBag without the device mutex of the device's or factory's bag");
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
    // Both factories are made with no reference string, so they share one; only the second is
    // enabled, and its one interface leads to both.
    KsAcquireDevice(ks());
    ASSERT_EQ(createLate(&first), STATUS_SUCCESS);
    ASSERT_EQ(createLate(&second), STATUS_SUCCESS);
    KsReleaseDevice(ks());
    KsFilterFactorySetDeviceClassesState(second, TRUE);
    auto found = platform::ksuser::enumerateFilters(LateCategory);
    ASSERT_EQ(found.size(), 1u) << "one interface for one reference string";
    platform::ksuser::Filter f;
    // The open's result is not checked, since which factory answers is not defined; only the
    // assertion is checked.
    f.open(found[0]);
    expectAssertion("an open reached 2 filter factories sharing one reference string");
    f.close();
    KsAcquireDevice(ks());
    // Once the first factory is deleted, the same path opens with one factory behind it.
    EXPECT_EQ(KsDeleteFilterFactory(first), STATUS_SUCCESS);
    KsReleaseDevice(ks());
    EXPECT_EQ(platform::ksuser::Filter().open(found[0]), STATUS_SUCCESS) << "one left";
}

// KsDeleteFilterFactory is a macro of the real headers: it reads the
// functional device object's DeviceExtension at its x64 offset and the device
// header at the start of the extension, and the class driver follows that
// header, whatever it is.
TEST_F(PnpPlatform, AFactoryIsDeletedThroughTheHeaderTheDeviceExtensionBeginsWith)
{
    constexpr size_t kDeviceExtensionAt = 0x40;
    up();
    PKSFILTERFACTORY factory = nullptr;
    KsAcquireDevice(ks());
    ASSERT_EQ(createLate(&factory), STATUS_SUCCESS);
    KsReleaseDevice(ks());
    PVOID extension = nullptr;
    // Reads the pointer stored at that offset in the functional device object, which is the device
    // extension.
    std::memcpy(&extension, reinterpret_cast<const UCHAR*>(ks()->FunctionalDeviceObject) + kDeviceExtensionAt,
                sizeof extension);
    ASSERT_NE(extension, nullptr);
    // The KSDEVICE_HEADER at the start of the extension, which is what KsDeleteFilterFactory
    // passes on.
    const KSDEVICE_HEADER header = *static_cast<KSDEVICE_HEADER*>(extension);
    // The KSDEVICE itself is not a device header, so the call is refused and an assertion is
    // recorded.
    EXPECT_EQ(KsFreeObjectCreateItemsByContext(ks(), factory), STATUS_INVALID_PARAMETER) << "not a device header";
    expectAssertion("KsFreeObjectCreateItemsByContext with a header that is no device's");
    // Called as the macro calls it, the call frees the factory's create items; a second call finds
    // none.
    EXPECT_EQ(KsFreeObjectCreateItemsByContext(header, factory), STATUS_SUCCESS);
    EXPECT_EQ(KsFreeObjectCreateItemsByContext(header, factory), STATUS_OBJECT_NAME_NOT_FOUND) << "deleted once";
}

TEST_F(PnpPlatform, RunningPinsArePausedForALowPowerStateAndRunAgainAfterIt)
{
    up();
    Capture c;
    openRunning(c, 0, 4);
    // D3 pauses the running pin; the read starts at stop, so the state read back must have been
    // written as pause.
    ASSERT_EQ(m->setPower(0, PowerDeviceD3), STATUS_SUCCESS);
    KSSTATE state = KSSTATE_STOP;
    ASSERT_EQ(c.pin.state(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_PAUSE);
    // Back at D0 the pin runs again.
    ASSERT_EQ(m->setPower(0, PowerDeviceD0), STATUS_SUCCESS);
    ASSERT_EQ(c.pin.state(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_RUN);
}

// Filter data in the registry is kept per interface: each capture factory's
// cache update writes its own entry, with its own channel's medium.
TEST_F(PnpPlatform, EachFactorysCacheUpdateWritesItsOwnInterface)
{
    up();
    // The cache entries written for device 0, each with a category, a reference GUID, the mediums
    // of its pins and a count of writes.
    auto cache = kernel().filterCache(ks());
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE(ch);
        // Finds the capture entry whose reference GUID is this channel's.
        auto e = std::find_if(cache.begin(), cache.end(), [&](const platform::FilterCacheEntry& x) {
            return IsEqualGUID(x.category, KSCATEGORY_BDA_RECEIVER_COMPONENT) &&
                   IsEqualGUID(x.reference, *kCaptureChannels[ch].referenceGuid);
        });
        ASSERT_NE(e, cache.end());
        EXPECT_GE(e->writes, 1u);
        ASSERT_FALSE(e->pins.empty());
        ASSERT_FALSE(e->pins[0].mediums.empty());
        // The first pin's first medium is in this channel's medium set, so no channel's write
        // replaced another channel's entry.
        EXPECT_TRUE(IsEqualGUID(e->pins[0].mediums[0].Set, *kCaptureChannels[ch].mediumSet));
    }
}

}  // namespace
}  // namespace capturetest
