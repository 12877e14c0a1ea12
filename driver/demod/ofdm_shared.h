// What DVB-T and DVB-T2 share on this chip: the steps that wake the OFDM
// core up and shut it down, and the per-bandwidth timing and filter
// settings of 5 to 8 MHz channels.
#pragma once

#include "demod_sequence.h"

// Sync state of a signal whose layer-1 signalling is decoded.
const UCHAR kOfdmLockedSyncState = 6;

// Settings of one channel bandwidth (bank 10h for DVB-T, 20h/10h for DVB-T2).
struct OfdmBand {
    UCHAR trl[5];    // 9Fh..A3h: timing recovery ratio
    UCHAR coef[14];  // bank 10h A6h..B3h: filter coefficients
    UCHAR d7;        // bank 10h D7h: bandwidth code
};

// The settings of 5, 6, 7 or 8 MHz; NULL for any other bandwidth.
const OfdmBand* ofdmBandOf(ULONG bandwidthMHz);

// Slave X system code, then the steps that enable the OFDM core.
DemodResult ofdmWakeUp(DemodBus bus, const DemodChip* demod, UCHAR systemCode);
// The same wake-up for any standard, with its own bank 11h 6Ah setting.
DemodResult demodWakeUp(DemodBus bus, const DemodChip* demod, UCHAR systemCode, UCHAR frontEnd);
// The same without the front-end setting (ATSC, whose core is set up by
// command).
DemodResult demodCoreWakeUp(DemodBus bus, const DemodChip* demod, UCHAR systemCode);
// Active to Sleep: TS output and pins off, the standard's own steps, then
// the shut-down.
DemodResult ofdmLeaveActive(DemodBus bus, DemodChip* demod, const DemodRegWrite* own, ULONG count);
template <ULONG N>
DemodResult ofdmLeaveActive(DemodBus bus, DemodChip* demod, const DemodRegWrite (&own)[N])
{
    return ofdmLeaveActive(bus, demod, own, N);
}
// The closing steps of every Active-to-Sleep transition: demodulator
// disabled, the core back to its idle settings, system code DVB-T.
DemodResult ofdmShutDown(DemodBus bus, const DemodChip* demod);
// Bank 10h B6h..B8h, most significant byte first (the bank is selected).
DemodResult ofdmWriteIf(DemodBus bus, const DemodChip* demod, ULONG ifWord);

// The sync-state byte of DVB-T (bank 10h) and DVB-T2 (bank 20h), register
// 10h: bits 2-0 sync state, bit 4 unlock detected, bit 5 TS lock; all
// outputs required, Active in the system.
DemodResult ofdmReadSyncState(DemodBus bus, const DemodChip* demod, DemodSystem system, UCHAR bank, PUCHAR syncState,
                              PUCHAR tsLock, PUCHAR unlockDetected);
typedef DemodResult (*OfdmSyncStat)(DemodBus bus, DemodChip* demod, PUCHAR syncState, PUCHAR tsLock,
                                    PUCHAR unlockDetected);
// SNR of a synchronised signal (DVB-T2, DVB-C2): between freeze and
// unfreeze the sync state (any failure IoError; NotReady unless state 6)
// and SNR registers 28h..29h of the bank, then ofdmSnr.
DemodResult ofdmSyncedSnr(DemodBus bus, DemodChip* demod, OfdmSyncStat syncStat, UCHAR bank, ULONG limit, ULONG total,
                          LONG offset, LONG* snr);
// Pre-BCH bit error rate x 10^9 of errors counted over k x 2^p bits
// (k at least 40), rounded; 32-bit steps.
ULONG ofdmPreBchBer(ULONG errors, ULONG k, ULONG p);
// Quality 0 to 100 of a second-generation signal from its pre-BCH bit
// error rate (x 10^9) and its SNR above the reference C/N (dB x 1000).
UCHAR ofdmBchQuality(ULONG ber, LONG cnRel);
// SNR in dB x 1000 from the two SNR register bytes: NotReady for 0, else
// r limited to limit and 100 x (log10(r) - log10(total - r)) + offset.
DemodResult ofdmSnr(DemodBus bus, const UCHAR* raw, ULONG limit, ULONG total, LONG offset, LONG* snr);
