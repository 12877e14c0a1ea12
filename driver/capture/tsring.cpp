// Software ring of a TS port. A read never takes the last byte held, so once
// data has been written the two indices never meet again and equal indices
// always mean an empty ring.
#include "tsring.h"

namespace {

ULONG held(const TSRing* ring)
{
    if (ring->readIndex == ring->writeIndex) return 0;
    if (ring->writeIndex > ring->readIndex) return ring->writeIndex - ring->readIndex;
    return ring->capacity - ring->readIndex + ring->writeIndex;
}

ULONG freeSpace(const TSRing* ring)
{
    if (ring->readIndex == ring->writeIndex) return ring->capacity;
    return ring->capacity - held(ring) - 1;
}

}  // namespace

bool ringWrite(TSRing* ring, const UCHAR* source, ULONG length)
{
    if (freeSpace(ring) < length) return false;
    PUCHAR data = ring->data;
    ULONG first = ring->capacity - ring->writeIndex;
    if (first > length) first = length;
    RtlCopyMemory(data + ring->writeIndex, source, first);
    RtlCopyMemory(data, source + first, length - first);
    ring->writeIndex = (ring->writeIndex + length) % ring->capacity;
    return true;
}

ULONG ringReadable(TSRing* ring)
{
    ULONG h = held(ring);
    return h ? h - 1 : 0;
}

bool ringRead(TSRing* ring, PUCHAR destination, ULONG length)
{
    if (ringReadable(ring) < length) return false;
    const UCHAR* data = ring->data;
    ULONG first = ring->capacity - ring->readIndex;
    if (first > length) first = length;
    RtlCopyMemory(destination, data + ring->readIndex, first);
    RtlCopyMemory(destination + first, data, length - first);
    ring->readIndex = (ring->readIndex + length) % ring->capacity;
    return true;
}

// At most one frame per call: with two blocks to a frame, one leaves every
// second block and the rest waits in the ring.
void deliverFrame(TSRing* ring, PKSPIN pin)
{
    if (ringReadable(ring) < kTsFrameSize) return;
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!leading) return;  // no frame supplied: the data waits
    ULONG count = leading->OffsetOut.Count;
    ringRead(ring, leading->OffsetOut.Data, count);
    KsStreamPointerAdvanceOffsetsAndUnlock(leading, 0, count, FALSE);
}
