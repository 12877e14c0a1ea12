/*
 * Writes 1 to slave T's register 01h to freeze and 0 to unfreeze, discarding the unfreeze result.
 */
#include "demod_freeze.h"

#include "sony_demod.h"

namespace {
const UCHAR kFreezeRegister = 0x01;
}  // namespace

DemodResult FreezeRegisters(DemodBus bus, DemodChip* demod)
{
    return WriteOneRegister(bus, demod->slaveT, kFreezeRegister, 0x01);
}

void UnfreezeRegisters(DemodBus bus, DemodChip* demod)
{
    WriteOneRegister(bus, demod->slaveT, kFreezeRegister, 0x00);
}
