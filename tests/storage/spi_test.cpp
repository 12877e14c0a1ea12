// The driver's SPI flash operations against the simulated controller and
// NOR flash: command words, poll limits, traces and the bytes that reach
// the flash.
#include "storage_fixture.h"

using namespace testsupport;
using namespace storagetest;

namespace {

namespace fl = sim::flash;

// Each test starts from a card already brought up, with bring-up's traces and transactions cleared
// so counts cover only the test's own calls.
class Spi : public StorageTest {
protected:
    void SetUp() override
    {
        up();
        clearLogs();
    }
    std::vector<uint32_t> commandWords()
    {
        std::vector<uint32_t> v;
        // One entry per controller transaction, holding the Control word that started it.
        for (auto& t : spi().transactions()) v.push_back(t.command);
        return v;
    }
    void setFlash(uint32_t address, const Bytes& bytes)
    {
        // Writes the bytes straight into the image and reloads it, so no SPI command is recorded
        // for the setup.
        auto image = flash().image();
        std::copy(bytes.begin(), bytes.end(), image.begin() + address);
        flash().load(image);
    }
};

TEST_F(Spi, IdentificationWakesTheFlashThenReadsItsJedecId)
{
    UCHAR id[3] = {};
    EXPECT_TRUE(device().spi().spi_GetFlashID(id));
    EXPECT_EQ(Bytes(id, id + 3), (Bytes{0xEF, 0x40, 0x15}));
    // 0x10E0 sends the single RES byte in its own frame; 0x13F0 sends RDID and reads back three
    // bytes.
    EXPECT_EQ(commandWords(), (std::vector<uint32_t>{0x10E0, 0x13F0}));
    auto cmds = flash().commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].out, Bytes{fl::RES});
    // The three zeros are what the controller clocks out while receiving the ID.
    EXPECT_EQ(cmds[1].out, (Bytes{fl::RDID, 0, 0, 0}));
}

TEST_F(Spi, TheIdOfTheDescribedPartIsReported)
{
    // Drops the machine SetUp built, so the next up() starts one from the edited description.
    m.reset();
    auto d = host::MachineDescription::defaults();
    d.cards[0].flash.jedecId = {0xC2, 0x20, 0x17};
    // 8 << 20 is 8388608 bytes, 8 MiB.
    d.cards[0].flash.sizeBytes = 8 << 20;
    // Gives the new card its own state file inside the test's directory.
    d.cards[0].stateFile = stateDirectory() + "/mx.state";
    up(d);
    UCHAR id[3] = {};
    EXPECT_TRUE(device().spi().spi_GetFlashID(id));
    EXPECT_EQ(Bytes(id, id + 3), (Bytes{0xC2, 0x20, 0x17}));
}

TEST_F(Spi, AControllerThatNeverCompletesFailsIdentificationAfterTwoHundredPolls)
{
    // The first transaction never completes, so the driver stops after two hundred status reads.
    spi().setStuck(true);
    UCHAR id[3] = {7, 7, 7};
    EXPECT_FALSE(device().spi().spi_GetFlashID(id));
    EXPECT_EQ(spi().statusReads(), 200u);
    // A failed identification leaves the caller's buffer as it was.
    EXPECT_EQ(Bytes(id, id + 3), (Bytes{7, 7, 7}));
    EXPECT_EQ(count(debugText(), info("----------spi flash check error! 0\n")), 1u);
    EXPECT_EQ(count(debugText(), info(" spi_GetFlashID error 00 !\n")), 1u);
    // Only the first two traces appear for this failure.
    EXPECT_EQ(count(debugText(), info(" spi read ID error!\n")), 0u);
}

TEST_F(Spi, TheCompletionCheckPollsTwoHundredFourHundredOrFiveHundredTimes)
{
    struct Case {
        UCHAR mode;
        unsigned busyReads;
        bool ok;
    };
    // One fewer busy read than the mode's limit passes, because the last allowed read shows
    // completion. Mode 1 with 199 takes 200 reads and succeeds; with 200 it takes 200 reads and
    // fails.
    const Case cases[] = {{1, 199, true},  {1, 200, false}, {2, 399, true},
                          {2, 400, false}, {3, 499, true},  {3, 500, false}};
    for (const auto& c : cases) {
        spi().setCompletionPolls(c.busyReads);
        spi().clearTransactions();
        // Writes Tx0 and Control directly, starting one transaction for spi_Check to wait on
        // without any other driver call.
        device().registers().writeRegister(0x14, fl::WRDI);
        device().registers().writeRegister(0x10, 0x10E0);
        EXPECT_EQ(device().spi().spi_Check(c.mode), c.ok) << int(c.mode) << " " << c.busyReads;
        // Reads are the busy ones plus the one showing completion, capped at the mode's limit.
        EXPECT_EQ(spi().statusReads(), std::min<uint64_t>(c.busyReads + 1, c.mode == 1   ? 200
                                                                           : c.mode == 2 ? 400
                                                                                         : 500));
        kernel().advance(1000);  // let a transaction left pending finish
    }
    // Transactions complete after a single poll again for whatever runs after the loop.
    spi().setCompletionPolls(1);
}

TEST_F(Spi, APageProgramSendsTheOpcodeTheAddressAndTheWholePageInThirtyThreeTransactions)
{
    // Each byte i*3+1 differs from its neighbours, so a dropped or reordered byte would show.
    Bytes page(256);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 3 + 1);
    UCHAR address[3] = {0x01, 0x02, 0x00};
    EXPECT_TRUE(device().spi().spi_Write32bit(address, page.data()));

    auto words = commandWords();
    // One WREN, the 33 page transactions and at least one status poll.
    ASSERT_GE(words.size(), 1u + 33u + 1u);
    EXPECT_EQ(words[0], 0x10E0u) << "write enable first";
    std::vector<uint32_t> pageWords(words.begin() + 1, words.begin() + 34);
    std::vector<uint32_t> expected(33, 0x8020);
    // The first word selects and sends the opcode, three address bytes and four data bytes; 31
    // middle words carry eight bytes each; the last carries four and ends the frame: 8 + 248 + 4 =
    // 260 bytes.
    expected.front() = 0x80A0;
    expected.back() = 0x4060;
    EXPECT_EQ(pageWords, expected);
    // 0x11F0 sends RDSR and reads one byte back.
    for (size_t i = 34; i < words.size(); ++i) EXPECT_EQ(words[i], 0x11F0u) << "status polls";

    auto cmds = flash().commands();
    // The 33 page words form one flash command, so commands are the WREN, the program and one per
    // poll: the word count less 32.
    ASSERT_EQ(cmds.size(), words.size() - 33 + 1);
    Bytes out{fl::PP, 0x01, 0x02, 0x00};
    out.insert(out.end(), page.begin(), page.end());
    EXPECT_EQ(cmds[1].out, out) << "4 + 31 x 8 + 4 bytes, page[0] to page[255] in order";
    EXPECT_EQ(cmds[1].note, "");
    auto image = flash().image();
    // Address bytes 01 02 00 put the page from 0x010200 up to 0x010300.
    EXPECT_EQ(Bytes(image.begin() + 0x010200, image.begin() + 0x010300), page);
    EXPECT_EQ(flash().status(), 0) << "done, latch cleared";
}

TEST_F(Spi, TheProgramWaitsAtMostTwoHundredFiftyStatusPolls)
{
    struct Case {
        unsigned busyPolls;
        bool ok;
        const char* lastStatus;
    };
    // Ready at poll 249 succeeds; the 250th poll fails whatever it shows.
    const Case cases[] = {
        {0, true, nullptr}, {248, true, nullptr}, {249, false, "0"}, {250, false, "3"}, {400, false, "3"}};
    Bytes page(256, 0x00);
    UCHAR address[3] = {0, 0x10, 0};
    for (const auto& c : cases) {
        // The program's busy period lasts this many status reads.
        flash().stayBusyFor(c.busyPolls);
        clearLogs();
        EXPECT_EQ(device().spi().spi_Write32bit(address, page.data()), c.ok) << c.busyPolls;
        size_t polls = 0;
        for (uint32_t w : commandWords()) polls += w == 0x11F0;
        // Polls are the busy ones plus the ready one, capped at 250; at 249 busy polls the count
        // and the cap meet, yet the program fails.
        EXPECT_EQ(polls, std::min(c.busyPolls + 1, 250u)) << c.busyPolls;
        std::string trace = "write 16 bit-------------------------------------------------------- register: ";
        // The failure trace appears once, with the last status read appended; passing runs print
        // none.
        EXPECT_EQ(count(debugText(), info(trace)), c.ok ? 0u : 1u) << c.busyPolls;
        if (c.lastStatus) {
            EXPECT_EQ(count(debugText(), info(trace + c.lastStatus + "\n")), 1u) << c.busyPolls;
        }
        // Leave the flash idle for the next case.
        while (flash().status() & fl::StatusBusy) device().spi().spi_StatusReady();
    }
}

TEST_F(Spi, AFailedPageTransactionEndsTheProgramAtOnce)
{
    spi().setStuck(true);
    Bytes page(256, 0x55);
    UCHAR address[3] = {0, 0, 0};
    EXPECT_FALSE(device().spi().spi_Write32bit(address, page.data()));
    // The failed WREN is only logged and does not stop the program; the first page transaction
    // fails and nothing follows it.
    EXPECT_EQ(commandWords(), (std::vector<uint32_t>{0x10E0, 0x80A0}));
    EXPECT_EQ(count(debugText(), info(" spi_WriteEnable error!\n")), 1u);
    EXPECT_EQ(count(debugText(), info(" spi_Write32bit 1 error!\n")), 1u);
}

TEST_F(Spi, AWordReadSendsTheOpcodeAndTheAddressMostSignificantByteFirst)
{
    setFlash(0x010203, {0x11, 0x22, 0x33, 0x44});
    UCHAR address[3] = {0x01, 0x02, 0x03};
    ULONG value = 0;
    EXPECT_TRUE(device().spi().spi_read32bit(address, &value));
    // The four bytes at 0x010203 come back first byte lowest: 11 22 33 44 as 0x44332211.
    EXPECT_EQ(value, 0x44332211u);
    auto t = spi().transactions();
    ASSERT_EQ(t.size(), 1u);
    // 0x44F0 sends four bytes and reads four back.
    EXPECT_EQ(t[0].command, 0x44F0u);
    // The opcode byte, then the address 01 02 03 most significant byte first.
    EXPECT_EQ(t[0].tx, (Bytes{0x03, 0x01, 0x02, 0x03}));

    spi().setStuck(true);
    value = 0xDEADBEEF;
    EXPECT_FALSE(device().spi().spi_read32bit(address, &value));
    // A failed read leaves the output word untouched.
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_EQ(spi().statusReads(), 2u + 400u) << "two reads for the first, whose completion shows on the second";
    EXPECT_EQ(count(debugText(), info(" spi_read32bit error!\n")), 1u);
}

TEST_F(Spi, AChipEraseRunsOnUntilTheStatusShowsReady)
{
    setFlash(0x1000, {0x00, 0x12});
    EXPECT_TRUE(device().spi().spi_ChipErase());
    // Write enable, then the one-byte chip erase, each in its own frame; the call returns without
    // waiting for the erase.
    EXPECT_EQ(commandWords(), (std::vector<uint32_t>{0x10E0, 0x10E0}));
    EXPECT_EQ(flash().commands().at(1).out, Bytes{fl::CE});
    // The first status check finds the erase still running and traces status 3.
    EXPECT_FALSE(device().spi().spi_StatusReady());
    EXPECT_EQ(count(debugText(), info("read status register: 3\n")), 1u);
    // Polls until ready, capped at 1000 so an erase that never ends fails the test instead of
    // hanging it.
    int polls = 1;
    while (!device().spi().spi_StatusReady() && polls < 1000) ++polls;
    EXPECT_LT(polls, 1000);
    EXPECT_EQ(count(debugText(), info("read status register: 0\n")), 1u);
    // The whole default 2 MiB array reads 0xFF.
    EXPECT_EQ(flash().image(), Bytes(2097152, 0xFF));
}

TEST_F(Spi, TheWriteEnableLatchCanBeSetAndClearedAlone)
{
    device().spi().spi_WriteEnable();
    EXPECT_EQ(flash().status(), fl::StatusWel);
    device().spi().spi_WriteDisable();
    EXPECT_EQ(flash().status(), 0);
    // With the controller stuck, each call traces its own error.
    spi().setStuck(true);
    device().spi().spi_WriteEnable();
    device().spi().spi_WriteDisable();
    EXPECT_EQ(count(debugText(), info(" spi_WriteEnable error!\n")), 1u);
    EXPECT_EQ(count(debugText(), info(" spi_WriteDisable error!\n")), 1u);
}

}  // namespace
