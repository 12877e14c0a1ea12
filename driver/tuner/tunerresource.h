// The tuning parameters of a channel as the BDA properties deliver them,
// kept by the tuner filter as a committed and a pending copy and handed to
// the tuner object whole.
#pragma once

#include <ntddk.h>

struct TunerResource {
    ULONG frequency;
    ULONG frequencyMultiplier;
    ULONG polarity;
    ULONG range;
    ULONG bandwidth;
    ULONG lnbLowOscillator;
    ULONG lnbHighOscillator;
    ULONG lnbSwitchFrequency;
    GUID signalSource;  // nothing sets it
    ULONG modulation;
    ULONG innerFecMethod;
    ULONG outerFecMethod;  // nothing sets it
    ULONG innerFecRate;
    ULONG symbolRate;
    ULONG spectralInversion;
    ULONG reserved[16];
};

const ULONG kBdaValueNotSet = 0xFFFFFFFF;
const ULONG kBdaFecViterbi = 1;
