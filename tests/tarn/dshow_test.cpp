// The platform's DirectShow side on its own: a graph built as a BDA
// application builds it, with the receiver component put in by intelligent
// connect, and a network provider that tunes the card through its change sets.
#include <gtest/gtest.h>

#include "dshow_machine.h"
#include <bdamedia.h>
#include <dshow.h>
#include <platform/win32host.h>
#include <tuner.h>

#include <string.h>
#include <wchar.h>

namespace {

// Makes an in-process COM object and asks for the given interface. A result other than S_OK is
// recorded as a test failure and leaves the pointer null; otherwise the caller owns one reference.
template <class T>
T* create(REFCLSID clsid, REFIID iid)
{
    T* p = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
}

// The first filter of the category whose friendly name is the name.
IBaseFilter* filterNamed(REFGUID category, const wchar_t* name)
{
    // Walks the category's monikers, reads each one's FriendlyName from its property bag and binds
    // the first whose name matches exactly. Returns null when nothing matches.
    ICreateDevEnum* devices = create<ICreateDevEnum>(CLSID_SystemDeviceEnum, IID_ICreateDevEnum);
    IEnumMoniker* monikers = nullptr;
    IBaseFilter* found = nullptr;
    // CreateClassEnumerator returns S_FALSE with no enumerator for an empty category, so only S_OK
    // may use monikers.
    if (devices->CreateClassEnumerator(category, &monikers, 0) == S_OK) {
        IMoniker* m = nullptr;
        while (!found && monikers->Next(1, &m, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            VARIANT v;
            VariantInit(&v);
            // The bag pointer stays null when BindToStorage fails, which is why the release below
            // checks it; v was initialised, so clearing it is valid on every path.
            if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) &&
                SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && wcscmp(v.bstrVal, name) == 0)
                m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&found));
            VariantClear(&v);
            if (bag) bag->Release();
            m->Release();
        }
        monikers->Release();
    }
    devices->Release();
    return found;
}

// Looks up a pin by its name. A missing pin fails the test and returns null.
IPin* pin(IBaseFilter* f, const wchar_t* name)
{
    IPin* p = nullptr;
    EXPECT_EQ(f->FindPin(name, &p), S_OK) << "no pin";
    return p;
}

bool connected(IPin* p)
{
    IPin* peer = nullptr;
    // ConnectedTo fails on an unconnected pin; on success it hands back a peer reference that must
    // be released.
    if (FAILED(p->ConnectedTo(&peer))) return false;
    peer->Release();
    return true;
}

}  // namespace

TEST(DirectShow, ANetworkProviderTunesTheCardPairedByMedium)
{
    // Counted before the scope, so the check at its end also covers everything the machine and the
    // graph created.
    long before = platform::win32::liveObjects();
    {
        dshowtest::CardMachine machine(1);
        // COM is set up after the machine is up and torn down by CoUninitialize before the machine
        // goes out of scope.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_SPEED_OVER_MEMORY)));
        IGraphBuilder* graph = create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        IBaseFilter* provider = create<IBaseFilter>(CLSID_DVBTNetworkProvider, IID_IBaseFilter);
        IBaseFilter* tee = create<IBaseFilter>(CLSID_InfTee, IID_IBaseFilter);
        IBaseFilter* tuner = filterNamed(KSCATEGORY_BDA_NETWORK_TUNER, L"Velto Marlin Tuner 0");
        ASSERT_NE(tuner, nullptr);
        EXPECT_EQ(graph->AddFilter(provider, L"provider"), S_OK);
        EXPECT_EQ(graph->AddFilter(tuner, L"tuner"), S_OK);
        EXPECT_EQ(graph->AddFilter(tee, L"tee"), S_OK);
        // Adding the same filter a second time under a name the graph already has is refused.
        EXPECT_EQ(graph->AddFilter(tee, L"tee"), VFW_E_DUPLICATE_NAME);

        IPin *antennaOut = pin(provider, L"Antenna Out"), *antenna = pin(tuner, L"Input0");
        IPin *transport = pin(tuner, L"Output1"), *teeIn = pin(tee, L"Input");
        EXPECT_EQ(graph->Connect(antennaOut, antenna), S_OK);
        // The transport pin's medium is the card's and channel's own: the
        // capture filter of that medium goes in between.
        EXPECT_EQ(graph->ConnectDirect(transport, teeIn, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
        // Intelligent connect puts the capture filter between the tuner's transport pin and the
        // tee, so that filter can then be found under its friendly name.
        EXPECT_EQ(graph->Connect(transport, teeIn), S_OK);
        EXPECT_TRUE(connected(teeIn));
        IBaseFilter* capture = nullptr;
        EXPECT_EQ(graph->FindFilterByName(L"Velto Marlin Capture 0", &capture), S_OK);
        // FindFilterByName adds a reference, which is dropped here.
        if (capture) capture->Release();

        ITuningSpace* space = create<ITuningSpace>(CLSID_DVBTuningSpace, IID_ITuningSpace);
        ILocator* locator = create<ILocator>(CLSID_DVBTLocator, IID_ILocator);
        IDVBTLocator* dvbt = nullptr;
        ASSERT_EQ(locator->QueryInterface(IID_IDVBTLocator, reinterpret_cast<void**>(&dvbt)), S_OK);
        // 490000 is in kHz: the same number is expected back from the tuner on channel 1.
        dvbt->put_CarrierFrequency(490000);
        dvbt->put_Bandwidth(8);
        ITuneRequest* request = nullptr;
        ASSERT_EQ(space->CreateTuneRequest(&request), S_OK);
        request->put_Locator(locator);
        ITuner* tuning = nullptr;
        ASSERT_EQ(provider->QueryInterface(IID_ITuner, reinterpret_cast<void**>(&tuning)), S_OK);
        // Without a tuning space the provider rejects a tune request with E_UNEXPECTED; once the
        // space is set, the same request is accepted on the running graph.
        EXPECT_EQ(tuning->put_TuneRequest(request), E_UNEXPECTED) << "no tuning space yet";
        EXPECT_EQ(tuning->put_TuningSpace(space), S_OK);
        // A tune takes effect on a running graph.
        IMediaControl* control = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
        EXPECT_EQ(control->Run(), S_OK);
        EXPECT_EQ(tuning->put_TuneRequest(request), S_OK);
        EXPECT_EQ(machine.tunedFrequencyKHz(1), 490000u);

        EXPECT_EQ(control->Stop(), S_OK);
        // Drops every reference this test took before the graph's own, so the graph's release can
        // reach zero.
        for (IUnknown* u : std::initializer_list<IUnknown*>{control, tuning, request, dvbt, locator, space, antennaOut,
                                                            antenna, transport, teeIn, provider, tee, tuner})
            u->Release();
        // The graph's last reference takes its filters and connections along.
        EXPECT_EQ(graph->Release(), 0u);
        CoUninitialize();
    }
    // The machine has been destroyed by this point, so the count must be back to its value before
    // the test.
    EXPECT_EQ(platform::win32::liveObjects(), before);
}
