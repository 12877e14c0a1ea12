// Automation strings and variants.
#pragma once

#include <windows.h>

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// Allocated by SysAllocString with its length stored before the text, and freed with
// SysFreeString, not CoTaskMemFree.
typedef OLECHAR* BSTR;
typedef short VARIANT_BOOL;
// All bits set: compare a VARIANT_BOOL against VARIANT_FALSE, since TRUE (1) does not equal
// VARIANT_TRUE (-1).
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
#define OLESTR(str) L##str

typedef unsigned short VARTYPE;
enum VARENUM { VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_BSTR = 8, VT_BOOL = 11, VT_UNKNOWN = 13 };

interface IUnknown;
// vt tells which union member is valid, e.g. VT_BSTR means bstrVal, which VariantClear frees.
typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONG lVal;
        SHORT iVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
} VARIANT, VARIANTARG;

EXTERN_C BSTR WINAPI SysAllocString(const OLECHAR* psz);
EXTERN_C void WINAPI SysFreeString(BSTR bstrString);
EXTERN_C UINT WINAPI SysStringLen(BSTR pbstr);
EXTERN_C void WINAPI VariantInit(VARIANTARG* pvarg);
STDAPI VariantClear(VARIANTARG* pvarg);
