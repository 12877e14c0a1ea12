// The machine description: defaults, fields and refusals.
#include <host/description.h>

#include <gtest/gtest.h>

namespace {

TEST(Description, DefaultsToOneCardAtBusTwoDeviceFive)
{
    // The defaults match the first board-id case: bus 2, device 5 and no UI number.
    auto d = host::MachineDescription::defaults();
    ASSERT_EQ(d.cards.size(), 1u);
    EXPECT_EQ(d.cards[0].bus, 2u);
    EXPECT_EQ(d.cards[0].device, 5u);
    EXPECT_FALSE(d.cards[0].uiNumber);
}

TEST(Description, ReadsTheCardsPciAddresses)
{
    // A null ui_number reads as absent; the second card gives only a bus and a UI number.
    auto d = host::MachineDescription::parse(
        R"({"cards":[{"pci":{"bus":1,"device":2,"function":3,"ui_number":null}},{"pci":{"bus":4,"ui_number":9}}]})");
    ASSERT_EQ(d.cards.size(), 2u);
    EXPECT_EQ(d.cards[0].function, 3u);
    EXPECT_EQ(d.cards[1].bus, 4u);
    EXPECT_EQ(d.cards[1].uiNumber, 9u);
}

TEST(Description, RefusesWhatItDoesNotKnowWithAClearMessage)
{
    // Two empty cards take the same default address, so {},{} is refused as a duplicate; 1e999
    // overflows a double and is refused as not valid JSON.
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"cards":[{"pci":{"bus":2,"slot":1}}]})", "machine.cards[0].pci: unknown field \"slot\""},
        {R"({"cards":[{"pcie":{}}]})", "machine.cards[0]: unknown field \"pcie\""},
        {R"({"card":[]})", "machine: unknown field \"card\""},
        {R"({"cards":{}})", "machine.cards: expected an array"},
        {R"({"cards":[{"pci":{"device":32}}]})", "machine.cards[0].pci.device: expected a whole number from 0 to 31"},
        {R"({"cards":[{"pci":{"bus":-1}}]})", "machine.cards[0].pci.bus"},
        {R"({"cards":[{},{}]})", "two cards at the same PCI address"},
        {R"({"cards":[)", "not valid JSON"},
        {R"({"cards":[{"pci":{"bus":1e999}}]})", "not valid JSON"},
    };
    // Messages are matched by substring, so a case that gives only a path, such as pci.bus for -1,
    // accepts any wording at that path; an exception of another type escapes and fails the test.
    for (auto& c : cases) {
        try {
            host::MachineDescription::parse(c.json);
            // Reached only when parse returns without throwing.
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const host::DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace

TEST(Description, AnEmptyCardListIsAMachineWithoutTheCard)
{
    // An empty array is accepted, not refused.
    EXPECT_TRUE(host::MachineDescription::parse(R"({"cards": []})").cards.empty());
}
