// The simulated machine description (JSON): the cards and what surrounds
// them. Unknown fields are refused with a message naming them.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

struct DescriptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CardDescription {
    uint32_t bus = 2;
    uint32_t device = 5;
    uint32_t function = 0;
    std::optional<uint32_t> uiNumber;
};

struct MachineDescription {
    std::vector<CardDescription> cards;

    static MachineDescription defaults();
    static MachineDescription parse(const std::string& jsonText);
    static MachineDescription load(const std::string& path);
};

}  // namespace host
