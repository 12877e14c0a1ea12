// The Win32 user-mode API of the hosted platform: the subset the mode tool
// uses, under the real names, types and constants. Built for ANSI text
// (TCHAR is char), as the tool is.
#pragma once
#define _WINDOWS_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define EXTERN_C extern "C"
#else
#define EXTERN_C
#endif
#define WINAPI
#define STDMETHODCALLTYPE
// C linkage returning HRESULT; WINAPI and STDMETHODCALLTYPE expand to nothing, so declarations
// keep their Win32 spelling under the compiler's default calling convention.
#define STDAPI EXTERN_C HRESULT
// A struct, so every method of an interface is public without an access label.
#define interface struct
// Each interface method is virtual, which is what lets classes such as BasePin override them
// through the interface pointer.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define CALLBACK
#define PASCAL

typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef uint8_t BYTE;
typedef BYTE* LPBYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
// Fixed 32 bits rather than long, which is 64 bits on LP64 systems, so HRESULT values and
// structure layouts keep their Win32 sizes.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int BOOL;
typedef int INT;
typedef unsigned int UINT;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
// wchar_t's width follows the compiler, so sizes computed with sizeof(WCHAR), as BasePin::QueryId
// does, stay correct on any platform.
typedef wchar_t WCHAR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char TCHAR;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
// Signed, so a set top bit makes the value negative, which is what FAILED tests for.
typedef LONG HRESULT;
typedef void* HANDLE;
// A separate incomplete struct behind each handle kind makes them distinct types: passing an HDC
// where an HWND is expected does not compile.
typedef struct HWND__* HWND;
typedef struct HICON__* HICON;
typedef struct HDC__* HDC;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define TEXT(x) x
#define UNREFERENCED_PARAMETER(P) ((void)(P))

// E.g. LOWORD(0x00010002) is 2 and HIWORD is 1; WM_COMMAND packs the control ID in the low word
// and the notification code in the high word.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// Defined after the macros that use it, which is fine because they only expand where called.
typedef ULONG_PTR DWORD_PTR;
// Each half is cut to 16 bits before joining, e.g. MAKELONG(2, 1) is 0x00010002.
#define MAKELONG(a, b) \
    ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
// A resource number passed as a pointer whose value stays below 0x10000, e.g. 101 becomes
// (LPTSTR)101.
#define MAKEINTRESOURCE(i) ((LPTSTR)(ULONG_PTR)((WORD)(i)))

typedef struct tagRECT {
    LONG left, top, right, bottom;
} RECT, *LPRECT;
typedef struct tagPOINT {
    LONG x, y;
} POINT, *LPPOINT;

// 4 + 2 + 2 + 8 = 16 bytes, filled in the same order DEFINE_GUID takes its arguments.
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
// Passed by const reference, so GUID arguments are never copied.
#define REFGUID const GUID&
#define REFIID const IID&
#define REFCLSID const CLSID&
// DEFINE_GUID declares a named GUID; a source that includes <initguid.h>
// first makes the ones of the headers it includes after it definitions.
#ifndef INITGUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) extern "C" const GUID name
#endif
// Each source's own: a program that also loads the kernel side's library
// would otherwise hold two objects under the one name GUID_NULL.
constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Compares Data1 to Data3 first, then the eight Data4 bytes, returning false at the first
// difference.
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
// Lets GUIDs be compared with == and != through IsEqualGUID.
inline bool operator==(REFGUID a, REFGUID b)
{
    return IsEqualGUID(a, b);
}
inline bool operator!=(REFGUID a, REFGUID b)
{
    return !IsEqualGUID(a, b);
}

// ---------------------------------------------------------------- results
#define _HRESULT_TYPEDEF_(x) ((HRESULT)(x))
// S_FALSE (1) counts as success too, so calls where S_FALSE means nothing was done must be tested
// against S_OK.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL _HRESULT_TYPEDEF_(0x80004001L)
#define E_NOINTERFACE _HRESULT_TYPEDEF_(0x80004002L)
#define E_POINTER _HRESULT_TYPEDEF_(0x80004003L)
#define E_FAIL _HRESULT_TYPEDEF_(0x80004005L)
#define E_UNEXPECTED _HRESULT_TYPEDEF_(0x8000FFFFL)
#define E_OUTOFMEMORY _HRESULT_TYPEDEF_(0x8007000EL)
#define E_INVALIDARG _HRESULT_TYPEDEF_(0x80070057L)
#define E_ACCESSDENIED _HRESULT_TYPEDEF_(0x80070005L)
#define CLASS_E_NOAGGREGATION _HRESULT_TYPEDEF_(0x80040110L)
#define REGDB_E_CLASSNOTREG _HRESULT_TYPEDEF_(0x80040154L)
#define CO_E_CLASSSTRING _HRESULT_TYPEDEF_(0x800401F3L)
#define CO_E_NOTINITIALIZED _HRESULT_TYPEDEF_(0x800401F0L)
#define RPC_E_CHANGED_MODE _HRESULT_TYPEDEF_(0x80010106L)
#define DISP_E_TYPEMISMATCH _HRESULT_TYPEDEF_(0x80020005L)
#define E_PROP_ID_UNSUPPORTED _HRESULT_TYPEDEF_(0x80070490L)
#define E_PROP_SET_UNSUPPORTED _HRESULT_TYPEDEF_(0x80070492L)
#define FACILITY_WIN32 7
// Zero and negative values pass unchanged; a positive code keeps its low 16 bits and gains
// facility 7 and the failure bit, e.g. ERROR_NOT_FOUND 1168 (0x490) becomes 0x80070490, the value
// of E_PROP_ID_UNSUPPORTED.
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000)))
#define ERROR_NOT_FOUND 1168L
#define ERROR_SET_NOT_FOUND 1170L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MORE_DATA 234L

// ---------------------------------------------------------------- kernel32
EXTERN_C void WINAPI Sleep(DWORD dwMilliseconds);
EXTERN_C void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
#define OutputDebugString OutputDebugStringA
#define CP_ACP 0
// With cbMultiByte 0 it returns the buffer size needed instead of converting; cchWideChar -1 makes
// the count include the terminator.
EXTERN_C int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                        BOOL* lpUsedDefaultChar);
EXTERN_C int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                        LPWSTR lpWideCharStr, int cchWideChar);
EXTERN_C DWORD WINAPI GetLastError(void);

// ---------------------------------------------------------------- user32
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYDRAGICON 0x0037
#define WM_SETICON 0x0080
// Sending WM_NCLBUTTONDOWN with HTCAPTION makes a window drag as though its caption had been
// pressed.
#define WM_NCLBUTTONDOWN 0x00A1
// Dialog messages; for WM_COMMAND the high word of wParam carries codes such as BN_CLICKED or
// CBN_SELCHANGE.
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_LBUTTONDOWN 0x0201
#define WM_ICONERASEBKGND 0x0027
#define HTCAPTION 2
#define BN_CLICKED 0
#define CBN_SELCHANGE 1
#define IDOK 1
#define IDCANCEL 2
#define MB_OK 0x00000000L
#define MB_ICONERROR 0x00000010L
#define MB_ICONINFORMATION 0x00000040L
#define ICON_SMALL 0
#define ICON_BIG 1
#define SM_CXICON 11
#define SM_CYICON 12
// Returned by combo box messages such as CB_ADDSTRING on failure; success returns the item's
// index.
#define CB_ERR (-1)
#define SW_HIDE 0
#define SW_SHOW 5
EXTERN_C int WINAPI GetSystemMetrics(int nIndex);

// Window and control styles, as resource scripts state them.
#define WS_POPUP 0x80000000L
// Bits OR-ed together; WS_GROUP and WS_MINIMIZEBOX share 0x00020000, and which one applies depends
// on whether the style is on a control or a top-level window.
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_EX_APPWINDOW 0x00040000L
#define DS_FIXEDSYS 0x0008L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
// 0x40 | 0x8 = 0x48.
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_GROUPBOX 0x00000007L
#define ES_LEFT 0x0000L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
// Not a single bit: the combo kind is a two-bit value, so test (style & 3) == 3 rather than style
// & CBS_DROPDOWNLIST.
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define CB_ADDSTRING 0x0143

#include <objbase.h>
