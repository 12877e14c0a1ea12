/*
 * Implements the pins and filters the platform's DirectShow filters build on: an output pin
 * connects to an input pin after checks on direction, medium and major type, and a filter owns its
 * pins and records its graph and run state. A pin keeps no reference count of its own; its AddRef
 * and Release go to the filter, so every pin pointer handed out keeps the filter alive. Connect on
 * the output pin runs its onConnect hook, then the input's ReceiveConnection; each end then keeps
 * the other as peer_ with a reference and calls its filter's pinConnected. Disconnect clears one
 * end only, so disconnectAll calls it on both.
 */
#include "base_filter.h"

#include <cstring>

namespace platform::win32 {

// held keeps one reference per pin for as long as its shared_ptrs live, and the lambda adds a
// further reference on each pin it returns, which the receiver must release.
HRESULT createPinEnum(const std::vector<IPin*>& pins, IEnumPins** out)
{
    if (!out) return E_POINTER;
    // Pins live as long as their filter: the enumerator holds the filter.
    std::vector<std::shared_ptr<IPin>> held;
    for (IPin* p : pins) {
        // BasePin::AddRef forwards to the filter, so each pin here raises the filter's count, e.g.
        // two pins raise it by 2.
        p->AddRef();
        held.emplace_back(p, [](IPin* q) { q->Release(); });
    }
    *out =
        new ListEnum<IEnumPins, IPin, std::shared_ptr<IPin>>(IID_IEnumPins, held, [](const std::shared_ptr<IPin>& p) {
            p->AddRef();
            return p.get();
        });
    return S_OK;
}

// ---------------------------------------------------------------- pins
BasePin::BasePin(BaseFilter* filter, const std::wstring& name, PIN_DIRECTION dir, const GUID& majorType,
                 const ks::Medium& medium)
    : filter_(filter), name_(name), dir_(dir), major_(majorType), medium_(medium)
{
}

BasePin::~BasePin() = default;

HRESULT BasePin::QueryInterface(REFIID riid, void** ppv)
{
    return queryInterfaceOf({{&IID_IPin, this}}, riid, ppv);
}

// A pin lives as long as its filter.
ULONG BasePin::AddRef()
{
    // The count returned is the filter's; the pin object itself is destroyed only with the
    // filter's pins_ vector.
    return filter_->AddRef();
}

ULONG BasePin::Release()
{
    return filter_->Release();
}

// Mediums must match exactly; a GUID_NULL major type on either side acts as a wildcard, so only
// two different non-null types are refused.
bool BasePin::accepts(const BasePin& other) const
{
    if (!(medium_ == other.medium_)) return false;
    GUID a = majorType(), b = other.majorType();
    return IsEqualGUID(a, GUID_NULL) || IsEqualGUID(b, GUID_NULL) || IsEqualGUID(a, b);
}

HRESULT BasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE*)
{
    if (!pReceivePin) return E_POINTER;
    if (dir_ != PINDIR_OUTPUT) return E_UNEXPECTED;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    // Only pins of this platform can connect: any other IPin fails the cast and gets
    // VFW_E_CANNOT_CONNECT.
    auto* to = dynamic_cast<BasePin*>(pReceivePin);
    if (!to || to->dir_ != PINDIR_INPUT) return VFW_E_CANNOT_CONNECT;
    if (to->peer_) return VFW_E_ALREADY_CONNECTED;
    if (!accepts(*to)) return VFW_E_NO_ACCEPTABLE_TYPES;
    // The local hook runs before the peer is asked and is undone with onDisconnect if the peer
    // refuses, so a failed connect leaves neither end with a peer.
    HRESULT hr = onConnect(to);
    if (FAILED(hr)) return hr;
    // A zeroed type carrying only the major type; the caller's pmt is never consulted.
    AM_MEDIA_TYPE mt{};
    mt.majortype = majorType();
    hr = to->ReceiveConnection(this, &mt);
    if (FAILED(hr)) {
        onDisconnect();
        return hr;
    }
    // Set only after the peer accepted; the reference taken on the peer's filter is held until
    // Disconnect.
    peer_ = to;
    peer_->AddRef();
    filter_->pinConnected(this);
    return S_OK;
}

HRESULT BasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE*)
{
    if (!pConnector) return E_POINTER;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    auto* from = dynamic_cast<BasePin*>(pConnector);
    // The checks are repeated from the input side, so a direct call is still validated; a wrong
    // direction here reports VFW_E_NO_ACCEPTABLE_TYPES rather than E_UNEXPECTED.
    if (!from || dir_ != PINDIR_INPUT || !accepts(*from)) return VFW_E_NO_ACCEPTABLE_TYPES;
    HRESULT hr = onConnect(from);
    if (FAILED(hr)) return hr;
    peer_ = from;
    peer_->AddRef();
    filter_->pinConnected(this);
    return S_OK;
}

HRESULT BasePin::Disconnect()
{
    // S_FALSE when already unconnected, so a second call changes nothing; the peer keeps its own
    // peer_ until its Disconnect is called.
    if (!peer_) return S_FALSE;
    onDisconnect();
    BasePin* p = peer_;
    peer_ = nullptr;
    // peer_ is cleared before the Release, which drops the reference taken on connect and may
    // destroy the peer's filter.
    p->Release();
    return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** pPin)
{
    if (!pPin) return E_POINTER;
    *pPin = peer_;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
}

HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt) return E_POINTER;
    // Zeroed even when the pin is unconnected, so the caller's structure never keeps stale fields.
    std::memset(pmt, 0, sizeof *pmt);
    if (!peer_) return VFW_E_NOT_CONNECTED;
    pmt->majortype = majorType();
    return S_OK;
}

HRESULT BasePin::QueryPinInfo(PIN_INFO* pInfo)
{
    if (!pInfo) return E_POINTER;
    // The caller receives a counted reference to the filter and must Release it.
    pInfo->pFilter = filter_;
    filter_->AddRef();
    pInfo->dir = dir_;
    // Truncated to MAX_PIN_NAME - 1 characters plus the terminator, e.g. a 200-character name
    // keeps its first 127.
    size_t n = std::min(name_.size(), size_t(MAX_PIN_NAME - 1));
    for (size_t i = 0; i < n; ++i) pInfo->achName[i] = name_[i];
    pInfo->achName[n] = 0;
    return S_OK;
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    if (!pPinDir) return E_POINTER;
    *pPinDir = dir_;
    return S_OK;
}

HRESULT BasePin::QueryId(LPWSTR* Id)
{
    if (!Id) return E_POINTER;
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
    if (!*Id) return E_OUTOFMEMORY;
    std::memcpy(*Id, name_.c_str(), (name_.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    if (!pmt) return E_POINTER;
    GUID m = majorType();
    // A null major type accepts any type; a mismatch returns S_FALSE, a success code, not a
    // failure.
    return IsEqualGUID(m, GUID_NULL) || IsEqualGUID(m, pmt->majortype) ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------- filters
BaseFilter::~BaseFilter() = default;

HRESULT BaseFilter::QueryInterface(REFIID riid, void** ppv)
{
    // The same this serves all three IDs, since IBaseFilter derives from IMediaFilter and
    // IPersist.
    return queryInterfaceOf({{&IID_IBaseFilter, this}, {&IID_IMediaFilter, this}, {&IID_IPersist, this}}, riid, ppv);
}

HRESULT BaseFilter::GetClassID(CLSID* pClassID)
{
    if (!pClassID) return E_POINTER;
    *pClassID = clsid_;
    return S_OK;
}

HRESULT BaseFilter::Stop()
{
    // The state changes only record the new value: nothing is started or stopped here, and each
    // call succeeds.
    state_ = State_Stopped;
    return S_OK;
}

HRESULT BaseFilter::Pause()
{
    state_ = State_Paused;
    return S_OK;
}

HRESULT BaseFilter::Run(REFERENCE_TIME)
{
    state_ = State_Running;
    return S_OK;
}

HRESULT BaseFilter::GetState(DWORD, FILTER_STATE* State)
{
    // The timeout is ignored, since state_ is set at once by Stop, Pause and Run.
    if (!State) return E_POINTER;
    *State = state_;
    return S_OK;
}

HRESULT BaseFilter::EnumPins(IEnumPins** ppEnum)
{
    // Raw pointers only; createPinEnum takes the references, and a null ppEnum there returns
    // E_POINTER.
    std::vector<IPin*> pins;
    for (auto& p : pins_) pins.push_back(p.get());
    return createPinEnum(pins, ppEnum);
}

HRESULT BaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    if (!Id || !ppPin) return E_POINTER;
    *ppPin = nullptr;
    for (auto& p : pins_) {
        // Exact, case-sensitive comparison with the pin's name, the same string QueryId returns.
        if (p->name() == Id) {
            *ppPin = p.get();
            p->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT BaseFilter::QueryFilterInfo(FILTER_INFO* pInfo)
{
    if (!pInfo) return E_POINTER;
    size_t n = std::min(name_.size(), size_t(MAX_FILTER_NAME - 1));
    for (size_t i = 0; i < n; ++i) pInfo->achName[i] = name_[i];
    pInfo->achName[n] = 0;
    // The filter holds graph_ without a count, but the pointer handed out gets a reference the
    // caller must Release.
    pInfo->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    // Also called with a null graph when the filter leaves one; a null pName stores an empty name.
    graph_ = pGraph;
    name_ = pName ? pName : L"";
    return S_OK;
}

HRESULT BaseFilter::QueryVendorInfo(LPWSTR*)
{
    return E_NOTIMPL;
}

// The filter takes ownership; the returned pointer stays valid for the filter's life even when the
// vector grows, since it points to the pin, not to its slot.
BasePin* BaseFilter::addPin(std::unique_ptr<BasePin> pin)
{
    pins_.push_back(std::move(pin));
    return pins_.back().get();
}

void BaseFilter::disconnectAll()
{
    // The peer's Disconnect drops the reference it held on this filter, and this pin's Disconnect
    // drops the one it held on the peer's filter.
    for (auto& p : pins_) {
        if (BasePin* other = p->peer()) other->Disconnect();
        p->Disconnect();
    }
}

}  // namespace platform::win32
