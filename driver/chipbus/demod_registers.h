// What the demodulator and RF tuner chip drivers share: the bus handle, the
// result codes every chip operation returns, the four register functions
// over the card's I2C masters, the millisecond wait and the integer
// logarithms of the signal monitors.
#pragma once

#include "../core/i2c_masters.h"

// Result of every chip-driver operation.
enum class DemodResult : ULONG {
    Ok = 0,
    InvalidArgument = 1,
    IoError = 2,
    InvalidState = 3,
    NotReady = 4,
    Timeout = 5,
    Unlocked = 6,
    OutOfRange = 7,
    NotSupported = 8,
    OtherError = 10,
};

// Broadcast system numbering of the chip driver; the RF tuner takes the same
// numbers as its system argument. 6 is not produced by any caller.
enum class DemodSystem : ULONG {
    None = 0,
    DvbT = 1,
    DvbT2 = 2,
    DvbC = 3,
    DvbC2 = 4,
    Atsc = 5,
    IsdbT = 7,
    IsdbC = 8,
    J83b = 9,
};

// The card and the tuner channel (1 to 4) every transfer goes to.
struct DemodBus {
    I2cMasters* i2c;
    UCHAR demodPath;
};

DemodResult ReadRegister(DemodBus bus, UCHAR slave, UCHAR subAddress, PUCHAR buffer, ULONG size);
DemodResult WriteRegister(DemodBus bus, UCHAR slave, UCHAR subAddress, const UCHAR* data, UCHAR size);
DemodResult WriteOneRegister(DemodBus bus, UCHAR slave, UCHAR subAddress, UCHAR value);
DemodResult SetRegisterBits(DemodBus bus, UCHAR slave, UCHAR subAddress, UCHAR value, UCHAR mask);
// Sleeps twice the requested time.
void WaitMs(DemodBus bus, ULONG ms);
ULONG CalcLog2(DemodBus bus, ULONG x);
ULONG CalcLog10(DemodBus bus, ULONG x);
ULONG CalcLn(DemodBus bus, ULONG x);

// The bridge I2C master a bus handle reaches.
ULONG demodMaster(DemodBus bus);

// Chip operations hand the first failure up unchanged.
#define DEMOD_CHECK(expr)                                         \
    do {                                                          \
        DemodResult demodResult_ = (expr);                        \
        if (demodResult_ != DemodResult::Ok) return demodResult_; \
    } while (0)
