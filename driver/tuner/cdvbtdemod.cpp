// The DVB-T/T2 type: each commit tries DVB-T2 first and falls back to DVB-T;
// a selected PLP is tuned once, as DVB-T2 only; the PLP list comes from the
// DVB-T2 signal being received.
#include "demodtypes.h"

namespace {
const ULONG kHzPerMHz = 1000000;
}

ULONG CDVBTDemod::monitorMode()
{
    return readShared(&currentSystem);
}

void CDVBTDemod::commitChanges(PULONG done)
{
    *done = 1;
    VM_TRACE(kTraceInfo, "CDVBTDemod::commitChanges\n");
    VM_TRACE(kTraceInfo, "Demod %d new %d  %d\n", (int)channelIndex, (int)newFrequency, (int)bandwidth);
    currentBandwidth = bandwidth;
    lock();
    if (readShared(&initialised) && link) {
        ULONG bw = bandwidth / kHzPerMHz;
        if (plpPending) {
            plpPending = 0;
            tuneLink(0, bw, (USHORT)plpId, LinkModeDvbT2);
            writeShared(&currentSystem, LinkModeDvbT2);
        } else {
            ULONG tuned = tuneLink(0, bw, 0, LinkModeDvbT2);
            writeShared(&currentSystem, LinkModeDvbT2);
            if (!tuned) {
                tuneLink(0, bw, 0, LinkModeDvbT);
                writeShared(&currentSystem, LinkModeDvbT);
            }
        }
    }
    unlock();
}

// The 260-byte reply: byte 0 the number of data PLPs (bytes 1 to 3 stay as
// the caller cleared them, so the first four bytes also read as a 32-bit
// count), bytes 4 to 258 the PLP identifiers in the chip's order, byte 259
// unused. Without a DVB-T2 signal the chip reports no list and the reply
// keeps what the caller put there; so does a read that failed part way.
ULONG CDVBTDemod::GetVeltoPLPNumber(PUCHAR data)
{
    UCHAR count = 0;
    UCHAR ids[kMaxDataPlps];
    lock();
    bool read = link && link->readDataPLPs(LinkModeDvbT2, ids, &count);
    unlock();
    if (read) {
        data[kPlpReplyCountOffset] = count;
        for (ULONG i = 0; i < count; ++i) data[kPlpReplyIdsOffset + i] = ids[i];
    }
    return 1;
}
