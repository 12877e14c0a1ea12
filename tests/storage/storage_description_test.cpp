// The board-storage fields of the machine description.
#include <host/card_storage.h>
#include <host/description.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// One card with every storage field set, checked first as parsed and then as the EEPROM image
// built from it.
TEST(StorageDescription, ReadsStateFileEepromAndFlash)
{
    // The fourth MAC mixes upper- and lower-case hex, which parses to the same bytes.
    auto d = host::MachineDescription::parse(R"({ "cards": [ { "pci": {"bus": 3}, "state_file": "card0.state",
        "eeprom": { "demod_mode": 7, "macs": ["00:11:22:33:44:01", "00:11:22:33:44:02", "00:11:22:33:44:03",
                                             "0A:bB:cc:dd:ee:FF"] },
        "flash": { "jedec_id": "c22017", "size_bytes": 8388608 } } ] })");
    const auto& c = d.cards.at(0);
    EXPECT_EQ(c.stateFile, "card0.state");
    EXPECT_EQ(c.eeprom.demodMode, 7);
    ASSERT_EQ(c.eeprom.macs.size(), 4u);
    EXPECT_EQ(c.eeprom.macs[3], (std::array<uint8_t, 6>{0x0A, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    // The JEDEC ID string is read as three hex bytes in order.
    EXPECT_EQ(c.flash.jedecId, (std::array<uint8_t, 3>{0xC2, 0x20, 0x17}));
    EXPECT_EQ(c.flash.sizeBytes, 8388608u);

    // initialEeprom builds a 256-byte image from the parsed EEPROM fields.
    auto image = host::CardStorage::initialEeprom(c.eeprom);
    ASSERT_EQ(image.size(), 256u);
    // The demod mode sits at offset 0x94.
    EXPECT_EQ(image[0x94], 7);
    // The fourth MAC occupies offsets 0x40 to 0x45.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x40, image.begin() + 0x46),
              (std::vector<uint8_t>{0x0A, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    // Bytes outside the fields, such as 0x46 and 0x00, keep the erased value 0xFF.
    EXPECT_EQ(image[0x46], 0xFF);
    EXPECT_EQ(image[0x00], 0xFF);
}

TEST(StorageDescription, DefaultsToAnErasedCardInModeOneWithATwoMebibyteFlash)
{
    // An empty card object takes every default.
    auto d = host::MachineDescription::parse(R"({"cards":[{}]})");
    const auto& c = d.cards.at(0);
    EXPECT_TRUE(c.stateFile.empty());
    EXPECT_EQ(c.eeprom.demodMode, 1);
    EXPECT_TRUE(c.eeprom.macs.empty());
    EXPECT_EQ(c.flash.jedecId, (std::array<uint8_t, 3>{0xEF, 0x40, 0x15}));
    // 2097152 bytes is 2 MiB.
    EXPECT_EQ(c.flash.sizeBytes, 2097152u);
}

TEST(StorageDescription, RefusesWhatItDoesNotKnowWithAClearMessage)
{
    // Each message is a fragment matched anywhere in the error text; some stop at the field path.
    struct Case {
        const char* card;
        const char* message;
    } cases[] = {
        {R"({"eeprom":{"mode":1}})", "machine.cards[0].eeprom: unknown field \"mode\""},
        {R"({"flash":{"size":1}})", "machine.cards[0].flash: unknown field \"size\""},
        {R"({"state":"x"})", "machine.cards[0]: unknown field \"state\""},
        {R"({"state_file":""})", "machine.cards[0].state_file: expected a file name"},
        {R"({"state_file":3})", "machine.cards[0].state_file: expected a file name"},
        {R"({"eeprom":{"demod_mode":256}})",
         "machine.cards[0].eeprom.demod_mode: expected a whole number from 0 to 255"},
        {R"({"eeprom":{"macs":["00:11:22:33:44"]}})", "machine.cards[0].eeprom.macs[0]: expected a string like"},
        {R"({"eeprom":{"macs":["00-11-22-33-44-55"]}})", "machine.cards[0].eeprom.macs[0]: expected a string like"},
        {R"({"eeprom":{"macs":["0g:11:22:33:44:55"]}})", "machine.cards[0].eeprom.macs[0]"},
        {R"({"eeprom":{"macs":["a","b","c","d","e"]}})", "machine.cards[0].eeprom.macs: expected up to four"},
        {R"({"flash":{"jedec_id":"ef40"}})", "machine.cards[0].flash.jedec_id: expected a string like \"ef4015\""},
        {R"({"flash":{"jedec_id":15}})", "machine.cards[0].flash.jedec_id"},
        {R"({"flash":{"size_bytes":3000000}})", "machine.cards[0].flash.size_bytes: expected a power of two"},
        {R"({"flash":{"size_bytes":128}})", "machine.cards[0].flash.size_bytes: expected a power of two"},
        {R"({"flash":{"size_bytes":33554432}})", "machine.cards[0].flash.size_bytes: expected a whole number"},
    };
    // Each card is wrapped into a full description as its only card, so every message carries the
    // path machine.cards[0].
    for (const auto& c : cases) {
        try {
            host::MachineDescription::parse(std::string(R"({"cards":[)") + c.card + "]}");
            ADD_FAILURE() << "accepted: " << c.card;
        } catch (const host::DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.card << " -> " << e.what();
        }
    }
}

TEST(StorageDescription, ARelativeStateFileLivesNextToTheDescription)
{
    // A directory of the test's own, so the relative name resolves to a known place.
    std::string pattern = (std::filesystem::temp_directory_path() / "vm-desc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::string file = pattern + "/machine.json";
    std::ofstream(file) << R"({"cards":[{"state_file":"card0.state"},{"pci":{"bus":3},"state_file":"/abs/c1"}]})";
    auto d = host::MachineDescription::load(file);
    // card0.state is taken relative to the description file's directory, while an absolute path is
    // kept as written.
    EXPECT_EQ(d.cards[0].stateFile, pattern + "/card0.state");
    EXPECT_EQ(d.cards[1].stateFile, "/abs/c1");
    std::filesystem::remove_all(pattern);
}

}  // namespace
