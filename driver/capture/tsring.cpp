// Software ring of a TS port. Equal indices mean an empty ring: a write
// leaves at least one byte free so that it never makes them meet, and a
// read may take everything held.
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
    return held(ring);
}

void ringEmpty(TSRing* ring)
{
    ring->readIndex = ring->writeIndex = 0;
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
// second block and the rest waits in the ring. The class driver does not
// count what the pin writes, so the frame's DataUsed is set here. A frame of
// another size than the framing asks for (an upstream allocator may ignore
// it) takes the whole packets it has room for, up to one frame's worth, and
// leaves with them: nothing the ring did not fill is ever handed on.
void deliverFrame(TSRing* ring, PKSPIN pin)
{
    if (ringReadable(ring) < kTsFrameSize) return;
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!leading) return;  // no frame supplied: the data waits
    ULONG count = leading->OffsetOut.Remaining;
    if (count > kTsFrameSize) count = kTsFrameSize;
    count -= count % kTsPacketSize;
    ringRead(ring, leading->OffsetOut.Data, count);  // never short: a frame's worth is readable
    leading->StreamHeader->DataUsed = count;         // each frame is filled once
    KsStreamPointerAdvanceOffsetsAndUnlock(leading, 0, count, TRUE);
}
