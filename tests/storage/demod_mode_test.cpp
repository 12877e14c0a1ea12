// The stored demodulator mode: read at every start, stored and applied to
// a running card by rebuilding its four channels.
#include "storage_fixture.h"

#include <sim/chips/demod_model.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>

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
    EXPECT_TRUE(device().eeprom().readStoredDemodMode(&mode));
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
    EXPECT_FALSE(device().eeprom().readStoredDemodMode(&mode));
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
    // The byte is stored last, once the chips run the new mode.
    const auto& log = bridge().i2cLog();
    auto store = std::find(log.begin(), log.end(), "m2 wr a0 94 04");
    ASSERT_NE(store, log.end());
    EXPECT_NE(std::find(log.begin(), store, "m0 wr cc 00 00"), store);
    expectChannels(4);
    for (int i = 0; i < 4; ++i) EXPECT_NE(tuners()[size_t(i)], old[size_t(i)]) << "a new object per channel";
    // Each tuner factory is replaced, not joined by another with the same
    // reference string; the capture factories stay. The new ones are made
    // after start: the driver enables them.
    auto now = kernel().filterFactories(m->ksDevice(0));
    EXPECT_EQ(now.size(), before);
    for (auto& f : now) EXPECT_TRUE(f.interfacesEnabled);
    // Channel 1's power-up pulses the four reset lines again.
    EXPECT_EQ(count(debugText(), info("Device::DVB_SET_DemodReset \n")), 4u);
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
    EXPECT_EQ(device().getTuner(0), nullptr);
}

// Each allocation of a change fails in turn, in the new tuner objects and in
// their factories: every time, every channel stays on the old mode with its
// old object and factory, and the EEPROM keeps the mode the card runs.
TEST_F(DemodMode, AChangeThatFailsPartWayLeavesEveryChannelOnTheOldMode)
{
    up();
    auto old = tuners();
    auto before = kernel().filterFactories(m->ksDevice(0));
    unsigned failures = 0;
    for (uint64_t nth = 1; nth < 200; ++nth) {
        uint64_t allocations = kernel().allocationCount();
        kernel().failNthAllocation(nth);
        bool changed = device().storeDemodMode(6);
        kernel().clearAllocationFaults();
        if (kernel().allocationCount() - allocations < nth) break;  // past the change's allocations
        if (changed) {
            // Only a type whose link could not be allocated completes its
            // channel (as one without chip): back to mode 1 and on.
            expectChannels(6);
            ASSERT_TRUE(device().storeDemodMode(1));
            old = tuners();
            before = kernel().filterFactories(m->ksDevice(0));
            continue;
        }
        ++failures;
        EXPECT_EQ(tuners(), old) << nth;
        expectChannels(1);
        EXPECT_EQ(eepromAt(0x94, 1), Bytes{0x01}) << nth;
        auto now = kernel().filterFactories(m->ksDevice(0));
        ASSERT_EQ(now.size(), before.size()) << nth << ": nothing left of the new channels";
        for (size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(now[i].descriptor, before[i].descriptor) << nth;
            EXPECT_TRUE(now[i].interfacesEnabled) << nth;
        }
    }
    EXPECT_GT(failures, 8u) << "failures were met in the objects and in the factories";
    ASSERT_TRUE(device().storeDemodMode(6));
    expectChannels(6);
}

// A change that fails after the new factories exist: any one of the calls
// that turn the four old factories off and the four new ones on, the
// chips of one channel that cannot be initialised for the new mode, or the
// EEPROM refusing the byte. Each leaves every channel on its mode with its
// factories on, and the EEPROM as it was.
TEST_F(DemodMode, AFailedSwitchPowerUpOrStoreLeavesEveryChannelOnItsMode)
{
    up();
    auto old = tuners();
    auto before = kernel().filterFactories(m->ksDevice(0));
    auto failingChange = [&](const std::string& what, const std::function<void(bool)>& fault) {
        SCOPED_TRACE(what);
        fault(true);
        EXPECT_FALSE(device().storeDemodMode(4));
        fault(false);
        EXPECT_TRUE(device().isStarted());
        EXPECT_EQ(tuners(), old);
        expectChannels(1);
        EXPECT_EQ(eepromAt(0x94, 1), Bytes{0x01});
        auto now = kernel().filterFactories(m->ksDevice(0));
        ASSERT_EQ(now.size(), before.size()) << "nothing left of the new channels";
        for (size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(now[i].descriptor, before[i].descriptor) << i;
            EXPECT_TRUE(now[i].interfacesEnabled) << i;
        }
    };
    for (int call = 1; call <= 8; ++call)
        failingChange("switch call " + std::to_string(call),
                      [&](bool on) { kernel().faults().ksSetDeviceClassesStateFailsAt = on ? call : 0; });
    for (int channel = 1; channel <= 4; ++channel)
        failingChange("power-up of channel " + std::to_string(channel), [&](bool on) {
            sim::I2cBus& bus = m->card(0).bridge().bus(channel - 1);
            sim::DemodModel& demod = m->demod(0, channel);
            if (on)
                bus.detach(&demod);
            else
                bus.attach(std::shared_ptr<sim::I2cDevice>(&demod, [](sim::I2cDevice*) {}));  // the machine owns it
        });
    failingChange("EEPROM", [&](bool on) { eeprom().setAbsent(on); });

    ASSERT_TRUE(device().storeDemodMode(4));
    expectChannels(4);
    EXPECT_EQ(eepromAt(0x94, 1), Bytes{0x04});
    for (const auto& f : kernel().filterFactories(m->ksDevice(0))) EXPECT_TRUE(f.interfacesEnabled);
}

// The same with the factory of channel A, B, C or D refused by the class
// driver: the card stays started, on its mode.
TEST_F(DemodMode, AFailedRegistrationLeavesTheCardOnItsMode)
{
    up();
    auto old = tuners();
    for (int failing = 0; failing < 4; ++failing) {
        kernel().faults().ksCreateFilterFactoryAfter = failing;
        EXPECT_FALSE(device().storeDemodMode(8)) << failing;
        kernel().faults().ksCreateFilterFactoryAfter = -1;
        EXPECT_TRUE(device().isStarted()) << failing;
        EXPECT_EQ(tuners(), old) << failing;
        EXPECT_EQ(eepromAt(0x94, 1), Bytes{0x01}) << failing;
    }
    ASSERT_TRUE(device().storeDemodMode(8));
    expectChannels(8);
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    ASSERT_EQ(m->start(0), STATUS_SUCCESS);
    expectChannels(8);
}

}  // namespace
