// Makes the GUIDs of the headers that follow into definitions (one source
// per image does this); like selectany data, the linker keeps one where
// several sources define the same GUID.
#pragma once

#define INITGUID
#undef DEFINE_GUID
// The copy kept serves the program and its shared libraries: no address
// sanitizer red zone, which a copy that lost would lay over what follows
// the one that won.
#if defined(__clang__)
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                   \
    extern "C" __attribute__((weak, no_sanitize("address"))) const GUID name = {l, w1, w2, {b1, b2, b3, \
                                                                                             b4, b5, b6, b7, b8}}
#else
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    extern "C" __attribute__((weak)) const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif
