// Machine-side controls of the hosted Win32 user side: where the tool's
// sleeps and debug output go, where the system's tuning spaces persist, the
// objects alive (for leak checks) and faults to inject.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::win32 {

// Sleep(ms): by default a real sleep.
void setSleepHandler(std::function<void(uint32_t ms)> handler);
// OutputDebugString: by default dropped.
void setDebugOutput(std::function<void(const std::string& line)> sink);
// The file that holds the system's tuning spaces; empty: kept in memory only.
void setTuningSpaceStore(const std::string& path);
const std::string& tuningSpaceStore();

// COM objects of the platform alive now, and the apartment's initialisation
// count (CoInitializeEx minus CoUninitialize).
long liveObjects();
int apartmentCount();

// Every IKsPropertySet Get and Set on a kernel-streaming pin as it is sent:
// set GUID text, id, instance data and property data.
struct PropertyRequest {
    bool set;
    std::string propertySet;
    uint32_t id;
    std::vector<uint8_t> instance;
    std::vector<uint8_t> data;
};
void setPropertyObserver(std::function<void(const PropertyRequest&)> observer);

struct Faults {
    // QuerySupported on kernel-streaming pins fails this many more times.
    int querySupportedFailures = 0;
    // Class ids CoCreateInstance refuses (REGDB_E_CLASSNOTREG), as GUID text
    // "{...}" in any case.
    std::string unregisteredClasses;
};
Faults& faults();
// Back to the defaults: handlers, store, faults (not the objects alive).
void resetHost();

}  // namespace platform::win32
