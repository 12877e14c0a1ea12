/*
 * Emulates the command mailbox of slave R in bank 01h. The host fills registers 0Ah..0Fh, and the
 * write to 0Fh runs the command whose opcode is in 0Ah against the AtscCore registers; the six
 * registers are then overwritten with the reply. A write to 48h with bit 0 set stops acquisition.
 * slaveRWritten must run after the byte is stored, because it reads the block back through get;
 * the caller uses the outcome to time the reply and restart acquisition.
 */
#include "atsc_commands.h"

namespace sim::chips {

namespace {
constexpr uint8_t kCommandBank = 0x01;
constexpr uint8_t kRegCommand = 0x0A;  // 0Ah..0Fh
constexpr uint8_t kRegCommandLast = 0x0F;
constexpr uint8_t kRegAbort = 0x48;
constexpr uint8_t kWriteRegister = 0xC5;
constexpr uint8_t kSoftReset = 0xB3;
constexpr uint8_t kStatusDone = 0x30;
constexpr uint8_t kStatusRefused = 0x31;  // busy acquiring, or a command the core does not know
// Where the core keeps whether acquisition runs (not reachable by command).
constexpr uint8_t kStateBank = 0xFF;
constexpr uint8_t kStateRunning = 0x00;
constexpr uint64_t kSoftResetReplyNs = 15'000'000;

// The status goes to 0Ah, bytes 1..4 are echoed in 0Bh..0Eh, and the opcode moves to 0Fh; byte 5
// is not returned.
void reply(const RegisterSet& set, const uint8_t (&command)[6], uint8_t status)
{
    set(DemodSlave::R, kCommandBank, kRegCommand, status);
    for (uint8_t i = 1; i < 5; ++i) set(DemodSlave::R, kCommandBank, uint8_t(kRegCommand + i), command[i]);
    set(DemodSlave::R, kCommandBank, kRegCommandLast, command[0]);
}
}  // namespace

bool isCommandStatus(uint8_t bank, uint8_t sub)
{
    return bank == kCommandBank && sub == kRegCommand;
}

bool atscRunning(const RegisterGet& get)
{
    return get(DemodSlave::AtscCore, kStateBank, kStateRunning) != 0;
}

CommandOutcome slaveRWritten(const RegisterGet& get, const RegisterSet& set, uint8_t bank, uint8_t sub)
{
    CommandOutcome out;
    if (bank != kCommandBank) return out;
    if (sub == kRegAbort) {
        // Only bit 0 stops acquisition, and the abort register keeps its value until a soft reset
        // clears it.
        if (get(DemodSlave::R, bank, sub) & 0x01) set(DemodSlave::AtscCore, kStateBank, kStateRunning, 0);
        return out;
    }
    // The block is taken when its last byte arrives.
    if (sub != kRegCommandLast) return out;
    uint8_t c[6];
    for (uint8_t i = 0; i < 6; ++i) c[i] = get(DemodSlave::R, bank, uint8_t(kRegCommand + i));
    out.executed = true;
    bool running = atscRunning(get);
    switch (c[0]) {
        case kWriteRegister: {
            // A refused write leaves the core register unchanged.
            if (running) {
                reply(set, c, kStatusRefused);
                break;
            }
            // This is a masked write: bits set in c[4] take c[3], the others keep the old value.
            // For example, old F0h, value 05h and mask 0Fh give F5h.
            uint8_t old = get(DemodSlave::AtscCore, c[1], c[2]);
            set(DemodSlave::AtscCore, c[1], c[2], uint8_t((c[3] & c[4]) | (old & ~c[4])));
            reply(set, c, kStatusDone);
            break;
        }
        // Soft reset is accepted even while running; the caller delays the reply by 15 ms and
        // restarts acquisition timing.
        case kSoftReset:
            set(DemodSlave::AtscCore, kStateBank, kStateRunning, 1);
            set(DemodSlave::R, kCommandBank, kRegAbort, 0x00);
            out.restartsAcquisition = true;
            out.replyDelayNs = kSoftResetReplyNs;
            reply(set, c, kStatusDone);
            break;
        default:
            reply(set, c, kStatusRefused);
            break;
    }
    return out;
}

}  // namespace sim::chips
