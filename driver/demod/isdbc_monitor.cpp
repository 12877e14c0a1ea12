// ISDB-C lock and monitors: sync state, TS lock check and wait, SNR and RF
// level, on the QAM core ISDB-C shares with J.83B.
#include "j83_shared.h"
#include "sony_isdbc.h"

J83_MONITOR_ENTRY_POINTS(isdbc, DemodSystem::IsdbC, kIsdbcStandard)
