// Broadcast Driver Architecture media types, categories and pin names: the
// subset the driver uses.
#pragma once

#include "ksmedia.h"

// REFERENCE_TIME is a signed 64-bit count. In this subset its only use is AvgTimePerFrame below.
typedef LONGLONG REFERENCE_TIME;

DEFINE_GUID(KSCATEGORY_BDA_RECEIVER_COMPONENT, 0xFD0A5AF4, 0xB41D, 0x11D2, 0x9C, 0x95, 0x00, 0xC0, 0x4F, 0x79, 0x71,
            0xE0);
DEFINE_GUID(PINNAME_BDA_TRANSPORT, 0x78216A81, 0xCFA8, 0x493E, 0x97, 0x11, 0x36, 0xA6, 0x1C, 0x08, 0xBD, 0x9D);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, 0xF4AEB342, 0x0329, 0x4FDD, 0xA8, 0xFD, 0x4A, 0xFF, 0x49, 0x26,
            0xC9, 0x78);
DEFINE_GUID(KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT, 0x8DEDA6FD, 0xAC5F, 0x4334, 0x8E, 0xCF, 0xA4, 0xBA, 0x8F, 0xA7, 0xD0,
            0xF0);

typedef struct _BDA_TRANSPORT_INFO {
    ULONG ulcbPhyiscalPacket;
    ULONG ulcbPhyiscalFrame;
    ULONG ulcbPhyiscalFrameAlignment;
    REFERENCE_TIME AvgTimePerFrame;
} BDA_TRANSPORT_INFO, *PBDA_TRANSPORT_INFO;

// DataRange comes first, so a pointer to the whole structure can go wherever a PKSDATARANGE is
// expected. By the kernel-streaming convention, its FormatSize covers the whole structure. On the
// 64-bit target that is 64 bytes of range plus 24 of transport info (three ULONGs padded to 16,
// then the 8-byte time), or 88 bytes.
typedef struct tagKS_DATARANGE_BDA_TRANSPORT {
    KSDATARANGE DataRange;
    BDA_TRANSPORT_INFO BdaTransportInfo;
} KS_DATARANGE_BDA_TRANSPORT, *PKS_DATARANGE_BDA_TRANSPORT;
