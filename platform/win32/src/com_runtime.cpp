// The COM runtime and the kernel32 calls the tool uses: apartment, class
// registry, strings, variants, sleep and debug output.
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "com_object.h"
#include <commctrl.h>
#include <platform/win32host.h>

namespace platform::win32 {

namespace {

// Process-wide state behind every call in this file, reached only through runtime(). Only the
// class map is taken under lock. The hooks, the store path, the faults and the apartment count are
// read and written without it, so hosts set them before the COM calls that read them.
struct Runtime {
    std::mutex lock;
    // Keys come from guidText, which prints upper-case braced text. CoCreateInstance looks keys up
    // through the same function, so a CLSID registered and requested by the same value always
    // matches.
    std::map<std::string, ClassFactory> classes;  // by GUID text
    std::function<void(uint32_t)> sleep;
    std::function<void(const std::string&)> debug;
    std::function<void(const PropertyRequest&)> propertyObserver;
    std::string tuningSpaceStore;
    Faults faults;
    // Depth of CoInitializeEx calls not yet matched by CoUninitialize. While it is zero,
    // CoCreateInstance returns CO_E_NOTINITIALIZED.
    int apartment = 0;
};

// A function-local static is built on first use, whichever exported call or static initializer
// reaches it first.
Runtime& runtime()
{
    static Runtime r;
    return r;
}

// ObjectCount, which every VM_COM_REFCOUNT class holds, raises this on construction and lowers it
// on destruction. A value of 0 means every such object has been destroyed.
std::atomic<long> live{0};

// ASCII-only upper-casing lets the fault list match guidText output, which already prints its hex
// in upper case.
std::string upper(std::string s)
{
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

void objectCreated()
{
    ++live;
}

void objectDestroyed()
{
    --live;
}

long liveObjects()
{
    return live;
}

int apartmentCount()
{
    return runtime().apartment;
}

// Registering the same CLSID again replaces the earlier factory.
void registerClass(REFCLSID clsid, ClassFactory factory)
{
    std::lock_guard<std::mutex> g(runtime().lock);
    runtime().classes[guidText(clsid)] = std::move(factory);
}

void setSleepHandler(std::function<void(uint32_t)> handler)
{
    runtime().sleep = std::move(handler);
}

void setDebugOutput(std::function<void(const std::string&)> sink)
{
    runtime().debug = std::move(sink);
}

void setPropertyObserver(std::function<void(const PropertyRequest&)> observer)
{
    runtime().propertyObserver = std::move(observer);
}

void observeProperty(const PropertyRequest& r)
{
    if (runtime().propertyObserver) runtime().propertyObserver(r);
}

void setTuningSpaceStore(const std::string& path)
{
    runtime().tuningSpaceStore = path;
}

const std::string& tuningSpaceStore()
{
    return runtime().tuningSpaceStore;
}

Faults& faults()
{
    return runtime().faults;
}

// Returns every host hook to its default: real sleeping, no debug sink, no observer, an empty
// store path and default faults. The class registry and the apartment count are left as they are.
void resetHost()
{
    runtime().sleep = nullptr;
    runtime().debug = nullptr;
    runtime().tuningSpaceStore.clear();
    runtime().propertyObserver = nullptr;
    runtime().faults = Faults{};
}

std::string narrow(LPCWSTR w)
{
    std::string s;
    for (; w && *w; ++w) s += *w < 0x80 ? char(*w) : '?';
    return s;
}

// Each byte is zero-extended to one unit, so only ASCII text survives a round trip through widen
// and narrow.
std::wstring widen(const std::string& s)
{
    std::wstring w;
    for (unsigned char c : s) w += WCHAR(c);
    return w;
}

BSTR allocBstr(const std::string& s)
{
    return SysAllocString(widen(s).c_str());
}

// Prints the 38-character braced form, which fits buf[40] with its terminator. For example, Data1
// 0x12345678, Data2 0x9ABC, Data3 0xDEF0 and Data4 bytes 11..88 give
// {12345678-9ABC-DEF0-1122-334455667788}.
std::string guidText(REFGUID g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// Inverse of guidText, and it accepts hex digits in either case. Positions 9, 14, 19 and 24 must
// be dashes and the other 32 inner characters hex. The 32 digits are cut 8/4/4 and then into eight
// pairs. When it returns false, *g is left unchanged.
bool parseGuid(const std::string& text, GUID* g)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    static const int dashes[] = {9, 14, 19, 24};
    std::string hex;
    for (size_t i = 1; i < 37; ++i) {
        bool dash = false;
        for (int d : dashes) dash |= size_t(d) == i;
        if (dash != (text[i] == '-')) return false;
        if (!dash) {
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
            hex += text[i];
        }
    }
    // No field is longer than 8 hex digits, so strtoul stays within 32 bits.
    auto field = [&](size_t at, size_t n) { return std::strtoul(hex.substr(at, n).c_str(), nullptr, 16); };
    g->Data1 = uint32_t(field(0, 8));
    g->Data2 = uint16_t(field(8, 4));
    g->Data3 = uint16_t(field(12, 4));
    for (int i = 0; i < 8; ++i) g->Data4[i] = uint8_t(field(16 + 2 * i, 2));
    return true;
}

// The first entry also answers IUnknown, so an object with several bases always gives one IUnknown
// pointer. A match comes back with one reference added; on E_NOINTERFACE, *ppv is null.
HRESULT queryInterfaceOf(std::initializer_list<InterfaceEntry> entries, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (auto& e : entries) {
        if (IsEqualIID(riid, *e.iid) || (IsEqualIID(riid, IID_IUnknown) && &e == entries.begin())) {
            *ppv = e.pointer;
            e.pointer->AddRef();
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

}  // namespace platform::win32

using namespace platform::win32;

// The first call in the process registers the platform's classes, once even across threads and
// CoUninitialize cycles. Only the call that raises the depth from 0 returns S_OK; nested calls get
// S_FALSE and still need a CoUninitialize each. The threading-model argument is ignored.
STDAPI CoInitializeEx(LPVOID pvReserved, DWORD)
{
    if (pvReserved) return E_INVALIDARG;
    static std::once_flag once;
    std::call_once(once, [] {
        registerDeviceEnumerator();
        registerFilterGraph();
        registerSoftwareFilters();
        registerTuningClasses();
    });
    return runtime().apartment++ == 0 ? S_OK : S_FALSE;
}

STDAPI CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

// A call at depth zero does nothing, so the count never goes negative.
void WINAPI CoUninitialize(void)
{
    if (runtime().apartment > 0) --runtime().apartment;
}

// Checks run in this order: null out-pointer, no apartment, aggregation, the injected fault list,
// then the registry. The factory is copied out so it runs without the lock held. The factory's
// reference is dropped after QueryInterface, so on success the caller holds the only reference,
// and on failure the object is destroyed.
STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (runtime().apartment == 0) return CO_E_NOTINITIALIZED;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    std::string key = guidText(rclsid);
    // The fault text is searched for the braced GUID without regard to case, so it can list
    // several GUIDs separated in any way.
    if (upper(runtime().faults.unregisteredClasses).find(key) != std::string::npos) return REGDB_E_CLASSNOTREG;
    ClassFactory factory;
    {
        std::lock_guard<std::mutex> g(runtime().lock);
        auto it = runtime().classes.find(key);
        if (it == runtime().classes.end()) return REGDB_E_CLASSNOTREG;
        factory = it->second;
    }
    IUnknown* object = nullptr;
    HRESULT hr = factory(&object);
    if (FAILED(hr)) return hr;
    // A factory that reports success but gives no object is treated as out of memory.
    if (!object) return E_OUTOFMEMORY;
    hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (!lpsz || !pclsid) return E_INVALIDARG;
    return parseGuid(narrow(lpsz), pclsid) ? S_OK : CO_E_CLASSSTRING;
}

// Returns the characters written including the terminator, 39 for any GUID. It returns 0 and
// writes nothing when the buffer is null or shorter than that.
int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    std::wstring w = widen(guidText(rguid));
    if (!lpsz || cchMax < int(w.size()) + 1) return 0;
    std::memcpy(lpsz, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
    return int(w.size()) + 1;
}

// A zero-byte request still gets a block, so a null return signals failure only.
LPVOID WINAPI CoTaskMemAlloc(size_t cb)
{
    return std::malloc(cb ? cb : 1);
}

void WINAPI CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}

// A BSTR is its characters after a 32-bit byte length, terminated.
BSTR WINAPI SysAllocString(const OLECHAR* psz)
{
    if (!psz) return nullptr;
    size_t n = 0;
    while (psz[n]) ++n;
    // Room for the 4-byte length, the characters and the terminator; L"abc" takes 4 + 8 bytes and
    // stores 6. The caller gets the address past the prefix, which SysFreeString and SysStringLen
    // step back over.
    auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + (n + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    uint32_t bytes = uint32_t(n * sizeof(OLECHAR));
    std::memcpy(block, &bytes, sizeof bytes);
    auto* s = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
    std::memcpy(s, psz, (n + 1) * sizeof(OLECHAR));
    return s;
}

void WINAPI SysFreeString(BSTR bstrString)
{
    if (bstrString) std::free(reinterpret_cast<uint8_t*>(bstrString) - sizeof(uint32_t));
}

// Converts the stored byte count to characters, so 6 bytes give 3.
UINT WINAPI SysStringLen(BSTR pbstr)
{
    if (!pbstr) return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<uint8_t*>(pbstr) - sizeof(uint32_t), sizeof bytes);
    return bytes / sizeof(OLECHAR);
}

void WINAPI VariantInit(VARIANTARG* pvarg)
{
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

// Frees what the variant owns, a BSTR or one IUnknown reference, then resets it to VT_EMPTY. Other
// types are only zeroed.
STDAPI VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg) return E_INVALIDARG;
    if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
    if (pvarg->vt == VT_UNKNOWN && pvarg->punkVal) pvarg->punkVal->Release();
    VariantInit(pvarg);
    return S_OK;
}

// A host handler replaces the real wait, so delays can pass without real time passing.
void WINAPI Sleep(DWORD dwMilliseconds)
{
    if (runtime().sleep)
        runtime().sleep(dwMilliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString)
{
    if (runtime().debug && lpOutputString) runtime().debug(lpOutputString);
}

// The ANSI code page here is ASCII: other characters become the default.
int WINAPI WideCharToMultiByte(UINT, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                               int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar)
{
    // A negative cchWideChar counts the terminator, so it is converted and included in the result.
    // A cbMultiByte of 0 returns only the needed size, and a smaller buffer returns 0 with nothing
    // written. Units outside 0..0x7F become lpDefaultChar, or '?' without one, and set
    // *lpUsedDefaultChar.
    if (!lpWideCharStr) return 0;
    size_t n = 0;
    if (cchWideChar < 0) {
        while (lpWideCharStr[n]) ++n;
        ++n;  // the terminator too
    } else {
        n = size_t(cchWideChar);
    }
    if (cbMultiByte == 0) return int(n);
    if (size_t(cbMultiByte) < n) return 0;
    char fallback = lpDefaultChar ? *lpDefaultChar : '?';
    for (size_t i = 0; i < n; ++i) {
        bool ascii = lpWideCharStr[i] >= 0 && lpWideCharStr[i] < 0x80;
        lpMultiByteStr[i] = ascii ? char(lpWideCharStr[i]) : fallback;
        if (!ascii && lpUsedDefaultChar) *lpUsedDefaultChar = TRUE;
    }
    return int(n);
}

// Uses the same sizing rules as WideCharToMultiByte, with each byte zero-extended to one unit.
int WINAPI MultiByteToWideChar(UINT, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                               int cchWideChar)
{
    if (!lpMultiByteStr) return 0;
    size_t n = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
    if (cchWideChar == 0) return int(n);
    if (size_t(cchWideChar) < n) return 0;
    for (size_t i = 0; i < n; ++i) lpWideCharStr[i] = WCHAR(static_cast<unsigned char>(lpMultiByteStr[i]));
    return int(n);
}

// No call here records an error, so the value is always 0.
DWORD WINAPI GetLastError(void)
{
    return 0;
}

// Only the icon width and height are answered, at 32; every other index gives 0.
int WINAPI GetSystemMetrics(int nIndex)
{
    return nIndex == SM_CXICON || nIndex == SM_CYICON ? 32 : 0;
}

// Succeeds only for a non-null struct whose dwSize matches; the requested control classes are not
// examined.
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce)
{
    return picce && picce->dwSize == sizeof(INITCOMMONCONTROLSEX);
}
