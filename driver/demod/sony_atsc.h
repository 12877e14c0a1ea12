// ATSC (8-VSB) on the demodulator: the tune record, the command interface
// of slave R (six-byte commands with a polled reply), the standard's tune,
// tune end, sleep, lock and monitors (slave A).
#pragma once

#include "demod_skeleton.h"

struct AtscTuneParam {
    ULONG centerFreqKHz;
};

// A command to slave R and its reply, register 0Ah..0Fh. Host to chip:
// id, four parameters, 00h. Chip to host: status (0 until answered; bits
// 5-0 30h on success), four bytes, the id answered.
const ULONG kAtscCommandSize = 6;
struct AtscCommandBlock {
    UCHAR bytes[kAtscCommandSize];
};

const UCHAR kAtscCommandWriteRegister = 0xC5;
const UCHAR kAtscCommandSoftReset = 0xB3;

extern const DemodStandard kAtscStandard;

DemodResult sony_integ_atsc_Tune(DemodBus bus, DemodInteg* integ, const AtscTuneParam* param);
DemodResult sony_demod_atsc_Tune(DemodBus bus, DemodChip* demod, const AtscTuneParam* param);
DemodResult sony_demod_atsc_TuneEnd(DemodBus bus, DemodChip* demod);
DemodResult sony_demod_atsc_SoftReset(DemodBus bus, DemodChip* demod);
DemodResult sony_demod_atsc_Sleep(DemodBus bus, DemodChip* demod);
DemodResult SLtoAA(DemodBus bus, DemodChip* demod);
DemodResult AAtoAA(DemodBus bus, DemodChip* demod);
DemodResult AAtoSL(DemodBus bus, DemodChip* demod);

DemodResult demodAbort(DemodBus bus, DemodChip* demod);
DemodResult sony_demod_atsc_SlaveRWriteRegister(DemodBus bus, DemodChip* demod, UCHAR bank, UCHAR subAddress,
                                                UCHAR value, UCHAR mask);
DemodResult slaveRWriteMultiRegisters(DemodBus bus, DemodChip* demod, UCHAR bank, UCHAR firstSubAddress,
                                      const UCHAR* values, UCHAR count);
DemodResult slaveRSendCommand(DemodBus bus, DemodChip* demod, const AtscCommandBlock* command);
// Polls the reply into reply until the chip answers, at most 1000 ms of
// waits: Timeout without an answer, NotReady for an answer to another id,
// OtherError for a failure status.
DemodResult slaveRWaitReply(DemodBus bus, DemodChip* demod, AtscCommandBlock* reply, UCHAR expectedId);

DemodResult sony_demod_atsc_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR vqLock, PUCHAR syncFlag,
                                             PUCHAR tsLock, PUCHAR unlockDetected);
DemodResult sony_demod_atsc_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result);
DemodResult sony_integ_atsc_WaitTSLock(DemodBus bus, DemodInteg* integ);
DemodResult sony_demod_atsc_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr);
DemodResult sony_integ_atsc_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level);
