// Register access at the tuner's own slave address.
#pragma once

#include "ascot3.h"

inline DemodResult tunerWrite(DemodBus bus, const Ascot3Tuner* t, UCHAR reg, const UCHAR* data, UCHAR size)
{
    return WriteRegister(bus, t->slaveAddress, reg, data, size);
}

inline DemodResult tunerWriteOne(DemodBus bus, const Ascot3Tuner* t, UCHAR reg, UCHAR value)
{
    return WriteOneRegister(bus, t->slaveAddress, reg, value);
}

inline DemodResult tunerRead(DemodBus bus, const Ascot3Tuner* t, UCHAR reg, PUCHAR value)
{
    return ReadRegister(bus, t->slaveAddress, reg, value, 1);
}

inline DemodResult tunerSetBits(DemodBus bus, const Ascot3Tuner* t, UCHAR reg, UCHAR value, UCHAR mask)
{
    return SetRegisterBits(bus, t->slaveAddress, reg, value, mask);
}

inline bool tunerFlag(const Ascot3Tuner* t, ULONG bit)
{
    return (t->flags & bit) != 0;
}

// The oscillator is switched off when idle only with bit 30 and without 31.
inline bool tunerSwitchesOscillator(const Ascot3Tuner* t)
{
    return tunerFlag(t, kTunerFlagXoscSwitch) && !tunerFlag(t, kTunerFlagNoXosc);
}

// Register 84 from flag bits 14:12; false for a refused selection.
bool tunerReg84(const Ascot3Tuner* t, PUCHAR value);
// Ends a tune or an AGC read-out: 88 = 00, then 87 = C0.
DemodResult tunerIdleControl(DemodBus bus, const Ascot3Tuner* t);
