// Register access of the chip drivers: transfer shapes, masked writes,
// master selection, failures, the doubled wait and the integer logarithms.
#include "chip_fixture.h"

#include <cmath>

using namespace chiptest;
using testsupport::count;

namespace {

// The RegisterAccess fixture adds nothing to ChipTest.
class RegisterAccess : public ChipTest {};

// ReadShape holds the expected traffic lines and the number of bus transfers for one read size.
struct ReadShape {
    ULONG size;
    std::vector<std::string> lines;
    size_t transfers;
};

// The traffic log shows one read per call, while transfers() shows the split: sizes 1 to 4 take
// one transfer, and 5 and 6 take two.
TEST_F(RegisterAccess, ReadsUpToFourBytesInOneTransferAndLongerOnesInTwo)
{
    start();
    ASSERT_EQ(WriteOneRegister(bus(), 0xC8, 0x00, 0x00), DemodResult::Ok);  // bank 00h
    // Register 40h+i is seeded with A0h+i, so the buffer check also proves the byte order.
    for (int i = 0; i < 6; ++i) demodModel().setReg(sim::DemodSlave::T, 0x00, uint8_t(0x40 + i), uint8_t(0xA0 + i));
    const ReadShape cases[] = {
        {1, on(0, {"wr c8 40", "rd c8 a0"}), 1},
        {4, on(0, {"wr c8 40", "rd c8 a0 a1 a2 a3"}), 1},
        {5, on(0, {"wr c8 40", "rd c8 a0 a1 a2 a3 a4"}), 2},
        {6, on(0, {"wr c8 40", "rd c8 a0 a1 a2 a3 a4 a5"}), 2},
    };
    for (const ReadShape& c : cases) {
        clearTraffic();
        UCHAR buffer[8] = {};
        ASSERT_EQ(ReadRegister(bus(), 0xC8, 0x40, buffer, c.size), DemodResult::Ok);
        EXPECT_EQ(traffic(), c.lines) << c.size;
        for (ULONG i = 0; i < c.size; ++i) EXPECT_EQ(buffer[i], 0xA0 + i);
        EXPECT_EQ(transfers(), c.transfers) << c.size;
    }
}

// Paths 1 to 4 choose masters 0 to 3. Any other path, including 0 and 255, falls back to master 0.
TEST_F(RegisterAccess, DemodPathSelectsTheMasterAndAnyOtherValueTheFirst)
{
    start();
    const std::pair<UCHAR, int> cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {0, 0}, {5, 0}, {255, 0}};
    for (auto [path, master] : cases) {
        clearTraffic();
        ASSERT_EQ(WriteOneRegister(bus(path), 0xC8, 0x33, 0x5A), DemodResult::Ok);
        EXPECT_EQ(traffic(), on(master, {"wr c8 33 5a"})) << int(path);
    }
}

struct MaskCase {
    const char* name;
    uint8_t old, value, mask;
    std::vector<std::string> lines;
    uint8_t after;
};

// Mask 0 sends no bus piece, and mask FFh is a plain write. Any other mask reads the register and
// writes (old & ~mask) | (value & mask). For example, (5Ah & F0h) | (0Fh & 0Fh) = 5Fh, and (F0h &
// FCh) | (FFh & 03h) = F3h.
TEST_F(RegisterAccess, SetRegisterBitsChangesOnlyTheMaskedBits)
{
    start();
    ASSERT_EQ(WriteOneRegister(bus(), 0xC8, 0x00, 0x00), DemodResult::Ok);  // bank 00h
    const MaskCase cases[] = {
        {"mask 0 touches nothing", 0x5A, 0xFF, 0x00, {}, 0x5A},
        {"mask FF writes without reading", 0x5A, 0x3C, 0xFF, on(0, {"wr c8 70 3c"}), 0x3C},
        {"other masks merge", 0x5A, 0x0F, 0x0F, readModifyWrite(0, "c8", 0x70, 0x5A, 0x5F), 0x5F},
        {"value bits outside the mask are ignored", 0xF0, 0xFF, 0x03, readModifyWrite(0, "c8", 0x70, 0xF0, 0xF3), 0xF3},
    };
    for (const MaskCase& c : cases) {
        demodModel().setReg(sim::DemodSlave::T, 0x00, 0x70, c.old);
        clearTraffic();
        EXPECT_EQ(SetRegisterBits(bus(), 0xC8, 0x70, c.value, c.mask), DemodResult::Ok) << c.name;
        EXPECT_EQ(traffic(), c.lines) << c.name;
        EXPECT_EQ(bridge().pieces().empty(), c.lines.empty()) << c.name;
        EXPECT_EQ(demodModel().reg(sim::DemodSlave::T, 0x00, 0x70), c.after) << c.name;
    }
}

TEST_F(RegisterAccess, FailuresAreIoErrorsWithTheirTraces)
{
    start();
    UCHAR buffer[8] = {};
    UCHAR data[56] = {};
    // Nobody answers at 0xB0: the pieces never complete.
    EXPECT_EQ(ReadRegister(bus(), 0xB0, 0x12, buffer, 2), DemodResult::IoError);
    EXPECT_EQ(ReadRegister(bus(), 0xB0, 0x13, buffer, 6), DemodResult::IoError);
    EXPECT_EQ(WriteRegister(bus(), 0xB0, 0x14, data, 3), DemodResult::IoError);
    EXPECT_EQ(WriteOneRegister(bus(), 0xB0, 0x15, 1), DemodResult::IoError);
    EXPECT_EQ(SetRegisterBits(bus(), 0xB0, 0x16, 1, 0x0F), DemodResult::IoError);
    std::string text = debugText();
    EXPECT_EQ(count(text, "0xb0 read register: 0x12 size 2 error!!"), 1u) << text;
    EXPECT_EQ(count(text, "0xb0 read register: 0x13 size 6 error!!"), 1u);
    EXPECT_EQ(count(text, "0xb0 read register: 0x16 size 1 error!!"), 1u) << "the masked write stops at its read";
    EXPECT_EQ(count(text, "write register error!!"), 1u);
    EXPECT_EQ(count(text, "WriteOneRegister  error!!"), 1u);

    // Sizes the masters do not take fail the same way, on a chip that answers.
    clearTraffic();
    // Read sizes 0 and 256 fail, and so does a write of 56 bytes, even though the chip at 0xC8
    // answers. A write of 55 bytes succeeds.
    EXPECT_EQ(ReadRegister(bus(), 0xC8, 0x20, buffer, 0), DemodResult::IoError);
    EXPECT_EQ(ReadRegister(bus(), 0xC8, 0x20, buffer, 256), DemodResult::IoError);
    EXPECT_EQ(WriteRegister(bus(), 0xC8, 0x20, data, 56), DemodResult::IoError);
    EXPECT_EQ(WriteRegister(bus(), 0xC8, 0x20, data, 55), DemodResult::Ok);
}

// Only slaveT is set. Freezing and unfreezing each write register 01h with no bank select before
// them.
TEST_F(RegisterAccess, FreezeWritesRegister01OfSlaveTWithoutABankWrite)
{
    start();
    DemodChip demod{};
    demod.slaveT = 0xC8;
    EXPECT_EQ(FreezeRegisters(bus(), &demod), DemodResult::Ok);
    EXPECT_TRUE(demodModel().frozen());
    UnfreezeRegisters(bus(), &demod);
    EXPECT_FALSE(demodModel().frozen());
    EXPECT_EQ(traffic(), on(0, {"wr c8 01 01", "wr c8 01 00"}));
}

// WaitMs(10) records -200000 in 100 ns units, a relative wait of 20 ms. A request of 0 records 0.
TEST_F(RegisterAccess, WaitSleepsTwiceTheRequestedTime)
{
    build();
    kernel().clearDelays();
    WaitMs(DemodBus{nullptr, 1}, 10);
    WaitMs(DemodBus{nullptr, 1}, 0);
    auto d = kernel().delays();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].interval100ns, -200000);
    EXPECT_EQ(d[1].interval100ns, 0);
}

// Waiting at DISPATCH_LEVEL raises an assertion on the IRQL condition, tagged demod_registers.
TEST_F(RegisterAccess, WaitAbovePassiveLevelIsAsserted)
{
    build();
    kernel().runAtIrql(DISPATCH_LEVEL, [] { WaitMs(DemodBus{nullptr, 1}, 1); });
    expectAssertion("KeGetCurrentIrql() == PASSIVE_LEVEL");
    expectAssertion("demod_registers");
}

// The results are 100 times the logarithm, truncated to whole numbers. For example, log2 of 3
// gives 158 and log2 of 10 gives 332. Inputs 0 and 1 give 0 for every function.
TEST(IntegerLogarithms, EdgeValues)
{
    const DemodBus none{nullptr, 0};
    const std::pair<ULONG, ULONG> log2Cases[] = {{0, 0}, {1, 0}, {2, 100}, {3, 158}, {10, 332}, {0xFFFFFFFF, 3198}};
    for (auto [x, expected] : log2Cases) EXPECT_EQ(CalcLog2(none, x), expected) << x;
    EXPECT_EQ(CalcLog10(none, 10), 100u);
    EXPECT_EQ(CalcLog10(none, 1), 0u);
    EXPECT_EQ(CalcLog10(none, 1000), 300u);
    EXPECT_EQ(CalcLn(none, 1), 0u);
    EXPECT_EQ(CalcLn(none, 0), 0u);
}

TEST(IntegerLogarithms, StayWithinTheTableGrainOfTheRealValue)
{
    const DemodBus none{nullptr, 0};
    // The five bits under the top bit truncate: never above, at most
    // 100 x log2(33/32) + rounding below.
    for (uint64_t x = 2; x <= 0xFFFFFFFFull; x = x * 3 / 2 + 1) {
        double exact = 100.0 * std::log2(double(x));
        double got = CalcLog2(none, ULONG(x));
        EXPECT_LE(got, exact + 0.5) << x;
        EXPECT_GE(got, exact - 5.0) << x;
        EXPECT_NEAR(CalcLog10(none, ULONG(x)), 100.0 * std::log10(double(x)), 2.0) << x;
        EXPECT_NEAR(CalcLn(none, ULONG(x)), 100.0 * std::log(double(x)), 4.0) << x;
    }
}

}  // namespace
