// The software ring of a TS port and the delivery of its bytes into the
// frames of the capture filter's output pin.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>

#include "../core/bridge.h"

// Software ring of one TS port: a four-word header, then the data area.
struct TSRing {
    ULONG capacity;
    ULONG readIndex;
    ULONG writeIndex;
    ULONG reserved;
    UCHAR data[1];
};

bool ringWrite(TSRing* ring, const UCHAR* source, ULONG length);
ULONG ringReadable(TSRing* ring);
bool ringRead(TSRing* ring, PUCHAR destination, ULONG length);
void ringEmpty(TSRing* ring);
void deliverFrame(TSRing* ring, PKSPIN pin);

const ULONG kTsPacketSize = 188;
// One output frame: 512 packets, two blocks.
const ULONG kTsFrameSize = 96256;
