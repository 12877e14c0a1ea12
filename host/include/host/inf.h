// What the system's device installer takes from a driver's INF for the
// device enumerator: the device interfaces an install section adds, each
// with the friendly name its AddReg sections write.
#pragma once

#include <string>
#include <vector>

namespace host {

struct InfInterface {
    std::string category;         // interface class GUID, as written ("{...}")
    std::string referenceString;  // the filter's reference GUID for KS filters
    std::string friendlyName;     // empty when the INF gives none
};

std::vector<InfInterface> parseInfInterfaces(const std::string& text);
// Throws std::runtime_error when the file cannot be read.
std::vector<InfInterface> readInfInterfaces(const std::string& path);

// Registers the interfaces' friendly names with the running kernel's device
// enumerator.
void installInfInterfaces(const std::vector<InfInterface>& interfaces);

}  // namespace host
