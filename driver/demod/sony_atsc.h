// ATSC on the demodulator: the tune record.
#pragma once

#include "sony_demod.h"

struct AtscTuneParam {
    ULONG centerFreqKHz;
};
