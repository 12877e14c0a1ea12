// marlinctl scan and zap as a user runs them, on a small air: a DVB-T
// multiplex of three services and a DVB-T2 multiplex of three PLPs among
// empty channels.
#include "marlinctl_run.h"

#include <marlin/ts/analyzer.h>
#include <marlin/ts/services.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;

// 474 MHz DVB-T (three services, one of them radio), 490 MHz DVB-T2 with
// PLPs 0, 1 and 2 (one named service each), nothing on 482 and 498 MHz.
const char* const kAir = R"({"cards":[{}],"rf":{"muxes":[
 {"frequency_khz":474000,"system":"dvbt","bandwidth_mhz":8,"level_dbm":-50,"snr_db":30,
  "ts":{"bitrate_kbps":4000,"transport_stream_id":1025,"services":[
   {"id":10,"name":"North News","provider":"North","type":"tv"},
   {"id":11,"name":"North Sport","provider":"North","type":"tv"},
   {"id":12,"name":"North Radio","provider":"North","type":"radio"}]}},
 {"frequency_khz":490000,"system":"dvbt2","bandwidth_mhz":8,"level_dbm":-50,"snr_db":30,"dvbt2":{"plps":[
  {"id":0,"ts":{"bitrate_kbps":3000,"services":[{"id":1,"name":"Pipe Zero","provider":"P"}]}},
  {"id":1,"ts":{"bitrate_kbps":3000,"services":[{"id":1,"name":"Pipe One","provider":"P"}]}},
  {"id":2,"ts":{"bitrate_kbps":3000,"services":[{"id":1,"name":"Pipe Two","provider":"P","type":"radio"}]}}]}}]}})";

// Fixture that writes the four-channel air of kAir into the test's directory before every test.
// Commands then take it through config().
class Scan : public Marlinctl {
protected:
    void SetUp() override
    {
        // The base SetUp must run first: it creates dir_, which path() needs.
        Marlinctl::SetUp();
        std::ofstream(path("air.json")) << kAir;
    }
    std::string config() { return "--config " + path("air.json") + " "; }
    // 474000 to 498000 in steps of 8000 is four frequencies: 474000, 482000, 490000 and 498000.
    // The progress test below expects exactly "4/4 frequencies".
    std::string range() { return "--from 474000 --to 498000 --step 8000 "; }
    // This version takes a name inside the test's directory and reads it through bytes(). It hides
    // the free text(), which takes a full path.
    std::string text(const std::string& name)
    {
        std::vector<uint8_t> b = bytes(name);
        return std::string(b.begin(), b.end());
    }
    // The PIDs of a transport stream file, each with its packet count.
    std::map<uint16_t, uint64_t> pidsOf(const std::string& name)
    {
        std::vector<uint8_t> b = bytes(name);
        std::map<uint16_t, uint64_t> out;
        for (size_t at = 0; at + marlin::ts::kPacketSize <= b.size(); at += marlin::ts::kPacketSize)
            ++out[marlin::ts::pidOf(&b[at])];
        return out;
    }
};

// One tuner and four tuners must give the same result in the same order. The order is one DVB-T
// multiplex, then the 490000 multiplex once per PLP, which makes four entries and six services.
TEST_F(Scan, FindsEveryMultiplexPlpAndServiceAndNothingOnEmptyChannels)
{
    for (const char* tuners : {"1", "4"}) {
        SCOPED_TRACE(std::string("tuners ") + tuners);
        nlohmann::json j =
            json(config() + "scan " + range() + "--tuners " + tuners + " -o " + path("ch.json") + " --format json");
        ASSERT_EQ(j["multiplexes"].size(), 4u) << j.dump(1);
        struct Row {
            uint32_t khz;
            const char* system;
            nlohmann::json plp;
            std::vector<std::string> names;
        } rows[] = {{474000, "DVB-T", nullptr, {"North News", "North Sport", "North Radio"}},
                    {490000, "DVB-T2", 0, {"Pipe Zero"}},
                    {490000, "DVB-T2", 1, {"Pipe One"}},
                    {490000, "DVB-T2", 2, {"Pipe Two"}}};
        for (size_t i = 0; i < std::size(rows); ++i) {
            const nlohmann::json& m = j["multiplexes"][i];
            EXPECT_EQ(m["frequency_khz"], rows[i].khz);
            EXPECT_EQ(m["system"], rows[i].system);
            EXPECT_EQ(m["plp"], rows[i].plp);
            std::vector<std::string> names;
            for (auto& s : m["services"]) names.push_back(s["name"]);
            EXPECT_EQ(names, rows[i].names);
        }
        const nlohmann::json& news = j["multiplexes"][0]["services"][0];
        EXPECT_EQ(news["service_id"], 10);
        EXPECT_EQ(news["provider"], "North");
        EXPECT_EQ(news["type"], "tv");
        EXPECT_EQ(news["transport_stream_id"], 1025);
        EXPECT_EQ(news["video_pids"].size(), 1u);
        EXPECT_EQ(news["audio_pids"].size(), 1u);
        const nlohmann::json& radio = j["multiplexes"][0]["services"][2];
        EXPECT_EQ(radio["type"], "radio");
        EXPECT_TRUE(radio["video_pids"].empty()) << "a radio service has no video";
        // The JSON channel file holds one channel per service: three at 474000 plus one per PLP,
        // which is 6.
        EXPECT_EQ(nlohmann::json::parse(text("ch.json"))["channels"].size(), 6u);
    }
}

// With no --format the file is dvbv5, where a PLP is written as STREAM_ID.
TEST_F(Scan, TheChannelFileIsTheOneDvbv5ToolsRead)
{
    Outcome r = run(config() + "scan " + range() + "-o " + path("channels.conf"));
    ASSERT_EQ(r.rc, 0) << r.err;
    std::string conf = text("channels.conf");
    EXPECT_NE(conf.find("[Pipe One]\n\tSERVICE_ID = 1\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\tSTREAM_ID = 1\n\tDELIVERY_SYSTEM = DVBT2\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\tFREQUENCY = 474000000\n\tBANDWIDTH_HZ = 8000000\n"), std::string::npos) << conf;

    std::string vdr = path("channels.vdr");
    // dvb-format-convert must turn the file into VDR form. In that form each channel line starts
    // with the name and a colon.
    std::string command =
        "dvb-format-convert -I DVBV5 -O VDR '" + path("channels.conf") + "' '" + vdr + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "dvb-format-convert refused the file";
    std::string converted = text("channels.vdr");
    for (const char* name : {"North News", "North Sport", "North Radio", "Pipe Zero", "Pipe One", "Pipe Two"})
        EXPECT_NE(converted.find(std::string(name) + ":"), std::string::npos) << name << " in\n" << converted;
}

// A scan in each file form comes first, so zap can be checked against both. The expected PIDs come
// from the scan's own report.
TEST_F(Scan, ZapWritesOnlyTheChosenServiceFromEitherFileForm)
{
    nlohmann::json scan = json(config() + "scan " + range() + "-o " + path("ch.conf"));
    ASSERT_EQ(run(config() + "scan " + range() + "-o " + path("ch.json") + " --format json").rc, 0);
    nlohmann::json sport = scan["multiplexes"][0]["services"][1];
    // PID 0 is the PAT. With the PMT, video and audio PIDs, these are all the packets a
    // single-service file should hold.
    std::set<uint16_t> expected = {0, sport["pmt_pid"].get<uint16_t>(), sport["video_pids"][0].get<uint16_t>(),
                                   sport["audio_pids"][0].get<uint16_t>()};
    for (const char* file : {"ch.conf", "ch.json"}) {
        SCOPED_TRACE(file);
        // Both file forms write the same output name, so each pass replaces sport.ts before it is
        // checked.
        nlohmann::json z = json(config() + "zap -c " + path(file) + " 'North Sport' -o " + path("sport.ts") +
                                " --channel C --seconds 0.5");
        std::map<uint16_t, uint64_t> pids = pidsOf("sport.ts");
        std::set<uint16_t> seen;
        for (auto& [pid, n] : pids) seen.insert(pid);
        EXPECT_EQ(seen, expected);
        // A std::set iterates in ascending order, so zap must report its PIDs sorted.
        EXPECT_EQ(z["pids"], nlohmann::json(std::vector<uint16_t>(expected.begin(), expected.end())));
        // The file is a stream of its own: no continuity breaks, its PAT names
        // the one service.
        std::vector<uint8_t> b = bytes("sport.ts");
        // Filtering must not leave gaps in continuity counters. The rewritten PAT must list only
        // service 11, with the multiplex's transport stream id 1025.
        marlin::ts::Analyzer a;
        a.feed(b.data(), b.size());
        EXPECT_EQ(a.counts().continuityErrors, 0u);
        marlin::ts::ServiceReader reader;
        reader.feed(b.data(), b.size());
        marlin::ts::MultiplexInfo m = reader.result();
        ASSERT_EQ(m.services.size(), 1u);
        EXPECT_EQ(m.services[0].id, 11);
        EXPECT_EQ(m.transportStreamId, 1025);
    }
    // tstools read it the same way.
    std::string report = path("tsinfo.txt");
    // tsinfo (from tstools) reads at most 2000 packets. Program 11 must appear and the
    // filtered-out program 10 must not.
    ASSERT_EQ(std::system(("tsinfo -max 2000 '" + path("sport.ts") + "' >'" + report + "' 2>&1").c_str()), 0);
    std::string info = text("tsinfo.txt");
    EXPECT_NE(info.find("Program 11 -> PID"), std::string::npos) << info;
    EXPECT_EQ(info.find("Program 10 -> PID"), std::string::npos) << info;

    // A service of a PLP is tuned with its PLP; --all-pids keeps the multiplex.
    nlohmann::json two =
        json(config() + "zap -c " + path("ch.conf") + " 'pipe two' -o " + path("two.ts") + " --all-pids --seconds 0.5");
    EXPECT_EQ(two["pids"], "all");
    EXPECT_GT(pidsOf("two.ts").size(), 4u) << "the tables and the null packets too";
}

// Each case sets the card's mode in one run and scans in another. The mode persists because every
// run shares the state directory dir_. No --config is given, so the built-in air is scanned.
TEST_F(Scan, EachStandardIsTunedAsItNeedsOnTheBuiltInAir)
{
    struct Case {
        const char* mode;
        const char* range;
        std::vector<uint32_t> found;
        const char* lines;  // in the entry of the first service found
    } cases[] = {
        {"dvbc",
         "--from 338000 --to 370000 --step 8000",
         {346000, 362000},
         "\tFREQUENCY = 346000000\n\tSYMBOL_RATE = 6900000\n\tMODULATION = QAM/AUTO\n\tDELIVERY_SYSTEM = "
         "DVBC/ANNEX_A\n"},
        {"j83b",
         "--from 555000 --to 567000 --step 6000",
         {561000},
         "\tFREQUENCY = 561000000\n\tSYMBOL_RATE = 5361000\n\tMODULATION = QAM/256\n\tDELIVERY_SYSTEM = "
         "DVBC/ANNEX_B\n"},
        {"isdbt",
         "--from 587143 --to 599143 --step 6000",
         {593143},
         "\tFREQUENCY = 593143000\n\tBANDWIDTH_HZ = 6000000\n\tMODULATION = QAM/AUTO\n\tDELIVERY_SYSTEM = ISDBT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(run(std::string("mode set ") + c.mode).rc, 0);
        // The same cable.conf is written by each case, and `lines` is checked against the entry of
        // the first service found.
        nlohmann::json j = json(std::string("scan ") + c.range + " -o " + path("cable.conf"));
        std::vector<uint32_t> found;
        for (auto& m : j["multiplexes"]) found.push_back(m["frequency_khz"]);
        EXPECT_EQ(found, c.found);
        EXPECT_NE(text("cable.conf").find(c.lines), std::string::npos) << text("cable.conf");
    }
}

// 482000 is an empty channel in kAir. The scan exits 4, says so on stdout and must not create the
// channel file.
TEST_F(Scan, NothingFoundWritesNoFileAndFails)
{
    Outcome r = run(config() + "scan --from 482000 --to 482000 --step 8000 -o " + path("none.conf"));
    EXPECT_EQ(r.rc, 4) << r.err;
    EXPECT_EQ(
        r.out,
        "no multiplex found on 1 frequencies of the card's mode 1 (DVB-T/T2): the channel file was not changed\n");
    EXPECT_FALSE(fs::exists(path("none.conf")));
}

// stderr is redirected to a file here, so no progress bar may be drawn: nothing on stderr and no
// carriage returns on stdout.
TEST_F(Scan, NoProgressBarWhenNotATerminal)
{
    Outcome r = run(config() + "scan " + range());
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "") << "stderr is a file here";
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST_F(Scan, OnATerminalAProgressBarCountsWhatIsDone)
{
    // script gives the run a terminal of its own.
    std::string command = "XDG_STATE_HOME='" + dir_.string() + "' script -qec \"'" MARLINCTL "' --clock virtual " +
                          config() + "scan " + range() + "\" /dev/null";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("] 4/4 frequencies, 4 multiplexes, 6 services, 0:0"), std::string::npos) << out;
    EXPECT_NE(out.find("4 multiplexes, 6 services on 4 frequencies"), std::string::npos) << "the summary too";
}

// existing.conf holds "keep", which is not a channel file. Every refused command must leave it
// unchanged and must not create x.ts.
TEST_F(Scan, BadOptionsAreRefusedAndWriteNothing)
{
    write("existing.conf", {'k', 'e', 'e', 'p'});
    std::ofstream(path("one.conf")) << "[Other]\n\tSERVICE_ID = 1\n\tFREQUENCY = 474000000\n\tDELIVERY_SYSTEM = DVBT\n";
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {"scan --plan uhf-moon", "unknown band plan \"uhf-moon\""},
        {"scan --from 498000 --to 474000 --step 8000", "--from 498000 is above --to 474000"},
        {"scan --from 474000 --to 498000", "--step"},
        {"scan --tuners 5", "tuners"},
        {"scan --tuners 0", "tuners"},
        {"scan --format vdr", "vdr"},
        {"scan --plan cable-eu", "band plan cable-eu is for DVB-C"},
        {"scan --sr 6900", "--sr does not apply to DVB-T/T2"},
        {"scan --from 1 --to 4000000000 --step 1", "more than 10000 frequencies"},
        {"zap -c " + path("one.conf") + " Anything -o " + path("x.ts"), "no service \"Anything\""},
        {"zap -c " + path("existing.conf") + " Other -o " + path("x.ts"), "existing.conf:1: expected KEY = VALUE"},
        {"zap -c " + path("missing.conf") + " Anything -o " + path("x.ts"), "missing.conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // rfind("scan", 0) == 0 tests for a prefix. Only scan commands get -o existing.conf, so a
        // refused scan must not overwrite it.
        Outcome r = run(config() + c.args + (c.args.rfind("scan", 0) == 0 ? " -o " + path("existing.conf") : ""));
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(text("existing.conf"), "keep");
        EXPECT_FALSE(fs::exists(path("x.ts")));
    }
}

// Each case puts an invalid "ts" object into an otherwise valid multiplex. Loading the config for
// `info` must fail, with a message naming the faulty field.
TEST_F(Scan, ServicesAndTsIdInTheRfDescriptionAreChecked)
{
    struct Case {
        const char* ts;
        const char* says;
    } cases[] = {
        {R"({"services":[{"id":1},{"id":1}]})", "services[1].id: used twice"},
        {R"({"services":[{"id":0}]})", "services[0].id: expected 1 to 65535"},
        {R"({"services":[{"id":1,"type":"data"}]})", "services[0].type: expected one of \"tv\", \"radio\""},
        {R"({"services":[]})", "services: expected 1 to 16 services"},
        {R"({"transport_stream_id":70000})", "transport_stream_id: expected a whole number from 0 to 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ts);
        std::ofstream(path("bad.json"))
            << std::string(R"({"cards":[{}],"rf":{"muxes":[{"frequency_khz":474000,)") +
                   R"("system":"dvbt","bandwidth_mhz":8,"level_dbm":-50,"snr_db":30,"ts":)" + c.ts + "}]}}";
        Outcome r = run("--config " + path("bad.json") + " info");
        EXPECT_NE(r.rc, 0);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
