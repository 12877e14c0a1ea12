/*
 * Finds DirectShow filters by category and friendly name through the system device enumerator, and
 * readies a network provider for one of three DVB networks. CreateNetworkProvider asks
 * GetTuningSpace for the network's space. That space is looked up by unique name in the system's
 * tuning-space container, or else built from the kNetworks row and added. The provider's class is
 * read back from the space's network type, and the provider is handed that space and a fresh tune
 * request. Each finder and creator returns its interface with one reference for the caller, or
 * NULL.
 */
#include "TarnGraph.h"

namespace {

// The table is indexed by TarnNetwork, so its rows must stay in the enum's order. DVB-T and DVB-C
// share the DVB tuning-space class and differ only by system type.
const TarnNetworkInfo kNetworks[TARN_NETWORKS] = {
    {L"corvanta dvb-s", L"Local DVBS Tuner", &CLSID_DVBSLocator, &CLSID_DVBSTuningSpace, &CLSID_DVBSNetworkProvider,
     DVB_Satellite, L"Network DVBS Provider", "CreateDVBSNetworkProvider Failed"},
    {L"corvanta dvb-t", L"Local DVB-T digital antenna", &CLSID_DVBTLocator, &CLSID_DVBTuningSpace,
     &CLSID_DVBTNetworkProvider, DVB_Terrestrial, L"Network DVBT Provider", "CreateDVBTNetworkProvider Failed"},
    {L"corvanta dvb-c", L"Local DVB-C digital antenna", &CLSID_DVBCLocator, &CLSID_DVBTuningSpace,
     &CLSID_DVBCNetworkProvider, DVB_Cable, L"Network DVBC Provider", "CreateDVBCNetworkProvider Failed"},
};

// BSTR setters take their string as a BSTR.
HRESULT PutString(HRESULT (STDMETHODCALLTYPE ITuningSpace::*put)(BSTR), ITuningSpace* space, const WCHAR* text)
{
    BSTR b = SysAllocString(text);
    HRESULT hr = (space->*put)(b);
    SysFreeString(b);
    return hr;
}

// Setter results are ignored, so a partly configured space is still returned; only a failed
// CoCreateInstance gives NULL.
ITuningSpace* CreateTuningSpace(const TarnNetworkInfo& n)
{
    ITuningSpace* space = NULL;
    if (FAILED(CoCreateInstance(*n.tuningSpace, NULL, CLSCTX_INPROC_SERVER, IID_ITuningSpace,
                                reinterpret_cast<void**>(&space))))
        return NULL;
    IDVBTuningSpace2* dvb = NULL;
    // The system type is set only through IDVBTuningSpace2.
    if (SUCCEEDED(space->QueryInterface(IID_IDVBTuningSpace2, reinterpret_cast<void**>(&dvb)))) {
        dvb->put_SystemType(n.systemType);
        SafeRelease(dvb);
    }
    WCHAR networkType[40];
    // The network type is the provider's CLSID as a string, 38 characters plus the terminator,
    // which fits the 40-character buffer. CreateNetworkProvider turns it back into the CLSID.
    StringFromGUID2(*n.networkProvider, networkType, 40);
    PutString(&ITuningSpace::put_NetworkType, space, networkType);
    PutString(&ITuningSpace::put_UniqueName, space, n.uniqueName);
    PutString(&ITuningSpace::put_FriendlyName, space, n.friendlyName);
    ILocator* locator = NULL;
    // The default locator is attached only if it can be created.
    if (SUCCEEDED(CoCreateInstance(*n.locator, NULL, CLSCTX_INPROC_SERVER, IID_ILocator,
                                   reinterpret_cast<void**>(&locator)))) {
        space->put_DefaultLocator(locator);
        SafeRelease(locator);
    }
    PutString(&ITuningSpace::put_FrequencyMapping, space, L"");
    IDVBSTuningSpace* dvbs = NULL;
    // Only a space exposing IDVBSTuningSpace, the DVB-S one here, gets these LNB values.
    if (SUCCEEDED(space->QueryInterface(IID_IDVBSTuningSpace, reinterpret_cast<void**>(&dvbs)))) {
        dvbs->put_HighOscillator(-1);
        dvbs->put_LowOscillator(-1);
        dvbs->put_LNBSwitch(-1);
        dvbs->put_SpectralInversion(BDA_SPECTRAL_INVERSION_NOT_SET);
        BSTR range = SysAllocString(L"-1");
        dvbs->put_InputRange(range);
        SysFreeString(range);
        SafeRelease(dvbs);
    }
    return space;
}

}  // namespace

// There is no range check: network must be one of the three networks, not TARN_NETWORKS.
const TarnNetworkInfo& NetworkInfo(TarnNetwork network)
{
    return kNetworks[network];
}

IBaseFilter* FindFilter(const WCHAR* name, REFCLSID category)
{
    ICreateDevEnum* devEnum = NULL;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, NULL, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devEnum))))
        return NULL;
    IEnumMoniker* classEnum = NULL;
    HRESULT hr = devEnum->CreateClassEnumerator(category, &classEnum, 0);
    SafeRelease(devEnum);
    if (hr != S_OK || !classEnum) return NULL;  // S_FALSE: nothing in the category

    IBaseFilter* found = NULL;
    IMoniker* moniker = NULL;
    // The search stops at the first match, and the returned filter carries the BindToObject
    // reference.
    while (!found && classEnum->Next(1, &moniker, NULL) == S_OK) {
        IPropertyBag* bag = NULL;
        // A moniker whose property bag cannot be bound ends the whole search, not just this entry.
        if (FAILED(moniker->BindToStorage(NULL, NULL, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
            OutputDebugString("FindFilter(): Cannot BindToStorage");
            SafeRelease(moniker);
            break;
        }
        VARIANT friendlyName;
        VariantInit(&friendlyName);
        // A device with no readable friendly name is skipped.
        if (FAILED(bag->Read(L"FriendlyName", &friendlyName, NULL))) {
            OutputDebugString("FindFilter(): IPropertyBag->Read method failed");
            SafeRelease(bag);
            SafeRelease(moniker);
            continue;
        }
        IBaseFilter* filter = NULL;
        // Each candidate is bound before its name is compared, and the ones that don't match are
        // released.
        if (SUCCEEDED(moniker->BindToObject(NULL, NULL, IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) {
            // The friendly name must begin with every character of the name.
            if (!name || (friendlyName.bstrVal && wcsncmp(friendlyName.bstrVal, name, wcslen(name)) == 0))
                found = filter;
            else
                SafeRelease(filter);
        }
        VariantClear(&friendlyName);
        SafeRelease(bag);
        SafeRelease(moniker);
    }
    SafeRelease(classEnum);
    return found;
}

ITuningSpace* GetTuningSpace(TarnNetwork network)
{
    const TarnNetworkInfo& n = kNetworks[network];
    ITuningSpaceContainer* container = NULL;
    if (FAILED(CoCreateInstance(CLSID_SystemTuningSpaces, NULL, CLSCTX_INPROC_SERVER, IID_ITuningSpaceContainer,
                                reinterpret_cast<void**>(&container))))
        return NULL;
    ITuningSpace* found = NULL;
    IEnumTuningSpaces* spaces = NULL;
    if (SUCCEEDED(container->get_EnumTuningSpaces(&spaces)) && spaces) {
        ITuningSpace* space = NULL;
        while (!found && spaces->Next(1, &space, NULL) == S_OK) {
            BSTR uniqueName = NULL;
            // The match is on the exact unique name, unlike FindFilter's prefix; the matching
            // space keeps the enumerator's reference for the caller.
            if (SUCCEEDED(space->get_UniqueName(&uniqueName)) && uniqueName && wcscmp(uniqueName, n.uniqueName) == 0)
                found = space;
            else
                SafeRelease(space);
            SysFreeString(uniqueName);
        }
        SafeRelease(spaces);
    }
    // A created space is added to the system's container so later runs find it. Add's result is
    // ignored, and the space is returned either way.
    if (!found) {
        found = CreateTuningSpace(n);
        if (found) {
            VARIANT index;
            VariantInit(&index);
            container->Add(found, &index);
            VariantClear(&index);
        }
    }
    SafeRelease(container);
    return found;
}

IBaseFilter* CreateNetworkProvider(TarnNetwork network)
{
    // The provider class comes from the space's network type, not from the table, so a space
    // already registered under the unique name decides which provider is made.
    ITuningSpace* space = GetTuningSpace(network);
    if (!space) return NULL;
    BSTR networkType = NULL;
    CLSID providerClass;
    HRESULT hr = space->get_NetworkType(&networkType);
    if (SUCCEEDED(hr)) hr = CLSIDFromString(networkType, &providerClass);
    SysFreeString(networkType);
    IBaseFilter* provider = NULL;
    // Each step runs only if every earlier one succeeded, and hr holds the first failure.
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(providerClass, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&provider));
    ITuneRequest* request = NULL;
    if (SUCCEEDED(hr)) hr = space->CreateTuneRequest(&request);
    ITuner* tuner = NULL;
    if (SUCCEEDED(hr)) hr = provider->QueryInterface(IID_ITuner, reinterpret_cast<void**>(&tuner));
    if (SUCCEEDED(hr)) {
        tuner->put_TuningSpace(space);
        tuner->put_TuneRequest(request);
    }
    SafeRelease(tuner);
    SafeRelease(request);
    SafeRelease(space);
    // On any failure, a provider that was created is released and NULL is returned.
    if (FAILED(hr)) SafeRelease(provider);
    return provider;
}
