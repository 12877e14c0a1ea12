// The ATSC command interface of slave R: the host writes a six-byte command
// to register 0Ah..0Fh of bank 01h and polls the same registers for the
// reply; register 48h of bank 01h aborts what the core is doing. The core's
// own registers (DemodSlave::AtscCore) are written only by command.
#pragma once

#include <sim/chips/demod_model.h>

#include <cstdint>
#include <functional>

namespace sim::chips {

using RegisterGet = std::function<uint8_t(DemodSlave, uint8_t bank, uint8_t sub)>;
using RegisterSet = std::function<void(DemodSlave, uint8_t bank, uint8_t sub, uint8_t value)>;

struct CommandOutcome {
    bool executed = false;             // a command was taken; its reply is due after the delay
    bool restartsAcquisition = false;  // soft reset
    uint64_t replyDelayNs = 0;
};

// What a byte just stored in slave R (bank, sub) sets off.
CommandOutcome slaveRWritten(const RegisterGet& get, const RegisterSet& set, uint8_t bank, uint8_t sub);
// The reply status register, which reads 0 until the reply is due.
bool isCommandStatus(uint8_t bank, uint8_t sub);
// Acquisition runs: a soft reset command and no abort since.
bool atscRunning(const RegisterGet& get);

}  // namespace sim::chips
