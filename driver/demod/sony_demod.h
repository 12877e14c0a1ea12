// The demodulator object of one channel and the integration object that
// joins it with the channel's RF tuner; the operations every broadcast
// standard shares.
#pragma once

#include "demod_freeze.h"
#include "../rftuner/ascot3.h"

enum class DemodState : ULONG {
    Created = 0,
    Sleep = 2,
    Active = 3,
    Invalid = 4,
};

enum class DemodLockResult : ULONG {
    NotYet = 0,
    Locked = 1,
    NoSignal = 2,
};

struct DemodCreateParam {
    ULONG xtalCode;
    UCHAR slaveAddress;
    ULONG tunerI2cMode;
    UCHAR reserved;
    UCHAR tunerArg;
    UCHAR tunerSlaveAddress;
};

// IF frequency words per standard and bandwidth, written by the band
// settings (24-bit; ATSC 32-bit).
struct DemodIfSettings {
    ULONG dvbt[4];   // 5, 6, 7, 8 MHz
    ULONG dvbt2[5];  // 1.7, 5, 6, 7, 8 MHz
    ULONG dvbc[3];   // 6, 7, 8 MHz
    ULONG dvbc2[2];  // 6, 8 MHz
    ULONG isdbt[3];  // 6, 7, 8 MHz
    ULONG isdbc;
    ULONG j83b[2];  // symbol-rate codes 50, 51
    ULONG atsc;
};

struct DemodChip {
    ULONG xtalCode;
    UCHAR slaveT;  // main core of every standard
    UCHAR slaveX;  // system, clock, reset and chip id
    UCHAR slaveR;  // ATSC command interface
    UCHAR slaveA;  // ATSC monitors
    ULONG tunerI2cMode;
    DemodIfSettings ifSettings;
    ULONG atscCoefficient[2];
    ULONG slaveRBusy;
    DemodState state;
    DemodSystem system;
    ULONG chipId;
    ULONG bandwidth;
};

struct DemodInteg {
    DemodChip demodObject;
    Ascot3Tuner tunerObject;
    DemodChip* demod;
    Ascot3Tuner* tuner;
};

const ULONG kDemodChipId = 0x197;
const ULONG kTunerI2cViaRepeater = 1;

DemodResult sony_demod_Create(DemodBus bus, DemodChip* demod, const DemodCreateParam* param);
DemodResult sony_demod_Initialize(DemodBus bus, DemodChip* demod);
DemodResult sony_demod_ChipID(DemodBus bus, DemodChip* demod, PULONG chipId);
DemodResult XtoSL(DemodBus bus, DemodChip* demod);
DemodResult sony_demod_TunerI2cEnable(DemodBus bus, DemodChip* demod, ULONG mode);
DemodResult sony_demod_I2cRepeater(DemodBus bus, DemodChip* demod, UCHAR open);
DemodResult sony_demod_Sleep(DemodBus bus, DemodChip* demod);
DemodResult sony_demod_TuneEnd(DemodBus bus, DemodChip* demod);
DemodResult sony_demod_SoftReset(DemodBus bus, DemodChip* demod);
DemodResult sony_demod_SetStreamOutput(DemodBus bus, DemodChip* demod, UCHAR enable);
DemodResult sony_demod_SetTSDataPinHiZ(DemodBus bus, DemodChip* demod, UCHAR highImpedance);
DemodResult sony_demod_SetTSClockModeAndFreq(DemodBus bus, DemodChip* demod, DemodSystem system);

DemodResult sony_integ_Create(DemodBus bus, DemodInteg* integ, const DemodCreateParam* param);
DemodResult sony_integ_Initialize(DemodBus bus, DemodInteg* integ);
