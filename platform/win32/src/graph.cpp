// The filter graph: filters by name, direct and intelligent connection, and
// graph control. Intelligent connect pairs a kernel-streaming pin with a
// medium of its own by inserting the receiver component of that medium.
#include <algorithm>
#include <cwchar>

#include "ks_proxy.h"

namespace platform::win32 {

namespace {

// One object serves both IGraphBuilder and IMediaControl. filters_ holds one reference per added
// filter, in insertion order, and Run, Pause and Stop visit filters in that order.
class FilterGraph final : public IGraphBuilder, public IMediaControl {
    VM_COM_REFCOUNT
public:
    // Stopping first means no filter is still running when it leaves. Removing from the back
    // disconnects each BaseFilter's pins and releases the graph's reference.
    ~FilterGraph()
    {
        // The graph's last reference takes its filters out with it.
        Stop();
        while (!filters_.empty()) RemoveFilter(filters_.back().filter);
    }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        return queryInterfaceOf({{&IID_IGraphBuilder, static_cast<IGraphBuilder*>(this)},
                                 {&IID_IFilterGraph, static_cast<IGraphBuilder*>(this)},
                                 {&IID_IMediaControl, static_cast<IMediaControl*>(this)}},
                                riid, ppv);
    }

    // Adding a filter already in the graph fails. A taken name gets the first free suffix " 0001",
    // " 0002" and so on, so a second "Tuner" becomes "Tuner 0001" with VFW_S_DUPLICATE_NAME. A
    // null name is stored as empty. The graph takes its reference only after JoinFilterGraph
    // succeeds.
    STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) override
    {
        if (!pFilter) return E_POINTER;
        for (auto& e : filters_)
            if (e.filter == pFilter) return VFW_E_DUPLICATE_NAME;
        std::wstring name = pName ? pName : L"";
        HRESULT result = S_OK;
        if (findByName(name)) {
            // A second filter of the same name gets a number after it.
            for (int n = 1;; ++n) {
                wchar_t suffix[8];
                swprintf(suffix, 8, L" %04d", n);
                if (!findByName(name + suffix)) {
                    name += suffix;
                    break;
                }
            }
            result = VFW_S_DUPLICATE_NAME;
        }
        HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
        if (FAILED(hr)) return hr;
        pFilter->AddRef();
        filters_.push_back({pFilter, name});
        return result;
    }

    // For BaseFilter objects, both ends of every connection are broken first, so no peer keeps
    // pointing at the leaving filter. The final Release may destroy the filter.
    STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) override
    {
        auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter == pFilter; });
        if (it == filters_.end()) return VFW_E_NOT_FOUND;
        if (auto* base = dynamic_cast<BaseFilter*>(pFilter)) {
            for (auto& p : base->pins()) {
                if (BasePin* other = p->peer()) other->Disconnect();
                p->Disconnect();
            }
        }
        pFilter->JoinFilterGraph(nullptr, nullptr);
        filters_.erase(it);
        pFilter->Release();
        return S_OK;
    }

    STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) override
    {
        if (!pName || !ppFilter) return E_POINTER;
        *ppFilter = findByName(pName);
        if (!*ppFilter) return VFW_E_NOT_FOUND;
        (*ppFilter)->AddRef();
        return S_OK;
    }

    // Both pins must be BasePin objects of filters in this graph, and the output pin drives the
    // connection.
    STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override
    {
        if (!ppinOut || !ppinIn) return E_POINTER;
        if (!inGraph(ppinOut) || !inGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
        return ppinOut->Connect(ppinIn, pmt);
    }

    STDMETHOD(Disconnect)(IPin* ppin) override
    {
        if (!ppin) return E_POINTER;
        return ppin->Disconnect();
    }

    // A direct connection is tried first. Only a plain connection failure falls back to inserting
    // a receiver; a null pin, a pin outside the graph or a pin already connected does not. If the
    // fallback fails too, the caller sees the direct attempt's error.
    STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) override
    {
        HRESULT hr = ConnectDirect(ppinOut, ppinIn, nullptr);
        if (SUCCEEDED(hr) || hr == E_POINTER || hr == VFW_E_NOT_IN_GRAPH || hr == VFW_E_ALREADY_CONNECTED) return hr;
        HRESULT inserted = connectThroughReceiver(ppinOut, ppinIn);
        return SUCCEEDED(inserted) ? inserted : hr;
    }

    // IMediaControl
    STDMETHOD(Run)() override
    {
        return forEach([](IBaseFilter* f) { return f->Run(0); });
    }
    STDMETHOD(Pause)() override
    {
        return forEach([](IBaseFilter* f) { return f->Pause(); });
    }
    STDMETHOD(Stop)() override
    {
        return forEach([](IBaseFilter* f) { return f->Stop(); });
    }
    // The state is read from the first filter alone, and an empty graph reports stopped. The
    // timeout argument is ignored.
    STDMETHOD(GetState)(LONG, OAFilterState* pfs) override
    {
        if (!pfs) return E_POINTER;
        FILTER_STATE s = State_Stopped;
        if (!filters_.empty()) filters_.front().filter->GetState(0, &s);
        *pfs = s;
        return S_OK;
    }

private:
    struct Entry {
        IBaseFilter* filter;
        std::wstring name;
    };

    IBaseFilter* findByName(const std::wstring& name) const
    {
        for (auto& e : filters_)
            if (e.name == name) return e.filter;
        return nullptr;
    }

    bool inGraph(IPin* pin) const
    {
        auto* p = dynamic_cast<BasePin*>(pin);
        if (!p) return false;
        for (auto& e : filters_)
            if (e.filter == static_cast<IBaseFilter*>(p->filter())) return true;
        return false;
    }

    // Visits every filter even after a failure, then returns the first failing HRESULT, or S_OK
    // when none failed.
    template <class F>
    HRESULT forEach(F f)
    {
        HRESULT first = S_OK;
        for (auto& e : filters_) {
            HRESULT hr = f(e.filter);
            if (SUCCEEDED(first) && FAILED(hr)) first = hr;
        }
        return first;
    }

    // A pin with a medium of its own connects only to the pin of that medium:
    // the receiver component that carries it goes in between.
    HRESULT connectThroughReceiver(IPin* ppinOut, IPin* ppinIn)
    {
        // Only an output pin with a non-standard medium qualifies. The device carrying that medium
        // is opened and added under its friendly name. Its first input pin with the same medium
        // and its first output pin are then wired between the two pins.
        auto* out = dynamic_cast<BasePin*>(ppinOut);
        if (!out || ks::isStandard(out->medium())) return VFW_E_CANNOT_CONNECT;
        ks::DeviceEntry entry;
        if (!ks::findByMedium(out->medium(), &entry)) return VFW_E_CANNOT_CONNECT;
        IBaseFilter* receiver = nullptr;
        HRESULT hr = createKsProxy(entry.path, &receiver);
        if (FAILED(hr)) return hr;
        hr = AddFilter(receiver, widen(entry.friendlyName).c_str());
        auto* base = dynamic_cast<BaseFilter*>(receiver);
        BasePin *in = nullptr, *next = nullptr;
        for (auto& p : base->pins()) {
            if (p->direction() == PINDIR_INPUT && !in && p->medium() == out->medium()) in = p.get();
            if (p->direction() == PINDIR_OUTPUT && !next) next = p.get();
        }
        if (SUCCEEDED(hr)) hr = in ? ppinOut->Connect(in, nullptr) : VFW_E_CANNOT_CONNECT;
        if (SUCCEEDED(hr)) hr = next ? next->Connect(ppinIn, nullptr) : VFW_E_CANNOT_CONNECT;
        // A failure at any step after AddFilter takes the receiver out again, which also breaks
        // any link already made. The local reference is then dropped, so on success only the graph
        // holds the receiver.
        if (FAILED(hr)) RemoveFilter(receiver);
        receiver->Release();
        return hr;
    }

    std::vector<Entry> filters_;
};

}  // namespace

// Each CoCreateInstance of CLSID_FilterGraph builds a fresh graph, whose single reference passes
// to the caller.
void registerFilterGraph()
{
    registerClass(CLSID_FilterGraph, [](IUnknown** out) {
        *out = static_cast<IGraphBuilder*>(new FilterGraph);
        return S_OK;
    });
}

}  // namespace platform::win32
