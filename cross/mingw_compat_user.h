// Compatibility header of the mingw-w64 cross-build of Tarn, force-included
// into its sources there and never seen by the hosted build: the names the
// platform documents and mingw-w64's user-mode headers lack. It needs only
// the GUID type, so that the sources still include DirectShow before the
// kernel-streaming headers, as the real platform wants.
#pragma once

#include <windows.h>

// Defined in every source that includes this header; the linker keeps one.
#define VM_COMPAT_GUID(name) EXTERN_C const GUID DECLSPEC_SELECTANY name = {STATIC_##name}

#include "bda_categories.h"
