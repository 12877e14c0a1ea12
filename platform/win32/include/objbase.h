// COM: IUnknown, the runtime calls, monikers and property bags.
#pragma once

#include <windows.h>
#include <oleauto.h>

// Unless <initguid.h> came first in the source, these only declare the GUIDs, so one source per
// image must define them or references to them fail to link.
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IMoniker, 0x0000000f, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPropertyBag, 0x55272a00, 0x42cb, 0x11ce, 0x81, 0x35, 0x00, 0xaa, 0x00, 0x4b, 0xb8, 0x51);
DEFINE_GUID(IID_IPersist, 0x0000010c, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// QueryInterface writes an AddRef'd pointer to the asked interface or fails with E_NOINTERFACE;
// Release frees the object when the count reaches zero, and each returned pointer needs exactly
// one Release.
interface IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;
};
typedef IUnknown* LPUNKNOWN;

interface IPersist : public IUnknown {
    STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};

// Automation objects; the type-information calls are not offered.
interface IDispatch : public IUnknown {
};

// Only declared: the calls here take them as pointers and never need their layout.
interface IBindCtx;
interface IErrorLog;

// Named values read into a VARIANT; the caller owns what Read leaves in it and clears it with
// VariantClear.
interface IPropertyBag : public IUnknown {
    STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
    STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) PURE;
};

// BindToObject creates the named object and returns the asked interface; BindToStorage with
// IID_IPropertyBag gives its property bag.
interface IMoniker : public IPersist {
    STDMETHOD(BindToObject)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) PURE;
    STDMETHOD(BindToStorage)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) PURE;
    STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) PURE;
};

interface IEnumMoniker : public IUnknown {
    STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;
};

// Flags for CoInitializeEx; MULTITHREADED is zero, so it is the mode whenever APARTMENTTHREADED is
// not given.
typedef enum tagCOINIT {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
} COINIT;
typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    // The three contexts above (0x1 + 0x2 + 0x4 = 0x7) plus bit 0x10.
    CLSCTX_ALL = 0x17
} CLSCTX;

// A thread must initialize COM before CoCreateInstance; a later call asking another threading mode
// returns RPC_E_CHANGED_MODE, and each successful call needs a matching CoUninitialize.
STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
STDAPI CoInitialize(LPVOID pvReserved);
EXTERN_C void WINAPI CoUninitialize(void);
STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
EXTERN_C int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Memory passed across interfaces, such as the string BasePin::QueryId returns, comes from here
// and is freed by the receiver with CoTaskMemFree.
EXTERN_C LPVOID WINAPI CoTaskMemAlloc(size_t cb);
EXTERN_C void WINAPI CoTaskMemFree(LPVOID pv);
