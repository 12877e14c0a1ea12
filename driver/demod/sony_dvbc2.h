// DVB-C2 on the demodulator: the tune record.
#pragma once

#include "sony_demod.h"

struct Dvbc2TuneParam {
    ULONG centerFreqKHz;  // not 0
    ULONG bandwidth;      // 6 or 8 MHz
    UCHAR dataSliceId;
    UCHAR dataPlpId;
    UCHAR reserved1;
    ULONG reserved2;
};
