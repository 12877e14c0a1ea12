// The card state file: atomic replacement, damage detection, the lock, and
// where the files live by default.
#include <host/card_storage.h>
#include <sim/storage/state_file.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test gets its own directory from mkdtemp, removed with all its contents afterwards; path
// names the state file inside it.
class StateFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vm-statefile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = (fs::path(dir) / "card.state").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    static sim::CardImage image(uint8_t fill)
    {
        // The flash half is the complement of the EEPROM fill (0x11 gives 0xEE), so the two parts
        // of an image never hold the same bytes.
        return {std::vector<uint8_t>(256, fill), std::vector<uint8_t>(64 * 1024, uint8_t(~fill))};
    }
    void corrupt(size_t offset)
    {
        // Opened for both reading and writing, so the file keeps its length and only the one byte
        // changes.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(long(offset));
        f.put(char(0x5A));
    }

    std::string dir, path;
};

// Two images are equal when both their EEPROM and flash bytes match.
bool same(const sim::CardImage& a, const sim::CardImage& b)
{
    return a.eeprom == b.eeprom && a.flash == b.flash;
}

TEST_F(StateFileTest, AMissingFileLoadsAsNothingAndASavedImageComesBack)
{
    sim::StateFile f(path);
    // A file that does not exist yet loads as an empty optional, not as an error.
    EXPECT_FALSE(f.load().has_value());
    f.save(image(0x11));
    auto loaded = f.load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(same(*loaded, image(0x11)));
    // The save goes through a .tmp file, which must be gone once save() returns.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(StateFileTest, ADamagedFileIsRefusedWithItsReason)
{
    {
        sim::StateFile f(path);
        f.save(image(0x22));
    }
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"payload byte", [&] { corrupt(100); }, "checksum mismatch"},
        {"magic", [&] { corrupt(0); }, "not a card state file"},
        {"truncated", [&] { fs::resize_file(path, fs::file_size(path) - 1); }, "length does not match"},
        {"empty", [&] { fs::resize_file(path, 0); }, "not a card state file"},
    };
    // Every case starts from a freshly saved good file, because the previous case damaged it.
    for (const auto& c : cases) {
        {
            sim::StateFile f(path);
            f.save(image(0x22));
        }
        c.damage();
        // Opening still succeeds; only load() reports the damage, as a StateFileError naming the
        // reason.
        sim::StateFile f(path);
        try {
            f.load();
            ADD_FAILURE() << c.name << ": damage not noticed";
        } catch (const sim::StateFileError& e) {
            EXPECT_NE(std::string(e.what()).find("is damaged: " + std::string(c.reason)), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

TEST_F(StateFileTest, ASecondUserIsRefusedUntilTheFirstLetsGo)
{
    // The first holder lives in an optional so the test can release its lock in the middle.
    std::optional<sim::StateFile> first(std::in_place, path);
    try {
        sim::StateFile second(path);
        ADD_FAILURE() << "a second user got the lock";
    } catch (const sim::StateFileError& e) {
        EXPECT_EQ(std::string(e.what()), "card state file " + path + " is in use by another machine");
    }
    first.reset();
    EXPECT_NO_THROW(sim::StateFile again(path));
}

// A writer killed at each step of a save leaves the old image or the new
// one, never a mix; the next writer copes with what it left behind.
TEST_F(StateFileTest, AWriterKilledMidSaveLeavesTheOldOrTheNewImage)
{
    using Step = sim::StateFile::SaveStep;
    struct Case {
        Step killAt;
        bool expectNew;
    };
    // Killed while the temp file is half written or just after it is synced, the writer leaves the
    // old image; once the rename has happened, the new one is in place.
    const Case cases[] = {{Step::TempHalfWritten, false}, {Step::TempSynced, false}, {Step::Renamed, true}};
    for (const auto& c : cases) {
        {
            sim::StateFile f(path);
            f.save(image(0x01));
        }
        // The save runs in a child process, so SIGKILL can end it at a chosen step without ending
        // the test.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child takes the lock itself; the parent's writer was closed at the end of the
            // block above.
            sim::StateFile f(path);
            f.onSaveStep = [&](Step s) {
                // SIGKILL cannot be caught, so nothing in the save runs after the chosen step.
                if (s == c.killAt) raise(SIGKILL);
            };
            f.save(image(0x02));
            _exit(3);  // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Any other exit means the hook never fired at that step.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        sim::StateFile f(path);  // the dead writer's lock is gone
        auto loaded = f.load();
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(same(*loaded, image(c.expectNew ? 0x02 : 0x01))) << int(c.killAt);
        // A later save must succeed over whatever the dead writer left behind.
        f.save(image(0x03));
        EXPECT_TRUE(same(*f.load(), image(0x03)));
    }
}

class DefaultPlace : public StateFileTest {
protected:
    void SetUp() override
    {
        StateFileTest::SetUp();
        // Records each variable, or that it was unset, so TearDown can restore or unset it.
        for (const char* v : {"XDG_STATE_HOME", "HOME"})
            saved.emplace_back(v, std::getenv(v) ? std::optional<std::string>(std::getenv(v)) : std::nullopt);
    }
    void TearDown() override
    {
        for (auto& [name, value] : saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        StateFileTest::TearDown();
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(DefaultPlace, FilesLiveUnderXdgStateHomeOrElseUnderHome)
{
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir + "/xdg").c_str(), 1);
    EXPECT_EQ(sim::defaultStateDirectory(), dir + "/xdg/veltomarlin");
    host::CardDescription card;
    card.bus = 0x12;
    card.device = 3;
    card.function = 1;
    // Bus 0x12, device 3 and function 1 give the name card-12-03-1.state.
    EXPECT_EQ(host::defaultStateFile(card), dir + "/xdg/veltomarlin/card-12-03-1.state");

    // An empty or relative XDG_STATE_HOME is ignored, and HOME/.local/state takes its place.
    for (const char* unusable : {"", "relative/state"}) {
        setenv("XDG_STATE_HOME", unusable, 1);
        EXPECT_EQ(sim::defaultStateDirectory(), dir + "/home/.local/state/veltomarlin") << unusable;
    }
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(sim::defaultStateDirectory(), dir + "/home/.local/state/veltomarlin");

    // The directory is made when the first file is locked.
    sim::StateFile f(host::defaultStateFile(card));
    EXPECT_TRUE(fs::is_directory(dir + "/home/.local/state/veltomarlin"));
}

}  // namespace
