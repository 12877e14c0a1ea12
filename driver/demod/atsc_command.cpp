// The ATSC command interface of slave R: commands and their polled replies,
// the register-write command, abort and soft reset.
#include "sony_atsc.h"

namespace {
const UCHAR kRegCommand = 0x0A;  // 0Ah..0Fh, on the bank the abort selects
const UCHAR kRegBank = 0x00;
const UCHAR kRegAbort = 0x48;
const UCHAR kCommandBank = 0x01;
// In a reply, byte 0 is the status and stays zero until a reply is present. Byte 5 must match the
// command's first byte.
const ULONG kReplyStatus = 0;
const ULONG kReplyId = 5;
const UCHAR kStatusMask = 0x3F;
const UCHAR kStatusDone = 0x30;
const ULONG kReplyPollMs = 10;
const ULONG kReplyTotalMs = 1000;

// Sends the block and waits for its reply. A send failure returns before any wait, and the reply's
// bytes are dropped so only the result comes back.
DemodResult runCommand(DemodBus bus, DemodChip* demod, const AtscCommandBlock& command)
{
    DEMOD_CHECK(slaveRSendCommand(bus, demod, &command));
    AtscCommandBlock reply = {};
    return slaveRWaitReply(bus, demod, &reply, command.bytes[0]);
}
}  // namespace

DemodResult slaveRSendCommand(DemodBus bus, DemodChip* demod, const AtscCommandBlock* command)
{
    DbgPrint("slaveRSendCommand");
    if (!demod || !command) return DemodResult::InvalidArgument;
    // Slave R stays on the bank of the last abort.
    if (WriteRegister(bus, demod->slaveR, kRegCommand, command->bytes, kAtscCommandSize) != DemodResult::Ok)
        return DemodResult::IoError;
    return DemodResult::Ok;
}

DemodResult slaveRWaitReply(DemodBus bus, DemodChip* demod, AtscCommandBlock* reply, UCHAR expectedId)
{
    DbgPrint("slaveRWaitReply");
    if (!demod || !reply) return DemodResult::InvalidArgument;
    // Reads the block every 10 ms. The 1000 ms limit allows 100 reads, with Timeout returned after
    // the wait that follows the hundredth read. A nonzero status ends the wait: a mismatched id
    // returns NotReady instead of polling on, and 30h in the low six status bits means success.
    for (ULONG elapsed = 0;;) {
        if (ReadRegister(bus, demod->slaveR, kRegCommand, reply->bytes, kAtscCommandSize) != DemodResult::Ok)
            return DemodResult::IoError;
        UCHAR status = reply->bytes[kReplyStatus];
        if (status != 0) {
            if (reply->bytes[kReplyId] != expectedId) return DemodResult::NotReady;
            return (status & kStatusMask) == kStatusDone ? DemodResult::Ok : DemodResult::OtherError;
        }
        WaitMs(bus, kReplyPollMs);
        elapsed += kReplyPollMs;
        if (elapsed >= kReplyTotalMs) return DemodResult::Timeout;
    }
}

DemodResult sony_demod_atsc_SlaveRWriteRegister(DemodBus bus, DemodChip* demod, UCHAR bank, UCHAR subAddress,
                                                UCHAR value, UCHAR mask)
{
    DbgPrint("sony_demod_atsc_SlaveRWriteRegister");
    if (!demod) return DemodResult::InvalidArgument;
    if (!demodSleepOrActive(demod)) return DemodResult::InvalidState;
    // Acquisition runs from the soft reset on; the core takes no writes until an abort.
    if (demod->slaveRBusy) return DemodResult::NotReady;
    // The block holds the write-register id, bank, sub-address, value and mask as given, then a
    // zero pad.
    const AtscCommandBlock command = {{kAtscCommandWriteRegister, bank, subAddress, value, mask, 0x00}};
    return runCommand(bus, demod, command);
}

DemodResult slaveRWriteMultiRegisters(DemodBus bus, DemodChip* demod, UCHAR bank, UCHAR firstSubAddress,
                                      const UCHAR* values, UCHAR count)
{
    DbgPrint("slaveRWriteMultiRegisters");
    if (!demod || !values) return DemodResult::InvalidArgument;
    // Sends one command per register with mask FFh. The first failure stops the loop, with earlier
    // registers already written, and the UCHAR sub-address wraps after FFh.
    for (UCHAR i = 0; i < count; ++i)
        DEMOD_CHECK(
            sony_demod_atsc_SlaveRWriteRegister(bus, demod, bank, (UCHAR)(firstSubAddress + i), values[i], 0xFF));
    return DemodResult::Ok;
}

DemodResult demodAbort(DemodBus bus, DemodChip* demod)
{
    DbgPrint("demodAbort");
    if (!demod) return DemodResult::InvalidArgument;
    // Selecting the command bank is what slaveRSendCommand relies on. Clearing slaveRBusy lets
    // sony_demod_atsc_SlaveRWriteRegister accept writes again.
    if (WriteOneRegister(bus, demod->slaveR, kRegBank, kCommandBank) != DemodResult::Ok) return DemodResult::IoError;
    if (WriteOneRegister(bus, demod->slaveR, kRegAbort, 0x01) != DemodResult::Ok) return DemodResult::IoError;
    demod->slaveRBusy = 0;
    return DemodResult::Ok;
}

DemodResult sony_demod_atsc_SoftReset(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_atsc_SoftReset");
    if (!demod) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::Atsc));
    // The abort selects the command bank the reset command is written on. slaveRBusy is set only
    // after the reset reply succeeds. From then on, register writes are refused until the next
    // demodAbort.
    DEMOD_CHECK(demodAbort(bus, demod));
    const AtscCommandBlock command = {{kAtscCommandSoftReset, 0x10, 0x00, 0x00, 0x00, 0x00}};
    DEMOD_CHECK(runCommand(bus, demod, command));
    demod->slaveRBusy = 1;
    return DemodResult::Ok;
}
