// Runs the real marlinctl binary as a user runs it: each run is a new machine
// on the virtual clock with the card's state kept in the test's directory.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace marlinctl_test {

namespace fs = std::filesystem;

struct Outcome {
    int rc = -1;
    std::string out;
    std::string err;
};

// A file's whole content.
inline std::string text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file or directory under the directory whose name holds the word.
inline std::vector<std::string> filesWith(const fs::path& dir, const std::string& word)
{
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(word) != std::string::npos) out.push_back(e.path().string());
    return out;
}

class Marlinctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vm-marlinctl-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // One run on the virtual clock with the state kept in the test's directory.
    // shell: commands run before (a working directory, limits).
    Outcome run(const std::string& args, const std::string& shell = "")
    {
        std::string err = (dir_ / "stderr").string();
        std::string command = shell + "XDG_STATE_HOME='" + dir_.string() + "' '" MARLINCTL "' --clock virtual " + args +
                              " 2>'" + err + "'";
        Outcome r;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int status = pclose(p);
        r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream e(err);
        r.err.assign(std::istreambuf_iterator<char>(e), {});
        return r;
    }
    nlohmann::json json(const std::string& args)
    {
        Outcome r = run("--json " + args);
        EXPECT_EQ(r.rc, 0) << args << ": " << r.err;
        return r.rc == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
    }
    std::string path(const std::string& name) { return (dir_ / name).string(); }
    std::vector<uint8_t> bytes(const std::string& name)
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& name, const std::vector<uint8_t>& b)
    {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    std::vector<uint8_t> randomBytes(size_t n)
    {
        std::mt19937 gen(7);
        std::vector<uint8_t> b(n);
        for (auto& x : b) x = uint8_t(gen());
        return b;
    }

    fs::path dir_;
};

}  // namespace marlinctl_test

using marlinctl_test::filesWith;
using marlinctl_test::Marlinctl;
using marlinctl_test::Outcome;
using marlinctl_test::text;
