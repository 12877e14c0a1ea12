// The desktop window backend (FLTK on X11).
#pragma once

#include <platform/ui_backend.h>

namespace platform::ui {

// Null when no display can be opened.
std::unique_ptr<Backend> makeFltkBackend();

}  // namespace platform::ui
