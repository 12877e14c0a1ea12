// Ctrl-C in the middle of marlinctl's long runs: a recording keeps what it
// has as whole packets, a scan keeps the old channel file, a soak removes
// its directory, and no temporary file stays. The runs are on the real
// clock with their threads, and the program is also built with the thread
// sanitizer for them.
#include "marlinctl_run.h"

namespace {

namespace fs = std::filesystem;

class Interrupt : public marlinctl_test::Marlinctl {
protected:
    // Starts the run on the real clock (on the virtual one a recording
    // outruns the key) in the test's directory, which is also its TMPDIR,
    // waits until a file whose name starts with prefix is there (with data,
    // when asked), then presses Ctrl-C. The runs are bounded in case the
    // key is lost.
    marlinctl_test::Outcome interrupted(const std::string& args, const std::string& prefix, bool withData = true)
    {
        std::string command = "cd '" + dir_.string() + "' || exit 1; (exec env XDG_STATE_HOME='" + dir_.string() +
                              "' TMPDIR='" + dir_.string() + "' '" MARLINCTL "' --clock real " + args +
                              " >out 2>stderr) & p=$!; "
                              "while kill -0 $p 2>/dev/null && [ -z \"$(find . -maxdepth 1 -name '" +
                              prefix + "*'" + (withData ? " -size +0" : "") +
                              " 2>/dev/null)\" ]; do sleep 0.01; done; kill -INT $p; wait $p";
        marlinctl_test::Outcome r;
        int status = std::system(command.c_str());
        r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = text(dir_ / "out");
        r.err = text(dir_ / "stderr");
        return r;
    }
};

TEST_F(Interrupt, ARecordingKeepsWhatWasRecordedAsWholePacketsAndRemovesTemporaryFiles)
{
    std::ofstream(path("ch.conf")) << "[Velto News]\n\tSERVICE_ID = 1\n\tFREQUENCY = 490000000\n\t"
                                      "BANDWIDTH_HZ = 8000000\n\tDELIVERY_SYSTEM = DVBT\n";
    struct Case {
        std::string args;
        const char* prefix;  // the temporary file that shows the recording runs
        std::vector<std::string> files;
    } cases[] = {
        {"capture A --packets 200000 -o x.ts", "x.ts.tmp", {"x.ts"}},
        {"capture A --freq 474000 --packets 200000 -o x.ts", "x.ts.tmp", {"x.ts"}},
        {"zap -c ch.conf 'Velto News' --seconds 20 -o x.ts", "x.ts.tmp", {"x.ts"}},
        {"demo --seconds 20", "demo-D.ts.tmp", {"demo-A.ts", "demo-B.ts", "demo-C.ts", "demo-D.ts"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        marlinctl_test::Outcome r = interrupted(c.args, c.prefix);
        EXPECT_EQ(r.rc, 130) << r.err;
        EXPECT_NE(r.out.find("interrupted: what was recorded so far is kept"), std::string::npos) << r.out;
        for (const std::string& f : c.files) {
            SCOPED_TRACE(f);
            std::vector<uint8_t> b = bytes(f);
            EXPECT_GT(b.size(), 0u);
            EXPECT_EQ(b.size() % 188, 0u) << "whole packets";
            for (size_t at = 0; at < b.size(); at += 188) ASSERT_EQ(b[at], 0x47) << at;
            fs::remove(dir_ / f);
        }
        EXPECT_EQ(filesWith(dir_, ".tmp"), std::vector<std::string>{});
    }
}

TEST_F(Interrupt, AScanKeepsTheChannelFileAndSaysHowFarItGot)
{
    std::ofstream(path("ch.conf")) << "kept";
    marlinctl_test::Outcome r = interrupted("scan --tuners 1 -o ch.conf", "ch.conf.tmp", false);
    EXPECT_EQ(r.rc, 130) << r.err;
    EXPECT_NE(r.out.find("interrupted after "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" of 49 frequencies"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the channel file was not changed"), std::string::npos) << r.out;
    EXPECT_EQ(text(dir_ / "ch.conf"), "kept");
    EXPECT_EQ(filesWith(dir_, ".tmp"), std::vector<std::string>{});
}

TEST_F(Interrupt, ASoakRemovesItsDirectoryOfStateFiles)
{
    marlinctl_test::Outcome r = interrupted("soak --minutes 10 --cards 1 --seed 5", "marlinctl-soak-", false);
    EXPECT_EQ(r.rc, 130) << r.out << r.err;
    EXPECT_EQ(filesWith(dir_, "marlinctl-soak-"), std::vector<std::string>{});
}

}  // namespace
