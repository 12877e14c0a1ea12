// marlinctl and the card's mode: what is stored and what runs, ISDB-C
// received, tune options a standard cannot take, the channel files other
// tools read, and the live signal monitor.
#include "marlinctl_run.h"

#include <algorithm>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Fixture that adds `cardIn` to the runner. Each test builds its card configs on the fly, so one
// test can try several stored modes side by side.
class Modes : public Marlinctl {
protected:
    // A card whose EEPROM starts in the mode, in the test's directory.
    std::string cardIn(int mode)
    {
        // Each mode gets its own config file and its own state file (s3.state for mode 3). Cases
        // for different modes in one test then never share a card's saved state. For example,
        // cardIn(3) writes m3.json with demod_mode 3 and returns "--config <dir>/m3.json ".
        std::string name = "m" + std::to_string(mode) + ".json";
        std::ofstream(path(name)) << R"({"cards":[{"state_file":"s)" + std::to_string(mode) +
                                         R"(.state","eeprom":{"demod_mode":)" + std::to_string(mode) + "}}]}";
        // The trailing space lets callers append the command straight after, as in cardIn(3) +
        // "scan".
        return "--config " + path(name) + " ";
    }
};

// Each case pairs the EEPROM's demod_mode with the mode the tests expect a fresh run to use. Modes
// 0, 2 and 3 are expected to run as 1, while 4 runs as itself.
TEST_F(Modes, ModeSaysWhatIsStoredAndWhatRuns)
{
    struct Case {
        int stored;
        int running;
        const char* text;
    } cases[] = {
        {3, 1,
         "card 0: demodulator mode 3 (ATSC) stored, running 1 (DVB-T/T2): a start runs the stored mode as DVB-T/T2; "
         "give mode set atsc to run it\n"},
        {0, 1,
         "card 0: demodulator mode 0 (unknown) stored, running 1 (DVB-T/T2): a start runs the stored mode as "
         "DVB-T/T2\n"},
        {2, 1, "running 1 (DVB-T/T2)"},
        {4, 4, "card 0: demodulator mode 4 (DVB-C)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The text is matched as a substring. The mode 2 case checks only the running part, not
        // the whole line.
        Outcome r = run(cardIn(c.stored) + "mode");
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        // A second, separate run with --json. Each run is a new machine, so the stored and running
        // modes must come out the same as in the text run above.
        nlohmann::json j = json(cardIn(c.stored) + "mode");
        EXPECT_EQ(j["stored"]["mode"], c.stored);
        EXPECT_EQ(j["running"]["mode"], c.running);
    }
    // A set runs at once, ATSC too.
    nlohmann::json set = json(cardIn(3) + "mode set atsc");
    // Setting the mode inside the run changes the running mode at once, even for ATSC, which a
    // start alone does not run.
    EXPECT_EQ(set["running"], (nlohmann::json{{"mode", 3}, {"name", "ATSC"}}));
}

// Every refusal must exit with 2 and give its reason on stderr. The case table covers a plain
// scan, a scan whose band plan belongs to another standard, and a zap of an ATSC service on a card
// that runs DVB-T/T2.
TEST_F(Modes, ScanAndZapRefuseAStandardTheCardDoesNotRun)
{
    // A dvbv5 channel entry whose DELIVERY_SYSTEM is ATSC; the zap cases use it.
    std::ofstream(path("atsc.conf")) << "[KVMR-DT]\n\tSERVICE_ID = 1\n\tFREQUENCY = 569000000\n\t"
                                        "MODULATION = VSB/8\n\tDELIVERY_SYSTEM = ATSC\n";
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {cardIn(3) + "scan", "the card's stored mode 3 (ATSC) runs as DVB-T/T2 after a start: give mode set atsc"},
        {cardIn(3) + "scan --plan us-atsc",
         "band plan us-atsc is for ATSC; the card runs mode 1 (DVB-T/T2): give "
         "mode set atsc first"},
        {cardIn(1) + "scan --plan cable-jp", "give mode set isdbc first"},
        {cardIn(3) + "zap -c " + path("atsc.conf") + " KVMR-DT -o " + path("x.ts"),
         "service \"KVMR-DT\" is ATSC; the card runs mode 1 (DVB-T/T2): give mode set atsc first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = run(c.args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Once set, the same run scans and zaps it.
    Outcome r = run(cardIn(3) + "mode set atsc zap -c " + path("atsc.conf") + " KVMR-DT -o " + path("x.ts"));
    EXPECT_EQ(r.rc, 0) << r.err;
}

// ISDB-C: the commit tunes the link's ISDB-C record with the TS id.
TEST_F(Modes, AnIsdbcCardReceivesTheBuiltInAirAndScansIt)
{
    // No rf section is given, so these runs use the built-in air, which is expected to carry an
    // ISDB-C multiplex at 111000 kHz.
    std::string card = cardIn(8);
    nlohmann::json tuned = json(card + "tune A --freq 111000");
    EXPECT_EQ(tuned["locked"], true);
    EXPECT_EQ(tuned["system"], "ISDB-C");
    EXPECT_EQ(tuned["mode"], 8);

    // 105000 to 117000 in steps of 6000 is three frequencies (105000, 111000, 117000). Only 111000
    // is expected to hold a multiplex, with two services.
    nlohmann::json scan = json(card + "scan --from 105000 --to 117000 --step 6000 -o " + path("jp.conf"));
    ASSERT_EQ(scan["multiplexes"].size(), 1u);
    EXPECT_EQ(scan["multiplexes"][0]["frequency_khz"], 111000);
    EXPECT_EQ(scan["multiplexes"][0]["services"].size(), 2u);
    std::ifstream in(path("jp.conf"));
    std::string conf(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(conf.find("[Velto Cable One]"), std::string::npos) << conf;
    EXPECT_NE(conf.find("DELIVERY_SYSTEM = ISDBC"), std::string::npos) << conf;
    // dvb-format-convert must read the written file back, so the ISDBC entries are checked against
    // a real dvbv5 reader, not just by substring.
    std::string convert =
        "dvb-format-convert -I DVBV5 -O DVBV5 '" + path("jp.conf") + "' '" + path("jp2.conf") + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(convert.c_str()), 0) << "dvb-format-convert refused the file";

    // The service name has spaces and is quoted for the shell that popen starts.
    Outcome zap = run(card + "zap -c " + path("jp.conf") + " 'Velto Cable One' -o " + path("one.ts"));
    EXPECT_EQ(zap.rc, 0) << zap.err;
    EXPECT_GT(fs::file_size(path("one.ts")), 0u);

    // The shell prefix changes into the test's directory first, so anything the demo writes into
    // its working directory lands in dir_ and is removed in TearDown.
    Outcome demo = run(card + "demo --seconds 0.3", "cd '" + dir_.string() + "' && ");
    EXPECT_EQ(demo.rc, 0) << demo.out << demo.err;
    EXPECT_NE(demo.out.find("ISDB-C"), std::string::npos) << demo.out;
}

// The rf multiplex at 603000 kHz carries two TS ids. Tuning with --tsid locks only on an id in
// ts_ids; 16387 and 0 are not listed and must fail.
TEST_F(Modes, AnIsdbcTsIdSelectsOneStreamOfATsmfMultiplex)
{
    std::ofstream(path("tsmf.json"))
        << R"({"cards":[{"state_file":"t.state","eeprom":{"demod_mode":8}}],"rf":{"muxes":[)"
           R"({"frequency_khz":603000,"system":"isdbc","level_dbm":-50.0,"snr_db":36.0,)"
           R"("isdbc":{"constellation":"64qam","network_id":11,"ts_ids":[16385,16386]}}]}})";
    std::string config = "--config " + path("tsmf.json") + " ";
    struct Case {
        const char* tsid;
        bool locked;
    } cases[] = {{"16385", true}, {"16386", true}, {"16387", false}, {"0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tsid);
        // --wait 1 bounds how long tune waits for a lock. Per the checks below, the JSON is
        // printed on stdout whether or not it locks.
        Outcome r = run("--json " + config + "tune A --freq 603000 --wait 1 --tsid " + c.tsid);
        // Exit 4 means "not locked", as distinct from 2 for a refused command.
        EXPECT_EQ(r.rc, c.locked ? 0 : 4) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["locked"], c.locked);
    }
    Outcome r = run(config + "capture A --freq 603000 --tsid 16386 --packets 100 -o " + path("ts.ts"));
    EXPECT_EQ(r.rc, 0) << r.err;
    // A capture of 100 packets must be exactly 100 × 188 = 18800 bytes, with no header and no
    // partial packet.
    EXPECT_EQ(fs::file_size(path("ts.ts")), 100u * 188u);
}

// Each case names a card mode and one option that the mode's standard cannot take. The tune must
// exit 2 and state the reason. The last two cases are range checks, not applicability: a symbol
// rate below 1000 kS/s, and a PLP the multiplex does not carry.
TEST_F(Modes, OptionsAStandardCannotTakeAreRefusedWithTheReason)
{
    struct Case {
        int mode;
        const char* options;
        const char* says;
    } cases[] = {
        {6, "--freq 561000 --bw 6", "--bw does not apply to J.83B (the channel is a 6 MHz cable channel)"},
        {8, "--freq 111000 --bw 6", "--bw does not apply to ISDB-C"},
        {4, "--freq 346000 --bw 8", "--bw does not apply to DVB-C (the channel is tuned as 8 MHz)"},
        {7, "--freq 666000 --sr 6900", "--sr does not apply to DVB-C2"},
        {7, "--freq 666000 --mod 256qam", "--mod does not apply to DVB-C2"},
        {3, "--freq 569000 --sr 5381", "--sr does not apply to ATSC (it is 8VSB at a fixed symbol rate)"},
        {3, "--freq 569000 --mod 64qam", "--mod does not apply to ATSC"},
        {1, "--freq 474000 --sr 6900", "--sr does not apply to DVB-T/T2"},
        {4, "--freq 346000 --plp 1", "--plp does not apply to DVB-C (PLPs exist on DVB-T2 and DVB-C2)"},
        {5, "--freq 593143 --plp 0", "--plp does not apply to ISDB-T"},
        {1, "--freq 474000 --tsid 5", "--tsid does not apply to DVB-T/T2 (TS ids select a stream on ISDB-C)"},
        {4, "--freq 346000 --sr 900", "--sr: 900 is not a whole number of kS/s from 1000 to 7200"},
        {1, "--freq 506000 --plp 7", "PLP 7 is not carried (0, 1, 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // A stored ATSC runs once it is set in the run.
        Outcome r = run(cardIn(c.mode) + (c.mode == 3 ? "mode set atsc " : "") + "tune A --wait 1 " + c.options);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// DVB-C2 cannot be written as dvbv5, so a scan in that mode must fail with exit 2 and leave no
// file behind.
TEST_F(Modes, ChannelFilesOtherToolsReadAndAmbiguousServices)
{
    // DVB-C2 has no dvbv5 form.
    for (const char* format : {"", " --format dvbv5"}) {
        // The empty format means no --format at all, so the default must refuse exactly as an
        // explicit dvbv5 does.
        Outcome r = run(cardIn(7) + "scan --from 666000 --to 666000 --step 8000 -o " + path("c2.conf") + format);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("DVB-C2 channels cannot be written in the dvbv5 format (the Linux DVB API has no "
                             "DVB-C2): give --format json"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(path("c2.conf")));
    }
    // The same scan succeeds when JSON is asked for, so the refusal above is about the file form
    // only.
    EXPECT_EQ(run(cardIn(7) + "scan --from 666000 --to 666000 --step 8000 --format json -o " + path("c2.json")).rc, 0);

    // The same name on two multiplexes.
    std::ofstream(path("two.conf")) << "[News]\n\tSERVICE_ID = 1\n\tFREQUENCY = 490000000\n\tBANDWIDTH_HZ = 8000000\n"
                                       "\tDELIVERY_SYSTEM = DVBT\n\n"
                                       "[News]\n\tSERVICE_ID = 1\n\tFREQUENCY = 474000000\n\tBANDWIDTH_HZ = 8000000\n"
                                       "\tDELIVERY_SYSTEM = DVBT2\n";
    std::string zap = "zap -c " + path("two.conf") + " News -o " + path("n.ts");
    Outcome r = run(zap);
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("service \"News\" is ambiguous in " + path("two.conf") +
                         ": \"News\" (id 1) at 490000 kHz, line 1; \"News\" (id 1) at 474000 kHz, line 7; give --freq "
                         "KHZ or --line N"),
              std::string::npos)
        << r.err;
    for (const char* choose : {" --freq 490000", " --line 1"}) {
        SCOPED_TRACE(choose);
        Outcome chosen = run("--json " + zap + choose);
        EXPECT_EQ(chosen.rc, 0) << chosen.err;
        EXPECT_EQ(nlohmann::json::parse(chosen.out)["frequency_khz"], 490000);
    }
    // Too short to see the tables.
    Outcome shortOne = run(zap + " --line 1 --seconds 0.001");
    EXPECT_EQ(shortOne.rc, 2);
    EXPECT_NE(shortOne.err.find("no PAT/PMT of service 1 (\"News\") within 0.001 s"), std::string::npos)
        << shortOne.err;
}

TEST_F(Modes, TheMonitorPrintsEveryChannelEveryInterval)
{
    // Not a terminal: one line per channel and interval after a header.
    Outcome r =
        run("capture B --freq 490000 --packets 10 -o /dev/null tune A --freq 474000 monitor --count 3 "
            "--interval 0.5");
    ASSERT_EQ(r.rc, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> monitor;
    bool seen = false;
    for (std::string l; std::getline(lines, l);) {
        // Only lines after the header (found by its column titles) are collected, so the capture's
        // and tune's own output is skipped.
        if (l.find("strength  quality") != std::string::npos)
            seen = true;
        else if (seen)
            monitor.push_back(l);
    }
    ASSERT_EQ(monitor.size(), 6u) << r.out;
    // Within an interval, A (474000) comes before B (490000). monitor[5] is B's row in the third
    // interval, at virtual time 0 + 0.5 + 0.5 = 1.0 s.
    EXPECT_NE(monitor[0].find("A"), std::string::npos);
    EXPECT_NE(monitor[0].find("474000"), std::string::npos);
    EXPECT_NE(monitor[1].find("490000"), std::string::npos);
    EXPECT_NE(monitor[5].find("1.0"), std::string::npos) << "two intervals of 0.5 s later";

    // A channel named twice is one row an interval.
    r = run("monitor A A --freq 474000 --count 1");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;

    // --json: one object per line; --freq tunes first.
    r = run("--json monitor C --freq 506000 --plp 2 --count 2");
    ASSERT_EQ(r.rc, 0) << r.err;
    std::istringstream objects(r.out);
    int n = 0;
    for (std::string l; std::getline(objects, l); ++n) {
        nlohmann::json j = nlohmann::json::parse(l);
        EXPECT_EQ(j["channel"], "C");
        EXPECT_EQ(j["locked"], true);
        EXPECT_EQ(j["system"], "DVB-T2");
        EXPECT_EQ(j["plp"], 2);
        EXPECT_EQ(j["plps"], (nlohmann::json{0, 1, 2}));
    }
    // --count 2 gives exactly two lines: there is no header in the JSON form.
    EXPECT_EQ(n, 2);

    // On a terminal (script gives the run one) the table is redrawn in place.
    std::string command = "XDG_STATE_HOME='" + dir_.string() +
                          "' script -qec \"'" MARLINCTL
                          "' --clock virtual tune A --freq 474000 monitor --count 2\" /dev/null";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string live;
    char buf[4096];
    for (size_t got; (got = fread(buf, 1, sizeof buf, p)) > 0;) live.append(buf, got);
    EXPECT_EQ(pclose(p), 0) << live;
    // ESC [1A is the ANSI cursor-up sequence. With one channel the redraw moves back over one row.
    EXPECT_NE(live.find("\x1b[1A"), std::string::npos) << "back over the one row";

    // A monitor with no channel tuned earlier in the run, and without --freq, is refused with exit
    // 2.
    r = run("monitor --count 1");
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("no channel is tuned in this run"), std::string::npos) << r.err;
    // --wait 0 tunes A without waiting. Monitoring B, which this run never tuned, is still
    // refused.
    r = run("tune A --freq 474000 --wait 0 monitor B --count 1");
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("channel B is not tuned in this run"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Each case must give its exit code and its message. The output checked is stderr and stdout
// together, since `info` on an empty machine succeeds and prints to stdout.
TEST_F(Modes, MessagesInPlainWordsAndGlobalOptionsAnywhere)
{
    std::ofstream(path("none.json")) << R"({"cards":[]})";
    struct Case {
        std::string args;
        int rc;
        const char* says;
    } cases[] = {
        {"mode set 2", 2, "mode 2 (DVB-S/S2) is not supported by this card"},
        {"reg read 0x12 0x00", 2, "no device answers at 0x12 on master 0"},
        {"reg write 0x12 0x00", 2, "no device answers at 0x12 on master 0"},
        {"--config " + path("none.json") + " info", 0, "the machine has no cards"},
        {"flash read -o " + path("no-such-folder/f.bin"), 2, "no-such-folder/f.bin: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = run(c.args);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << r.out << r.err;
    }
    // --json after the command, and after a nested one.
    for (const char* args : {"mode --json", "mode set dvbt --json", "tune A --freq 474000 --json"}) {
        SCOPED_TRACE(args);
        Outcome r = run(args);
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    }
}

}  // namespace
