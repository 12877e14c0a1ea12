// marlinctl tried as a careless user would: bad numbers, full disks, failed
// commands over existing files, chained commands, outputs that name the
// card's own files. It must refuse clearly, never hang and never lose data.
#include "marlinctl_run.h"

#include <algorithm>

namespace {

namespace fs = std::filesystem;

// Everything in the test's directory but the runner's own stderr file.
std::vector<std::string> files(const fs::path& dir)
{
    // Lists one level only, so the state folder counts as a single entry. Sorting makes the
    // comparison with an expected vector independent of the order the directory yields its
    // entries.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "stderr") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Marlinctl, BadDurationsAndCountsAreRefusedWithTheRangeInPlainNumbers)
{
    // Pairs a command line with a piece of the stderr text it must produce. Some cases give the
    // whole message, others only the range, since each case checks just that the piece is found.
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"capture A -o x.ts --seconds nan",
         "--seconds: nan is not a number of seconds greater than 0 and at most 86400"},
        {"capture A -o x.ts --seconds inf", "greater than 0 and at most 86400"},
        {"capture A -o x.ts --seconds 1e30", "greater than 0 and at most 86400"},
        {"capture A -o x.ts --seconds -1", "greater than 0 and at most 86400"},
        {"capture A -o x.ts --seconds 0", "greater than 0 and at most 86400"},
        {"demo --seconds nan", "--seconds: nan is not a number of seconds"},
        {"demo --seconds 1e30", "at most 86400"},
        {"tune A --freq 474000 --wait nan", "--wait: nan is not a number of seconds from 0 to 3600"},
        {"tune A --freq 474000 --wait -inf", "from 0 to 3600"},
        {"tune A --freq 474000 --wait 1e9", "from 0 to 3600"},
        {"capture A -o x.ts --packets 18446744073709551615", "whole number of packets from 1 to 1000000000"},
        {"capture A -o x.ts --packets -1", "whole number of packets from 1 to 1000000000"},
        {"capture A -o x.ts --packets 1e3", "whole number of packets"},
        {"capture A -o x.ts --packets nan", "whole number of packets"},
        {"tune A --freq nan", "--freq: nan is not a whole number of kHz from 1 to 4294967295"},
        {"tune A --freq 474000 --plp -1", "--plp: -1 is not a whole number of PLP from 0 to 255"},
        {"tune A --freq 474000 --bw nan", "--bw: nan is not 1.7 or a whole number of MHz"},
        {"capture A -o x.ts --card -1", "--card: -1 is negative: cards are counted from 0"},
        {"mode --card -1", "is negative"},
        {"tune A --freq 474000 --card 1e3", "--card: 1e3 is not a whole number of card from 0 to 1000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The shell prefix runs the program from the test's directory, so the relative output
        // "x.ts" would land in dir_, where the check below looks for it.
        Outcome r = run(c.args, "cd '" + dir_.string() + "' && ");
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A bound printed in exponent form, such as 1e+09 for 1000000000, would contain "e+". The
        // messages must spell every bound out in digits.
        EXPECT_EQ(r.err.find("e+"), std::string::npos) << "plain numbers: " << r.err;
        // A refused value must stop the run before the output is opened, so no x.ts appears even
        // for a capture.
        EXPECT_FALSE(fs::exists(dir_ / "x.ts"));
    }
}

TEST_F(Marlinctl, UnknownCommandsAndFileErrorsAreNamed)
{
    Outcome r = run("frob");
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("unknown command \"frob\""), std::string::npos) << r.err;
    // A stray word after a complete tune is taken as the next command of the chain and named just
    // as a leading unknown command is.
    r = run("tune A --freq 474000 --wait 0 frob");
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("unknown command \"frob\""), std::string::npos) << r.err;
    r = run("tune A --freq 474000 --frob");
    // Only the message is checked for an unknown option, not the exit code.
    EXPECT_NE(r.err.find("unknown option --frob"), std::string::npos) << r.err;

    std::string missing = path("no-such-folder/x.ts");
    r = run("capture A -o " + missing + " --packets 10");
    EXPECT_EQ(r.rc, 2);
    // The message carries the system's error text, so the missing parent folder is reported rather
    // than created.
    EXPECT_NE(r.err.find("cannot write " + missing + ": No such file or directory"), std::string::npos) << r.err;
    r = run("capture A -o " + dir_.string() + " --packets 10");
    // Naming the test directory itself as the output must fail with the directory error.
    EXPECT_NE(r.err.find(": Is a directory"), std::string::npos) << r.err;
}

TEST_F(Marlinctl, EveryWriteIsCheckedUpToTheLastBufferedOne)
{
    // A few packets fit the write buffer: only the last write can fail.
    for (const char* packets : {"3", "20000"}) {
        SCOPED_TRACE(packets);
        // /dev/full fails every write with "No space left on device". Three packets are 564 bytes
        // and sit in the buffer until the final flush. 20000 packets are 3760000 bytes and fail on
        // an earlier write. Both must end with exit code 2.
        Outcome r = run(std::string("capture A -o /dev/full --packets ") + packets);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("cannot write /dev/full: No space left on device"), std::string::npos) << r.err;
    }
    // A pipe cannot be replaced: it is written in place, and the status
    // lines go to stderr.
    Outcome piped = run("capture A --packets 5 -o /dev/stdout");
    EXPECT_EQ(piped.rc, 0) << piped.err;
    // "G" is 0x47, the sync byte that starts every 188-byte transport stream packet. Five packets
    // give 940 bytes on stdout.
    EXPECT_EQ(piped.out.substr(0, 1), "G");
    EXPECT_EQ(piped.out.size(), 5u * 188u);
    // A disk that fills up under demo: a file size limit of 64 KiB.
    ASSERT_EQ(run("mode").rc, 0) << "the state file exists before the limit";
    // An existing demo-A.ts must survive the failed demo unchanged.
    std::ofstream(dir_ / "demo-A.ts") << "kept";
    // ulimit -f counts 512-byte blocks, so 128 blocks is 64 KiB. Ignoring SIGXFSZ makes a write
    // past the cap fail with "File too large" instead of killing the process.
    Outcome r = run("demo --seconds 1", "cd '" + dir_.string() + "' && trap '' XFSZ && ulimit -f 128 && ");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("cannot write demo-"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(text(dir_ / "demo-A.ts"), "kept");
    // Only the kept file and the state folder may remain: no demo-B.ts to demo-D.ts and no
    // temporary file.
    EXPECT_EQ(files(dir_), (std::vector<std::string>{"demo-A.ts", "veltomarlin"})) << "no partial files left";
}

TEST_F(Marlinctl, AFailedCommandLeavesAnExistingFileAsItWas)
{
    std::ofstream(dir_ / "out.ts") << "precious";
    const std::string out = " -o " + path("out.ts");
    // Each line must fail. The 700000 kHz one fails by not locking, which ends with 4 rather than
    // 2, so only a nonzero code is required.
    for (const char* args : {"capture A --packets 10 --card 3", "capture A --packets 10 --seconds 1",
                             "capture A --packets 10 --freq 474000 --bw 9", "capture A --seconds nan",
                             "capture A --freq 700000 --wait 0 --packets 10"}) {
        SCOPED_TRACE(args);
        Outcome r = run(args + out);
        EXPECT_NE(r.rc, 0);
        EXPECT_EQ(text(dir_ / "out.ts"), "precious");
        // No temporary file or second output may stay behind after any of the failures.
        EXPECT_EQ(files(dir_), (std::vector<std::string>{"out.ts", "veltomarlin"})) << r.err;
    }
    // A good capture replaces it, through a link the file the link names.
    fs::create_symlink(dir_ / "out.ts", dir_ / "link.ts");
    Outcome r = run("capture A --packets 10 -o " + path("link.ts"));
    EXPECT_EQ(r.rc, 0) << r.err;
    // After a good capture, link.ts is still a link and its target out.ts holds the ten new
    // packets (1880 bytes). The output is replaced through the link, not in place of it.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.ts"));
    EXPECT_EQ(fs::file_size(dir_ / "out.ts"), 10u * 188u);
}

TEST_F(Marlinctl, ACaptureThatDoesNotLockEndsAsTuneDoes)
{
    // Nothing is on air at 700 MHz.
    Outcome tune = run("tune A --freq 700000 --wait 0");
    Outcome capture = run("capture A --freq 700000 --wait 0 -o " + path("x.ts"));
    EXPECT_EQ(tune.rc, 4);
    // A capture that cannot lock must return the same code as tune does, here 4.
    EXPECT_EQ(capture.rc, tune.rc);
    EXPECT_NE(capture.out.find("not locked, nothing captured"), std::string::npos) << capture.out << capture.err;
    // Nothing is captured, so no output file may be created.
    EXPECT_FALSE(fs::exists(dir_ / "x.ts"));
}

TEST_F(Marlinctl, ChainedCommandsBringTheCardUpOnce)
{
    // Each chain contains info or lifecycle, whose report must show no outstanding pool
    // allocations.
    for (const std::string& args : std::vector<std::string>{
             "tune A --freq 474000 --wait 0 lifecycle", "capture A --packets 10 -o " + path("x.ts") + " info",
             "demo --seconds 0.2 info", "info lifecycle tune A --freq 474000 --wait 0"}) {
        SCOPED_TRACE(args);
        Outcome r = run(args, "cd '" + dir_.string() + "' && ");
        EXPECT_EQ(r.rc, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("outstanding pool allocations after remove: none"), std::string::npos) << r.out;
        // No line of the report may mention FAIL.
        EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    }
}

TEST_F(Marlinctl, ACommandMayComeAgainInTheChainWithOptionsOfItsOwn)
{
    // A --json chain gives one document per command. The first two report the stored mode after
    // each set, and the last plain mode reports the running mode. Mode 1 is the one printed as
    // DVB-T/T2.
    nlohmann::json modes = json("mode set dvbc mode set dvbt mode --card 0");
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_EQ(modes[0]["stored"]["mode"], 4);
    EXPECT_EQ(modes[1]["stored"]["mode"], 1);
    EXPECT_EQ(modes[2]["running"]["mode"], 1);

    // The second capture takes none of the first one's options: one second
    // of stream, not ten packets.
    Outcome r = run("capture A --packets 10 -o " + path("a.ts") + " capture B -o " + path("b.ts"));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir_ / "a.ts"), 10u * 188);
    EXPECT_GT(fs::file_size(dir_ / "b.ts"), 1000u * 188);

    // One file for the output of two commands is refused before either runs.
    r = run("capture A --packets 10 -o " + path("x.ts") + " capture B --packets 10 -o " + path("x.ts"));
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("output of two commands of the run"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.ts"));
}

TEST_F(Marlinctl, NoOutputMayBeTheCardsStateFileOrItsLock)
{
    // Setting a MAC creates the card's state file in dir_/veltomarlin.
    ASSERT_EQ(run("mac 2 02:00:00:00:00:22").rc, 0);
    fs::path state = dir_ / "veltomarlin";
    // The folder's first entry may be the lock file. Stripping ".lock" turns that into the state
    // file's path either way.
    fs::path file = fs::directory_iterator(state)->path();
    if (file.extension() == ".lock") file.replace_extension();
    std::string before = text(file);
    // Every way of naming an output is tried against the state file or its lock: capture -o, both
    // logs and flash read -o.
    for (const std::string& args : std::vector<std::string>{
             "capture A --packets 10 -o " + file.string(), "capture A --packets 10 -o " + file.string() + ".lock",
             "--debug-log " + file.string() + " mode", "--i2c-log " + file.string() + ".lock mode",
             "flash read --length 4 -o " + file.string()}) {
        SCOPED_TRACE(args);
        Outcome r = run(args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("of card 0: give another file"), std::string::npos) << r.err;
    }
    // The refusals left the state file byte for byte as it was, and the stored MAC still reads
    // back.
    EXPECT_EQ(text(file), before);
    EXPECT_EQ(run("mac 2").out, "card 0: MAC 2 02:00:00:00:00:22\n");

    // A log that cannot be written stops the run before it starts.
    for (const char* log : {"--debug-log", "--i2c-log"}) {
        // A log in a folder that does not exist is refused with code 2 before mode set dvbc can
        // change anything.
        Outcome r = run(std::string(log) + " " + path("no-such-folder/x.log") + " mode set dvbc");
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    }
    EXPECT_EQ(run("mode").out, "card 0: demodulator mode 1 (DVB-T/T2)\n") << "nothing ran";
    // With both logs writable, even a plain mode writes something to each of them.
    Outcome r = run("--debug-log " + path("d.log") + " --i2c-log " + path("i.log") + " mode");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_GT(fs::file_size(dir_ / "d.log"), 0u);
    EXPECT_GT(fs::file_size(dir_ / "i.log"), 0u);
}

TEST_F(Marlinctl, JsonIsOneDocumentPerRunWithAnErrorObjectOnFailure)
{
    Outcome r = run("--json tune A --freq 474000 --wait 0 status A");
    EXPECT_EQ(r.rc, 0) << r.err;
    // A chained --json run prints a single array with one element per command. The status result
    // comes second and shows the lock.
    nlohmann::json chained = nlohmann::json::parse(r.out);
    ASSERT_TRUE(chained.is_array());
    EXPECT_EQ(chained.size(), 2u);
    EXPECT_EQ(chained[1]["locked"], true);

    struct Case {
        const char* args;
        const char* error;
    } cases[] = {{"--json tune A --freq 474000 --card 4", "there is no card 4"},
                 {"--json frob", "unknown command \"frob\""},
                 {"--json tune A --freq 474000 --wait nan", "--wait: nan"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome f = run(c.args);
        EXPECT_EQ(f.rc, 2);
        // For these failures the document is an object with an "error" string. A string key on a
        // JSON array would throw in nlohmann::json.
        nlohmann::json doc = nlohmann::json::parse(f.out);
        EXPECT_NE(doc["error"].get<std::string>().find(c.error), std::string::npos) << f.out;
    }
    // The results before a failure stay in the document, the error after them.
    nlohmann::json partial = nlohmann::json::parse(run("--json tune A --freq 474000 --wait 0 plp B").out);
    ASSERT_EQ(partial.size(), 2u);
    EXPECT_EQ(partial[0]["channel"], "A");
    EXPECT_NE(partial[1]["error"].get<std::string>().find("not tuned"), std::string::npos);
}

// Every card's BAR stays below 4 GiB where its configuration space can
// describe it; a description with more cards than fit is refused.
TEST_F(Marlinctl, AsManyCardsAsTheMemoryWindowsHoldAndNoMore)
{
    // Builds a machine description with the given number of cards at 32 devices per bus from bus
    // 2. For example, card 33 sits on bus 3, device 1. It returns the --config prefix for the
    // command line.
    auto describe = [&](size_t cards) {
        nlohmann::json d = {{"cards", nlohmann::json::array()}};
        for (size_t i = 0; i < cards; ++i) d["cards"].push_back({{"pci", {{"bus", 2 + i / 32}, {"device", i % 32}}}});
        std::ofstream(path("machine.json")) << d.dump();
        return "--config " + path("machine.json") + " ";
    };
    Outcome r = run(describe(129) + "info");
    EXPECT_EQ(r.rc, 2);
    // One card over the limit of 128 is refused with code 2 and both counts in the message.
    EXPECT_NE(r.err.find("129 cards, at most 128"), std::string::npos) << r.err;

    // Past the 23rd card the extra windows used to run into the first BAR 0.
    nlohmann::json info = json(describe(30) + "info");
    // Each of the 30 cards must start with STATUS_SUCCESS and have BAR 0 mapped, and no allocation
    // may be left outstanding.
    ASSERT_EQ(info["cards"].size(), 30u);
    for (auto& card : info["cards"]) {
        EXPECT_EQ(card["start"], "STATUS_SUCCESS");
        EXPECT_EQ(card["bars"][0]["mapped"], true);
    }
    EXPECT_TRUE(info["outstanding_allocations"].empty());
}

TEST_F(Marlinctl, TheNarrowDvbt2ChannelIsTunedAt1Point7MHz)
{
    // Describes a single DVB-T2 multiplex of 1.7 MHz bandwidth at 474000 kHz, with one QPSK PLP,
    // and one card.
    std::ofstream(path("air.json")) << R"({"rf":{"muxes":[{"frequency_khz":474000,"system":"dvbt2",)"
                                       R"("bandwidth_mhz":1.7,"level_dbm":-45.0,"snr_db":28.0,"dvbt2":{"plps":[)"
                                       R"({"id":0,"constellation":"qpsk","code_rate":"1/2","fec_frame":"64k",)"
                                       R"("ts":{"bitrate_kbps":1000}}]}}]},"cards":[{}]})";
    std::string config = "--config " + path("air.json") + " ";
    nlohmann::json j = json(config + "tune A --freq 474000 --bw 1.7");
    EXPECT_EQ(j["locked"], true);
    EXPECT_EQ(j["system"], "DVB-T2");
    // Asking for 8 MHz on the same frequency must end as a failed lock, code 4, not as a refusal.
    EXPECT_EQ(run(config + "tune A --freq 474000 --bw 8 --wait 0").rc, 4) << "8 MHz does not fit it";
    Outcome r = run(config + "tune A --freq 474000 --bw 1");
    EXPECT_EQ(r.rc, 2);
    // Any other non-matching bandwidth value is refused with code 2, and the message names 1.7 as
    // an accepted value.
    EXPECT_NE(r.err.find("1.7"), std::string::npos) << r.err;
}

}  // namespace
