// The demodulator's register freeze, around reads of monitor values that
// must come from one moment.
#pragma once

#include "../chipbus/demod_registers.h"

struct DemodChip;

DemodResult FreezeRegisters(DemodBus bus, DemodChip* demod);
void UnfreezeRegisters(DemodBus bus, DemodChip* demod);
