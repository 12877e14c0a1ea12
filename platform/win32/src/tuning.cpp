// The BDA tuning model: locators, tuning spaces, tune requests and the
// system's tuning-space container, kept in a file so that a space created by
// one run is found by the next.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <vector>

#include "com_object.h"
#include <platform/win32host.h>
#include <tuner.h>

namespace platform::win32 {

namespace {

// Hands out the held pointer with an added reference. A null held pointer is returned as null with
// S_OK.
template <class I>
HRESULT hand(I* have, I** out)
{
    if (!out) return E_POINTER;
    *out = have;
    if (have) have->AddRef();
    return S_OK;
}

// AddRef comes before Release, so assigning a pointer to itself cannot free the object.
template <class I>
void replace(I*& slot, I* with)
{
    if (with) with->AddRef();
    if (slot) slot->Release();
    slot = with;
}

// Each call returns a new BSTR that the caller owns, or E_OUTOFMEMORY when allocBstr gives null.
HRESULT handString(const std::string& s, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = allocBstr(s);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A null BSTR reads as an empty string.
std::string text(BSTR b)
{
    return b ? narrow(b) : std::string();
}

// ---------------------------------------------------------------- locators
struct LocatorValues {
    CLSID clsid{};
    LONG frequency = -1;
    LONG symbolRate = -1;
    LONG bandwidth = -1;
};

// One class for the three locators; each answers its own interface.
class Locator final : public IDVBTLocator {
    VM_COM_REFCOUNT
public:
    explicit Locator(const LocatorValues& v) : v_(v) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        // The class id picks which locator interface is answered. A DVB-S locator answers
        // IID_IDVBSLocator but not IID_IDVBTLocator, and any id other than DVB-T or DVB-S is
        // treated as DVB-C.
        const IID* own = IsEqualGUID(v_.clsid, CLSID_DVBTLocator)   ? &IID_IDVBTLocator
                         : IsEqualGUID(v_.clsid, CLSID_DVBSLocator) ? &IID_IDVBSLocator
                                                                    : &IID_IDVBCLocator;
        return queryInterfaceOf({{&IID_ILocator, this}, {&IID_IDispatch, this}, {own, this}}, riid, ppv);
    }
    STDMETHOD(get_CarrierFrequency)(LONG* Frequency) override { return getValue(v_.frequency, Frequency); }
    STDMETHOD(put_CarrierFrequency)(LONG Frequency) override { return putValue(v_.frequency, Frequency); }
    STDMETHOD(get_SymbolRate)(LONG* Rate) override { return getValue(v_.symbolRate, Rate); }
    STDMETHOD(put_SymbolRate)(LONG Rate) override { return putValue(v_.symbolRate, Rate); }
    STDMETHOD(get_Bandwidth)(LONG* BandWidthVal) override { return getValue(v_.bandwidth, BandWidthVal); }
    STDMETHOD(put_Bandwidth)(LONG BandwidthVal) override { return putValue(v_.bandwidth, BandwidthVal); }
    // The clone copies the values, so the clone and the original change independently.
    STDMETHOD(Clone)(ILocator** NewLocator) override
    {
        if (!NewLocator) return E_POINTER;
        *NewLocator = new Locator(v_);
        return S_OK;
    }
    // Lets put_DefaultLocator copy the values out of a locator of this class.
    const LocatorValues& values() const { return v_; }

private:
    LocatorValues v_;
};

// ---------------------------------------------------------------- tuning spaces
struct SpaceValues {
    CLSID clsid{};  // CLSID_DVBTuningSpace or CLSID_DVBSTuningSpace
    std::string uniqueName, friendlyName, networkType, frequencyMapping, inputRange;
    // A new space starts as DVB_Cable, but fromJson falls back to 0 when system_type is missing.
    LONG systemType = DVB_Cable;
    LONG networkId = -1;
    LONG lowOscillator = -1, highOscillator = -1, lnbSwitch = -1;
    LONG spectralInversion = BDA_SPECTRAL_INVERSION_NOT_SET;
    bool hasLocator = false;
    LocatorValues locator;
};

class TuningSpace;

// Holds a reference on the space that created it for its whole life, plus an optional locator.
class TuneRequest final : public ITuneRequest {
    VM_COM_REFCOUNT
public:
    // space must not be null, because it is AddRef'd without a check.
    explicit TuneRequest(ITuningSpace* space) : space_(space) { space_->AddRef(); }
    ~TuneRequest()
    {
        space_->Release();
        if (locator_) locator_->Release();
    }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        return queryInterfaceOf({{&IID_ITuneRequest, this}, {&IID_IDispatch, this}}, riid, ppv);
    }
    STDMETHOD(get_TuningSpace)(ITuningSpace** TuningSpace) override { return hand(space_, TuningSpace); }
    STDMETHOD(get_Locator)(ILocator** Locator) override { return hand(locator_, Locator); }
    // A null locator clears the request's locator.
    STDMETHOD(put_Locator)(ILocator* Locator) override
    {
        replace(locator_, Locator);
        return S_OK;
    }
    STDMETHOD(Clone)(ITuneRequest** NewTuneRequest) override
    {
        if (!NewTuneRequest) return E_POINTER;
        auto* r = new TuneRequest(space_);
        // The clone gets its own copy of the locator. When the request has no locator, neither
        // does the clone.
        if (locator_) locator_->Clone(&r->locator_);
        *NewTuneRequest = r;
        return S_OK;
    }

private:
    ITuningSpace* space_;
    ILocator* locator_ = nullptr;
};

// One class serves both the DVB and the DVB-S spaces; the class id decides whether the satellite
// interface is offered.
class TuningSpace final : public IDVBSTuningSpace {
    VM_COM_REFCOUNT
public:
    explicit TuningSpace(const SpaceValues& v) : v_(v) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        // A space made with CLSID_DVBTuningSpace answers IDVBTuningSpace2 but refuses
        // IDVBSTuningSpace, even though the object implements it.
        if (IsEqualIID(riid, IID_IDVBSTuningSpace) && !satellite()) {
            if (ppv) *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return queryInterfaceOf({{&IID_ITuningSpace, this},
                                 {&IID_IDispatch, this},
                                 {&IID_IDVBTuningSpace, this},
                                 {&IID_IDVBTuningSpace2, this},
                                 {&IID_IDVBSTuningSpace, this}},
                                riid, ppv);
    }
    STDMETHOD(get_UniqueName)(BSTR* Name) override { return handString(v_.uniqueName, Name); }
    STDMETHOD(put_UniqueName)(BSTR Name) override { return set(v_.uniqueName, Name); }
    STDMETHOD(get_FriendlyName)(BSTR* Name) override { return handString(v_.friendlyName, Name); }
    STDMETHOD(put_FriendlyName)(BSTR Name) override { return set(v_.friendlyName, Name); }
    STDMETHOD(get_CLSID)(BSTR* SpaceCLSID) override { return handString(guidText(v_.clsid), SpaceCLSID); }
    STDMETHOD(get_NetworkType)(BSTR* NetworkTypeGuid) override { return handString(v_.networkType, NetworkTypeGuid); }
    STDMETHOD(put_NetworkType)(BSTR NetworkTypeGuid) override
    {
        // The value must parse as a GUID and is stored re-formatted by guidText rather than as
        // given. An unparsable string leaves the old value.
        GUID g;
        if (!parseGuid(text(NetworkTypeGuid), &g)) return E_INVALIDARG;
        v_.networkType = guidText(g);
        return S_OK;
    }
    STDMETHOD(CreateTuneRequest)(ITuneRequest** TuneRequest) override
    {
        if (!TuneRequest) return E_POINTER;
        *TuneRequest = new class TuneRequest(this);
        return S_OK;
    }
    STDMETHOD(get_FrequencyMapping)(BSTR* pMapping) override { return handString(v_.frequencyMapping, pMapping); }
    STDMETHOD(put_FrequencyMapping)(BSTR Mapping) override { return set(v_.frequencyMapping, Mapping); }
    // Each call builds a new Locator from the stored values, so editing it does not change the
    // space until put_DefaultLocator is called. With no default stored, null is returned with
    // S_OK.
    STDMETHOD(get_DefaultLocator)(ILocator** LocatorVal) override
    {
        if (!LocatorVal) return E_POINTER;
        *LocatorVal = v_.hasLocator ? new Locator(v_.locator) : nullptr;
        return S_OK;
    }
    // The old default is dropped first, so a null or foreign locator leaves the space without one.
    // Only this file's Locator is accepted, because its values are copied.
    STDMETHOD(put_DefaultLocator)(ILocator* LocatorVal) override
    {
        v_.hasLocator = false;
        if (!LocatorVal) return S_OK;
        auto* l = dynamic_cast<Locator*>(LocatorVal);
        if (!l) return E_INVALIDARG;
        v_.locator = l->values();
        v_.hasLocator = true;
        return S_OK;
    }
    // All values are copied, unique name included, so Add refuses the clone in a container that
    // already holds the original.
    STDMETHOD(Clone)(ITuningSpace** NewTS) override
    {
        if (!NewTS) return E_POINTER;
        *NewTS = new TuningSpace(v_);
        return S_OK;
    }
    STDMETHOD(get_SystemType)(DVBSystemType* SysType) override
    {
        if (!SysType) return E_POINTER;
        *SysType = DVBSystemType(v_.systemType);
        return S_OK;
    }
    STDMETHOD(put_SystemType)(DVBSystemType SysType) override { return putValue(v_.systemType, SysType); }
    STDMETHOD(get_NetworkID)(LONG* NetworkID) override { return getValue(v_.networkId, NetworkID); }
    STDMETHOD(put_NetworkID)(LONG NetworkID) override { return putValue(v_.networkId, NetworkID); }
    STDMETHOD(get_LowOscillator)(LONG* v) override { return getValue(v_.lowOscillator, v); }
    STDMETHOD(put_LowOscillator)(LONG v) override { return putValue(v_.lowOscillator, v); }
    STDMETHOD(get_HighOscillator)(LONG* v) override { return getValue(v_.highOscillator, v); }
    STDMETHOD(put_HighOscillator)(LONG v) override { return putValue(v_.highOscillator, v); }
    STDMETHOD(get_LNBSwitch)(LONG* v) override { return getValue(v_.lnbSwitch, v); }
    STDMETHOD(put_LNBSwitch)(LONG v) override { return putValue(v_.lnbSwitch, v); }
    STDMETHOD(get_InputRange)(BSTR* InputRange) override { return handString(v_.inputRange, InputRange); }
    STDMETHOD(put_InputRange)(BSTR InputRange) override { return set(v_.inputRange, InputRange); }
    STDMETHOD(get_SpectralInversion)(SpectralInversion* v) override
    {
        if (!v) return E_POINTER;
        *v = SpectralInversion(v_.spectralInversion);
        return S_OK;
    }
    STDMETHOD(put_SpectralInversion)(SpectralInversion v) override { return putValue(v_.spectralInversion, v); }

    const SpaceValues& values() const { return v_; }

private:
    bool satellite() const { return IsEqualGUID(v_.clsid, CLSID_DVBSTuningSpace); }
    // A null BSTR clears the string.
    static HRESULT set(std::string& s, BSTR b)
    {
        s = text(b);
        return S_OK;
    }
    SpaceValues v_;
};

// ---------------------------------------------------------------- persistence
nlohmann::json toJson(const SpaceValues& v)
{
    nlohmann::json j = {{"clsid", guidText(v.clsid)},
                        {"unique_name", v.uniqueName},
                        {"friendly_name", v.friendlyName},
                        {"network_type", v.networkType},
                        {"frequency_mapping", v.frequencyMapping},
                        {"system_type", v.systemType},
                        {"network_id", v.networkId}};
    if (IsEqualGUID(v.clsid, CLSID_DVBSTuningSpace))
        j["dvbs"] = {{"low_oscillator", v.lowOscillator},
                     {"high_oscillator", v.highOscillator},
                     {"lnb_switch", v.lnbSwitch},
                     {"input_range", v.inputRange},
                     {"spectral_inversion", v.spectralInversion}};
    if (v.hasLocator)
        j["default_locator"] = {{"clsid", guidText(v.locator.clsid)},
                                {"carrier_frequency", v.locator.frequency},
                                {"symbol_rate", v.locator.symbolRate},
                                {"bandwidth", v.locator.bandwidth}};
    return j;
}

// False when the key is missing, is not a string, or does not parse as a GUID.
bool guidField(const nlohmann::json& j, const char* key, GUID* g)
{
    return j.contains(key) && j[key].is_string() && parseGuid(j[key].get<std::string>(), g);
}

// Fields other than clsid fall back to defaults when missing. A missing or bad clsid, a default
// locator without a valid clsid, or an empty unique name rejects the entry.
bool fromJson(const nlohmann::json& j, SpaceValues* v)
{
    if (!j.is_object() || !guidField(j, "clsid", &v->clsid)) return false;
    v->uniqueName = j.value("unique_name", "");
    v->friendlyName = j.value("friendly_name", "");
    v->networkType = j.value("network_type", "");
    v->frequencyMapping = j.value("frequency_mapping", "");
    v->systemType = j.value("system_type", 0);
    v->networkId = j.value("network_id", -1);
    if (j.contains("dvbs")) {
        auto& s = j["dvbs"];
        v->lowOscillator = s.value("low_oscillator", -1);
        v->highOscillator = s.value("high_oscillator", -1);
        v->lnbSwitch = s.value("lnb_switch", -1);
        v->inputRange = s.value("input_range", "");
        v->spectralInversion = s.value("spectral_inversion", -1);
    }
    if (j.contains("default_locator")) {
        auto& l = j["default_locator"];
        if (!guidField(l, "clsid", &v->locator.clsid)) return false;
        v->locator.frequency = l.value("carrier_frequency", -1);
        v->locator.symbolRate = l.value("symbol_rate", -1);
        v->locator.bandwidth = l.value("bandwidth", -1);
        v->hasLocator = true;
    }
    // Checked last, so a nameless entry fails after its fields were read, and load then rejects
    // the whole store.
    return !v->uniqueName.empty();
}

// The store: a missing file is an empty container; an unreadable one fails.
bool load(std::vector<SpaceValues>* spaces)
{
    // An empty store path means no persistence: load reports an empty container, and save succeeds
    // without writing.
    const std::string& path = tuningSpaceStore();
    if (path.empty()) return true;
    std::ifstream in(path);
    if (!in) return true;
    // Parsing runs without exceptions. A parse error, a missing tuning_spaces array or any bad
    // entry fails the whole load rather than skipping entries.
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("tuning_spaces") || !j["tuning_spaces"].is_array())
        return false;
    for (auto& s : j["tuning_spaces"]) {
        SpaceValues v;
        if (!fromJson(s, &v)) return false;
        spaces->push_back(v);
    }
    return true;
}

bool save(const std::vector<SpaceValues>& spaces)
{
    const std::string& path = tuningSpaceStore();
    if (path.empty()) return true;
    nlohmann::json j = {{"tuning_spaces", nlohmann::json::array()}};
    for (auto& s : spaces) j["tuning_spaces"].push_back(toJson(s));
    // The JSON goes to a side file first and is renamed only after a successful flush, so a failed
    // write leaves the store untouched.
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump(2) << '\n';
        // flush returns the stream, whose failure state also covers the earlier write.
        if (!out.flush()) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Keeps the loaded spaces in memory. Add and Remove change the list only when saving the new list
// succeeds, so memory and file stay in step.
class TuningSpaceContainer final : public ITuningSpaceContainer {
    VM_COM_REFCOUNT
public:
    explicit TuningSpaceContainer(std::vector<SpaceValues> spaces) : spaces_(std::move(spaces)) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        return queryInterfaceOf({{&IID_ITuningSpaceContainer, this}, {&IID_IDispatch, this}}, riid, ppv);
    }
    STDMETHOD(get_Count)(LONG* Count) override
    {
        if (!Count) return E_POINTER;
        *Count = LONG(spaces_.size());
        return S_OK;
    }
    // Each entry becomes a new TuningSpace holding its own copy of the values, so edits to
    // enumerated spaces do not reach this container.
    STDMETHOD(get_EnumTuningSpaces)(IEnumTuningSpaces** NewEnum) override
    {
        if (!NewEnum) return E_POINTER;
        *NewEnum = new ListEnum<IEnumTuningSpaces, ITuningSpace, SpaceValues>(
            IID_IEnumTuningSpaces, spaces_, [](const SpaceValues& v) { return new TuningSpace(v); });
        return S_OK;
    }
    STDMETHOD(Add)(ITuningSpace* TuningSpace, VARIANT* NewIndex) override
    {
        // Only this file's TuningSpace is accepted; a null or foreign space gives E_POINTER.
        auto* space = dynamic_cast<class TuningSpace*>(TuningSpace);
        if (!space) return E_POINTER;
        const SpaceValues& v = space->values();
        if (v.uniqueName.empty()) return E_INVALIDARG;
        // Unique names are compared exactly, case included.
        for (auto& s : spaces_)
            if (s.uniqueName == v.uniqueName) return HRESULT_FROM_WIN32(52L);  // ERROR_DUP_NAME
        spaces_.push_back(v);
        if (!save(spaces_)) {
            spaces_.pop_back();
            return E_FAIL;
        }
        // Adding to an empty container reports index 1.
        if (NewIndex) {
            NewIndex->vt = VT_I4;
            NewIndex->lVal = LONG(spaces_.size());  // indices count from 1
        }
        return S_OK;
    }
    STDMETHOD(Remove)(VARIANT Index) override
    {
        // Indices are 1-based, as Add reports them: with 3 spaces, 1 to 3 are valid. Only VT_I4 is
        // accepted.
        if (Index.vt != VT_I4 || Index.lVal < 1 || size_t(Index.lVal) > spaces_.size()) return E_INVALIDARG;
        // The removal is made on a copy, so a failed save leaves the container unchanged.
        auto removed = spaces_;
        removed.erase(removed.begin() + (Index.lVal - 1));
        if (!save(removed)) return E_FAIL;
        spaces_ = removed;
        return S_OK;
    }

private:
    std::vector<SpaceValues> spaces_;
};

// A new space gets only its class id; every other value is the SpaceValues default.
HRESULT newSpace(REFCLSID clsid, IUnknown** out)
{
    SpaceValues v;
    v.clsid = clsid;
    *out = static_cast<ITuningSpace*>(new TuningSpace(v));
    return S_OK;
}

HRESULT newLocator(REFCLSID clsid, IUnknown** out)
{
    LocatorValues v;
    v.clsid = clsid;
    *out = static_cast<ILocator*>(new Locator(v));
    return S_OK;
}

}  // namespace

void registerTuningClasses()
{
    // Each creation reloads the store, so a container sees spaces saved by earlier runs and by
    // earlier containers. An unreadable store fails the creation.
    registerClass(CLSID_SystemTuningSpaces, [](IUnknown** out) {
        std::vector<SpaceValues> spaces;
        if (!load(&spaces)) return E_FAIL;
        *out = new TuningSpaceContainer(std::move(spaces));
        return S_OK;
    });
    // The lambdas capture pointers to the class ids, which are globals that outlive the
    // registration.
    for (const CLSID* c : {&CLSID_DVBTuningSpace, &CLSID_DVBSTuningSpace})
        registerClass(*c, [c](IUnknown** out) { return newSpace(*c, out); });
    for (const CLSID* c : {&CLSID_DVBTLocator, &CLSID_DVBSLocator, &CLSID_DVBCLocator})
        registerClass(*c, [c](IUnknown** out) { return newLocator(*c, out); });
}

}  // namespace platform::win32
