// Common controls.
#pragma once

#ifndef _WINDOWS_
#error "include <windows.h> before <commctrl.h>"
#endif

#define ICC_WIN95_CLASSES 0x000000FF
typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
// Nothing to register here: the controls come with the window system.
EXTERN_C BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
