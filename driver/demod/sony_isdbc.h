// ISDB-C (ITU-T J.83 annex C, 6 MHz) on the demodulator: the tune record,
// the selection of one stream of a TSMF multiplex, the standard's tune,
// sleep, lock and monitors.
#pragma once

#include "demod_skeleton.h"

struct IsdbcTuneParam {
    ULONG centerFreqKHz;  // not 0
    ULONG tsmfMode;       // 0 to 3
    ULONG tsIdType;       // 0: by TS id and network id; else by relative TS number
    USHORT tsId;          // TS id, or the relative TS number 1 to 15
    USHORT networkId;
};

const ULONG kIsdbcTsIdTypeById = 0;
const USHORT kIsdbcMaxRelativeTs = 15;

extern const DemodStandard kIsdbcStandard;

DemodResult sony_integ_isdbc_Tune(DemodBus bus, DemodInteg* integ, const IsdbcTuneParam* param);
DemodResult sony_demod_isdbc_Tune(DemodBus bus, DemodChip* demod, const IsdbcTuneParam* param);
DemodResult SetTSMFSetting(DemodBus bus, DemodChip* demod, ULONG tsmfMode, ULONG tsIdType, USHORT tsId,
                           USHORT networkId);
DemodResult SLtoAIC(DemodBus bus, DemodChip* demod);
DemodResult AICtoAIC(DemodBus bus, DemodChip* demod);
DemodResult AICtoSL(DemodBus bus, DemodChip* demod);
DemodResult sony_demod_isdbc_Sleep(DemodBus bus, DemodChip* demod);

DemodResult sony_demod_isdbc_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR arLock, PUCHAR tsLock,
                                              PUCHAR unlockDetected);
DemodResult sony_demod_isdbc_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result);
DemodResult sony_integ_isdbc_WaitTSLock(DemodBus bus, DemodInteg* integ);
DemodResult sony_demod_isdbc_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr);
DemodResult sony_integ_isdbc_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level);
