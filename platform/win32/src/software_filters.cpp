// The software filters of a BDA graph: the DVB-S, DVB-T and DVB-C network
// providers, the MPEG-2 demultiplexer, the infinite pin tee and the
// transport information filter.
#include <bdamedia.h>
#include <tuner.h>

#include "ks_proxy.h"

#include <initguid.h>

namespace platform::win32 {

// Not a public class of the platform: reached through its category.
DEFINE_GUID(CLSID_VeltoTransportInformationFilter, 0x8b1d5c2e, 0x4a3f, 0x4e67, 0x9d, 0x21, 0x6c, 0x0e, 0x5b, 0x7a, 0x33,
            0x91);

namespace {

// ---------------------------------------------------------------- network providers
// Sends a tune request's locator to the tuner filter on its antenna pin as
// one BDA change set.
class NetworkProvider final : public BaseFilter, public ITuner {
    VM_COM_REFCOUNT
public:
    // The single output carries the BDA antenna major type with the standard medium. out_ keeps it
    // so tune() can find the connected tuner.
    explicit NetworkProvider(REFCLSID clsid) : BaseFilter(clsid)
    {
        out_ = addPin(std::make_unique<BasePin>(this, L"Antenna Out", PINDIR_OUTPUT, KSDATAFORMAT_TYPE_BDA_ANTENNA,
                                                standardMedium()));
    }
    // The filter holds one reference each on the tuning space and the tune request, both taken
    // through replace.
    ~NetworkProvider()
    {
        disconnectAll();
        if (space_) space_->Release();
        if (request_) request_->Release();
    }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        // ITuner is handed out as this object with an added reference; every other interface is
        // answered by BaseFilter.
        if (IsEqualIID(riid, IID_ITuner)) {
            *ppv = static_cast<ITuner*>(this);
            AddRef();
            return S_OK;
        }
        return BaseFilter::QueryInterface(riid, ppv);
    }

    STDMETHOD(get_TuningSpace)(ITuningSpace** TuningSpace) override { return hand(space_, TuningSpace); }
    STDMETHOD(put_TuningSpace)(ITuningSpace* TuningSpace) override
    {
        replace(space_, TuningSpace);
        return S_OK;
    }
    STDMETHOD(EnumTuningSpaces)(IEnumTuningSpaces** ppEnum) override
    {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(get_TuneRequest)(ITuneRequest** TuneRequest) override { return hand(request_, TuneRequest); }
    STDMETHOD(put_TuneRequest)(ITuneRequest* TuneRequest) override
    {
        // Without a tuning space the request is refused. Otherwise it is stored before tuning, so
        // get_TuneRequest returns it even when tune() fails.
        if (!TuneRequest) return E_POINTER;
        if (!space_) return E_UNEXPECTED;
        replace(request_, TuneRequest);
        return tune();
    }
    // Only a null request is rejected; its contents are not checked.
    STDMETHOD(Validate)(ITuneRequest* TuneRequest) override { return TuneRequest ? S_OK : E_POINTER; }

private:
    template <class I>
    static HRESULT hand(I* have, I** out)
    {
        if (!out) return E_POINTER;
        *out = have;
        if (have) have->AddRef();
        return S_OK;
    }
    template <class I>
    static void replace(I*& slot, I* with)
    {
        if (with) with->AddRef();
        if (slot) slot->Release();
        slot = with;
    }

    // A request without a frequency (-1, as a new locator has) tunes nothing.
    HRESULT tune()
    {
        // There is no tuner when the antenna pin is unconnected or its peer is not a
        // kernel-streaming proxy pin. In that case, as with a request that has no locator, the
        // call succeeds and does nothing.
        ks::Filter* tuner = out_->peer() ? ksFilterOf(out_->peer()) : nullptr;
        ILocator* locator = nullptr;
        if (!tuner || FAILED(request_->get_Locator(&locator)) || !locator) return S_OK;
        // -1 marks a value the locator did not give. Bandwidth is read only from a locator that
        // answers IDVBTLocator, so for others it stays -1.
        LONG frequency = -1, symbolRate = -1, bandwidth = -1;
        locator->get_CarrierFrequency(&frequency);
        locator->get_SymbolRate(&symbolRate);
        IDVBTLocator* t = nullptr;
        if (SUCCEEDED(locator->QueryInterface(IID_IDVBTLocator, reinterpret_cast<void**>(&t)))) {
            t->get_Bandwidth(&bandwidth);
            t->Release();
        }
        locator->Release();
        if (frequency <= 0) return S_OK;
        ks::Tune request;
        // The frequency goes to the driver unchanged, so a locator frequency of 506000 becomes
        // frequencyKHz 506000. A bandwidth or symbol rate of zero or below becomes 0, meaning not
        // put.
        request.frequencyKHz = uint32_t(frequency);
        request.bandwidthMHz = bandwidth > 0 ? uint32_t(bandwidth) : 0;
        request.symbolRate = symbolRate > 0 ? uint32_t(symbolRate) : 0;
        return ks::hresultOf(tuner->tune(request));
    }

    BasePin* out_;
    ITuningSpace* space_ = nullptr;
    ITuneRequest* request_ = nullptr;
};

// ---------------------------------------------------------------- stream filters
class SimpleFilter final : public BaseFilter {
    VM_COM_REFCOUNT
public:
    using BaseFilter::BaseFilter;
    ~SimpleFilter() { disconnectAll(); }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return BaseFilter::QueryInterface(riid, ppv); }
};

// The tee's outputs carry what its input receives; a new output appears
// whenever all are connected.
class TeeOutput : public BasePin {
public:
    // Outputs are named from a running count, such as Output1 and Output2, and have no major type
    // of their own.
    TeeOutput(BaseFilter* f, int n, BasePin* input)
        : BasePin(f, L"Output" + std::to_wstring(n), PINDIR_OUTPUT, GUID_NULL, standardMedium()), input_(input)
    {
    }
    // The major type follows whatever the tee's input is connected to, and is GUID_NULL while the
    // input is unconnected.
    GUID majorType() const override { return input_->peer() ? input_->peer()->majorType() : GUID_NULL; }

private:
    BasePin* input_;
};

class InfTee final : public BaseFilter {
    VM_COM_REFCOUNT
public:
    InfTee() : BaseFilter(CLSID_InfTee)
    {
        input_ = addPin(std::make_unique<BasePin>(this, L"Input", PINDIR_INPUT, GUID_NULL, standardMedium()));
        addOutput();
    }
    ~InfTee() { disconnectAll(); }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return BaseFilter::QueryInterface(riid, ppv); }
    void pinConnected(BasePin* pin) override
    {
        // Only connecting the newest output adds another, so the last output stays the free one.
        // Connecting the input or an older output adds nothing.
        if (pin->direction() == PINDIR_OUTPUT && pin == pins().back().get()) addOutput();
    }

private:
    // outputs_ counts only outputs, so the first one is Output1 even though the input was added
    // before it.
    void addOutput() { addPin(std::make_unique<TeeOutput>(this, ++outputs_, input_)); }
    BasePin* input_;
    int outputs_ = 0;
};

// Arguments are captured by copy, so each creation builds a new T from the same values. The
// network providers get their own class id this way.
template <class T, class... Args>
void registerFilter(REFCLSID clsid, Args... args)
{
    registerClass(clsid, [=](IUnknown** out) {
        *out = static_cast<IBaseFilter*>(new T(args...));
        return S_OK;
    });
}

// Built on SimpleFilter with fixed pins rather than a class of its own: a stream input and one
// section output named 1.
IBaseFilter* demultiplexer()
{
    auto* f = new SimpleFilter(CLSID_MPEG2Demultiplexer);
    f->addPin(std::make_unique<BasePin>(f, L"MPEG-2 Stream", PINDIR_INPUT, MEDIATYPE_Stream, standardMedium()));
    // The section output the network provider's tables need.
    f->addPin(std::make_unique<BasePin>(f, L"1", PINDIR_OUTPUT, MEDIATYPE_MPEG2_SECTIONS, standardMedium()));
    return f;
}

IBaseFilter* transportInformation()
{
    // The filter has only a section input and no outputs.
    auto* f = new SimpleFilter(CLSID_VeltoTransportInformationFilter);
    f->addPin(std::make_unique<BasePin>(f, L"Input", PINDIR_INPUT, MEDIATYPE_MPEG2_SECTIONS, standardMedium()));
    return f;
}

}  // namespace

void registerSoftwareFilters()
{
    // The three providers share one class, and each is told its own class id, which goes to
    // BaseFilter.
    for (const CLSID* c : {&CLSID_DVBSNetworkProvider, &CLSID_DVBTNetworkProvider, &CLSID_DVBCNetworkProvider})
        registerFilter<NetworkProvider>(*c, *c);
    registerFilter<InfTee>(CLSID_InfTee);
    registerClass(CLSID_MPEG2Demultiplexer, [](IUnknown** out) {
        *out = demultiplexer();
        return S_OK;
    });
    // Registered both as a creatable class and under the transport information category. The
    // system device enumerator therefore lists it by that friendly name and binds it through
    // CoCreateInstance.
    registerClass(CLSID_VeltoTransportInformationFilter, [](IUnknown** out) {
        *out = transportInformation();
        return S_OK;
    });
    registerCategoryFilter(KSCATEGORY_BDA_TRANSPORT_INFORMATION, "BDA MPEG2 Transport Information Filter",
                           CLSID_VeltoTransportInformationFilter);
}

}  // namespace platform::win32
