// What the platform offers a driver image that a loader binds: its exported
// functions under the names and modules of the real platform, and the
// address ranges of the images loaded into the machine.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

struct Export {
    const char* name;
    void* address;
};

// The exports of one module ("ntoskrnl.exe", "ks.sys", "BdaSup.sys"), ended
// by an entry without a name; null for a module the platform does not have.
// Module names compare without case.
const Export* moduleExports(const std::string& module);
// The address of module!name, or null when the platform lacks it.
void* findExport(const std::string& module, const std::string& name);

// A loaded image: pool it allocates is charged to it, and the register
// accesses its code makes by dereferencing a mapping (as the real headers'
// inline accessors do) reach the device.
void registerImage(const void* base, size_t size);
void unregisterImage(const void* base);

}  // namespace platform
