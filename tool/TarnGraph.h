// Finding filters through the system device enumerator, the tuning spaces
// and network providers of the three networks Tarn tries.
#pragma once

#include "stdafx.h"

// The networks whose graphs Tarn tries, in this order.
enum TarnNetwork { TARN_DVBS, TARN_DVBT, TARN_DVBC, TARN_NETWORKS };

struct TarnNetworkInfo {
    const WCHAR* uniqueName;
    const WCHAR* friendlyName;
    const CLSID* locator;
    const CLSID* tuningSpace;
    const CLSID* networkProvider;
    DVBSystemType systemType;
    const WCHAR* providerName;   // its name in the graph
    const char* providerFailed;  // the message when it cannot be made
};

const TarnNetworkInfo& NetworkInfo(TarnNetwork network);

// The first filter of the category whose friendly name begins with the
// name (any filter that binds when name is null), with one reference.
IBaseFilter* FindFilter(const WCHAR* name, REFCLSID category);

// The system's tuning space of the network, created and added when missing.
ITuningSpace* GetTuningSpace(TarnNetwork network);

// The network's provider, given its tuning space and a tune request.
IBaseFilter* CreateNetworkProvider(TarnNetwork network);

template <class T>
void SafeRelease(T*& p)
{
    if (p) {
        p->Release();
        p = NULL;
    }
}
