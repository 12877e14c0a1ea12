// Every seed and every input a fuzzer once found a fault with, replayed
// through its target in the ordinary builds: a target aborts on a broken
// invariant, so a regression fails here without a fuzzer.
#include "fuzz_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const std::string& target)
{
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        fs::path dir = fs::path(FUZZ_INPUTS_DIR) / kind / target;
        if (!fs::is_directory(dir)) continue;
        for (auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzInputs : public ::testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzInputs, EverySeedAndRegressionInputHoldsTheInvariants)
{
    auto files = inputsOf(GetParam().name);
    EXPECT_FALSE(files.empty()) << "no seed inputs for " << GetParam().name;
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        GetParam().run(bytes.data(), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(fuzz::kTargets),
                         [](const ::testing::TestParamInfo<fuzz::Target>& i) { return std::string(i.param.name); });

}  // namespace
