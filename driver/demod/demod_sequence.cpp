// Fixed register sequences of the transitions.
#include "demod_sequence.h"

DemodResult demodWriteSequence(DemodBus bus, const DemodChip* demod, const DemodRegWrite* seq, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        // Any slave value other than kSeqSlaveX goes to slave T.
        UCHAR slave = seq[i].slave == kSeqSlaveX ? demod->slaveX : demod->slaveT;
        const DemodRegWrite& w = seq[i];
        // Single-byte entries use WriteOneRegister and longer ones a burst from sub. The first
        // failure returns, and later entries are not written.
        DEMOD_CHECK(w.size == 1 ? WriteOneRegister(bus, slave, w.sub, w.data[0])
                                : WriteRegister(bus, slave, w.sub, w.data, w.size));
    }
    return DemodResult::Ok;
}

DemodResult demodWriteBankT(DemodBus bus, const DemodChip* demod, UCHAR bank, UCHAR sub, const UCHAR* data, UCHAR size)
{
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, bank));
    return size == 1 ? WriteOneRegister(bus, demod->slaveT, sub, data[0])
                     : WriteRegister(bus, demod->slaveT, sub, data, size);
}
