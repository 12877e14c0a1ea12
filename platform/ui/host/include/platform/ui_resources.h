// The hosted resource compiler. A program's resource script (.rc) is the one
// source of its dialog layouts on every build: the Windows build compiles it
// with the toolchain's resource compiler, the hosted one embeds the script
// and the headers it includes, and this compiles them when a dialog is
// loaded. It reads the statements a dialog program's script holds: #include
// and #define, LANGUAGE, ICON, DIALOG/DIALOGEX with the text, push-button,
// group-box, edit and combo-box controls, and DLGINIT (a combo box's initial
// list). Anything else is refused with its file and line.
#pragma once

#include <platform/ui_backend.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace platform::ui {

struct ResourceFile {
    const char* name;  // as the script's #include "..." names it
    const char* text;
};

class ResourceScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The script's dialogs, in script order. An #include "name" reads the
// #defines of the include of that name; <...> (the platform's headers) is
// skipped, as its names are known here.
std::vector<DialogTemplate> compileResourceScript(const ResourceFile& script,
                                                  const std::vector<ResourceFile>& includes);

// Adds a program's script to the resources loadDialogTemplate searches
// (compiled on the first load; an error is thrown from there).
bool registerResourceScript(const ResourceFile& script, const ResourceFile* includes, size_t count);

}  // namespace platform::ui
