// The simulated 24C02 EEPROM on its own, driven at the level of the wire.
#include "manual_scheduler.h"

#include <sim/i2c.h>
#include <sim/storage/eeprom.h>

#include <support/register_file.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class EepromPart : public ::testing::Test {
protected:
    void SetUp() override
    {
        eeprom = std::make_shared<sim::Eeprom24c02>(clock);
        bus.attach(eeprom);
    }

    // START, address, the bytes, STOP; false at the first byte not acknowledged.
    bool write(const Bytes& bytes)
    {
        bool ok = bus.start(0xA0);
        for (size_t i = 0; ok && i < bytes.size(); ++i) ok = bus.write(bytes[i]);
        bus.stop();
        return ok;
    }

    // A random read: the offset written, then a repeated START for reading.
    Bytes readAt(uint8_t offset, size_t n)
    {
        Bytes out;
        if (!bus.start(0xA0) || !bus.write(offset) || !bus.start(0xA1)) {
            bus.stop();
            return out;
        }
        for (size_t i = 0; i < n; ++i) out.push_back(bus.read());
        bus.stop();
        return out;
    }

    void waitWriteCycle() { clock.advance(sim::Eeprom24c02::kWriteCycleNs); }

    storagetest::ManualScheduler clock;
    sim::I2cBus bus;
    std::shared_ptr<sim::Eeprom24c02> eeprom;
};

TEST_F(EepromPart, RandomAndSequentialReadsRunOnFromThePointer)
{
    Bytes image(256);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i ^ 0xA5);
    eeprom->load(image);
    EXPECT_EQ(readAt(0x94, 2), (Bytes{0x94 ^ 0xA5, 0x95 ^ 0xA5}));
    // A read without an offset continues where the last one stopped.
    ASSERT_TRUE(bus.start(0xA1));
    EXPECT_EQ(bus.read(), 0x96 ^ 0xA5);
    bus.stop();
    // Reads wrap from the last byte to the first.
    EXPECT_EQ(readAt(0xFF, 2), (Bytes{0xFF ^ 0xA5, 0x00 ^ 0xA5}));
}

TEST_F(EepromPart, AWriteWrapsInsideItsSixteenBytePage)
{
    ASSERT_TRUE(write({0x1E, 1, 2, 3, 4}));
    waitWriteCycle();
    auto m = eeprom->image();
    EXPECT_EQ(Bytes(m.begin() + 0x1E, m.begin() + 0x20), (Bytes{1, 2}));
    EXPECT_EQ(Bytes(m.begin() + 0x10, m.begin() + 0x12), (Bytes{3, 4}));
    EXPECT_EQ(m[0x20], 0xFF) << "the next page is not touched";
}

TEST_F(EepromPart, DuringTheWriteCycleThePartDoesNotAcknowledge)
{
    uint64_t before = eeprom->generation();
    ASSERT_TRUE(write({0x94, 0x07}));
    EXPECT_NE(eeprom->generation(), before);
    EXPECT_TRUE(eeprom->inWriteCycle());
    EXPECT_FALSE(bus.start(0xA0));
    bus.stop();
    clock.advance(sim::Eeprom24c02::kWriteCycleNs - 1);
    EXPECT_FALSE(bus.start(0xA1));
    bus.stop();
    clock.advance(1);
    EXPECT_EQ(readAt(0x94, 1), Bytes{0x07});
}

TEST_F(EepromPart, OnlyAWriteWithDataStartsAWriteCycle)
{
    ASSERT_TRUE(write({0x40}));  // sets the pointer only
    EXPECT_FALSE(eeprom->inWriteCycle());
    // A repeated START before the STOP drops the bytes written so far.
    ASSERT_TRUE(bus.start(0xA0));
    ASSERT_TRUE(bus.write(0x40));
    ASSERT_TRUE(bus.write(0x11));
    ASSERT_TRUE(bus.start(0xA1));
    bus.read();
    bus.stop();
    EXPECT_FALSE(eeprom->inWriteCycle());
    EXPECT_EQ(eeprom->image()[0x40], 0xFF);
}

TEST_F(EepromPart, AStopMeantForAnotherDeviceCommitsNothing)
{
    auto other = std::make_shared<testsupport::RegisterFile>(0x50);
    bus.attach(other);
    ASSERT_TRUE(bus.start(0x50));
    ASSERT_TRUE(bus.write(0x00));
    ASSERT_TRUE(bus.write(0x33));
    bus.stop();
    EXPECT_FALSE(eeprom->inWriteCycle());
    EXPECT_EQ(eeprom->generation(), 0u);
    EXPECT_EQ(other->regs[0], 0x33);
}

TEST_F(EepromPart, AnAbsentPartNeverAcknowledges)
{
    eeprom->setAbsent(true);
    EXPECT_FALSE(write({0x10, 1}));
    EXPECT_TRUE(readAt(0x10, 1).empty());
    eeprom->setAbsent(false);
    EXPECT_EQ(readAt(0x10, 1), Bytes{0xFF});
}

}  // namespace
