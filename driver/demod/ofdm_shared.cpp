// Wake-up, shut-down and band settings shared by DVB-T and DVB-T2.
#include "ofdm_shared.h"

namespace {
const UCHAR kRegSystem = 0x17;  // slave X bank 00h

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
const UCHAR kRegFrontEnd = 0x6A;  // bank 11h
const UCHAR kFrontEndOfdm = 0x50;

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
    return bandwidthMHz >= 5 && bandwidthMHz <= 8 ? &kBands[bandwidthMHz - 5] : NULL;
}

DemodResult ofdmWakeUp(DemodBus bus, const DemodChip* demod, UCHAR systemCode)
{
    return demodWakeUp(bus, demod, systemCode, kFrontEndOfdm);
}

DemodResult demodWakeUp(DemodBus bus, const DemodChip* demod, UCHAR systemCode, UCHAR frontEnd)
{
    DEMOD_CHECK(demodCoreWakeUp(bus, demod, systemCode));
    return demodWriteBankT(bus, demod, 0x11, kRegFrontEnd, &frontEnd, 1);
}

DemodResult demodCoreWakeUp(DemodBus bus, const DemodChip* demod, UCHAR systemCode)
{
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveX, 0x00));
    DEMOD_CHECK(WriteOneRegister(bus, demod->slaveX, kRegSystem, systemCode));
    return demodWriteSequence(bus, demod, kWakeUp);
}

DemodResult ofdmLeaveActive(DemodBus bus, DemodChip* demod, const DemodRegWrite* own, ULONG count)
{
    DEMOD_CHECK(demodLeaveActiveBegin(bus, demod));
    DEMOD_CHECK(demodWriteSequence(bus, demod, own, count));
    return ofdmShutDown(bus, demod);
}

DemodResult ofdmShutDown(DemodBus bus, const DemodChip* demod)
{
    return demodWriteSequence(bus, demod, kShutDown);
}

DemodResult ofdmWriteIf(DemodBus bus, const DemodChip* demod, ULONG ifWord)
{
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
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, 0x10, &v, 1));
    *syncState = v & 0x07;
    *tsLock = (v >> 5) & 0x01;
    *unlockDetected = (v >> 4) & 0x01;
    return DemodResult::Ok;
}

DemodResult ofdmSnr(DemodBus bus, const UCHAR* raw, ULONG limit, ULONG total, LONG offset, LONG* snr)
{
    ULONG r = ((ULONG)raw[0] << 8) | raw[1];
    if (r == 0) return DemodResult::NotReady;
    if (r > limit) r = limit;
    *snr = 100 * ((LONG)CalcLog10(bus, r) - (LONG)CalcLog10(bus, total - r)) + offset;
    return DemodResult::Ok;
}
