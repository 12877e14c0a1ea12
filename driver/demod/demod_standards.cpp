// The broadcast standards built into the chip driver, by DemodSystem value.
// Each standard's source adds its description here.
#include "demod_skeleton.h"
#include "sony_atsc.h"
#include "sony_dvbt.h"
#include "sony_dvbt2.h"
#include "sony_isdbc.h"
#include "sony_j83b.h"

const DemodStandard* demodStandardTable[kDemodSystemSlots] = {
    NULL,
    &kDvbtStandard,
    &kDvbt2Standard,
    NULL,  // DVB-C
    NULL,  // DVB-C2
    &kAtscStandard,
    NULL,
    NULL,  // ISDB-T
    &kIsdbcStandard,
    &kJ83bStandard,
};

const DemodStandard* demodStandardOf(DemodSystem system)
{
    ULONG slot = (ULONG)system;
    return slot < kDemodSystemSlots ? demodStandardTable[slot] : NULL;
}
