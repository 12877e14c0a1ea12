// The ASCOT3-family RF tuner (CXD2871A on this card) of one channel. Its bus
// hangs behind the demodulator's I2C repeater, which the callers open and
// close around every operation here.
#pragma once

#include "../chipbus/demod_registers.h"

enum class TunerState : ULONG {
    Created = 0,
    Sleep = 1,
    Active = 2,
};

// Chip revisions: 1, 2 and 4 are earlier ASCOT3 parts told apart by a probe.
const ULONG kTunerChipUnknown = 0;
const ULONG kTunerChipAscot3A = 1;
const ULONG kTunerChipAscot3B = 2;
const ULONG kTunerChip2871A = 3;
const ULONG kTunerChipAscot3C = 4;

// Configuration bits of Ascot3Tuner::flags.
const ULONG kTunerFlagNoXosc = 1u << 31;      // oscillator settings 00, never switched
const ULONG kTunerFlagXoscSwitch = 1u << 30;  // oscillator off when idle
const ULONG kTunerFlagAltFilter = 1u << 28;   // alternative 63..66, 9C values
const ULONG kTunerFlagType2Reg67 = 1u << 27;
const ULONG kTunerFlagReg67Bit1 = 1u << 26;
const ULONG kTunerFlagHighC13 = 1u << 23;  // indices 9..31, c13 open
const ULONG kTunerFlagHighC14 = 1u << 22;
const ULONG kTunerFlagLowC13 = 1u << 21;  // indices 1..8
const ULONG kTunerFlagLowC14 = 1u << 20;
const ULONG kTunerFlagReg84Shift = 12;  // bits 14:12
const ULONG kTunerFlagReg84Mask = 7;

const ULONG kTunerAdjustRows = 32;
const ULONG kTunerAdjustColumns = 16;
typedef UCHAR TunerAdjustRow[kTunerAdjustColumns];
extern const TunerAdjustRow tunerAdjustTable[kTunerAdjustRows];

struct Ascot3Tuner {
    ULONG xtalCode;
    UCHAR slaveAddress;
    ULONG flags;
    TunerState state;
    ULONG frequencyKHz;
    ULONG tvSystem;
    ULONG chipType;
    const TunerAdjustRow* adjustTable;
    UCHAR xoscSettingA;
    UCHAR xoscSettingB;
    DemodSystem rfLevelSystem;
};

DemodResult sony_ascot3_Create(DemodBus bus, Ascot3Tuner* tuner, ULONG xtalCode, UCHAR slaveAddress, ULONG flags);
DemodResult sony_ascot3_Initialize(DemodBus bus, Ascot3Tuner* tuner);
DemodResult sony_ascot3_Tune(DemodBus bus, Ascot3Tuner* tuner, ULONG frequencyKHz, ULONG tvSystem);
DemodResult sony_ascot3_TuneEnd(DemodBus bus, Ascot3Tuner* tuner);
DemodResult sony_ascot3_ReadRssi(DemodBus bus, Ascot3Tuner* tuner, LONG* rssi);
DemodResult sony_tuner_ascot3_Tune(DemodBus bus, Ascot3Tuner* tuner, ULONG frequencyKHz, DemodSystem system,
                                   ULONG bandwidth);
DemodResult sony_tuner_ascot3_ReadRFLevel(DemodBus bus, Ascot3Tuner* tuner, LONG* level);

// Register sequences.
DemodResult X_pon(DemodBus bus, Ascot3Tuner* tuner);
DemodResult X_fin(DemodBus bus, Ascot3Tuner* tuner);
DemodResult X_tune(DemodBus bus, Ascot3Tuner* tuner, ULONG frequencyKHz, ULONG tvSystem);
DemodResult X_tune_end(DemodBus bus, Ascot3Tuner* tuner);
DemodResult X_oscdis(DemodBus bus, Ascot3Tuner* tuner);
DemodResult X_oscen(DemodBus bus, Ascot3Tuner* tuner);
DemodResult X_read_agc(DemodBus bus, Ascot3Tuner* tuner, PUCHAR ifAgc, PUCHAR rfAgc);
