// J.83B lock and monitors: sync state, TS lock check and wait, SNR and RF
// level, on the QAM core J.83B shares with ISDB-C.
#include "j83_shared.h"
#include "sony_j83b.h"

J83_MONITOR_ENTRY_POINTS(j83b, DemodSystem::J83b, kJ83bStandard)
