// What every broadcast standard shares beyond the core operations: its
// description for the core's dispatch, and the skeletons of the standard
// tune, sleep, integrated tune, lock wait, monitors and RF level that each
// standard's source fills with its own sequences.
#pragma once

#include "sony_demod.h"

typedef DemodResult (*DemodStep)(DemodBus bus, DemodChip* demod);
typedef DemodResult (*DemodLockCheck)(DemodBus bus, DemodChip* demod, DemodLockResult* result);

struct DemodStandard {
    DemodSystem system;
    DemodStep sleepToActive;   // SLtoAx, band setting included
    DemodStep activeToActive;  // AxtoAx: TS output off, new band
    DemodStep sleep;           // the standard's sony_demod_..._Sleep
    DemodStep tuneEnd;         // NULL: sony_demod_TuneEnd
    // Lock wait: polls of checkLock (then afterPoll, when set), each
    // followed by a wait of pollIntervalMs while not locked.
    DemodLockCheck checkLock;
    DemodStep afterPoll;
    ULONG lockPolls;
    ULONG pollIntervalMs;
    const char* lockedMessage;    // NULL: nothing traced
    const char* unlockedMessage;  // NULL: nothing traced
    DemodResult resultWhenUnlocked;
};

// The standards the core dispatches to, by DemodSystem value; an entry is
// NULL until its standard is built in.
const ULONG kDemodSystemSlots = 10;
extern const DemodStandard* demodStandardTable[kDemodSystemSlots];
const DemodStandard* demodStandardOf(DemodSystem system);

inline bool demodSleepOrActive(const DemodChip* d)
{
    return d->state == DemodState::Sleep || d->state == DemodState::Active;
}

// InvalidState unless the object is Active in this standard.
DemodResult demodRequireActive(const DemodChip* demod, DemodSystem system);
// Selects a bank of a slave (register 00h).
DemodResult demodSelectBank(DemodBus bus, UCHAR slave, UCHAR bank);

// The standard tune (the caller has checked its record): leaves another
// standard through its sleep, enters this one or changes its band.
DemodResult demodStandardTune(DemodBus bus, DemodChip* demod, const DemodStandard& standard, ULONG bandwidth);
// The same with a step of the standard's own, run once system and bandwidth
// are set and before the transition; its failure ends the tune.
typedef DemodResult (*DemodPrepare)(DemodBus bus, DemodChip* demod, const void* context);
DemodResult demodStandardTunePrepared(DemodBus bus, DemodChip* demod, const DemodStandard& standard, ULONG bandwidth,
                                      DemodPrepare prepare, const void* context);
// A standard's sleep: Sleep or Active, then its Active-to-Sleep transition.
DemodResult demodStandardSleep(DemodBus bus, DemodChip* demod, DemodStep activeToSleep);
// Closing steps of a Sleep-to-Active transition: TS pin value into 80h
// bits 4-0, data pins driven.
DemodResult demodEnterActiveEnd(DemodBus bus, DemodChip* demod, UCHAR tsPinValue);
// Opening steps of an Active-to-Sleep transition: TS output off, 80h bits
// 4-0 = 1Fh, data pins high impedance.
DemodResult demodLeaveActiveBegin(DemodBus bus, DemodChip* demod);
// An Active-to-Active transition: TS output off, then the band setting.
DemodResult demodActiveToActive(DemodBus bus, DemodChip* demod, DemodStep bandSetting);

typedef DemodResult (*DemodBerMonitor)(DemodBus bus, DemodChip* demod, PULONG ber);
typedef DemodResult (*DemodSnrMonitor)(DemodBus bus, DemodChip* demod, LONG* snr);
typedef DemodResult (*DemodQualityCalc)(DemodBus bus, DemodChip* demod, ULONG ber, ULONG snr, PUCHAR quality);
// A quality monitor: Active in the standard, its BER, its SNR, then its
// computation from the two; the first failure is returned.
DemodResult demodMonitorQuality(DemodBus bus, DemodChip* demod, DemodSystem system, DemodBerMonitor berMonitor,
                                DemodSnrMonitor snrMonitor, DemodQualityCalc calc, PUCHAR quality);

// The RF tuner sits behind the demodulator's I2C repeater. Once a tuner step
// has opened it, the repeater is closed again whatever the step returned, so
// that a failed step does not leave the tuner on the demodulator's bus; the
// step's failure comes before the close's.
DemodResult integCloseTunerGate(DemodBus bus, DemodInteg* integ, DemodResult tunerResult);
// Opens the repeater. An open whose write failed may still have reached the
// chip (the value byte taken, its acknowledge lost): the repeater is closed
// again before the open's failure is returned.
DemodResult integOpenTunerGate(DemodBus bus, DemodInteg* integ);
// Opens the repeater, tunes the RF tuner, closes the repeater.
DemodResult integTuneTuner(DemodBus bus, DemodInteg* integ, ULONG frequencyKHz, DemodSystem system, ULONG bandwidth);

// Step 1 of every integrated tune (the caller has checked its record).
DemodResult integTuneCheck(const DemodInteg* integ, bool bandwidthSupported, bool frequencyMissing);
// Steps 4 and 5: RF tuner through the repeater, tune end.
DemodResult integTuneRf(DemodBus bus, DemodInteg* integ, const DemodStandard& standard, ULONG centerFreqKHz,
                        ULONG tunerBandwidth);
// Steps 4 to 6: RF tuner through the repeater, tune end, lock wait.
DemodResult integTuneRfAndWait(DemodBus bus, DemodInteg* integ, const DemodStandard& standard, ULONG centerFreqKHz,
                               ULONG tunerBandwidth);
DemodResult integWaitLock(DemodBus bus, DemodInteg* integ, const DemodStandard& standard);
// RF input level of a standard in dBm x 1000.
DemodResult integMonitorRFLevel(DemodBus bus, DemodInteg* integ, DemodSystem system, LONG* level);

// The pre-Reed-Solomon bit error rate x 10^7 from the error count (bank
// 62h..64h, bit 7 of the first byte: measurement valid) over 2^P packets
// (60h bits 4-0) of the standard's packet length; secondMultiplier makes
// the packet length (250: 8160 bits, 1250: 1632 bits).
DemodResult demodPreRsBer(DemodBus bus, DemodChip* demod, UCHAR bank, ULONG secondMultiplier, PULONG ber);

// Quality 0 to 100 from the C/N above the mode's reference (cnRel, dB x
// 1000) and the pre-RS bit error rate x 10^7: 0 below cnRelFloor, the
// BER's figure from cnRelTop on, in between that figure weighted by
// (cnRel - centre) / 10 + 1000 per mille.
UCHAR demodQualityOf(DemodBus bus, LONG cnRel, ULONG ber, LONG cnRelFloor, LONG cnRelTop, LONG centre);

// A monitor read of one snapshot: freeze, bank, read, unfreeze.
DemodResult demodReadFrozen(DemodBus bus, DemodChip* demod, UCHAR bank, UCHAR subAddress, PUCHAR buffer, ULONG size);
