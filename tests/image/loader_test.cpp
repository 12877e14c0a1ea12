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
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// PE/COFF offsets the spoilers change.
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSectionNameSize = 8;
constexpr size_t kDirectoryCount = 108;  // in the PE32+ optional header
constexpr size_t kDataDirectories = 112;
constexpr size_t kImportDirectory = 1;
constexpr size_t kStandardDirectories = 16;

// Reads the whole file as bytes. A path that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes at offset at in host byte order, with no bounds check, so at + 4 must lie
// within f.
uint32_t u32(const std::vector<uint8_t>& f, size_t at)
{
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}

// Each test reads the image into image_. The offset helpers below always read image_ and never a
// spoiled copy, so spoilers can take their positions from the untouched image even after changing
// the bytes those positions came from.
class ImageLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* p = std::getenv("MARLIN_TEST_DRIVER_IMAGE");
        if (!p || !fs::exists(p)) GTEST_SKIP() << "no driver image (scripts/cross-build.sh makes it)";
        image_ = readFile(p);
        // The process id in the name keeps test processes that run at the same time from writing
        // the same temporary copy.
        path_ = (fs::temp_directory_path() / ("vm-image-" + std::to_string(getpid()) + ".sys")).string();
    }
    void TearDown() override
    {
        // path_ stays empty when SetUp skipped the test, so there is nothing to remove then.
        if (!path_.empty()) fs::remove(path_);
    }
    // The PE signature's offset is the 32-bit field at 0x3C of the MZ header, and the COFF file
    // header follows the signature's four bytes.
    size_t pe() const { return u32(image_, 0x3C); }
    size_t fileHeader() const { return pe() + 4; }
    size_t optional() const { return fileHeader() + kFileHeaderSize; }
    size_t section(size_t i) const
    {
        // The section table starts right after the optional header, whose size is the 16-bit
        // little-endian SizeOfOptionalHeader at file header offset 16. Each entry is 40 bytes, so
        // with a 240-byte optional header entry 2 starts at optional() + 240 + 80.
        return optional() + (image_[fileHeader() + 16] | image_[fileHeader() + 17] << 8) + i * kSectionHeaderSize;
    }
    // NumberOfSections is the 16-bit little-endian field at file header offset 2.
    uint16_t sectionCount() const { return uint16_t(image_[fileHeader() + 2] | image_[fileHeader() + 3] << 8); }
    std::string sectionName(size_t i) const
    {
        const char* name = reinterpret_cast<const char*>(image_.data() + section(i));
        // A section name fills its 8 bytes with no terminator when it is exactly 8 long, hence
        // strnlen rather than a plain C-string read.
        return std::string(name, strnlen(name, kSectionNameSize));
    }
    // Each data directory is an RVA and a size, 8 bytes, and entry 1 is the import table.
    size_t importDirectory() const { return optional() + kDataDirectories + kImportDirectory * 8; }
    // Where in the file the byte the image has at rva lies.
    size_t fileOffset(uint32_t rva) const
    {
        // The span searched is the section's raw data size, not its virtual size. For example, a
        // section at RVA 0x1000 with raw data at file offset 0x400 maps RVA 0x1234 to 0x634.
        for (size_t i = 0; i < sectionCount(); ++i) {
            uint32_t va = u32(image_, section(i) + 12), raw = u32(image_, section(i) + 16);
            if (rva >= va && rva < va + raw) return u32(image_, section(i) + 20) + (rva - va);
        }
        // An RVA no section holds fails the test but still returns 0, so the caller goes on.
        ADD_FAILURE() << "no section holds " << rva;
        return 0;
    }
    // The refusal of a copy changed by spoil ("" when it loads); the page
    // protection the loader sets the nth time fails when failProtection is n.
    std::string refusalOf(const std::function<void(std::vector<uint8_t>&)>& spoil, int failProtection = 0)
    {
        std::vector<uint8_t> f = image_;
        spoil(f);
        // Every call overwrites the same path_, so only the latest spoiled copy is on disk.
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), long(f.size()));
        std::string error;
        int protections = 0;
        auto loaded = host::DriverImage::load(path_, &error, [&](void* at, size_t length, int prot) {
            // The counter starts at 1 on the first call, so with failProtection 0 it never matches
            // and every request goes to mprotect. With n, the nth request reports failure without
            // changing any protection.
            return ++protections != failProtection && mprotect(at, length, prot) == 0;
        });
        // error is only read when the load fails; a load that succeeds gives "".
        return loaded ? "" : error;
    }

    std::vector<uint8_t> image_;
    std::string path_;
};

TEST_F(ImageLoader, LoadsRelocatedWithEveryImportBound)
{
    // The unspoiled copy, with every protection allowed, must load.
    EXPECT_EQ(refusalOf([](std::vector<uint8_t>&) {}), "");
    std::string error;
    // Loaded a second time from the original path with the loader's default protection.
    auto loaded = host::DriverImage::load(std::getenv("MARLIN_TEST_DRIVER_IMAGE"), &error);
    ASSERT_TRUE(loaded) << error;
    // 0x140000000 is the base the message names as preferred; the assertion requires relocation to
    // a different address.
    EXPECT_NE(uintptr_t(loaded->base()), uintptr_t(0x140000000)) << "lands elsewhere than its preferred base";
    EXPECT_GE(uintptr_t(loaded->entry()), uintptr_t(loaded->base()));
    EXPECT_LT(uintptr_t(loaded->entry()), uintptr_t(loaded->base()) + loaded->size());
}

TEST_F(ImageLoader, RefusesWhatIsNoNativeX64DriverOrNeedsWhatThePlatformLacksOrIsMalformed)
{
    // section(0) is the .text section, as the expected refusals show. The spoilers capture these
    // offsets by reference, and some call section() and fileOffset() on image_ while they run.
    size_t fileHeader = this->fileHeader(), optional = this->optional(), sections = section(0);
    // File offset of the first import descriptor. Its bytes 0 to 3 hold the lookup table RVA,
    // which a case overwrites, and bytes 12 to 15 hold the RVA of the module name quoted in that
    // case's expected refusal.
    const size_t importDescriptor = fileOffset(u32(image_, importDirectory()));
    auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
    // SizeOfImage sits at optional header offset 56, so SizeOfImage + 0x1000 is an RVA past the
    // image's end.
    const uint32_t sizeOfImage = u32(image_, optional + 56);
    // Offsets the cases change: Machine at file header offset 0, where 0x14C is i386; the optional
    // header Magic, where 0x10B is PE32; Subsystem at offset 68, where 2 is the Windows GUI
    // subsystem; byte 39 of a section header, the top byte of Characteristics, where 0x80 marks
    // the section writable. failProtection 1 fails the headers' protection and 2 fails the
    // protection of .text.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        std::string refusal;
        int failProtection = 0;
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
             // sizeof name counts the terminating null, so the search only matches an import name
             // that ends right there. Offset 9 is the final 't', which turns the name into
             // KeSetEvenX.
             const char name[] = "KeSetEvent";
             auto it = std::search(f.begin(), f.end(), name, name + sizeof name);
             ASSERT_NE(it, f.end());
             *(it + 9) = 'X';
         },
         "imports the platform does not export: ntoskrnl.exe!KeSetEvenX"},
        // The first module's lookup table past the end of the image: its
        // imports would stay unbound, and the first call jump into nothing.
        {"import lookup table outside the image",
         [&](std::vector<uint8_t>& f) { put32(f, importDescriptor, sizeOfImage + 0x1000); },
         "the import lookup table of " +
             std::string(reinterpret_cast<const char*>(image_.data()) +
                         fileOffset(u32(image_, importDescriptor + 12))) +
             " lies outside the image"},
        {"overlapping sections",
         [&](std::vector<uint8_t>& f) { put32(f, section(1) + 12, u32(image_, section(0) + 12)); },
         "sections " + sectionName(0) + " and " + sectionName(1) + " overlap"},
        {"more data directories than the optional header holds",
         [&](std::vector<uint8_t>& f) { put32(f, optional + kDirectoryCount, kStandardDirectories + 1); },
         "17 data directories, more than the optional header holds"},
        {"import directory past its section",
         [&](std::vector<uint8_t>& f) { put32(f, importDirectory() + 4, 0x10000); },
         "the import directory runs past its section"},
        {"headers not made read-only", [](std::vector<uint8_t>&) {}, "the headers could not be made read-only", 1},
        {"a section's protection refused", [](std::vector<uint8_t>&) {},
         "section .text could not be given its page protection", 2},
    };
    // Each refusal text is compared whole, and a case that unexpectedly loads shows up as "".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusalOf(c.spoil, c.failProtection), c.refusal);
    }
}

TEST_F(ImageLoader, ARefusedImageStopsTheMachineBeforeItsDriverRuns)
{
    // Puts a copy without its MZ header at path_; the refusal text itself is not needed here.
    refusalOf([](std::vector<uint8_t>& f) { f[0] = 'X'; });
    host::Machine m(host::MachineDescription::defaults(), platform::ClockMode::Virtual);
    // The machine must throw on the refused image and must not report a driver as loaded
    // afterwards.
    EXPECT_THROW(m.useDriverImage(path_), std::runtime_error);
    EXPECT_FALSE(m.driverLoaded());
}

}  // namespace
