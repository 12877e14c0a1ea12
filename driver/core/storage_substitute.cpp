// Stored demodulator mode (substitute until the EEPROM access lands: the
// default card stores mode 1).
#include "device.h"

bool Device::readStoredDemodMode(PULONG mode)
{
    *mode = 1;
    return true;
}
