/*
 * Brings up a simulated card for each BDA test and adds test network tuners to it after start.
 * addTuner fills a registration with a per-channel reference GUID and a medium taken from the
 * channel's medium set and the card's board id. It then creates and enables the filter factory and
 * registers the filter for the tuner category. tunerInterface finds that filter again by
 * enumerating the category and matching the card's PDO and the GUID. openTuner chains these steps
 * and creates the antenna and transport pins.
 */
#include "bda_fixture.h"

#include <capture/capture_channels.h>

namespace bdatest {

// Indexed by channel, so only channels 0 to 3 have a GUID. The entries differ only in their last
// byte.
const GUID kTestTunerGuids[4] = {
    {0x3D0C7A10, 0x51E2, 0x4B7A, {0x8C, 0x11, 0x6A, 0x52, 0x90, 0x0E, 0x21, 0xA1}},
    {0x3D0C7A10, 0x51E2, 0x4B7A, {0x8C, 0x11, 0x6A, 0x52, 0x90, 0x0E, 0x21, 0xA2}},
    {0x3D0C7A10, 0x51E2, 0x4B7A, {0x8C, 0x11, 0x6A, 0x52, 0x90, 0x0E, 0x21, 0xA3}},
    {0x3D0C7A10, 0x51E2, 0x4B7A, {0x8C, 0x11, 0x6A, 0x52, 0x90, 0x0E, 0x21, 0xA4}},
};

void BdaTest::SetUp()
{
    recorder() = Recorder{};
    up(description());
}

KSPIN_MEDIUM BdaTest::mediumOf(int channel, size_t card)
{
    return KSPIN_MEDIUM{*kCaptureChannels[channel].mediumSet, device(card).getBoardId(), 0};
}

PKSFILTERFACTORY BdaTest::addTuner(Family family, int channel, size_t card)
{
    registrations.emplace_back();
    TunerRegistration& r = registrations.back();
    describeTuner(r, family, &kTestTunerGuids[channel], mediumOf(channel, card), nodeSetsOnPins);
    // A factory made after start: under the device mutex, and enabled by
    // its maker.
    PKSFILTERFACTORY factory = nullptr;
    // The factory is made and its cache data updated while holding the device mutex. It is enabled
    // only after the mutex is released.
    KsAcquireDevice(m->ksDevice(card));
    EXPECT_EQ(BdaCreateFilterFactoryEx(m->ksDevice(card), &r.filter, &r.tmpl, &factory), STATUS_SUCCESS);
    EXPECT_EQ(BdaFilterFactoryUpdateCacheData(factory, &r.filter), STATUS_SUCCESS);
    KsReleaseDevice(m->ksDevice(card));
    EXPECT_EQ(KsFilterFactorySetDeviceClassesState(factory, TRUE), STATUS_SUCCESS);
    BOOL directions[2] = {FALSE, TRUE};
    // Two pins: an input with a null medium, and an output carrying the tuner's medium.
    KSPIN_MEDIUM mediums[2] = {{GUID_NULL, 0, 0}, r.medium};
    EXPECT_EQ(KsRegisterFilterWithNoKSPins(m->pdo(card), &KSCATEGORY_BDA_NETWORK_TUNER, 2, directions, mediums, NULL),
              STATUS_SUCCESS);
    return factory;
}

platform::ksuser::FilterInterface BdaTest::tunerInterface(int channel, size_t card)
{
    for (auto& f : platform::ksuser::enumerateFilters(KSCATEGORY_BDA_NETWORK_TUNER))
        if (f.pdo == m->pdo(card) && IsEqualGUID(f.referenceGuid, kTestTunerGuids[channel])) return f;
    ADD_FAILURE() << "no test tuner for channel " << channel << " of card " << card;
    return {};
}

void BdaTest::openTuner(Family family, OpenTuner& t)
{
    addTuner(family, 0);
    ASSERT_EQ(t.filter.open(tunerInterface(0)), STATUS_SUCCESS);
    // Each pin takes the first data range the filter reports, intersects it and creates itself
    // with the resulting format. at(0) throws if a pin reports no range.
    for (auto [pin, id] : {std::pair{&t.antenna, kAntennaPin}, std::pair{&t.transport, kTransportPin}}) {
        std::vector<std::vector<uint8_t>> ranges;
        ASSERT_EQ(t.filter.pinDataRanges(id, &ranges), STATUS_SUCCESS);
        std::vector<uint8_t> format;
        ASSERT_EQ(t.filter.intersect(id, {reinterpret_cast<const KSDATARANGE*>(ranges.at(0).data())}, &format),
                  STATUS_SUCCESS);
        ASSERT_EQ(pin->create(t.filter, id, format), STATUS_SUCCESS);
    }
}

}  // namespace bdatest
