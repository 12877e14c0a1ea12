// The card's vendor property set on the tuner filter's antenna pin.
#pragma once

#include <windows.h>

// {faa8f3e5-31d4-4e41-88ef-d9eb716f6ec9}
DEFINE_GUID(KSPROPSETID_BdaCtrl, 0xfaa8f3e5, 0x31d4, 0x4e41, 0x88, 0xef, 0xd9, 0xeb, 0x71, 0x6f, 0x6e, 0xc9);

// Get: byte 0 the card's demodulator mode. Set: byte 0 the new mode; the
// driver stores it and rebuilds its channels before it returns.
#define KSPROPERTY_BDA_CTRL_DemodMode 60
