// The simulated NOR flash and the bridge's SPI controller on their own.
#include "manual_scheduler.h"

#include <sim/storage/spi_controller.h>
#include <sim/storage/spi_flash.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fl = sim::flash;

// Drives the simulated part byte by byte with nothing in between; its busy periods end only when a
// test advances the manual clock.
class FlashPart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A 64 KiB array with JEDEC ID EF 40 15; the wrap-around tests below depend on that size.
        flash = std::make_shared<sim::SpiFlash>(clock, std::array<uint8_t, 3>{0xEF, 0x40, 0x15}, 64 * 1024);
    }

    // One command on the wire: the bytes out, then n bytes clocked back.
    Bytes command(const Bytes& out, size_t n = 0)
    {
        // Each call is one select-to-deselect frame, which the part records as one entry in
        // commands().
        flash->select();
        for (uint8_t b : out) flash->exchange(b);
        Bytes in;
        // Reply bytes are clocked by sending zeros, so those zeros also appear in the frame's
        // recorded out bytes.
        for (size_t i = 0; i < n; ++i) in.push_back(flash->exchange(0));
        flash->deselect();
        return in;
    }
    uint8_t status() { return command({fl::RDSR}, 1)[0]; }
    // The address goes most significant byte first: 0x2FE is sent as 00 02 FE.
    Bytes read(uint32_t a, size_t n) { return command({fl::READ, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}, n); }
    void program(uint32_t a, const Bytes& data)
    {
        Bytes out{fl::PP, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        out.insert(out.end(), data.begin(), data.end());
        command(out);
    }
    void waitReady()
    {
        // Gives up after 1000 polls, advancing the clock by 1'000'000 after each busy one, so a
        // busy period that never ends cannot hang the test.
        for (int i = 0; i < 1000 && (status() & fl::StatusBusy); ++i) clock.advance(1'000'000);
    }

    // The manual clock; timed busy periods finish only when advance() moves it past them.
    storagetest::ManualScheduler clock;
    std::shared_ptr<sim::SpiFlash> flash;
};

TEST_F(FlashPart, IdentifiesItselfWithItsJedecId)
{
    EXPECT_EQ(command({fl::RDID}, 3), (Bytes{0xEF, 0x40, 0x15}));
    // An empty note means the part took RES without complaint.
    command({fl::RES});
    EXPECT_EQ(flash->commands().back().note, "");
}

TEST_F(FlashPart, APageProgramNeedsTheLatchAndClearsItWhenDone)
{
    // Without WREN the program is refused with a note, and the erased byte still reads 0xFF.
    program(0x100, {0x12});
    EXPECT_EQ(flash->commands().back().note, "write enable latch not set");
    EXPECT_EQ(read(0x100, 1), Bytes{0xFF});

    command({fl::WREN});
    EXPECT_EQ(status(), fl::StatusWel);
    command({fl::WRDI});
    EXPECT_EQ(status(), 0);

    command({fl::WREN});
    program(0x100, {0x12, 0x34});
    // While the program runs, the latch stays set alongside the busy bit.
    EXPECT_EQ(status() & (fl::StatusBusy | fl::StatusWel), fl::StatusBusy | fl::StatusWel);
    waitReady();
    EXPECT_EQ(status(), 0) << "the latch is cleared when the program completes";
    EXPECT_EQ(read(0x100, 3), (Bytes{0x12, 0x34, 0xFF}));
}

TEST_F(FlashPart, ProgrammingOnlyClearsBitsAndWrapsInsideThePage)
{
    command({fl::WREN});
    // Four bytes from 0x2FE cross the page end at 0x300: F0 F0 land at 0x2FE and 0x2FF, while 0F
    // 0F wrap to 0x200 and 0x201.
    program(0x2FE, {0xF0, 0xF0, 0x0F, 0x0F});
    waitReady();
    command({fl::WREN});
    // Programming 0x3C over 0xF0 can only clear bits, leaving 0xF0 & 0x3C = 0x30.
    program(0x2FE, {0x3C});
    waitReady();
    EXPECT_EQ(read(0x2FE, 2), (Bytes{0x30, 0xF0}));
    EXPECT_EQ(read(0x200, 2), (Bytes{0x0F, 0x0F})) << "bytes past the page end land at its start";
    EXPECT_EQ(read(0x300, 1), Bytes{0xFF});
}

TEST_F(FlashPart, ReadsWrapAtTheEndOfTheArray)
{
    command({fl::WREN});
    program(0, {0xAA});
    waitReady();
    // Two bytes from the last address 0xFFFF: the erased 0xFF, then address 0 with its 0xAA.
    EXPECT_EQ(read(64 * 1024 - 1, 2), (Bytes{0xFF, 0xAA}));
}

TEST_F(FlashPart, AChipEraseNeedsTheLatchAndTakesItsTime)
{
    sim::FlashTiming t;
    // With this timing the erase lasts 50'000'000 clock units; the advances below stop one unit
    // short, then add the last unit.
    t.erase = {0, 50'000'000};
    flash->setTiming(t);
    command({fl::WREN});
    // A programmed 0x00 at 0x10 shows whether an erase happened.
    program(0x10, {0x00});
    waitReady();
    command({fl::CE});
    EXPECT_EQ(read(0x10, 1), Bytes{0x00}) << "no latch, no erase";

    command({fl::WREN});
    command({fl::CE});
    clock.advance(49'999'999);
    EXPECT_TRUE(status() & fl::StatusBusy);
    // A read sent while busy gets no data, so this 0xFF is not the erase's result; the note shows
    // that the part ignored the read.
    EXPECT_EQ(read(0x10, 1), Bytes{0xFF}) << "busy: the read is ignored";
    EXPECT_EQ(flash->commands().back().note, "busy");
    clock.advance(1);
    EXPECT_EQ(status(), 0);
    // After the erase, every byte of the 64 KiB array is 0xFF.
    EXPECT_EQ(flash->image(), Bytes(64 * 1024, 0xFF));
}

TEST_F(FlashPart, ABusyPeriodCanEndAfterACountOfStatusPolls)
{
    for (unsigned polls : {0u, 1u, 3u, 249u}) {
        // Each count, zero included, sets how many status reads after the next program show busy
        // before one shows ready.
        flash->stayBusyFor(polls);
        command({fl::WREN});
        program(0, {0xFF});
        for (unsigned i = 0; i < polls; ++i) ASSERT_TRUE(status() & fl::StatusBusy) << polls << " poll " << i;
        EXPECT_EQ(status(), 0) << polls;
    }
}

// Puts the bridge's SPI controller in front of the same part, so tests drive it through the Tx0,
// Tx1, Control and Rx registers.
class Controller : public FlashPart {
protected:
    void SetUp() override
    {
        FlashPart::SetUp();
        spi = std::make_unique<sim::SpiFlashController>(clock, flash);
    }
    // A transaction through the registers; returns the receive word.
    uint32_t run(uint8_t flags, uint8_t counts, uint32_t tx0, uint32_t tx1 = 0)
    {
        // Tx0 supplies the first four bytes sent and Tx1 the next four, each lowest byte first, as
        // the page-program test below shows.
        spi->write(sim::spi::Tx0, tx0);
        spi->write(sim::spi::Tx1, tx1);
        // Phase flags take the low byte and byte counts the next one; writing Control starts the
        // transaction.
        spi->write(sim::spi::Control, flags | uint32_t(counts) << 8);
        // Control reads 1 once the transaction is done; after ten reads the helper returns Rx
        // anyway, so a stuck controller cannot hang it.
        for (int i = 0; i < 10 && spi->read(sim::spi::Control) != 1; ++i) {
        }
        return spi->read(sim::spi::Rx);
    }
    std::unique_ptr<sim::SpiFlashController> spi;
};

TEST_F(Controller, RunsTheCommandWordsTransmitAndReceive)
{
    // Counts 0x13 send one byte and read back three; Rx holds them first byte lowest, so EF 40 15
    // reads as 0x1540EF.
    EXPECT_EQ(run(0xF0, 0x13, fl::RDID) & 0xFFFFFF, 0x1540EFu);
    run(0xE0, 0x10, fl::WREN);
    run(0xA0, 0x80, 0x00000002u, 0x44332211u);  // PP at 0, four data bytes; stays selected
    // Continues the still-selected frame with eight more bytes: 55 66 77 88 from Tx0, then 99 AA
    // BB CC from Tx1.
    run(0x20, 0x80, 0x88776655u, 0xCCBBAA99u);
    // Counts 0x40 send only Tx0's four bytes, DD EE FF 00, and the flags end the frame, so the
    // part records 4 + 16 bytes as one command.
    run(0x60, 0x40, 0x00FFEEDDu);
    EXPECT_EQ(flash->commands().back().out, (Bytes{0x02, 0,    0,    0,    0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                                   0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}));
    EXPECT_TRUE(spi->problems().empty());
}

TEST_F(Controller, ReportsCompletionAfterItsPollsOrOnceTimeHasPassed)
{
    // Completion shows on the third read of Control; the second transaction completes through
    // elapsed time instead, and all four reads are counted.
    spi->setCompletionPolls(2);
    spi->write(sim::spi::Tx0, fl::WREN);
    spi->write(sim::spi::Control, 0x10E0);
    EXPECT_EQ(spi->read(sim::spi::Control), 0u);
    EXPECT_EQ(spi->read(sim::spi::Control), 0u);
    EXPECT_EQ(spi->read(sim::spi::Control), 1u);
    spi->write(sim::spi::Control, 0x10E0);
    clock.advance(1000);
    EXPECT_EQ(spi->read(sim::spi::Control), 1u);
    EXPECT_EQ(spi->statusReads(), 4u);
}

TEST_F(Controller, AStuckControllerRunsNothingAndNeverCompletes)
{
    // A stuck controller ignores the transaction: nothing reaches the flash and Control's low byte
    // never shows completion.
    spi->setStuck(true);
    // Writing Rx first lets the test see that a stuck transaction leaves it alone.
    spi->write(sim::spi::Rx, 1);
    EXPECT_EQ(run(0xF0, 0x13, fl::RDID), 1u) << "the receive word keeps what was written";
    for (int i = 0; i < 500; ++i) ASSERT_EQ(spi->read(sim::spi::Control) & 0xFF, 0u);
    EXPECT_TRUE(flash->commands().empty());
}

TEST_F(Controller, RecordsCommandWordsThatBreakTheProtocol)
{
    struct Case {
        uint32_t command;
        const char* fragment;
    };
    // 0x90E0 asks for nine bytes sent, more than Tx0 and Tx1 hold; 0x10E1 differs from the valid
    // 0x10E0 only in its lowest bit.
    const Case cases[] = {
        {0x90E0, "byte count out of range"},
        {0x1080, "phase flags and byte counts disagree"},
        {0x0120, "phase flags and byte counts disagree"},
        {0x8020, "transfer without the flash selected"},
        {0x10E1, "reserved bits set"},
    };
    for (const auto& c : cases) {
        // A fresh controller per case, so an earlier case's problems or open frame cannot leak
        // into the next.
        auto fresh = std::make_unique<sim::SpiFlashController>(clock, flash);
        // No completion polls, so the first transaction counts as finished when the deselect write
        // arrives.
        fresh->setCompletionPolls(0);
        fresh->write(sim::spi::Control, c.command);
        fresh->write(sim::spi::Control, 0x40);  // deselect
        ASSERT_FALSE(fresh->problems().empty()) << std::hex << c.command;
        EXPECT_NE(fresh->problems()[0].find(c.fragment), std::string::npos) << fresh->problems()[0];
    }
    spi->setCompletionPolls(5);
    // With five polls still to go, the second Control write lands while the first transaction
    // runs, and it is the only problem recorded.
    spi->write(sim::spi::Control, 0x10E0);
    spi->write(sim::spi::Control, 0x10E0);
    ASSERT_EQ(spi->problems().size(), 1u);
    EXPECT_NE(spi->problems()[0].find("in progress"), std::string::npos);
}

}  // namespace
