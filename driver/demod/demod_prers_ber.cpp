// The pre-Reed-Solomon bit error rate as the single-carrier and OFDM
// standards of the chip count it: errors in 2^P measured packets.
#include "demod_skeleton.h"

namespace {
const ULONG kBerPacketBits = 1632;  // more errors than this x 2^P are no measurement
const ULONG kBerLongPeriod = 12;    // from this exponent on the count is not range-checked
const ULONG kBerShortDivisor = 51;
const ULONG kBerLongDivisor = 13056;  // 51 x 2^8
const ULONG kBerFirstMultiplier = 250;
}  // namespace

DemodResult demodPreRsBer(DemodBus bus, DemodChip* demod, UCHAR bank, ULONG secondMultiplier, PULONG ber)
{
    UCHAR count[3] = {0, 0, 0};
    UCHAR period = 0;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, bank));
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, 0x62, count, 3));
    if (!(count[0] & 0x80)) return DemodResult::NotReady;
    ULONG errors = ((ULONG)(count[0] & 0x3F) << 16) | ((ULONG)count[1] << 8) | count[2];
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, 0x60, &period, 1));
    ULONG p = period & 0x1F;
    if (p < kBerLongPeriod && errors > (kBerPacketBits << p)) return DemodResult::NotReady;
    // errors / (bits x 2^P) scaled by 10^7, in steps that stay within 32 bits.
    ULONG d = p <= 8 ? kBerShortDivisor << p : kBerLongDivisor;
    ULONG q = errors * kBerFirstMultiplier / d;
    ULONG r = errors * kBerFirstMultiplier % d;
    r *= secondMultiplier;
    q = q * secondMultiplier + r / d;
    r %= d;
    if (p <= 8)
        *ber = q + (r >= d / 2 ? 1 : 0);
    else
        *ber = (q + (1u << (p - 9))) >> (p - 8);
    return DemodResult::Ok;
}
