// marlinctl's board and PLP commands as a user runs them: each run is a new
// machine that finds the card's state where the previous run left it.
#include "marlinctl_run.h"

#include <algorithm>

namespace {

// ---------------------------------------------------------------- mode
TEST_F(Marlinctl, TheModeIsShownSetByNameOrNumberAndKeptAcrossRuns)
{
    // With no earlier run, the card reports mode 1.
    Outcome r = run("mode");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "card 0: demodulator mode 1 (DVB-T/T2)\n");

    struct Case {
        const char* given;
        int mode;
        const char* name;
    } cases[] = {{"DVBC", 4, "DVB-C"},
                 {"isdbt", 5, "ISDB-T"},
                 {"dvbt", 1, "DVB-T/T2"},
                 {"8", 8, "ISDB-C"},
                 {"J83b", 6, "J.83B"}};
    // Each case is a fresh run. Names match regardless of case, and plain numbers are accepted
    // too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        nlohmann::json j = json(std::string("mode set ") + c.given);
        nlohmann::json mode = {{"mode", c.mode}, {"name", c.name}};
        EXPECT_EQ(j, (nlohmann::json{
                         {"card", 0}, {"mode", c.mode}, {"mode_name", c.name}, {"stored", mode}, {"running", mode}}));
    }
    // The last case, J83b, left mode 6 in the card's state, and this new run reads it.
    EXPECT_EQ(json("mode")["mode"], 6) << "kept for the next run";
    // Any channel's tuner filter carries the mode.
    EXPECT_EQ(json("mode set dvbc2 --channel C")["mode"], 7);
    EXPECT_EQ(json("mode --channel D")["mode"], 7);
}

TEST_F(Marlinctl, RefusedModesChangeNothingAndSayWhy)
{
    // A known mode 4 is set first, so the final check shows that the refused commands left it
    // alone.
    ASSERT_EQ(run("mode set dvbc").rc, 0);
    struct Case {
        const char* mode;
        const char* says;
    } cases[] = {{"2", "mode 2 (DVB-S/S2) is not supported by this card"},
                 {"9", "mode 9 is not a mode of this card (1 and 3 to 8)"},
                 {"0", "mode 0 is not a mode of this card (1 and 3 to 8)"}};
    // Mode 2 is one this card lacks, while 0 and 9 lie outside the range; each refusal is a single
    // line on standard error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Outcome r = run(std::string("mode set ") + c.mode);
        EXPECT_NE(r.rc, 0);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line";
    }
    // A name that maps to no mode gets its own message, quoting the word as given.
    Outcome r = run("mode set dvbs");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("unknown mode \"dvbs\""), std::string::npos) << r.err;
    // Still mode 4 from the first command.
    EXPECT_EQ(json("mode")["mode"], 4);
}

TEST_F(Marlinctl, CommandsAfterAModeSetSeeTheRebuiltChannels)
{
    // Several commands chain in one run, and the tune must see the channels as rebuilt for ATSC.
    Outcome r = run("mode set atsc tune B --freq 615000 --wait 0");
    EXPECT_NE(r.out.find("card 0: demodulator mode 3 (ATSC)\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("channel B at 615000 kHz"), std::string::npos) << r.out << r.err;
    r = run("--json mode set dvbc tune C --freq 474000 --wait 0");
    // After switching to DVB-C in the same run, channel C reports the QAM family.
    EXPECT_NE(r.out.find("\"family\": \"QAM\""), std::string::npos) << r.out << r.err;
}

// ---------------------------------------------------------------- MAC addresses
TEST_F(Marlinctl, MacAddressesAreListedAndOneIsSetForGood)
{
    nlohmann::json all = json("mac");
    ASSERT_EQ(all["macs"].size(), 4u);
    // Entry 1 of the list is MAC 2, so the indexes shown start at 1.
    EXPECT_EQ(all["macs"][1]["index"], 2);

    nlohmann::json set = json("mac 2 aa:bb:cc:dd:ee:0f");
    EXPECT_EQ(set, (nlohmann::json{{"card", 0}, {"macs", {{{"index", 2}, {"mac", "aa:bb:cc:dd:ee:0f"}}}}}));
    EXPECT_EQ(json("mac")["macs"][1]["mac"], "aa:bb:cc:dd:ee:0f");
    // Setting one MAC leaves entry 0 as it was.
    EXPECT_EQ(json("mac")["macs"][0], all["macs"][0]) << "the others unchanged";
    Outcome r = run("mac 2");
    EXPECT_EQ(r.out, "card 0: MAC 2 aa:bb:cc:dd:ee:0f\n");

    // Indexes 5 and 0 lie outside 1 to 4, the next two addresses are malformed, and x is no index.
    // None may change the stored address, as the check after the loop shows.
    for (const char* bad : {"mac 5", "mac 0", "mac 1 aa:bb:cc", "mac 1 aa:bb:cc:dd:ee:zz", "mac x"}) {
        SCOPED_TRACE(bad);
        Outcome b = run(bad);
        EXPECT_NE(b.rc, 0);
        EXPECT_FALSE(b.err.empty());
    }
    EXPECT_EQ(json("mac")["macs"][1]["mac"], "aa:bb:cc:dd:ee:0f");
}

TEST_F(Marlinctl, AMacReadFromAnEepromThatDoesNotAnswerFailsAndSaysSo)
{
    // The config makes the card's EEPROM silent, so every MAC read must fail.
    std::ofstream(path("card.json")) << R"({"cards":[{"eeprom":{"silent":true}}]})";
    for (const char* args : {"mac", "mac 3", "--json mac 1"}) {
        SCOPED_TRACE(args);
        Outcome r = run("--config " + path("card.json") + " " + args);
        EXPECT_NE(r.rc, 0);
        // Neither the text form nor the JSON form may show an address.
        EXPECT_EQ(r.out.find("MAC 1"), std::string::npos) << "no address shown: " << r.out;
        EXPECT_EQ(r.out.find("\"macs\""), std::string::npos) << "no address shown: " << r.out;
        // The JSON form reports the error on standard output.
        std::string said = r.out + r.err;
        EXPECT_NE(said.find("reading MAC address"), std::string::npos) << said;
        EXPECT_NE(said.find("failed: STATUS_UNSUCCESSFUL"), std::string::npos) << said;
    }
}

// ---------------------------------------------------------------- flash
TEST_F(Marlinctl, AFileThatIsNotPageAlignedGoesRoundTheFlashAndStays)
{
    nlohmann::json id = json("flash id");
    EXPECT_EQ(id["jedec_id"], "ef4015");
    EXPECT_EQ(id["size_bytes"], 2097152);

    // 589 bytes at 0x1f0, which is not a page boundary, end at 0x43c, so the write spans the four
    // 256-byte pages from 0x100 to 0x4ff.
    std::vector<uint8_t> image = randomBytes(256 * 2 + 77);
    write("image.bin", image);
    nlohmann::json w = json("flash write " + path("image.bin") + " --offset 0x1f0");
    EXPECT_EQ(w["verified"], true);
    EXPECT_EQ(w["length"], image.size());

    // A later run reads what the earlier one wrote; the bytes around it are erased.
    ASSERT_EQ(run("flash read -o " + path("back.bin") + " --offset 0x1f0 --length " + std::to_string(image.size())).rc,
              0);
    EXPECT_EQ(bytes("back.bin"), image);
    // The four bytes just before the offset and the three after the end read as erased 0xFF.
    ASSERT_EQ(run("flash read -o " + path("around.bin") + " --offset 0x1ec --length 4").rc, 0);
    EXPECT_EQ(bytes("around.bin"), std::vector<uint8_t>(4, 0xFF));
    ASSERT_EQ(
        run("flash read -o " + path("after.bin") + " --offset " + std::to_string(0x1f0 + image.size()) + " --length 3")
            .rc,
        0);
    EXPECT_EQ(bytes("after.bin"), std::vector<uint8_t>(3, 0xFF));
}

TEST_F(Marlinctl, AFileThatDoesNotFitIsRefusedBeforeTheFlashIsTouched)
{
    // A described card with a 256 KiB part.
    std::ofstream(path("card.json"))
        << R"({"cards":[{"pci":{"bus":3,"device":1},"flash":{"jedec_id":"c22012","size_bytes":262144},)"
           R"("eeprom":{"demod_mode":4,"macs":["02:00:00:00:00:01"]}}]})";
    std::string config = "--config " + path("card.json") + " ";
    // The config's flash and EEPROM values replace the defaults.
    EXPECT_EQ(json(config + "flash id")["jedec_id"], "c22012");
    EXPECT_EQ(json(config + "mode")["mode"], 4);
    EXPECT_EQ(json(config + "mac 1")["macs"][0]["mac"], "02:00:00:00:00:01");

    write("small.bin", {1, 2, 3, 4, 5});
    ASSERT_EQ(run(config + "flash write " + path("small.bin")).rc, 0);
    // 262142 bytes at offset 4 end at 262146, two bytes past the 256 KiB part.
    write("big.bin", std::vector<uint8_t>(262144 - 2, 0x11));
    Outcome r = run(config + "flash write " + path("big.bin") + " --offset 4");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("does not fit"), std::string::npos) << r.err;
    // Reading back the five bytes shows the refusal came before any erase.
    ASSERT_EQ(run(config + "flash read -o " + path("back.bin") + " --length 5").rc, 0);
    EXPECT_EQ(bytes("back.bin"), (std::vector<uint8_t>{1, 2, 3, 4, 5})) << "nothing erased";
}

// ---------------------------------------------------------------- registers
TEST_F(Marlinctl, RegistersAreReadAndWrittenOnTheFirstMaster)
{
    // The demodulator of channel A answers at C8h on the first master.
    nlohmann::json j = json("reg read 0xc8 0x00 --count 2");
    // The same reply through channel D shows that registers always go to the first master.
    EXPECT_EQ(json("reg read 0xc8 0x00 --count 2 --channel D"), j) << "the first master from every channel";
    EXPECT_EQ(j["address"], "0xc8");
    EXPECT_EQ(j["sub"], "0x00");
    EXPECT_EQ(j["bytes"].size(), 2u);

    std::string log = path("i2c.log");
    // The I2C log records the write's traffic, which must mention address c8.
    Outcome r = run("--i2c-log " + log + " reg write 0xc8 0x00");
    EXPECT_EQ(r.rc, 0) << r.err;
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("c8"), std::string::npos);

    // An address other than c8, a count of 5, an address over 0xff and a write with no data byte
    // each fail with a message.
    for (const char* bad :
         {"reg read 0x52 0x10", "reg read 0xc8 0x10 --count 5", "reg read 0x1c8 0x10", "reg write 0xc8"}) {
        SCOPED_TRACE(bad);
        Outcome b = run(bad);
        EXPECT_NE(b.rc, 0);
        EXPECT_FALSE(b.err.empty());
    }
}

// ---------------------------------------------------------------- PLPs
TEST_F(Marlinctl, ThePlpListOfATunedChannelAndASelectedPlp)
{
    // Both commands' results come back as one JSON array.
    Outcome r = run("--json tune A --freq 506000 plp A");
    ASSERT_EQ(r.rc, 0) << r.err;
    nlohmann::json both = nlohmann::json::parse(r.out);
    ASSERT_EQ(both.size(), 2u) << "one document: the results of the two commands";
    // The tuned channel A lists data PLPs 0, 1 and 2.
    EXPECT_EQ(both[1]["plps"], (std::vector<int>{0, 1, 2})) << r.out;

    r = run("tune A --freq 506000 --plp 2 plp A");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("channel A: data PLPs 0, 1, 2\n"), std::string::npos) << r.out;

    // The tuning from the earlier runs is not kept, so a bare plp finds channel A not tuned.
    r = run("plp A");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("not tuned"), std::string::npos);
    // A PLP id of 256 is refused.
    EXPECT_NE(run("tune A --freq 506000 --plp 256").rc, 0);
}

}  // namespace

// ---------------------------------------------------------------- no card
TEST_F(Marlinctl, AMachineWithoutTheCardSaysThereIsNone)
{
    // An empty cards list describes a machine with no card.
    std::ofstream(path("none.json")) << R"({"cards": []})";
    for (const char* command : {"mode", "tune A --freq 474000", "demo"}) {
        SCOPED_TRACE(command);
        Outcome r = run("--config '" + path("none.json") + "' " + command);
        EXPECT_NE(r.rc, 0);
        EXPECT_NE(r.err.find("there is no card: the machine has none"), std::string::npos) << r.err;
    }
    // info still succeeds on a machine without a card.
    EXPECT_EQ(run("--config '" + path("none.json") + "' info").rc, 0);
}
