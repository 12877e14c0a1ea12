// Fixed register sequences written as data: the bank writes (register 00h)
// and the register writes of a transition, one transfer per entry, in order.
#pragma once

#include "demod_skeleton.h"

enum DemodSeqSlave : UCHAR {
    kSeqSlaveT = 0,
    kSeqSlaveX = 1,
};

// One transfer: up to four data bytes from sub-address `sub` on.
struct DemodRegWrite {
    UCHAR slave;  // DemodSeqSlave
    UCHAR sub;
    UCHAR size;
    UCHAR data[4];
};

constexpr DemodRegWrite demodBankT(UCHAR bank)
{
    return DemodRegWrite{kSeqSlaveT, 0x00, 1, {bank, 0, 0}};
}
constexpr DemodRegWrite demodBankX(UCHAR bank)
{
    return DemodRegWrite{kSeqSlaveX, 0x00, 1, {bank, 0, 0}};
}

// Writes the entries in order; the first failed transfer ends the sequence.
DemodResult demodWriteSequence(DemodBus bus, const DemodChip* demod, const DemodRegWrite* seq, ULONG count);

template <ULONG N>
DemodResult demodWriteSequence(DemodBus bus, const DemodChip* demod, const DemodRegWrite (&seq)[N])
{
    return demodWriteSequence(bus, demod, seq, N);
}

// Selects a bank of slave T and writes a burst there.
DemodResult demodWriteBankT(DemodBus bus, const DemodChip* demod, UCHAR bank, UCHAR sub, const UCHAR* data, UCHAR size);
