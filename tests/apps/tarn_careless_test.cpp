// tarn tried as a careless user would, up to where it needs a display: a
// debug log onto a file the run reads or keeps, a log that cannot be
// written, a damaged state file. Each ends the run with the reason.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int rc = -1;
    std::string err;
};

class Tarn : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vm-tarn-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
        std::ofstream(dir_ / "m.json") << R"({"cards":[{"state_file":"c.state"}]})";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string text(const std::string& name)
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Without a display: what fails before the window is reported first.
    Outcome run(const std::string& args)
    {
        std::string command =
            "cd '" + dir_.string() + "' && env -u DISPLAY '" TARN "' --config m.json " + args + " 2>stderr >/dev/null";
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text("stderr")};
    }
    fs::path dir_;
};

TEST_F(Tarn, ADebugLogOntoAFileTheRunKeepsOrThatCannotBeWrittenEndsTheRun)
{
    Outcome first = run("");
    EXPECT_EQ(first.rc, 2);
    EXPECT_NE(first.err.find("no display"), std::string::npos) << first.err;
    std::string state = text("c.state");
    ASSERT_FALSE(state.empty()) << "the first run made the state file";
    struct Case {
        const char* log;
        const char* says;
    } cases[] = {
        {"c.state", "c.state is a file of card 0's state: give another debug log"},
        {"./c.state.lock", "is a file of card 0's state"},
        {"m.json", "m.json is the --config file: give another debug log"},
        {"/dev/full", "cannot write debug log /dev/full: No space left on device"},
        {"no-such-folder/d.log", "cannot write debug log no-such-folder/d.log: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        Outcome r = run(std::string("--debug-log ") + c.log);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(text("c.state"), state);
        EXPECT_EQ(text("m.json"), R"({"cards":[{"state_file":"c.state"}]})");
    }
}

TEST_F(Tarn, ADamagedStateFileIsNamed)
{
    std::ofstream(dir_ / "c.state") << "not a card";
    Outcome r = run("");
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("c.state is damaged: not a card state file"), std::string::npos) << r.err;
}

}  // namespace
