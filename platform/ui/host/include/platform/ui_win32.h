// The window backend of the Windows build: dialogs of the program's
// resources over the system's dialog manager, the system's message boxes.
#pragma once

#include <platform/ui_backend.h>

namespace platform::ui {

// instance: the module whose resources hold the dialogs and icons.
std::unique_ptr<Backend> makeWin32Backend(void* instance);

}  // namespace platform::ui
