// Media types of the kernel-streaming class driver: the subset the driver
// uses.
#pragma once
#define _KSMEDIA_

#ifndef _KS_
#error "include <ks.h> before <ksmedia.h>"
#endif

#define STATIC_KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT \
    0xE06D8023, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA
DEFINE_GUIDEX(KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT);
