// Common controls.
#pragma once

#include <windows.h>

#define ICC_WIN95_CLASSES 0x000000FF
typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
// Nothing to register here: the controls come with the window system.
EXTERN_C BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
