// ISDB-C on the demodulator: the tune record.
#pragma once

#include "sony_demod.h"

struct IsdbcTuneParam {
    ULONG centerFreqKHz;  // not 0
    ULONG tsmfMode;       // 0 to 3
    ULONG tsIdType;       // 0: by TS id and network id; else by relative TS number
    USHORT tsId;          // TS id, or the relative TS number 1 to 15
    USHORT networkId;
};
