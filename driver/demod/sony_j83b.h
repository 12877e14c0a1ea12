// J.83B on the demodulator: the tune record.
#pragma once

#include "sony_demod.h"

struct J83bTuneParam {
    ULONG centerFreqKHz;  // not 0
    ULONG bandwidth;      // symbol-rate code: 50 below 5500 kS/s, else 51
};
