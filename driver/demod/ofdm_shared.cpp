// Wake-up, shut-down and band settings shared by DVB-T and DVB-T2.
#include "ofdm_shared.h"

namespace {
// demodCoreWakeUp writes the standard's system code here; kShutDown writes 01h here as its last
// step.
const UCHAR kRegSystem = 0x17;  // slave X bank 00h
// A pre-BCH BER (x 10^9) above this value gives a quality weight of 0.
const ULONG kBerUnusable = 100000;
// A BER from this value up to kBerUnusable gives a weight of 6667; a BER below it gives 16667.
const ULONG kBerVisible = 100;
// Plus or minus 3 dB in dB x 1000. Below this range the quality is 0 and above it the quality is
// 100.
const LONG kCnRelSpan = 3000;

// Indexed by bandwidth in MHz minus 5: entry 0 is 5 MHz and entry 3 is 8 MHz.
const OfdmBand kBands[4] = {
    // 5 MHz takes the 6 MHz filter.
    {{0x21, 0x99, 0x99, 0x99, 0x99},
     {0x31, 0xA8, 0x29, 0x9B, 0x27, 0x9C, 0x28, 0x9E, 0x29, 0xA4, 0x29, 0xA2, 0x29, 0xA8},
     0x06},
    {{0x1C, 0x00, 0x00, 0x00, 0x00},
     {0x31, 0xA8, 0x29, 0x9B, 0x27, 0x9C, 0x28, 0x9E, 0x29, 0xA4, 0x29, 0xA2, 0x29, 0xA8},
     0x04},
    {{0x18, 0x00, 0x00, 0x00, 0x00},
     {0x30, 0xB1, 0x29, 0x9A, 0x28, 0x9C, 0x28, 0xA0, 0x29, 0xA2, 0x2B, 0xA6, 0x2B, 0xAD},
     0x02},
    {{0x15, 0x00, 0x00, 0x00, 0x00},
     {0x2F, 0xBA, 0x28, 0x9B, 0x28, 0x9D, 0x28, 0xA1, 0x29, 0xA5, 0x2A, 0xAC, 0x29, 0xB5},
     0x00},
};

// The core comes out of its idle settings, then the demodulator is enabled.
const DemodRegWrite kWakeUp[] = {
    demodBankT(0x00),
    {kSeqSlaveT, 0xA9, 1, {0x00}},
    {kSeqSlaveT, 0x2C, 1, {0x01}},
    {kSeqSlaveT, 0x4B, 1, {0x74}},
    {kSeqSlaveT, 0x49, 1, {0x00}},
    demodBankX(0x00),
    {kSeqSlaveX, 0x18, 1, {0x00}},
};
// demodWakeUp writes the front-end value of the standard here.
const UCHAR kRegFrontEnd = 0x6A;  // bank 11h
// Front-end value that ofdmWakeUp uses for DVB-T and DVB-T2.
const UCHAR kFrontEndOfdm = 0x50;

// Ends on slave X bank 00h, with the system register set back to 01h.
const DemodRegWrite kShutDown[] = {
    demodBankX(0x00),
    {kSeqSlaveX, 0x18, 1, {0x01}},  // demodulator disabled
    demodBankT(0x00),
    {kSeqSlaveT, 0x49, 1, {0x33}},
    {kSeqSlaveT, 0x4B, 1, {0x21}},
    {kSeqSlaveT, 0xFE, 1, {0x01}},
    {kSeqSlaveT, 0x2C, 1, {0x00}},
    {kSeqSlaveT, 0xA9, 1, {0x00}},
    demodBankX(0x00),
    {kSeqSlaveX, kRegSystem, 1, {0x01}},
};
}  // namespace

const OfdmBand* ofdmBandOf(ULONG bandwidthMHz)
{
    // For example, 7 MHz gives &kBands[2], while 4 MHz or 9 MHz gives NULL.
    return bandwidthMHz >= 5 && bandwidthMHz <= 8 ? &kBands[bandwidthMHz - 5] : NULL;
}

DemodResult ofdmWakeUp(DemodBus bus, const DemodChip* demod, UCHAR systemCode)
{
    return demodWakeUp(bus, demod, systemCode, kFrontEndOfdm);
}

DemodResult demodWakeUp(DemodBus bus, const DemodChip* demod, UCHAR systemCode, UCHAR frontEnd)
{
    // The core wake-up, which selects slave T bank 00h through kWakeUp, runs before the bank 11h
    // front-end write.
    DEMOD_CHECK(demodCoreWakeUp(bus, demod, systemCode));
    return demodWriteBankT(bus, demod, 0x11, kRegFrontEnd, &frontEnd, 1);
}

DemodResult demodCoreWakeUp(DemodBus bus, const DemodChip* demod, UCHAR systemCode)
{
    // The system code is written before the wake-up steps, on bank 00h of slave X.
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveX, 0x00));
    DEMOD_CHECK(WriteOneRegister(bus, demod->slaveX, kRegSystem, systemCode));
    return demodWriteSequence(bus, demod, kWakeUp);
}

DemodResult ofdmShutDown(DemodBus bus, const DemodChip* demod)
{
    return demodWriteSequence(bus, demod, kShutDown);
}

DemodResult ofdmLeaveActive(DemodBus bus, DemodChip* demod, const DemodRegWrite* own, ULONG count)
{
    DEMOD_CHECK(demodLeaveActiveBegin(bus, demod));
    // The standard's own steps run between the common begin step and the shut-down.
    DEMOD_CHECK(demodWriteSequence(bus, demod, own, count));
    return ofdmShutDown(bus, demod);
}

DemodResult ofdmWriteIf(DemodBus bus, const DemodChip* demod, ULONG ifWord)
{
    // Only the low 24 bits are sent; for example, 0x133333 is written as 13h 33h 33h. The caller
    // must already have selected bank 10h.
    const UCHAR data[3] = {(UCHAR)(ifWord >> 16), (UCHAR)(ifWord >> 8), (UCHAR)ifWord};
    return WriteRegister(bus, demod->slaveT, 0xB6, data, 3);
}

DemodResult ofdmReadSyncState(DemodBus bus, const DemodChip* demod, DemodSystem system, UCHAR bank, PUCHAR syncState,
                              PUCHAR tsLock, PUCHAR unlockDetected)
{
    if (!demod || !syncState || !tsLock || !unlockDetected) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, system));
    UCHAR v = 0;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, bank));
    // Nothing is written to the outputs unless every earlier step succeeds.
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, 0x10, &v, 1));
    *syncState = v & 0x07;
    *tsLock = (v >> 5) & 0x01;
    *unlockDetected = (v >> 4) & 0x01;
    return DemodResult::Ok;
}

DemodResult ofdmSnr(DemodBus bus, const UCHAR* raw, ULONG limit, ULONG total, LONG offset, LONG* snr)
{
    // Big-endian register pair. A zero raw value returns NotReady, and larger values are clamped
    // to limit before the logarithms.
    ULONG r = ((ULONG)raw[0] << 8) | raw[1];
    if (r == 0) return DemodResult::NotReady;
    if (r > limit) r = limit;
    *snr = 100 * ((LONG)CalcLog10(bus, r) - (LONG)CalcLog10(bus, total - r)) + offset;
    return DemodResult::Ok;
}

DemodResult ofdmSyncedSnr(DemodBus bus, DemodChip* demod, OfdmSyncStat syncStat, UCHAR bank, ULONG limit, ULONG total,
                          LONG offset, LONG* snr)
{
    // Freezing makes the sync state and the SNR come from the same snapshot. Every path after a
    // successful freeze unfreezes before returning.
    if (FreezeRegisters(bus, demod) != DemodResult::Ok) return DemodResult::IoError;
    UCHAR sync = 0, ts = 0, unlock = 0;
    if (syncStat(bus, demod, &sync, &ts, &unlock) != DemodResult::Ok) {
        UnfreezeRegisters(bus, demod);
        return DemodResult::IoError;
    }
    if (sync != kOfdmLockedSyncState) {
        UnfreezeRegisters(bus, demod);
        return DemodResult::NotReady;
    }
    UCHAR raw[2] = {0, 0};
    DemodResult r = demodSelectBank(bus, demod->slaveT, bank);
    // The SNR read is skipped if the bank select fails, but the unfreeze still happens.
    if (r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, 0x28, raw, 2);
    UnfreezeRegisters(bus, demod);
    if (r != DemodResult::Ok) return DemodResult::IoError;
    return ofdmSnr(bus, raw, limit, total, offset, snr);
}

// The division is split in two stages so each product stays within 32 bits. The result is q x m +
// (rem x m) / d, rounded half up on the final remainder. For example, errors 10, k 400, p 2 gives
// d = 10 << 2 = 40, q = 10000 / 40 = 250 with rem 0, and 250 x 25000 = 6,250,000, which equals 10
// / 1600 x 10^9.
ULONG ofdmPreBchBer(ULONG errors, ULONG k, ULONG p)
{
    // errors / (K x 2^P) scaled by 10^9: 10^9 = 40 x 25000 x 1000 = 40 x 2^6 x 625 x 625.
    ULONG d, q, rem;
    if (p < 6) {
        d = (k / 40) << p;
        q = errors * 1000 / d;
        rem = errors * 1000 % d;
        rem *= 25000;
        q = q * 25000 + rem / d;
    } else {
        d = (k / 40) << (p - 6);
        q = errors * 625 / d;
        rem = errors * 625 % d;
        rem *= 625;
        q = q * 625 + rem / d;
    }
    rem %= d;
    return q + (rem >= d / 2 ? 1 : 0);
}

UCHAR ofdmBchQuality(ULONG ber, LONG cnRel)
{
    LONG berSqi = ber > kBerUnusable ? 0 : ber >= kBerVisible ? 6667 : 16667;
    if (cnRel < -kCnRelSpan) return 0;
    if (cnRel > kCnRelSpan) return 100;
    // The C/N limits are tested after the weight is chosen, so any cnRel above 3000 gives 100 even
    // when the BER is unusable. For example, BER 50 and cnRel 0 give (3000 x 16667 + 500000) /
    // 10^6 = 50; BER 1000 and cnRel 0 give 20.
    LONG q = ((cnRel + kCnRelSpan) * berSqi + 500000) / 1000000;
    return (UCHAR)(q > 100 ? 100 : q);
}
