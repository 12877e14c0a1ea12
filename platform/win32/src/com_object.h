// The platform's COM objects: reference counting shared by every class, the
// class registry CoCreateInstance looks in, and wide-string helpers.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace platform::win32 {

struct PropertyRequest;
void observeProperty(const PropertyRequest& r);
void objectCreated();
void objectDestroyed();

// Counts one live object for the leak checks.
class ObjectCount {
public:
    ObjectCount() { objectCreated(); }
    ~ObjectCount() { objectDestroyed(); }
    ObjectCount(const ObjectCount&) = delete;
    ObjectCount& operator=(const ObjectCount&) = delete;
};

// A class's creation function: the new object with one reference in *out.
using ClassFactory = std::function<HRESULT(IUnknown** out)>;
void registerClass(REFCLSID clsid, ClassFactory factory);
// The platform's own classes, registered once at the first CoInitializeEx.
void registerDeviceEnumerator();
void registerFilterGraph();
void registerSoftwareFilters();
void registerTuningClasses();

std::string narrow(LPCWSTR w);
std::wstring widen(const std::string& s);
BSTR allocBstr(const std::string& s);
std::string guidText(REFGUID g);
bool parseGuid(const std::string& text, GUID* g);

// QueryInterface over a list of (IID, pointer) pairs, IUnknown answered by
// the first.
struct InterfaceEntry {
    const IID* iid;
    IUnknown* pointer;
};
HRESULT queryInterfaceOf(std::initializer_list<InterfaceEntry> entries, REFIID riid, void** ppv);

}  // namespace platform::win32

// AddRef and Release of a class with its own count; the final Release deletes.
#define VM_COM_REFCOUNT                          \
public:                                          \
    STDMETHOD_(ULONG, AddRef)() override         \
    {                                            \
        return ULONG(++refs_);                   \
    }                                            \
    STDMETHOD_(ULONG, Release)() override        \
    {                                            \
        ULONG n = ULONG(--refs_);                \
        if (n == 0) delete this;                 \
        return n;                                \
    }                                            \
                                                 \
private:                                         \
    std::atomic<long> refs_{1};                  \
    ::platform::win32::ObjectCount objectCount_; \
                                                 \
public:

namespace platform::win32 {

// An enumerator (IEnumPins, IEnumMoniker, IEnumTuningSpaces) over a list of
// values, each handed out as the object make turns it into.
template <class IEnum, class IItem, class Value>
class ListEnum final : public IEnum {
    VM_COM_REFCOUNT
public:
    using Make = std::function<IItem*(const Value&)>;
    ListEnum(const IID& iid, std::vector<Value> list, Make make)
        : iid_(iid), list_(std::move(list)), make_(std::move(make))
    {
    }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return queryInterfaceOf({{&iid_, this}}, riid, ppv); }
    STDMETHOD(Next)(ULONG celt, IItem** rgelt, ULONG* pceltFetched) override
    {
        if (!rgelt) return E_POINTER;
        ULONG n = 0;
        for (; n < celt && next_ < list_.size(); ++n, ++next_) rgelt[n] = make_(list_[next_]);
        if (pceltFetched) *pceltFetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG celt) override
    {
        next_ += celt;
        return next_ <= list_.size() ? S_OK : S_FALSE;
    }
    STDMETHOD(Reset)() override
    {
        next_ = 0;
        return S_OK;
    }
    STDMETHOD(Clone)(IEnum** ppEnum) override
    {
        if (!ppEnum) return E_POINTER;
        *ppEnum = new ListEnum(iid_, list_, make_);
        return S_OK;
    }

private:
    const IID& iid_;
    std::vector<Value> list_;
    Make make_;
    size_t next_ = 0;
};

// Property getters and setters of plain values.
inline HRESULT getValue(LONG v, LONG* out)
{
    if (!out) return E_POINTER;
    *out = v;
    return S_OK;
}

inline HRESULT putValue(LONG& v, LONG in)
{
    v = in;
    return S_OK;
}

}  // namespace platform::win32
