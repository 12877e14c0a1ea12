// DirectShow's stream interfaces: filters, pins, the filter graph, the system
// device enumerator and property sets on pins.
#pragma once

#include <objbase.h>

DEFINE_GUID(IID_IBaseFilter, 0x56a86895, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IPin, 0x56a86891, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IEnumPins, 0x56a86892, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IFilterGraph, 0x56a8689f, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56a868a9, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaFilter, 0x56a86899, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_ICreateDevEnum, 0x29840822, 0x5b84, 0x11d0, 0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
DEFINE_GUID(IID_IKsPropertySet, 0x31efac30, 0x515c, 0x11d0, 0xa9, 0xaa, 0x00, 0xaa, 0x00, 0x61, 0xbe, 0x93);

// A success code (top bit clear), so SUCCEEDED is true for it and callers must compare it
// explicitly.
#define VFW_S_NO_MORE_ITEMS _HRESULT_TYPEDEF_(0x00040103L)
#define VFW_E_INVALIDMEDIATYPE _HRESULT_TYPEDEF_(0x80040200L)
#define VFW_E_ALREADY_CONNECTED _HRESULT_TYPEDEF_(0x80040204L)
#define VFW_E_NOT_CONNECTED _HRESULT_TYPEDEF_(0x80040209L)
#define VFW_E_NOT_IN_GRAPH _HRESULT_TYPEDEF_(0x8004025FL)
#define VFW_E_CANNOT_CONNECT _HRESULT_TYPEDEF_(0x80040217L)
#define VFW_E_NO_ACCEPTABLE_TYPES _HRESULT_TYPEDEF_(0x80040207L)
#define VFW_E_DUPLICATE_NAME _HRESULT_TYPEDEF_(0x8004022DL)
#define VFW_E_NOT_FOUND _HRESULT_TYPEDEF_(0x80040216L)
// The same low bits as VFW_E_DUPLICATE_NAME without the failure bit, 0x0004022D against
// 0x8004022D, so one counts as success and the other as failure.
#define VFW_S_DUPLICATE_NAME _HRESULT_TYPEDEF_(0x0004022DL)

// Counts WCHARs including the terminator: names are cut to 127 characters, as
// BasePin::QueryPinInfo does.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128
// Signed 64-bit DirectShow time in units of 100 nanoseconds.
typedef LONGLONG REFERENCE_TIME;

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

// formattype describes the cbFormat bytes at pbFormat; the pins of base_filter.cpp fill only
// majortype and leave the rest zero.
typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
} AM_MEDIA_TYPE;

interface IBaseFilter;
interface IFilterGraph;

// pFilter arrives AddRef'd, so whoever receives the structure must Release it.
typedef struct _PinInfo {
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

// pGraph, when not null, arrives AddRef'd and must be released by the receiver.
typedef struct _FilterInfo {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
} FILTER_INFO;

// Connect is called on the output pin, which in turn calls ReceiveConnection on the input pin;
// Disconnect clears only the end it is called on.
interface IPin : public IUnknown {
    STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(Disconnect)() PURE;
    STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
    STDMETHOD(QueryId)(LPWSTR* Id) PURE;
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
};

// Next fills up to cPins AddRef'd pins, writes the number filled to pcFetched and returns S_FALSE
// when fewer were left.
interface IEnumPins : public IUnknown {
    STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cPins) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;
};

interface IMediaFilter : public IPersist {
    STDMETHOD(Stop)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
    STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
};

interface IBaseFilter : public IMediaFilter {
    STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
    STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
    STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
    STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;
};

// AddFilter hands the graph and name to the filter's JoinFilterGraph; ConnectDirect joins two pins
// without placing other filters between them.
interface IFilterGraph : public IUnknown {
    STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
    STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
    STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(Disconnect)(IPin* ppin) PURE;
};

// Connect may place further filters between the two pins when they cannot connect directly.
interface IGraphBuilder : public IFilterGraph {
    STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) PURE;
};

// CreateClassEnumerator returns S_FALSE with a null enumerator when the category holds no devices,
// so callers test for S_OK rather than SUCCEEDED.
interface ICreateDevEnum : public IUnknown {
    STDMETHOD(CreateClassEnumerator)(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) PURE;
};

// Property access on a pin: QuerySupported reports KSPROPERTY_SUPPORT_GET and
// KSPROPERTY_SUPPORT_SET bits, and Get writes the number of bytes it filled through pcbReturned.
interface IKsPropertySet : public IUnknown {
    STDMETHOD(Set)
    (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
     DWORD cbPropData) PURE;
    STDMETHOD(Get)
    (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
     DWORD cbPropData, DWORD* pcbReturned) PURE;
    STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) PURE;
};
