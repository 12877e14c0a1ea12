// The broadcast standards built into the chip driver, by DemodSystem value.
// Each standard's source adds its description here.
#include "demod_skeleton.h"
#include "sony_atsc.h"
#include "sony_dvbc.h"
#include "sony_dvbc2.h"
#include "sony_dvbt.h"
#include "sony_dvbt2.h"
#include "sony_isdbc.h"
#include "sony_isdbt.h"
#include "sony_j83b.h"

const DemodStandard* demodStandardTable[kDemodSystemSlots] = {
    NULL,             // none
    &kDvbtStandard,   // DVB-T
    &kDvbt2Standard,  // DVB-T2
    &kDvbcStandard,   // DVB-C
    &kDvbc2Standard,  // DVB-C2
    &kAtscStandard,   // ATSC
    NULL,             // not used
    &kIsdbtStandard,  // ISDB-T
    &kIsdbcStandard,  // ISDB-C
    &kJ83bStandard,   // J.83B
};

const DemodStandard* demodStandardOf(DemodSystem system)
{
    ULONG slot = (ULONG)system;
    return slot < kDemodSystemSlots ? demodStandardTable[slot] : NULL;
}
