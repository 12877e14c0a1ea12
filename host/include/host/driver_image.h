// A driver image built for the real platform (an x64 PE kernel-mode image,
// veltomarlin.sys), loaded into this process as the kernel loads it: mapped
// at section alignment, relocated to wherever it lands, each section given
// its own protection, and every import bound to the platform's export of
// that module and name. Nothing of the image runs before all of that holds.
#pragma once

#include <wdm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host {

class DriverImage {
public:
    // Sets the page protection of a range (mprotect's arguments); false
    // when the system refused. The loader's own uses mprotect.
    using Protect = std::function<bool(void* at, size_t length, int protection)>;
    // The loaded image, or null with the reason in *error (the file, a
    // malformed header, section or import table, a protection that failed,
    // or the module and function an import names that the platform lacks).
    static std::unique_ptr<DriverImage> load(const std::string& path, std::string* error,
                                             const Protect& protect = nullptr);
    ~DriverImage();
    DriverImage(const DriverImage&) = delete;
    DriverImage& operator=(const DriverImage&) = delete;

    DRIVER_INITIALIZE* entry() const { return entry_; }
    const void* base() const { return base_; }
    size_t size() const { return size_; }
    // After DriverEntry: the discardable sections (INIT, relocations) go, as
    // the kernel frees them; code or data there is no longer reachable.
    void discardInitSections();

private:
    DriverImage() = default;
    struct Range {
        size_t offset;
        size_t length;
    };
    void* base_ = nullptr;
    size_t size_ = 0;
    DRIVER_INITIALIZE* entry_ = nullptr;
    std::vector<Range> discardable_;
};

}  // namespace host
