// The driver image loader on the cross-built veltomarlin.sys (the path in
// MARLIN_TEST_DRIVER_IMAGE; skipped without it) and on copies of it spoiled
// one way each: every refusal comes before anything of the image runs, and
// names what is wrong.
#include <host/driver_image.h>
#include <host/machine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t u32(const std::vector<uint8_t>& f, size_t at)
{
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}

class ImageLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* p = std::getenv("MARLIN_TEST_DRIVER_IMAGE");
        if (!p || !fs::exists(p)) GTEST_SKIP() << "no driver image (scripts/cross-build.sh makes it)";
        image_ = readFile(p);
        path_ = (fs::temp_directory_path() / ("vm-image-" + std::to_string(getpid()) + ".sys")).string();
    }
    void TearDown() override
    {
        if (!path_.empty()) fs::remove(path_);
    }
    size_t pe() const { return u32(image_, 0x3C); }
    // The refusal of a copy changed by spoil ("" when it loads).
    std::string refusalOf(const std::function<void(std::vector<uint8_t>&)>& spoil)
    {
        std::vector<uint8_t> f = image_;
        spoil(f);
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), long(f.size()));
        std::string error;
        auto loaded = host::DriverImage::load(path_, &error);
        return loaded ? "" : error;
    }

    std::vector<uint8_t> image_;
    std::string path_;
};

TEST_F(ImageLoader, LoadsRelocatedWithEveryImportBound)
{
    EXPECT_EQ(refusalOf([](std::vector<uint8_t>&) {}), "");
    std::string error;
    auto loaded = host::DriverImage::load(std::getenv("MARLIN_TEST_DRIVER_IMAGE"), &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_NE(uintptr_t(loaded->base()), uintptr_t(0x140000000)) << "lands elsewhere than its preferred base";
    EXPECT_GE(uintptr_t(loaded->entry()), uintptr_t(loaded->base()));
    EXPECT_LT(uintptr_t(loaded->entry()), uintptr_t(loaded->base()) + loaded->size());
}

TEST_F(ImageLoader, RefusesWhatIsNoNativeX64DriverOrNeedsWhatThePlatformLacks)
{
    size_t fileHeader = pe() + 4, optional = fileHeader + 20;
    size_t sections = optional + (image_[fileHeader + 16] | image_[fileHeader + 17] << 8);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        const char* refusal;
    } cases[] = {
        {"no MZ", [](std::vector<uint8_t>& f) { f[0] = 'X'; }, "not a PE image (no MZ header)"},
        {"i386", [&](std::vector<uint8_t>& f) { f[fileHeader] = 0x4C, f[fileHeader + 1] = 0x01; }, "not an x64 image"},
        {"GUI subsystem", [&](std::vector<uint8_t>& f) { f[optional + 68] = 2; }, "not a native (kernel-mode) image"},
        {"PE32", [&](std::vector<uint8_t>& f) { f[optional] = 0x0B, f[optional + 1] = 0x01; },
         "not a PE32+ (64-bit) image"},
        {"writable code", [&](std::vector<uint8_t>& f) { f[sections + 39] |= 0x80; },
         "section .text is both writable and executable"},
        {"an import the platform lacks",
         [](std::vector<uint8_t>& f) {
             const char name[] = "KeSetEvent";
             auto it = std::search(f.begin(), f.end(), name, name + sizeof name);
             ASSERT_NE(it, f.end());
             *(it + 9) = 'X';
         },
         "imports the platform does not export: ntoskrnl.exe!KeSetEvenX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusalOf(c.spoil), c.refusal);
    }
}

TEST_F(ImageLoader, ARefusedImageStopsTheMachineBeforeItsDriverRuns)
{
    refusalOf([](std::vector<uint8_t>& f) { f[0] = 'X'; });
    host::Machine m(host::MachineDescription::defaults(), platform::ClockMode::Virtual);
    EXPECT_THROW(m.useDriverImage(path_), std::runtime_error);
    EXPECT_FALSE(m.driverLoaded());
}

}  // namespace
