// The broadcast standards built into the chip driver, by DemodSystem value.
// Each standard's source adds its description here.
#include "demod_skeleton.h"

const DemodStandard* demodStandardTable[kDemodSystemSlots] = {};

const DemodStandard* demodStandardOf(DemodSystem system)
{
    ULONG slot = (ULONG)system;
    return slot < kDemodSystemSlots ? demodStandardTable[slot] : NULL;
}
