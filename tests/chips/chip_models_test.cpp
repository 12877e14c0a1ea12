// The chip models on a bare I2C bus: banked registers, the repeater gate,
// reset, what the registers say about the set-up, and the tuner's power-on,
// fuse words and AGC.
#include <sim/chips/channel_chips.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using sim::DemodSlave;

// Time moves only when a test adds to now. after never runs its callback, so the tuner model can
// only see time passing through nowNs.
class ManualClock : public sim::Scheduler {
public:
    uint64_t nowNs() const override { return now; }
    uint64_t after(uint64_t, std::function<void()>) override { return 0; }
    void cancel(uint64_t) override {}
    uint64_t now = 0;
};

class ChipModels : public ::testing::Test {
protected:
    // The tuner sits behind the demodulator's repeater and only the demodulator is on the bus, so
    // address 0xC0 answers only while the gate is open.
    ChipModels()
    {
        demod->attachBehindRepeater(tuner);
        bus.attach(demod);
    }
    // Sends one START–bytes–STOP transfer. Because of the short-circuit &&, the first NAK stops
    // the remaining bytes, but STOP is still always sent.
    bool writeBytes(uint8_t address, std::vector<uint8_t> bytes)
    {
        bool ok = bus.start(address);
        for (uint8_t b : bytes) ok = ok && bus.write(b);
        bus.stop();
        return ok;
    }
    // Writes the sub-address, then repeats START with the read bit set. If any of those three
    // steps fails it returns an empty vector, and STOP is sent either way.
    std::vector<uint8_t> readBytes(uint8_t address, uint8_t sub, size_t n)
    {
        std::vector<uint8_t> out;
        if (bus.start(address) && bus.write(sub) && bus.start(address | 1))
            for (size_t i = 0; i < n; ++i) out.push_back(bus.read());
        bus.stop();
        return out;
    }
    // The tuner's power-on as its users are meant to run it.
    void powerOnTuner()
    {
        ASSERT_TRUE(writeBytes(0xCC, {0x08, 0x01}));
        ASSERT_TRUE(writeBytes(0xC0, {0x99, 0x7A, 0x01}));
        ASSERT_TRUE(writeBytes(0xC0, {0x81, 0x18}));
        ASSERT_TRUE(writeBytes(0xC0, {0x9B, 0x00}));
    }

    ManualClock clock;
    std::shared_ptr<sim::DemodModel> demod = std::make_shared<sim::DemodModel>();
    std::shared_ptr<sim::TunerModel> tuner = std::make_shared<sim::TunerModel>(clock);
    sim::I2cBus bus;
};

TEST_F(ChipModels, EachSlaveHasItsOwnBankAndBurstsAutoIncrement)
{
    // Address 0xC8 reaches slave T and 0xCC reaches slave X, each with its own bank. The four-byte
    // burst fills B6h–B8h.
    ASSERT_TRUE(writeBytes(0xC8, {0x00, 0x10}));  // T: bank 10h
    ASSERT_TRUE(writeBytes(0xC8, {0xB6, 0x19, 0x99, 0x9A}));
    ASSERT_TRUE(writeBytes(0xCC, {0x00, 0x00}));  // X stays on bank 00h
    ASSERT_TRUE(writeBytes(0xCC, {0xB6, 0x55}));
    EXPECT_EQ(demod->reg(DemodSlave::T, 0x10, 0xB7), 0x99);
    EXPECT_EQ(demod->reg(DemodSlave::T, 0x00, 0xB6), 0x00);
    EXPECT_EQ(demod->reg(DemodSlave::X, 0x00, 0xB6), 0x55);
    EXPECT_EQ(readBytes(0xC8, 0xB6, 3), (std::vector<uint8_t>{0x19, 0x99, 0x9A}));
    EXPECT_EQ(readBytes(0xC8, 0x00, 1), std::vector<uint8_t>{0x10}) << "register 00h reads the bank";
    EXPECT_EQ(demod->bank(DemodSlave::X), 0x00);
    // Addresses 0x88 (slave R) and 0x20 also accept, and the 00h write sets the bank of the
    // addressed slave.
    EXPECT_TRUE(writeBytes(0x88, {0x00, 0xA3}));
    EXPECT_TRUE(writeBytes(0x20, {0x00, 0x01}));
    EXPECT_EQ(demod->bank(DemodSlave::R), 0xA3);
    EXPECT_FALSE(writeBytes(0xCA, {0x00})) << "no fifth address";
    // writes() logs each register write in order. The bank-select write is recorded under the bank
    // in force before it.
    EXPECT_EQ(demod->writes().front(), (sim::DemodWrite{DemodSlave::T, 0x00, 0x00, 0x10}));
}

TEST_F(ChipModels, TheRepeaterGateIsRegister08OfSlaveXBank00)
{
    EXPECT_FALSE(bus.start(0xC0)) << "closed at power-on";
    bus.stop();
    ASSERT_TRUE(writeBytes(0xCC, {0x00, 0x01}));
    // In bank 01h, register 08h does not work the gate; only 08h of bank 00h does.
    ASSERT_TRUE(writeBytes(0xCC, {0x08, 0x01}));  // bank 01h: not the gate
    EXPECT_FALSE(demod->repeaterOpen());
    ASSERT_TRUE(writeBytes(0xCC, {0x00, 0x00}));
    ASSERT_TRUE(writeBytes(0xCC, {0x08, 0x01}));
    EXPECT_TRUE(demod->repeaterOpen());
    EXPECT_EQ(readBytes(0xC0, 0x7F, 1), std::vector<uint8_t>{0xE5});
    EXPECT_FALSE(bus.start(0xC2)) << "only the tuner answers behind it";
    bus.stop();
    ASSERT_TRUE(writeBytes(0xCC, {0x08, 0x00}));
    EXPECT_TRUE(readBytes(0xC0, 0x7F, 1).empty());
}

TEST_F(ChipModels, ResetSilencesTheChipAndRestoresPowerOnValues)
{
    // Register 02h is changed and the gate opened first, so the test can show reset undoing both.
    ASSERT_TRUE(writeBytes(0xCC, {0x02, 0x00}));
    ASSERT_TRUE(writeBytes(0xCC, {0x08, 0x01}));
    ASSERT_TRUE(demod->repeaterOpen());
    demod->setReset(true);
    EXPECT_FALSE(bus.start(0xCC));
    bus.stop();
    EXPECT_FALSE(demod->repeaterOpen());
    demod->setReset(false);
    // After release, 02h is back to 01h, FBh reads 01h and FDh reads 97h.
    EXPECT_EQ(readBytes(0xCC, 0x02, 1), std::vector<uint8_t>{0x01});
    EXPECT_EQ(readBytes(0xCC, 0xFB, 1), std::vector<uint8_t>{0x01});
    EXPECT_EQ(readBytes(0xCC, 0xFD, 1), std::vector<uint8_t>{0x97});
    demod->setChipId(0x196);
    demod->setReset(true);
    demod->setReset(false);
    // FDh answers the low byte of the id set by setChipId.
    EXPECT_EQ(readBytes(0xCC, 0xFD, 1), std::vector<uint8_t>{0x96}) << "the id survives a reset";
}

TEST_F(ChipModels, SetUpIsReadFromTheRegisters)
{
    using Power = sim::DemodSetup::Power;
    EXPECT_EQ(demod->setup().power, Power::Shutdown);
    // Writing X registers 02h=00, 14h=01 and 10h=00 moves the model from Shutdown to Sleep.
    for (auto [sub, v] : {std::pair{0x02, 0x00}, {0x14, 0x01}, {0x10, 0x00}})
        ASSERT_TRUE(writeBytes(0xCC, {uint8_t(sub), uint8_t(v)}));
    EXPECT_EQ(demod->setup().power, Power::Sleep);
    EXPECT_EQ(demod->setup().system, 0);
    // DVB-T, 7 MHz band.
    ASSERT_TRUE(writeBytes(0xCC, {0x17, 0x01}));
    ASSERT_TRUE(writeBytes(0xCC, {0x18, 0x00}));
    ASSERT_TRUE(writeBytes(0xC8, {0x00, 0x10}));
    ASSERT_TRUE(writeBytes(0xC8, {0xB6, 0x16, 0x66, 0x66}));
    ASSERT_TRUE(writeBytes(0xC8, {0xD7, 0x02}));
    sim::DemodSetup s = demod->setup();
    EXPECT_EQ(s.power, Power::Active);
    EXPECT_EQ(s.system, 1);
    EXPECT_EQ(s.bandwidthKHz, 7000u);
    EXPECT_EQ(s.ifWord, 0x166666u);
    EXPECT_FALSE(s.tsOutputOn);
    // In T bank 00h, register C3h=00 turns TS output on, so a zero value here means on.
    ASSERT_TRUE(writeBytes(0xC8, {0x00, 0x00}));
    ASSERT_TRUE(writeBytes(0xC8, {0xC3, 0x00}));
    EXPECT_TRUE(demod->setup().tsOutputOn);
    // DVB-T2 at 1.7 MHz; a standard whose band is not decoded names its system only.
    ASSERT_TRUE(writeBytes(0xCC, {0x17, 0x02}));
    demod->setReg(DemodSlave::T, 0x10, 0xD7, 0x03);
    EXPECT_EQ(demod->setup().system, 2);
    EXPECT_EQ(demod->setup().bandwidthKHz, 1700u);
    ASSERT_TRUE(writeBytes(0xCC, {0x17, 0x0F}));
    EXPECT_EQ(demod->setup().system, 5);
    EXPECT_EQ(demod->setup().bandwidthKHz, 0u);
    // A crystal code the chip has no setting for keeps it down.
    ASSERT_TRUE(writeBytes(0xCC, {0x14, 0x03}));
    EXPECT_EQ(demod->setup().power, Power::Shutdown);
}

TEST_F(ChipModels, ReadHookAnswersComputedRegisters)
{
    // The hook is asked on every read. nullopt falls back to the stored byte, which is why the
    // second byte of the burst (11h) reads 00h.
    demod->setReadHook([](DemodSlave s, uint8_t bank, uint8_t sub) -> std::optional<uint8_t> {
        if (s == DemodSlave::T && bank == 0x10 && sub == 0x10) return 0x26;
        return std::nullopt;
    });
    ASSERT_TRUE(writeBytes(0xC8, {0x00, 0x10}));
    EXPECT_EQ(readBytes(0xC8, 0x10, 2), (std::vector<uint8_t>{0x26, 0x00}));
}

TEST_F(ChipModels, TunerComesUpOnlyAfterTheRightSequenceAndItsSettlingTime)
{
    ASSERT_TRUE(writeBytes(0xCC, {0x08, 0x01}));
    ASSERT_TRUE(writeBytes(0xC0, {0x9B, 0x00}));  // before the enable word: nothing starts
    clock.now += 50'000'000;
    EXPECT_EQ(readBytes(0xC0, 0x1A, 1), std::vector<uint8_t>{0x01});
    powerOnTuner();
    // The ready flag at 1Ah clears exactly 10,000,000 ns after the power-on sequence: 9,999,999 ns
    // still reads 01h.
    clock.now += 9'999'999;
    EXPECT_EQ(readBytes(0xC0, 0x1A, 1), std::vector<uint8_t>{0x01});
    clock.now += 1;
    EXPECT_EQ(readBytes(0xC0, 0x1A, 1), std::vector<uint8_t>{0x00});
    EXPECT_FALSE(tuner->tuning().poweredOn) << "until 80h = 01";
    ASSERT_TRUE(writeBytes(0xC0, {0x80, 0x01}));
    ASSERT_TRUE(writeBytes(0xC0, {0x7F, 0x00}));
    EXPECT_EQ(tuner->reg(0x7F), 0xE5) << "the id is read-only";
    // 474000 kHz, 8 MHz filter, UHF band columns.
    ASSERT_TRUE(writeBytes(0xC0, {0x6B, 0x0B, 0x22, 0x02, 0x1C, 0x1A, 0x90, 0x3B, 0x07}));
    sim::TunerTuning t = tuner->tuning();
    EXPECT_TRUE(t.poweredOn);
    EXPECT_EQ(t.frequencyKHz, 474000u);
    EXPECT_EQ(t.ifBandwidthKHz, 8000u);
    EXPECT_EQ(t.rfFilterBand, 0x0B);
    EXPECT_FALSE(t.lowBandGroup);
}

TEST_F(ChipModels, TunerFuseWordsAnswerThroughRegister19)
{
    // The word written to 17h–18h selects what 19h answers. 2A0Eh, 8C06h and 96h06h give the three
    // fuses as set, 8D06h gives 90h with these fuses, and an unknown word gives 00h.
    tuner->setFuses(0x09, 0x08, 0x40);
    ASSERT_TRUE(writeBytes(0xCC, {0x08, 0x01}));
    const std::pair<std::vector<uint8_t>, uint8_t> cases[] = {
        {{0x2A, 0x0E}, 0x09}, {{0x8D, 0x06}, 0x90}, {{0x8C, 0x06}, 0x08}, {{0x96, 0x06}, 0x40}, {{0x12, 0x34}, 0x00}};
    for (auto& [word, value] : cases) {
        ASSERT_TRUE(writeBytes(0xC0, {0x17, word[0], word[1]}));
        EXPECT_EQ(readBytes(0xC0, 0x19, 1), std::vector<uint8_t>{value}) << int(word[0]);
    }
}

TEST_F(ChipModels, AgcCodesRiseWithTheSignalLevel)
{
    std::pair<uint8_t, uint8_t> last{0, 0};
    // Sweeps the level in steps of 250. Neither code may ever fall, and the first code never
    // exceeds 71 and reaches 71 by 2000.
    for (int32_t level = -9500; level <= 2000; level += 250) {
        auto agc = sim::tunerAgcFor(level, 474000, 8);
        EXPECT_GE(agc.second, last.second) << level;
        EXPECT_GE(agc.first, last.first) << level;
        EXPECT_LE(agc.first, 71) << level;
        last = agc;
    }
    EXPECT_EQ(sim::tunerAgcFor(-12000, 474000, 8), (std::pair<uint8_t, uint8_t>{0, 0}));
    EXPECT_EQ(last.first, 71);
}

TEST_F(ChipModels, AgcReadOutNeedsItsEnableAndATunedChip)
{
    tuner->setSignalLevel(-3000);
    powerOnTuner();
    clock.now += 10'000'000;
    ASSERT_TRUE(writeBytes(0xC0, {0x80, 0x01}));
    ASSERT_TRUE(writeBytes(0xC0, {0x59, 0x05, 0x01}));
    // The 5Bh read-out answers 00h until tuning registers 69h and 70h–72h have been written and
    // 87h–88h have enabled it. After that, 59h=05h selects the IF code and 59h=03h the RF code.
    EXPECT_EQ(readBytes(0xC0, 0x5B, 1), std::vector<uint8_t>{0x00}) << "not tuned";
    ASSERT_TRUE(writeBytes(0xC0, {0x69, 0x88}));
    ASSERT_TRUE(writeBytes(0xC0, {0x70, 0x90, 0x3B, 0x07}));
    EXPECT_EQ(readBytes(0xC0, 0x5B, 1), std::vector<uint8_t>{0x00}) << "read-out not enabled";
    ASSERT_TRUE(writeBytes(0xC0, {0x87, 0xC4, 0x41}));
    auto [ifAgc, rfAgc] = tuner->agc();
    EXPECT_GT(rfAgc, 0);
    EXPECT_EQ(readBytes(0xC0, 0x5B, 1), std::vector<uint8_t>{ifAgc});
    ASSERT_TRUE(writeBytes(0xC0, {0x59, 0x03, 0x01}));
    EXPECT_EQ(readBytes(0xC0, 0x5B, 1), std::vector<uint8_t>{rfAgc});
}

}  // namespace
