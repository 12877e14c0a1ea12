// DVB-C on the demodulator: the tune record.
#pragma once

#include "sony_demod.h"

struct DvbcTuneParam {
    ULONG centerFreqKHz;  // not 0
    ULONG bandwidth;      // 6, 7 or 8 MHz
};
