// The kernel-streaming proxy: a DirectShow filter over a driver's filter,
// with pins for its pin factories that carry their mediums and offer
// IKsPropertySet once connected.
#pragma once

#include "base_filter.h"

namespace platform::win32 {

// Opens the driver's filter behind the device path.
HRESULT createKsProxy(const std::string& path, IBaseFilter** out);
// The kernel-streaming filter behind a proxy pin (null for other pins).
ks::Filter* ksFilterOf(BasePin* pin);

// Registration of software filters in a device category (the transport
// information filter), found by the system device enumerator.
void registerCategoryFilter(REFGUID category, const std::string& friendlyName, REFCLSID clsid);

}  // namespace platform::win32
