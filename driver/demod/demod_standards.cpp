// The broadcast standards built into the chip driver, by DemodSystem value.
// Each standard's source adds its description here.
#include "demod_skeleton.h"
#include "sony_dvbc2.h"
#include "sony_dvbt.h"
#include "sony_dvbt2.h"

const DemodStandard* demodStandardTable[kDemodSystemSlots] = {
    NULL,
    &kDvbtStandard,
    &kDvbt2Standard,
    NULL,
    &kDvbc2Standard,
};

const DemodStandard* demodStandardOf(DemodSystem system)
{
    ULONG slot = (ULONG)system;
    return slot < kDemodSystemSlots ? demodStandardTable[slot] : NULL;
}
