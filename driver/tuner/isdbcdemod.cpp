// ISDB-C's stream selection: the TS id an application sets as the input
// stream id is what the next commit asks the TSMF multiplex for.
#include "demodtypes.h"

namespace {
const ULONG kTsIdMask = 0xFFFF;
}  // namespace

ULONG ISDBCDemod::SetInputStreamID(PUCHAR data)
{
    // The item carries a ULONG; a TS id is 16 bits.
    ULONG value = 0;
    RtlCopyMemory(&value, data, sizeof value);
    VM_TRACE(kTraceInfo, "%s::SetInputStreamID = %d\n", traits.name, (int)value);
    if (value > kTsIdMask) return 0;
    lock();
    tsId = value;
    unlock();
    return 1;
}

USHORT ISDBCDemod::commitStreamId()
{
    return (USHORT)tsId;
}
