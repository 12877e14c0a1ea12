// What every DirectShow filter of the platform shares: pins that connect by
// medium and major type, pin enumeration, graph membership and state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com_object.h"
#include "ks_bridge.h"
#include <dshow.h>

namespace platform::win32 {

class BaseFilter;

class BasePin : public IPin {
public:
    BasePin(BaseFilter* filter, const std::wstring& name, PIN_DIRECTION dir, const GUID& majorType,
            const ks::Medium& medium);
    virtual ~BasePin();

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHOD(Disconnect)() override;
    STDMETHOD(ConnectedTo)(IPin** pPin) override;
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) override;
    STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) override;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) override;
    STDMETHOD(QueryId)(LPWSTR* Id) override;
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) override;

    const std::wstring& name() const { return name_; }
    PIN_DIRECTION direction() const { return dir_; }
    const ks::Medium& medium() const { return medium_; }
    virtual GUID majorType() const { return major_; }
    BasePin* peer() const { return peer_; }
    BaseFilter* filter() const { return filter_; }

protected:
    // The pin's own work when a connection is made or dropped (creating the
    // kernel-streaming pin); a failure refuses the connection.
    virtual HRESULT onConnect(BasePin*) { return S_OK; }
    virtual void onDisconnect() {}
    bool accepts(const BasePin& other) const;

private:
    BaseFilter* filter_;
    std::wstring name_;
    PIN_DIRECTION dir_;
    GUID major_;
    ks::Medium medium_;
    BasePin* peer_ = nullptr;
};

class BaseFilter : public IBaseFilter {
public:
    explicit BaseFilter(const CLSID& clsid) : clsid_(clsid) {}
    virtual ~BaseFilter();

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;

    STDMETHOD(GetClassID)(CLSID* pClassID) override;
    STDMETHOD(Stop)() override;
    STDMETHOD(Pause)() override;
    STDMETHOD(Run)(REFERENCE_TIME tStart) override;
    STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHOD(EnumPins)(IEnumPins** ppEnum) override;
    STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) override;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) override;
    STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) override;

    BasePin* addPin(std::unique_ptr<BasePin> pin);
    const std::vector<std::unique_ptr<BasePin>>& pins() const { return pins_; }
    // Called by a pin of this filter after it connected.
    virtual void pinConnected(BasePin*) {}
    IFilterGraph* graph() const { return graph_; }
    FILTER_STATE state() const { return state_; }

protected:
    // Drops every connection of the filter's pins (both ends).
    void disconnectAll();

private:
    CLSID clsid_;
    std::vector<std::unique_ptr<BasePin>> pins_;
    IFilterGraph* graph_ = nullptr;  // not counted: the graph holds the filter
    std::wstring name_;
    FILTER_STATE state_ = State_Stopped;
};

HRESULT createPinEnum(const std::vector<IPin*>& pins, IEnumPins** out);

// The standard medium: connects to any other pin with the standard medium.
inline ks::Medium standardMedium()
{
    return ks::standardMedium();
}

// Media types of the software filters.
DEFINE_GUID(MEDIATYPE_MPEG2_SECTIONS, 0x455f176c, 0x4b06, 0x47ce, 0x9a, 0xef, 0x8c, 0xae, 0xf7, 0x3d, 0xf7, 0xb5);
DEFINE_GUID(KSDATAFORMAT_TYPE_BDA_ANTENNA, 0x71985f41, 0x1ca1, 0x11d3, 0x9c, 0xc8, 0x00, 0xc0, 0x4f, 0x79, 0x71, 0xe0);

}  // namespace platform::win32

// QueryInterface/AddRef/Release of a filter class with extra interfaces.
#define VM_FILTER_REFCOUNT VM_COM_REFCOUNT
