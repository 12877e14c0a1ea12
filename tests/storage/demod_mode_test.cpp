// The stored demodulator mode: read at every start, stored and applied to
// a running card by rebuilding its four channels.
#include "storage_fixture.h"

#include <set>

using namespace testsupport;
using namespace storagetest;

namespace {

host::MachineDescription withStoredMode(uint8_t mode)
{
    auto d = host::MachineDescription::defaults();
    d.cards[0].eeprom.demodMode = mode;
    return d;
}

class DemodMode : public StorageTest {
protected:
    size_t factories() { return kernel().filterFactories(m->ksDevice(0)).size(); }
};

struct StartCase {
    uint8_t stored;
    ULONG started;
};

class StartMode : public DemodMode, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartMode, TheStoredModeSetsUpTheChannelsAtStart)
{
    up(withStoredMode(GetParam().stored));
    expectChannels(GetParam().started);
    UCHAR mode = 0;
    EXPECT_TRUE(device().readStoredDemodMode(&mode));
    EXPECT_EQ(mode, GetParam().stored) << "read back as stored, whatever the start made of it";
}

INSTANTIATE_TEST_SUITE_P(Stored, StartMode,
                         ::testing::Values(StartCase{1, 1}, StartCase{4, 4}, StartCase{5, 5}, StartCase{6, 6},
                                           StartCase{7, 7}, StartCase{8, 8}, StartCase{3, 1}, StartCase{2, 1},
                                           StartCase{0, 1}, StartCase{9, 1}, StartCase{0xFF, 1}));

TEST_F(DemodMode, AnUnreadableEepromStartsTheChannelsAsModeOne)
{
    build(withStoredMode(7));
    eeprom().setAbsent(true);
    ASSERT_EQ(m->bringUp(), STATUS_SUCCESS);
    expectChannels(1);
    EXPECT_EQ(count(debugText(), info("IICReadEEPROMN false\n")), 1u);
    UCHAR mode = 0x5A;
    EXPECT_FALSE(device().readStoredDemodMode(&mode));
    EXPECT_EQ(mode, 0x5A);
}

TEST_F(DemodMode, StoringModeFourOnARunningCardWritesTheByteAndRebuildsTheChannels)
{
    up();
    expectChannels(1);
    auto old = tuners();
    size_t before = factories();
    clearLogs();

    EXPECT_TRUE(device().storeDemodMode(4));
    EXPECT_EQ(eepromAt(0x94, 1), Bytes{0x04});
    ASSERT_FALSE(bridge().i2cLog().empty());
    EXPECT_EQ(bridge().i2cLog().front(), "m2 wr a0 94 04");
    expectChannels(4);
    for (int i = 0; i < 4; ++i) EXPECT_NE(tuners()[size_t(i)], old[size_t(i)]) << "a new object per channel";
    EXPECT_EQ(factories(), 2 * before) << "capture and tuner factories registered again";
    // Channel 1's power-up pulses the four reset lines again.
    EXPECT_EQ(count(debugText(), info("Device::DVB_SET_DemodReset \n")), 4u);
    // The replaced objects stay usable until the card stops (the fixture
    // checks that they are freed then).
    EXPECT_EQ(old[2]->mode(), 1u);
}

TEST_F(DemodMode, ModeThreeTakesEffectAtOnceButStartsAsModeOne)
{
    up();
    EXPECT_TRUE(device().storeDemodMode(3));
    expectChannels(3);
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    ASSERT_EQ(m->start(0), STATUS_SUCCESS);
    expectChannels(1);
    EXPECT_EQ(eepromAt(0x94, 1), Bytes{0x03});
}

TEST_F(DemodMode, AModeWithoutADemodulatorTypeIsRefusedBeforeAnythingIsStored)
{
    up(withStoredMode(5));
    auto old = tuners();
    for (UCHAR mode : {0, 2, 9, 0xFF}) {
        clearLogs();
        EXPECT_FALSE(device().storeDemodMode(mode)) << int(mode);
        EXPECT_TRUE(bridge().pieces().empty()) << int(mode);
        EXPECT_EQ(eepromAt(0x94, 1), Bytes{0x05});
        EXPECT_EQ(tuners(), old);
    }
}

TEST_F(DemodMode, AStoreThatFailsDoesNotChangeTheRunningCard)
{
    up();
    auto old = tuners();
    size_t before = factories();
    eeprom().setAbsent(true);
    EXPECT_FALSE(device().storeDemodMode(7));
    EXPECT_EQ(tuners(), old);
    EXPECT_EQ(factories(), before);
    EXPECT_EQ(count(debugText(), info("IICWriteEEPROMN false\n")), 1u);
}

TEST_F(DemodMode, AStoppedCardRefusesAStore)
{
    up();
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    EXPECT_FALSE(device().storeDemodMode(4));
    EXPECT_EQ(eepromAt(0x94, 1), Bytes{0x01});
    EXPECT_EQ(device().getTunerA(), nullptr);
}

// Each allocation of a change fails in turn: the channels before the one
// that failed have new objects, that one and those after it keep theirs.
TEST_F(DemodMode, AFailedTunerCreationLeavesEarlierChannelsNewAndLaterOnesOld)
{
    up();
    size_t before = factories();
    std::set<size_t> failedAt;
    for (uint64_t nth = 1; nth < 100; ++nth) {
        auto old = tuners();
        uint64_t allocations = kernel().allocationCount();
        kernel().failNthAllocation(nth);
        device().acquireModeLock();
        NTSTATUS status = device().changeDemodMode(6);
        device().releaseModeLock();
        kernel().clearAllocationFaults();
        bool faultMet = kernel().allocationCount() - allocations >= nth;
        if (!faultMet) break;
        // Past the four channels, the allocations are the tuner filters'
        // descriptor copies: a failed registration stops the card (see
        // AFailedRegistrationStopsTheCard); start it again in the new mode.
        if (status == STATUS_NO_MEMORY) {
            EXPECT_FALSE(device().initialized);
            ASSERT_EQ(m->start(0), STATUS_SUCCESS);
            device().acquireModeLock();
            ASSERT_EQ(device().changeDemodMode(6), STATUS_SUCCESS);
            device().releaseModeLock();
            break;
        }
        // A type whose link could not be allocated still completes its channel.
        if (status == STATUS_SUCCESS) {
            before = factories();
            continue;
        }
        EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
        auto now = tuners();
        size_t renewed = 0;
        while (renewed < 4 && now[renewed] != old[renewed]) ++renewed;
        failedAt.insert(renewed);
        for (size_t i = 0; i < renewed; ++i) EXPECT_EQ(now[i]->mode(), 6u) << nth;
        for (size_t i = renewed; i < 4; ++i) EXPECT_EQ(now[i], old[i]) << nth << ": channel " << i + 1;
        EXPECT_EQ(factories(), before) << "nothing registered after a failed creation";
    }
    EXPECT_EQ(failedAt, (std::set<size_t>{0, 1, 2, 3})) << "a failure was met in every channel";
    expectChannels(6);
}

TEST_F(DemodMode, AFailedRegistrationStopsTheCard)
{
    up();
    kernel().faults().ksCreateFilterFactory = true;
    EXPECT_FALSE(device().storeDemodMode(8)) << "a change that stopped the card is no success";
    kernel().faults().ksCreateFilterFactory = false;
    EXPECT_FALSE(device().initialized);
    EXPECT_EQ(device().getTunerA(), nullptr);
    EXPECT_EQ(eepromAt(0x94, 1), Bytes{0x08});
    EXPECT_FALSE(device().storeDemodMode(4));
    ASSERT_EQ(m->start(0), STATUS_SUCCESS);
    expectChannels(8);
}

}  // namespace
