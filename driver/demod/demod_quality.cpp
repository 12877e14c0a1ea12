// The quality figure the DVB-T and DVB-C monitors build from the C/N above
// their reference and the bit error rate.
#include "demod_skeleton.h"

namespace {
const ULONG kBerNone = 1;
const ULONG kBerUnusable = 10000;
const LONG kBerSqiTop = 100000;
}  // namespace

UCHAR demodQualityOf(DemodBus bus, LONG cnRel, ULONG ber, LONG cnRelFloor, LONG cnRelTop, LONG centre)
{
    LONG berSqi;
    if (ber > kBerUnusable)
        berSqi = 0;
    else if (ber > kBerNone)
        berSqi = (7000 - (LONG)CalcLog10(bus, ber) * 10) * 20 - 40000;
    else
        berSqi = kBerSqiTop;

    LONG q;
    if (cnRel < cnRelFloor) {
        q = 0;
    } else if (cnRel >= cnRelTop) {
        q = (berSqi + 500) / 1000;
    } else {
        LONG t = (cnRel - centre) / 10 + 1000;
        q = (UCHAR)((t * berSqi + 500000) / 1000000);  // kept to its low 8 bits
    }
    return (UCHAR)(q > 100 ? 100 : q);
}
