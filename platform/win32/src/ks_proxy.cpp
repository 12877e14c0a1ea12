/*
 * Wraps an opened kernel-streaming filter as a DirectShow filter, and implements the system device
 * enumerator that hands out monikers for such filters. KsProxyFilter owns the ks::Filter and
 * builds one KsProxyPin per pin factory. Connecting a pin makes the filter's topology once, then
 * creates the driver pin. After that, IKsPropertySet calls on that pin pass through to pinProperty
 * and pinSupport. SystemDeviceEnum merges the driver filters that ks::enumerate lists with the
 * software filters registered by registerCategoryFilter, and each DeviceMoniker binds through
 * createKsProxy or CoCreateInstance. Filter state changes reach the driver's created pins after
 * the base class has changed its own state.
 */
#include "ks_proxy.h"

#include <platform/win32host.h>

#include <cstring>
#include <map>

namespace platform::win32 {

namespace {

// Copies the GUID's in-memory bytes into the plain array the ks layer uses. guidOf is the exact
// inverse, so a round trip gives back the same GUID.
ks::Guid bytes(REFGUID g)
{
    ks::Guid b;
    std::memcpy(b.data(), &g, sizeof g);
    return b;
}

GUID guidOf(const ks::Guid& b)
{
    GUID g;
    std::memcpy(&g, b.data(), sizeof g);
    return g;
}

class KsProxyFilter;

// Reports each property request to observeProperty before it reaches the driver, with copies of
// its instance and data buffers. A zero size gives an empty vector even when the pointer is null.
void observe(bool set, REFGUID propSet, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data, DWORD size)
{
    auto* i = static_cast<const uint8_t*>(instance);
    auto* d = static_cast<const uint8_t*>(data);
    observeProperty(
        {set, guidText(propSet), id, std::vector<uint8_t>(i, i + instanceSize), std::vector<uint8_t>(d, d + size)});
}

// One pin per driver pin factory. id_ is the factory id passed to every ks call, and the property
// methods return VFW_E_NOT_CONNECTED until onConnect has created the driver pin.
class KsProxyPin : public BasePin, public IKsPropertySet {
public:
    KsProxyPin(KsProxyFilter* filter, const ks::PinFactory& f);

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        return queryInterfaceOf(
            {{&IID_IPin, static_cast<IPin*>(this)}, {&IID_IKsPropertySet, static_cast<IKsPropertySet*>(this)}}, riid,
            ppv);
    }
    // Both bases declare IUnknown. These forward to BasePin so the pin keeps a single reference
    // count.
    STDMETHOD_(ULONG, AddRef)() override { return BasePin::AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return BasePin::Release(); }

    STDMETHOD(Set)
    (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
     DWORD cbPropData) override;
    STDMETHOD(Get)
    (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
     DWORD cbPropData, DWORD* pcbReturned) override;
    STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

    uint32_t id() const { return id_; }
    ks::Filter& ks();

protected:
    HRESULT onConnect(BasePin* other) override;
    void onDisconnect() override;

private:
    KsProxyFilter* owner_;
    uint32_t id_;
};

class KsProxyFilter final : public BaseFilter {
    VM_COM_REFCOUNT
public:
    // Pins are built from pins() here, so their order follows the driver's factory order.
    explicit KsProxyFilter(std::unique_ptr<ks::Filter> f) : BaseFilter(GUID_NULL), ks_(std::move(f))
    {
        for (auto& p : ks_->pins()) addPin(std::make_unique<KsProxyPin>(this, p));
    }
    // Disconnecting first lets each pin's onDisconnect close its driver pin while ks_ is still
    // alive, since members are destroyed only after this body.
    ~KsProxyFilter() { disconnectAll(); }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return BaseFilter::QueryInterface(riid, ppv); }

    ks::Filter& ks() { return *ks_; }

    // The driver's pins follow the filter's state.
    STDMETHOD(Stop)() override { return state(BaseFilter::Stop(), 0); }
    STDMETHOD(Pause)() override { return state(BaseFilter::Pause(), 2); }
    STDMETHOD(Run)(REFERENCE_TIME t) override { return state(BaseFilter::Run(t), 3); }

    // A BDA filter's pins exist only within a topology: it is made before
    // the first pin between the first input and the first output.
    void ensureTopology()
    {
        // The flag is set before the attempt, so only the first connection tries to make a
        // topology, whatever createTopology returns.
        if (topology_) return;
        topology_ = true;
        // The first input and the first output in factory order are chosen. For example, factories
        // {0 in, 1 out, 2 out} give the topology 0 to 1.
        const ks::PinFactory *in = nullptr, *out = nullptr;
        for (auto& p : ks_->pins()) {
            if (p.output && !out) out = &p;
            if (!p.output && !in) in = &p;
        }
        if (in && out) ks_->createTopology(in->id, out->id);  // not a BDA filter: nothing to make
    }

private:
    // The driver state is sent even when the base class failed. The base failure then wins;
    // otherwise the driver's NTSTATUS, converted by hresultOf, is returned.
    HRESULT state(HRESULT hr, uint32_t ksState)
    {
        HRESULT pins = ks::hresultOf(ks_->setState(ksState));
        return FAILED(hr) ? hr : pins;
    }

    std::unique_ptr<ks::Filter> ks_;
    bool topology_ = false;
};

std::wstring pinName(const ks::PinFactory& f)
{
    // The proxy's name for a pin without a name of its own.
    return (f.output ? L"Output" : L"Input") + std::to_wstring(f.id);
}

// Direction, major format and medium come straight from the factory; the Guid bytes go back to a
// GUID through guidOf.
KsProxyPin::KsProxyPin(KsProxyFilter* filter, const ks::PinFactory& f)
    : BasePin(filter, pinName(f), f.output ? PINDIR_OUTPUT : PINDIR_INPUT, guidOf(f.majorFormat), f.medium),
      owner_(filter),
      id_(f.id)
{
}

ks::Filter& KsProxyPin::ks()
{
    return owner_->ks();
}

// The topology is made before the driver pin is created. Any failed NTSTATUS becomes
// VFW_E_CANNOT_CONNECT, so the driver's own code is not reported.
HRESULT KsProxyPin::onConnect(BasePin*)
{
    owner_->ensureTopology();
    return SUCCEEDED(ks::hresultOf(ks().createPin(id_))) ? S_OK : VFW_E_CANNOT_CONNECT;
}

void KsProxyPin::onDisconnect()
{
    // Closing by id undoes createPin from onConnect. pinCreated is then false again, and property
    // calls return VFW_E_NOT_CONNECTED.
    ks().closePin(id_);
}

HRESULT KsProxyPin::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport)
{
    // A pending count in querySupportedFailures makes the call fail before the driver is asked.
    // Each call consumes one, so a count of 2 fails the next two calls.
    if (faults().querySupportedFailures > 0) {
        --faults().querySupportedFailures;
        return E_PROP_ID_UNSUPPORTED;
    }
    if (!ks().pinCreated(id_)) return VFW_E_NOT_CONNECTED;
    uint32_t support = 0;
    HRESULT hr = ks::hresultOf(ks().pinSupport(id_, bytes(guidPropSet), dwPropID, &support));
    if (FAILED(hr)) return hr;
    // An item with neither handler is not supported.
    if (!support) return E_PROP_ID_UNSUPPORTED;
    // pTypeSupport may be null. The bits then only decide between S_OK and E_PROP_ID_UNSUPPORTED.
    if (pTypeSupport) *pTypeSupport = support;
    return S_OK;
}

HRESULT KsProxyPin::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                        LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned)
{
    if (!ks().pinCreated(id_)) return VFW_E_NOT_CONNECTED;
    // A zero size with a null pointer is accepted; only a nonzero size needs a buffer.
    if ((cbInstanceData && !pInstanceData) || (cbPropData && !pPropData)) return E_POINTER;
    // Observation comes before the driver call, so a request the driver refuses is still recorded.
    observe(false, guidPropSet, dwPropID, pInstanceData, cbInstanceData, pPropData, cbPropData);
    uint32_t n = 0;
    HRESULT hr = ks::hresultOf(ks().pinProperty(id_, false, bytes(guidPropSet), dwPropID, pInstanceData, cbInstanceData,
                                                pPropData, cbPropData, &n));
    // The count is written even when the call fails. It stays 0 unless pinProperty set it.
    if (pcbReturned) *pcbReturned = n;
    return hr;
}

HRESULT KsProxyPin::Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                        LPVOID pPropData, DWORD cbPropData)
{
    if (!ks().pinCreated(id_)) return VFW_E_NOT_CONNECTED;
    if ((cbInstanceData && !pInstanceData) || (cbPropData && !pPropData)) return E_POINTER;
    observe(true, guidPropSet, dwPropID, pInstanceData, cbInstanceData, pPropData, cbPropData);
    // No returned-count pointer is passed, because Set has no way to report a byte count.
    return ks::hresultOf(ks().pinProperty(id_, true, bytes(guidPropSet), dwPropID, pInstanceData, cbInstanceData,
                                          pPropData, cbPropData, nullptr));
}

// ---------------------------------------------------------------- the device enumerator
struct CategoryFilter {
    GUID category;
    std::string friendlyName;
    CLSID clsid;
};

// A function-local static gives one process-wide list, built on first use. registerCategoryFilter
// appends to it and CreateClassEnumerator reads it.
std::vector<CategoryFilter>& categoryFilters()
{
    static std::vector<CategoryFilter> list;
    return list;
}

// A read-only bag over a moniker's properties. Read hands each value out as a new BSTR, and Write
// always returns E_ACCESSDENIED.
class PropertyBag final : public IPropertyBag {
    VM_COM_REFCOUNT
public:
    explicit PropertyBag(std::map<std::string, std::string> values) : values_(std::move(values)) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        return queryInterfaceOf({{&IID_IPropertyBag, this}}, riid, ppv);
    }
    STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) override
    {
        if (!pszPropName || !pVar) return E_POINTER;
        // Names are narrowed to match the std::string keys, so L"FriendlyName" finds FriendlyName.
        // An unknown name gives E_FAIL.
        auto it = values_.find(narrow(pszPropName));
        if (it == values_.end()) return E_FAIL;
        if (pVar->vt != VT_EMPTY && pVar->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
        pVar->vt = VT_BSTR;
        pVar->bstrVal = allocBstr(it->second);
        return pVar->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHOD(Write)(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

private:
    std::map<std::string, std::string> values_;
};

// BindToObject tells the two kinds apart by path alone: an empty path means clsid names the filter
// to create.
struct MonikerTarget {
    std::string path;  // a driver's filter, or
    CLSID clsid{};     // a software filter
    std::map<std::string, std::string> properties;
};

class DeviceMoniker final : public IMoniker {
    VM_COM_REFCOUNT
public:
    explicit DeviceMoniker(MonikerTarget t) : t_(std::move(t)) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        return queryInterfaceOf({{&IID_IMoniker, this}, {&IID_IPersist, this}}, riid, ppv);
    }
    STDMETHOD(GetClassID)(CLSID*) override { return E_NOTIMPL; }
    // A driver filter is opened anew on every bind. The caller gets its own reference for the
    // requested interface, and the proxy's creation reference is released.
    STDMETHOD(BindToObject)(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) override
    {
        if (!ppvResult) return E_POINTER;
        *ppvResult = nullptr;
        if (t_.path.empty()) return CoCreateInstance(t_.clsid, nullptr, CLSCTX_INPROC_SERVER, riidResult, ppvResult);
        IBaseFilter* f = nullptr;
        HRESULT hr = createKsProxy(t_.path, &f);
        if (FAILED(hr)) return hr;
        hr = f->QueryInterface(riidResult, ppvResult);
        f->Release();
        return hr;
    }
    STDMETHOD(BindToStorage)(IBindCtx*, IMoniker*, REFIID riid, void** ppvObj) override
    {
        if (!ppvObj) return E_POINTER;
        *ppvObj = nullptr;
        if (!IsEqualIID(riid, IID_IPropertyBag)) return E_NOINTERFACE;
        *ppvObj = static_cast<IPropertyBag*>(new PropertyBag(t_.properties));
        return S_OK;
    }
    STDMETHOD(GetDisplayName)(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override
    {
        if (!ppszDisplayName) return E_POINTER;
        // The name is the device path after a fixed prefix, so a software filter, with its empty
        // path, gets the bare prefix.
        std::wstring w = widen("@device:pnp:" + t_.path);
        *ppszDisplayName = static_cast<LPOLESTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(WCHAR)));
        if (!*ppszDisplayName) return E_OUTOFMEMORY;
        std::memcpy(*ppszDisplayName, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }

private:
    MonikerTarget t_;
};

class SystemDeviceEnum final : public ICreateDevEnum {
    VM_COM_REFCOUNT
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        return queryInterfaceOf({{&IID_ICreateDevEnum, this}}, riid, ppv);
    }
    // Driver filters come first, in ks::enumerate order, then the registered software filters of
    // the same category in registration order.
    STDMETHOD(CreateClassEnumerator)(REFCLSID category, IEnumMoniker** ppEnumMoniker, DWORD) override
    {
        if (!ppEnumMoniker) return E_POINTER;
        *ppEnumMoniker = nullptr;
        std::vector<MonikerTarget> list;
        for (auto& d : ks::enumerate(bytes(category))) {
            MonikerTarget t;
            t.path = d.path;
            // A driver filter always gets DevicePath, and gets FriendlyName only when the
            // enumerator found one.
            t.properties["DevicePath"] = d.path;
            if (d.hasFriendlyName) t.properties["FriendlyName"] = d.friendlyName;
            list.push_back(std::move(t));
        }
        for (auto& c : categoryFilters()) {
            if (!IsEqualGUID(c.category, category)) continue;
            MonikerTarget t;
            t.clsid = c.clsid;
            t.properties["FriendlyName"] = c.friendlyName;
            t.properties["CLSID"] = guidText(c.clsid);
            list.push_back(std::move(t));
        }
        // An empty category has no enumerator.
        if (list.empty()) return S_FALSE;
        *ppEnumMoniker = new ListEnum<IEnumMoniker, IMoniker, MonikerTarget>(
            IID_IEnumMoniker, std::move(list), [](const MonikerTarget& t) { return new DeviceMoniker(t); });
        return S_OK;
    }
};

}  // namespace

// An open failure reports the NTSTATUS converted by hresultOf. If that conversion does not count
// as a failure, E_FAIL is returned instead, so a null filter never yields S_OK.
HRESULT createKsProxy(const std::string& path, IBaseFilter** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    long status = 0;
    auto f = ks::Filter::open(path, &status);
    if (!f) return FAILED(ks::hresultOf(status)) ? ks::hresultOf(status) : E_FAIL;
    *out = new KsProxyFilter(std::move(f));
    return S_OK;
}

// The dynamic_cast tells proxy pins apart from other BasePin kinds; the network provider uses this
// to reach the tuner behind its peer.
ks::Filter* ksFilterOf(BasePin* pin)
{
    auto* p = dynamic_cast<KsProxyPin*>(pin);
    return p ? &p->ks() : nullptr;
}

// A repeated category and class pair is ignored and the first friendly name kept. The same class
// may still be listed under several categories.
void registerCategoryFilter(REFGUID category, const std::string& friendlyName, REFCLSID clsid)
{
    for (auto& c : categoryFilters())
        if (IsEqualGUID(c.category, category) && IsEqualGUID(c.clsid, clsid)) return;
    categoryFilters().push_back({category, friendlyName, clsid});
}

// Each creation yields a new SystemDeviceEnum. It holds no state, because the lists are read on
// each CreateClassEnumerator call.
void registerDeviceEnumerator()
{
    registerClass(CLSID_SystemDeviceEnum, [](IUnknown** out) {
        *out = new SystemDeviceEnum;
        return S_OK;
    });
}

}  // namespace platform::win32
