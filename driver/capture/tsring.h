// The software ring of a TS port and the delivery of its bytes into the
// frames of the capture filter's output pin.
#pragma once

#include "../core/device.h"

bool ringWrite(TSRing* ring, const UCHAR* source, ULONG length);
ULONG ringReadable(TSRing* ring);
bool ringRead(TSRing* ring, PUCHAR destination, ULONG length);
void deliverFrame(TSRing* ring, PKSPIN pin);

const ULONG kTsPacketSize = 188;
// One output frame: 512 packets, two blocks.
const ULONG kTsFrameSize = 96256;
