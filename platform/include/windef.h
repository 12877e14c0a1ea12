// Basic Windows types that the kernel-streaming headers use on top of the
// kernel's own (include after wdm.h or ntddk.h).
#pragma once
#define _WINDEF_

#ifndef _WDMDDK_
#error "include <wdm.h> or <ntddk.h> before <windef.h>"
#endif

typedef int BOOL, *PBOOL;
