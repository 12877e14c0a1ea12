#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fuzz {

const Target kTargets[4] = {
    {"property_surface", propertySurface},
    {"machine_description", machineDescription},
    {"card_state_file", cardStateFile},
    {"ts_replay", tsReplay},
};

void fail(const char* target, const char* what, const char* detail)
{
    std::fprintf(stderr, "fuzz target %s: %s%s%s\n", target, what, *detail ? ": " : "", detail);
    std::fflush(stderr);
    std::abort();
}

const char* scratchDirectory()
{
    // Plain storage: it outlives every destructor, for the removal at exit.
    static char dir[256];
    if (!dir[0]) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-fuzz-XXXXXX").string();
        if (pattern.size() >= sizeof dir || !mkdtemp(pattern.data())) fail("support", "cannot create a scratch directory");
        std::memcpy(dir, pattern.c_str(), pattern.size() + 1);
        // Card state files of the machines the targets build land here, never
        // in the user's state directory.
        setenv("XDG_STATE_HOME", dir, 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
    return dir;
}

}  // namespace fuzz
