// The simulated machine description (JSON): the cards and what surrounds
// them. Unknown fields are refused with a message naming them.
#pragma once

#include <sim/rf/environment.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

struct DescriptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a new card's EEPROM holds before anything was stored: erased bytes,
// the MAC addresses given (1 to 4) and the demodulator mode byte; a silent
// part never acknowledges (a card whose EEPROM failed).
struct EepromDescription {
    uint8_t demodMode = 1;
    std::vector<std::array<uint8_t, 6>> macs;
    bool silent = false;
};

struct FlashDescription {
    std::array<uint8_t, 3> jedecId{0xEF, 0x40, 0x15};  // a common 2 MiB part
    uint32_t sizeBytes = 2097152;
};

// A transport stream: generated at the bitrate, or a .ts file replayed at
// it (empty file name: the generated stream).
using TsDescription = sim::rf::TsSettings;

struct ChannelDescription {
    // The channel's test feed: what its TS port carries when a test or a
    // front end wires the port to it in place of the demodulator.
    TsDescription ts;
    // What this channel's antenna input sees in place of the machine's "rf".
    std::optional<sim::rf::Environment> rf;
};

struct CardDescription {
    uint32_t bus = 2;
    uint32_t device = 5;
    uint32_t function = 0;
    std::optional<uint32_t> uiNumber;
    // Empty: the default file for the card's PCI address.
    std::string stateFile;
    EepromDescription eeprom;
    FlashDescription flash;
    std::array<ChannelDescription, 4> channels;  // A to D
};

// The most cards a machine takes: each card's memory windows are placed
// below 4 GiB, where its 32-bit BAR can address them.
constexpr size_t kMaxCards = 128;

struct MachineDescription {
    std::vector<CardDescription> cards;
    // The signals at every card's antenna inputs.
    sim::rf::Environment rf = sim::rf::Environment::builtIn();

    static MachineDescription defaults();
    static MachineDescription parse(const std::string& jsonText);
    static MachineDescription load(const std::string& path);
};

}  // namespace host
