// How the demodulator model reads a standard's set-up out of its registers:
// the system code in slave X bank 00h register 17h names the standard, and
// the standard's band registers give bandwidth and IF.
#pragma once

#include <sim/chips/demod_model.h>

#include <functional>

namespace sim::chips {

using RegisterReader = std::function<uint8_t(DemodSlave, uint8_t bank, uint8_t sub)>;

struct StandardDecoder {
    uint8_t code;  // slave X bank 00h 17h
    int system;    // DemodSystem numbering
    // Fills bandwidth and IF; null where the band registers are not decoded.
    void (*band)(const RegisterReader& reg, DemodSetup& setup);
};

const StandardDecoder* standardForCode(uint8_t code);

}  // namespace sim::chips
