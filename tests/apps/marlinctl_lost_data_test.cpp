// marlinctl tried again as a careless user would, for lost data and
// failures reported as success: a change the state file cannot keep, an
// output onto an input, empty values, the flash around a write, state files
// that are not files, a scan that finds nothing, numbers with
// leading zeros, unusual MAC addresses and a recording on standard output.
#include "marlinctl_run.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

class LostData : public Marlinctl {
protected:
    // Returns the first ".state" entry of the state folder, or an empty path when there is none.
    fs::path stateFile()
    {
        for (auto& e : fs::directory_iterator(dir_ / "veltomarlin"))
            if (e.path().extension() == ".state") return e.path();
        return {};
    }
    // Runs in the test's directory; shell lines before it (limits).
    Outcome here(const std::string& args, const std::string& shell = "")
    {
        // Runs from the test's directory so relative file names resolve there. Any shell lines
        // given, such as limits, run before the program.
        return run(args, "cd '" + dir_.string() + "' && " + shell);
    }
};

TEST_F(LostData, AChangeTheStateFileCannotKeepFailsAndSaysSo)
{
    // 300 random bytes to write to the flash, a change that has to be kept in the state file.
    write("image.bin", randomBytes(300));
    // The MAC set here is the state that every refused change below must leave intact.
    ASSERT_EQ(here("mac 2 02:00:00:00:00:22").rc, 0);
    std::string before = text(stateFile());
    // A file size limit of 64 KiB: the 2 MiB state file cannot be written.
    const std::string limit = "trap '' XFSZ && ulimit -f 128 && ";
    for (const char* args : {"mode set dvbc", "mac 2 02:00:00:00:00:33", "flash write image.bin"}) {
        SCOPED_TRACE(args);
        Outcome r = here(args, limit);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("File too large: the change was not kept"), std::string::npos) << r.err;
        // The same command under --json must print an array whose last element carries the error,
        // with code 2 as well.
        Outcome j = here(std::string("--json ") + args, limit);
        EXPECT_EQ(j.rc, 2);
        nlohmann::json doc = nlohmann::json::parse(j.out);
        ASSERT_TRUE(doc.is_array()) << j.out;
        EXPECT_NE(doc.back()["error"].get<std::string>().find("the change was not kept"), std::string::npos);
        // The state file is byte-identical to before, and no temporary copy of it remains.
        EXPECT_EQ(text(stateFile()), before);
        EXPECT_EQ(filesWith(dir_, ".tmp"), std::vector<std::string>{}) << "no temporary file left";
    }
    // Mode 1 and the earlier MAC still read back, so none of the three changes reached the state.
    EXPECT_EQ(here("mode").out, "card 0: demodulator mode 1 (DVB-T/T2)\n");
    EXPECT_EQ(here("mac 2").out, "card 0: MAC 2 02:00:00:00:00:22\n");
}

TEST_F(LostData, NoOutputMayBeAnInputOrAnotherOutputOfTheRun)
{
    // Inputs and outputs are prepared so that any overwrite would show in the checks after each
    // case.
    std::ofstream(path("machine.json")) << R"({"cards":[{}]})";
    std::ofstream(path("ch.conf")) << "[One]\n\tSERVICE_ID = 1\n\tFREQUENCY = 474000000\n\tDELIVERY_SYSTEM = DVBT\n";
    std::ofstream(path("log")) << "old log";
    std::string config = "--config machine.json ";
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {config + "capture A --packets 10 -o machine.json",
         "machine.json is both the --config file and the capture -o"},
        {config + "scan --from 474000 --to 474000 --step 8000 -o ./machine.json", "--config file and the scan -o"},
        {"zap -c ch.conf One -o ch.conf", "ch.conf is both the zap channel file and the zap -o"},
        {"--debug-log log --i2c-log ./log mode", "is both the --debug-log and the --i2c-log output"},
        {"--debug-log log capture A --packets 10 -o log", "is both the --debug-log and the capture -o output"},
        {"--i2c-log demo-B.ts demo --seconds 0.1", "is both the --i2c-log and the demo output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = here(c.args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(text(dir_ / "machine.json"), R"({"cards":[{}]})");
        EXPECT_EQ(text(dir_ / "log"), "old log");
        EXPECT_NE(text(dir_ / "ch.conf").find("[One]"), std::string::npos);
        // No demo-A.ts means nothing ran, even for the demo case.
        EXPECT_FALSE(fs::exists(dir_ / "demo-A.ts")) << "nothing ran";
    }
    // Devices may be named twice.
    EXPECT_EQ(here("--debug-log /dev/null --i2c-log /dev/null mode").rc, 0);
}

TEST_F(LostData, EmptyValuesAreRefused)
{
    // A MAC and a one-byte flash image are stored first, so the refusals can be seen to keep them.
    ASSERT_EQ(here("mac 1 02:00:00:00:00:11").rc, 0);
    write("empty.bin", {});
    write("one.bin", {0x42});
    ASSERT_EQ(here("flash write one.bin").rc, 0);
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"mac '' 02:00:00:00:00:99", "MAC index \"\" is not a number"},
        {"mac 2 ''", "MAC address \"\" is not of the form aa:bb:cc:dd:ee:ff"},
        {"flash write empty.bin", "empty.bin is empty: nothing to write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = here(c.args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(here("mac 1").out, "card 0: MAC 1 02:00:00:00:00:11\n");
    ASSERT_EQ(here("flash read -o back.bin --length 2").rc, 0);
    // After the refused empty write, the flash still holds 0x42 followed by 0xFF, the erased
    // value.
    EXPECT_EQ(bytes("back.bin"), (std::vector<uint8_t>{0x42, 0xFF})) << "the flash kept its byte";
}

TEST_F(LostData, AFlashWriteAtAnOffsetKeepsEverythingAroundIt)
{
    // first is 4196 bytes and second is 300 bytes of 0x5A. At offset 0x800 (2048), second overlaps
    // first's bytes 2048 to 2347.
    std::vector<uint8_t> first = randomBytes(4096 + 100), second(300, 0x5A);
    write("first.bin", first);
    write("second.bin", second);
    // A small part: the write that keeps the rest reads the whole chip, four bytes a request.
    std::ofstream(path("m.json")) << R"({"cards":[{"flash":{"jedec_id":"ef4010","size_bytes":65536}}]})";
    ASSERT_EQ(here("--config m.json flash write first.bin").rc, 0);
    Outcome r = here("--config m.json --json flash write second.bin --offset 0x800");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["verified"], true);
    // And far from the first file, in a page of its own.
    ASSERT_EQ(here("--config m.json flash write second.bin --offset 0x8000").rc, 0);
    std::vector<uint8_t> want = first;
    // The expected flash is first with bytes 2048 to 2347 replaced by second, and nothing before
    // or after them changed.
    std::copy(second.begin(), second.end(), want.begin() + 0x800);
    ASSERT_EQ(here("--config m.json flash read -o back.bin --length " + std::to_string(want.size())).rc, 0);
    EXPECT_EQ(bytes("back.bin"), want);
    ASSERT_EQ(here("--config m.json flash read -o far.bin --offset 0x8000 --length 300").rc, 0);
    EXPECT_EQ(bytes("far.bin"), second);
}

TEST_F(LostData, AStateFileThatIsNotAFileIsRefusedBeforeItIsOpened)
{
    fs::create_directory(dir_ / "folder");
    // Mode 0600 makes a FIFO only the test's user can open.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string stateFile;
        const char* says;
    } cases[] = {{"/dev/zero", "/dev/zero is a device, not a regular file"},
                 {path("fifo"), "fifo is a FIFO, not a regular file"},
                 {path("folder"), "folder is a directory, not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stateFile);
        // Points the card's state file at each special file in turn.
        std::ofstream(path("m.json")) << R"({"cards":[{"state_file":")" + c.stateFile + R"("}]})";
        Outcome r = here("--config m.json mode");
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The type is checked before any lock is taken, so no ".lock" appears beside the folder, the
    // FIFO or /dev/zero.
    EXPECT_EQ(filesWith(dir_, ".lock"), std::vector<std::string>{}) << "no lock file next to any of them";
    EXPECT_FALSE(fs::exists("/dev/zero.lock"));
}

TEST_F(LostData, AScanThatFindsNothingKeepsTheChannelFile)
{
    std::ofstream(path("ch.conf")) << "kept";
    // A single frequency with no multiplex ends with code 4 and must leave ch.conf holding "kept".
    Outcome r = here("scan --from 482000 --to 482000 --step 8000 -o ch.conf");
    EXPECT_EQ(r.rc, 4);
    EXPECT_EQ(r.out,
              "no multiplex found on 1 frequencies of the card's mode 1 (DVB-T/T2): the channel file was not "
              "changed\n");
    EXPECT_EQ(text(dir_ / "ch.conf"), "kept");
    EXPECT_EQ(filesWith(dir_, ".tmp"), std::vector<std::string>{});

    // An empty -o is refused with code 2 rather than treated as a missing option.
    r = here("scan --from 490000 --to 490000 --step 8000 -o ''");
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("scan -o: give a file name"), std::string::npos) << r.err;

    // Without -o the channel file in the format asked for is the output.
    r = here("scan --from 490000 --to 490000 --step 8000 --format json");
    ASSERT_EQ(r.rc, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["channels"][0]["name"], "Velto News");
    EXPECT_NE(r.err.find("1 multiplexes, 3 services on 1 frequencies"), std::string::npos) << r.err;
}

TEST_F(LostData, AServiceNotInTheMultiplexFailsAlsoWithAllPids)
{
    std::ofstream(path("ch.conf")) << "[Gone]\n\tSERVICE_ID = 99\n\tFREQUENCY = 490000000\n\t"
                                      "BANDWIDTH_HZ = 8000000\n\tDELIVERY_SYSTEM = DVBT\n";
    // The missing service is refused with code 2 both with and without --all-pids, before any
    // output is created.
    for (const char* extra : {"", " --all-pids"}) {
        SCOPED_TRACE(extra);
        Outcome r = here(std::string("zap -c ch.conf Gone -o x.ts") + extra);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("service 99 (\"Gone\") is not in the multiplex at 490000 kHz"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "x.ts"));
    }
}

TEST_F(LostData, NumbersWithLeadingZerosAreDecimalAndHexadecimalNeedsItsPrefix)
{
    struct Case {
        const char* args;
        int rc;
        // The check reads stderr when rc is nonzero and stdout on success.
        const char* says;  // on stderr, or for success on stdout
    } cases[] = {
        {"capture A --packets 010 -o x.ts", 0, "1880 bytes"},
        {"tune A --freq 0490000 --wait 0", 0, "channel A at 490000 kHz"},
        {"mac 010", 2, "MAC index 010 is out of range (1 to 4)"},
        {"mac 04", 0, "MAC 4 "},
        {"flash read -o x.bin --offset 010 --length 0x10", 0, "16 bytes from 0x0000000a"},
        {"tune A --freq 474000 --card 010", 2, "there is no card 10"},
        {"reg read 0200 0x10", 0, "device 0xc8 register 0x10"},
        {"reg read 0x1g 0x00", 2, "device address \"0x1g\" is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = here(c.args);
        EXPECT_EQ(r.rc, c.rc) << r.err;
        EXPECT_NE((c.rc ? r.err : r.out).find(c.says), std::string::npos) << r.out << r.err;
    }
}

TEST_F(LostData, UnusualMacAddressesNeedForce)
{
    ASSERT_EQ(here("mac 3 02:00:00:00:00:03").rc, 0);
    struct Case {
        const char* mac;
        const char* what;
    } cases[] = {{"ff:ff:ff:ff:ff:ff", "the broadcast address"},
                 {"00:00:00:00:00:00", "all zeros"},
                 {"01:00:5e:00:00:01", "a multicast address"},
                 {"03:11:22:33:44:55", "a multicast address"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        Outcome r = here(std::string("mac 3 ") + c.mac);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find(std::string(c.mac) + " is " + c.what + ": no card should answer to it (give --force"),
                  std::string::npos)
            << r.err;
        // Each refusal leaves MAC 3 at the value stored before.
        EXPECT_EQ(here("mac 3").out, "card 0: MAC 3 02:00:00:00:00:03\n");
    }
    // --force accepts an address that was refused without it.
    Outcome forced = here("mac 3 01:00:5e:00:00:01 --force");
    EXPECT_EQ(forced.rc, 0) << forced.err;
    EXPECT_EQ(forced.out, "card 0: MAC 3 01:00:5e:00:00:01\n");
}

TEST_F(LostData, ARecordingOnStandardOutputSendsEveryStatusLineToStandardError)
{
    // "-" and "/dev/stdout" must both give stdout exactly the five packets, 940 bytes, with no
    // status text mixed in.
    for (const char* to : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(to);
        Outcome r = here(std::string("capture A --packets 5 -o ") + to);
        EXPECT_EQ(r.rc, 0) << r.err;
        ASSERT_EQ(r.out.size(), 5u * 188u) << "the stream alone";
        EXPECT_EQ(r.out[0], 'G');
        EXPECT_NE(r.err.find("channel A: 940 bytes"), std::string::npos) << r.err;
        Outcome j = here(std::string("--json capture A --packets 5 -o ") + to);
        ASSERT_EQ(j.out.size(), 5u * 188u);
        // Under --json the result document itself moves to stderr, reporting the 940 bytes.
        EXPECT_EQ(nlohmann::json::parse(j.err)["bytes"], 940) << j.err;
    }
}

}  // namespace
