// The card's EEPROM and flash outlive the machine: they are kept in the
// card's state file, which only one machine uses at a time.
#include "storage_fixture.h"

#include <tuner/bdatuner.h>

#include <filesystem>
#include <fstream>

using namespace testsupport;
using namespace storagetest;

namespace {

class Persistence : public StorageTest {
protected:
    // Card 0 keeps its state in the test's directory and defaults to mode 5 and one MAC, which is
    // read back below as index 1.
    host::MachineDescription described()
    {
        auto d = host::MachineDescription::defaults();
        d.cards[0].stateFile = stateDirectory() + "/card0.state";
        d.cards[0].eeprom.demodMode = 5;
        d.cards[0].eeprom.macs = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x01}};
        return d;
    }
    // Take the machine down as the end of a run does, with the checks the
    // fixture makes at the end of a test.
    void endRun()
    {
        m->tearDown();
        EXPECT_EQ(kernel().outstandingAllocations(), 0u);
        // Destroying the machine lets the next up() build another one on the same state file.
        m.reset();
    }
    Bytes mac(ULONG index)
    {
        // Zeroing the record keeps its first ten bytes defined; get must succeed with a return of
        // 1.
        MACRecord r{};
        r.index = index;
        EXPECT_EQ(device().eeprom().MACAddress_get(&r), 1u);
        return Bytes(r.macRead, r.macRead + 6);
    }
};

TEST_F(Persistence, AMacTheModeAndAFlashPageSurviveTheMachine)
{
    up(described());
    EXPECT_TRUE(std::filesystem::exists(stateDirectory() + "/card0.state")) << "created at once from the defaults";
    EXPECT_EQ(device().getTuner(0)->mode(), 5u);
    EXPECT_EQ(mac(1), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x01}));

    MACRecord r{};
    r.index = 4;
    for (int i = 0; i < 6; ++i) r.macToWrite[i] = UCHAR(0xC0 + i);
    EXPECT_EQ(device().eeprom().MACAddress_set(&r), 1u);
    EXPECT_TRUE(device().storeDemodMode(7));
    // Byte i of the page holds 255 - i, so offsets 0xFC..0xFF hold 03 02 01 00.
    Bytes page(256);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(255 - i);
    // The address is three bytes, most significant first: 0x000100, the start of a 256-byte page.
    UCHAR address[3] = {0x00, 0x01, 0x00};
    EXPECT_TRUE(device().spi().spi_Write32bit(address, page.data()));
    endRun();

    // The description now asks for other defaults: the file wins.
    auto d = described();
    // The description now asks for mode 4, while the file holds the 7 stored above.
    d.cards[0].eeprom.demodMode = 4;
    up(d);
    EXPECT_EQ(device().getTuner(0)->mode(), 7u);
    UCHAR mode = 0;
    EXPECT_TRUE(device().eeprom().readStoredDemodMode(&mode));
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(mac(4), (Bytes{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}));
    EXPECT_EQ(mac(1), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x01}));
    UCHAR at[3] = {0x00, 0x01, 0xFC};
    ULONG word = 0;
    EXPECT_TRUE(device().spi().spi_read32bit(at, &word));
    // The bytes 03 02 01 00 read from 0x0001FC form 0x00010203, so the first byte read is the
    // least significant.
    EXPECT_EQ(word, 0x00010203u);
}

TEST_F(Persistence, TheDefaultFileIsPerPciAddressUnderTheStateDirectory)
{
    auto d = host::MachineDescription::defaults();
    // A second card at bus 7, device 0x1F takes its default file name from that address in
    // two-digit hex: card-07-1f-0. Card 0 defaults to card-02-05-0.
    d.cards.push_back(host::CardDescription{});
    d.cards[1].bus = 7;
    d.cards[1].device = 0x1F;
    d.cards[1].eeprom.demodMode = 6;
    up(d);
    // The fixture points XDG_STATE_HOME at the test's own directory.
    std::string dir = stateDirectory() + "/veltomarlin/";
    EXPECT_EQ(m->storage(0).path(), dir + "card-02-05-0.state");
    EXPECT_EQ(m->storage(1).path(), dir + "card-07-1f-0.state");
    EXPECT_TRUE(std::filesystem::exists(dir + "card-07-1f-0.state"));
    // Mode 6 reaches the fourth channel of the second card.
    EXPECT_EQ(device(1).getTuner(3)->mode(), 6u);
}

TEST_F(Persistence, ASecondMachineOnTheSameCardFileIsRefused)
{
    up(described());
    try {
        host::Machine second(described());
        ADD_FAILURE() << "two machines share a card file";
    } catch (const sim::StateFileError& e) {
        EXPECT_NE(std::string(e.what()).find("is in use by another machine"), std::string::npos) << e.what();
    }
    // Two cards of one machine naming the same file are refused the same way.
    auto twice = described();
    // The copied card gets another bus, so the only thing it shares with card 0 is the file name.
    twice.cards.push_back(twice.cards[0]);
    twice.cards[1].bus = 9;
    twice.cards[0].stateFile = stateDirectory() + "/shared.state";
    twice.cards[1].stateFile = stateDirectory() + "/shared.state";
    EXPECT_THROW(host::Machine third(twice), sim::StateFileError);
}

TEST_F(Persistence, AFileThatDoesNotFitTheDescriptionIsRefused)
{
    up(described());
    endRun();
    auto d = described();
    // The file from the first run holds a 2 MiB flash, and the error names both sizes.
    d.cards[0].flash.sizeBytes = 1 << 20;
    try {
        host::Machine other(d);
        ADD_FAILURE() << "a 2 MiB image loaded into a 1 MiB part";
    } catch (const sim::StateFileError& e) {
        EXPECT_NE(std::string(e.what()).find("holds a flash of 2097152 bytes; the machine description says 1048576"),
                  std::string::npos)
            << e.what();
    }
    {
        // Changing one byte at offset 300 of the file is enough for the next machine to refuse it.
        std::fstream f(d.cards[0].stateFile, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(300);
        f.put('\x42');
    }
    EXPECT_THROW(host::Machine damaged(described()), sim::StateFileError);
}

TEST_F(Persistence, NothingChangedMeansNothingWritten)
{
    up(described());
    auto path = m->storage(0).path();
    auto stamp = std::filesystem::last_write_time(path);
    // Backdating the file by an hour shows whether saveState rewrote it, without depending on the
    // clock's resolution.
    std::filesystem::last_write_time(path, stamp - std::chrono::hours(1));
    m->saveState(0);
    EXPECT_EQ(std::filesystem::last_write_time(path), stamp - std::chrono::hours(1));
    MACRecord r{};
    r.index = 1;
    // Writing the zeroed macToWrite over MAC 1 changes the EEPROM, so the next save must touch the
    // file.
    EXPECT_EQ(device().eeprom().MACAddress_set(&r), 1u);
    m->saveState(0);
    EXPECT_NE(std::filesystem::last_write_time(path), stamp - std::chrono::hours(1));
}

}  // namespace
