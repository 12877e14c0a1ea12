// ISDB-T on the demodulator: the tune record.
#pragma once

#include "sony_demod.h"

struct IsdbtTuneParam {
    ULONG centerFreqKHz;
    ULONG bandwidth;  // 6, 7 or 8 MHz
};
