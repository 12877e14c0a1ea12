// ISDB-T tuning: the Sleep/Active transitions with their common settings
// and the band setting, sleep and the integrated tune.
#include "sony_isdbt.h"

#include "ofdm_shared.h"

namespace {
const UCHAR kSystemIsdbt = 0x06;
const UCHAR kTsPinsIsdbt = 0x08;
// Writing 01h here stops TS output; both the retune and the leave do this first.
const UCHAR kRegTsOutputOff = 0xC3;  // bank 00h
// AITtoSL writes kTsPinsIdle here under mask 1Fh while bank 00h is still selected by streamOff.
const UCHAR kRegTsPins = 0x80;       // bank 00h, bits 4-0
const UCHAR kTsPinsIdle = 0x1F;

// After the OFDM wake-up (which ends with bank 11h 6Ah = 50h).
const DemodRegWrite kEnterCommon[] = {
    demodBankT(0x10),
    {kSeqSlaveT, 0xA5, 1, {0x01}},
    demodBankT(0x00),
    {kSeqSlaveT, 0xCE, 2, {0x00, 0x00}},
    demodBankT(0x10),
    {kSeqSlaveT, 0x69, 1, {0x04}},
    {kSeqSlaveT, 0x6B, 1, {0x03}},
    {kSeqSlaveT, 0x9D, 1, {0x50}},
    {kSeqSlaveT, 0xD3, 1, {0x06}},
    {kSeqSlaveT, 0xED, 1, {0x00}},
    {kSeqSlaveT, 0xE2, 1, {0xCE}},
    {kSeqSlaveT, 0xF2, 1, {0x13}},
    {kSeqSlaveT, 0xDE, 1, {0x2E}},
    demodBankT(0x15),
    {kSeqSlaveT, 0xDE, 1, {0x02}},
    demodBankT(0x17),
    {kSeqSlaveT, 0x38, 2, {0x00, 0x03}},
    demodBankT(0x1E),
    {kSeqSlaveT, 0x73, 1, {0x68}},
    demodBankT(0x63),
    {kSeqSlaveT, 0x81, 1, {0x00}},
    demodBankT(0x11),
    {kSeqSlaveT, 0x33, 3, {0x00, 0x03, 0x3B}},
    demodBankT(0x60),
    {kSeqSlaveT, 0xA8, 2, {0xB7, 0x1B}},
};

// This sequence restores each register that kEnterCommon set in banks 10h (69h..DEh), 15h, 17h,
// 1Eh and 63h. It leaves bank 10h A5h, bank 00h CEh, bank 11h 33h and bank 60h A8h as they were
// set.
const DemodRegWrite kLeaveCommon[] = {
    demodBankT(0x10),
    {kSeqSlaveT, 0x69, 1, {0x05}},
    {kSeqSlaveT, 0x6B, 1, {0x07}},
    {kSeqSlaveT, 0x9D, 1, {0x14}},
    {kSeqSlaveT, 0xD3, 1, {0x00}},
    {kSeqSlaveT, 0xED, 1, {0x01}},
    {kSeqSlaveT, 0xE2, 1, {0x4E}},
    {kSeqSlaveT, 0xF2, 1, {0x03}},
    {kSeqSlaveT, 0xDE, 1, {0x32}},
    demodBankT(0x15),
    {kSeqSlaveT, 0xDE, 1, {0x03}},
    demodBankT(0x17),
    {kSeqSlaveT, 0x38, 2, {0x01, 0x02}},
    demodBankT(0x1E),
    {kSeqSlaveT, 0x73, 1, {0x00}},
    demodBankT(0x63),
    {kSeqSlaveT, 0x81, 1, {0x01}},
};

// Per bandwidth, 6 to 8 MHz; the filter coefficients and D7h are DVB-T's.
struct IsdbtBand {
    // Only the first two of these five bytes differ between the bandwidths.
    UCHAR trl[5];  // bank 10h 9Fh..A3h
    UCHAR d9[2];   // bank 10h D9h..DAh
    UCHAR b12_71;  // bank 12h 71h
    UCHAR b15_be;  // bank 15h BEh
};
// The table is indexed by bw - 6, so 7 MHz gives trl 14h 40h, D9h..DAh 1Ah FAh, 12h 71h = 03h and
// 15h BEh = 02h.
const IsdbtBand kBands[3] = {
    {{0x17, 0xA0, 0x00, 0x00, 0x00}, {0x1F, 0x79}, 0x07, 0x02},
    {{0x14, 0x40, 0x00, 0x00, 0x00}, {0x1A, 0xFA}, 0x03, 0x02},
    {{0x11, 0xB8, 0x00, 0x00, 0x00}, {0x13, 0xFC}, 0x03, 0x03},
};

// The range 6 to 8 keeps both kBands[bw - 6] and ifSettings.isdbt[bw - 6] in range.
bool isdbtBandwidth(ULONG bw)
{
    return bw >= 6 && bw <= 8;
}

// TS output off, written directly whatever the output configuration.
DemodResult streamOff(DemodBus bus, const DemodChip* demod)
{
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x00));
    return WriteOneRegister(bus, demod->slaveT, kRegTsOutputOff, 0x01);
}
}  // namespace

// Unlike DVB-T, the ISDB-T descriptor gives no echo optimization step.
const DemodStandard kIsdbtStandard = {DemodSystem::IsdbT,
                                      SLtoAIT,
                                      AITtoAIT,
                                      sony_demod_isdbt_Sleep,
                                      NULL,
                                      sony_demod_isdbt_CheckTSLock,
                                      NULL,
                                      90,
                                      10,
                                      "ISDBT singal is locked.",
                                      "ISDBT singal is unlocked!",
                                      DemodResult::Unlocked};

// The common setting must run before the band setting, between the wake-up and the TS pins.
DemodResult SLtoAIT(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAIT");
    DEMOD_CHECK(sony_demod_SetTSClockModeAndFreq(bus, demod, DemodSystem::IsdbT));
    DEMOD_CHECK(ofdmWakeUp(bus, demod, kSystemIsdbt));
    DEMOD_CHECK(SLtoAIT_CommonSetting(bus, demod));
    DEMOD_CHECK(SLtoAIT_BandSetting(bus, demod));
    return demodEnterActiveEnd(bus, demod, kTsPinsIsdbt);
}

DemodResult SLtoAIT_CommonSetting(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAIT_CommonSetting");
    return demodWriteSequence(bus, demod, kEnterCommon);
}

DemodResult SLtoAIT_BandSetting(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAIT_BandSetting");
    ULONG bw = demod->bandwidth;
    // Unlike DVB-T, the bandwidth is checked here, before any write.
    if (!isdbtBandwidth(bw)) return DemodResult::InvalidState;
    const IsdbtBand& band = kBands[bw - 6];
    const OfdmBand* ofdm = ofdmBandOf(bw);
    UCHAR t = demod->slaveT;
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x10, 0x9F, band.trl, 5));
    // No bank select precedes this write. A6h, D7h and D9h rely on bank 10h being left selected by
    // the write above; ofdmWriteIf comes in between.
    DEMOD_CHECK(WriteRegister(bus, t, 0xA6, ofdm->coef, 14));
    DEMOD_CHECK(ofdmWriteIf(bus, demod, demod->ifSettings.isdbt[bw - 6]));
    DEMOD_CHECK(WriteOneRegister(bus, t, 0xD7, ofdm->d7));
    DEMOD_CHECK(WriteRegister(bus, t, 0xD9, band.d9, 2));
    // The bank 12h and 15h writes come last because each one changes the selected bank.
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x12, 0x71, &band.b12_71, 1));
    return demodWriteBankT(bus, demod, 0x15, 0xBE, &band.b15_be, 1);
}

// The retune stops the stream and rewrites only the band registers; the common settings stay in
// place.
DemodResult AITtoAIT(DemodBus bus, DemodChip* demod)
{
    DbgPrint("AITtoAIT");
    DEMOD_CHECK(streamOff(bus, demod));
    return SLtoAIT_BandSetting(bus, demod);
}

// The order is stream off, TS pins idle, data pins Hi-Z, common settings undone, then core shut
// down.
DemodResult AITtoSL(DemodBus bus, DemodChip* demod)
{
    DbgPrint("AITtoSL");
    DEMOD_CHECK(streamOff(bus, demod));
    DEMOD_CHECK(SetRegisterBits(bus, demod->slaveT, kRegTsPins, kTsPinsIdle, 0x1F));
    DEMOD_CHECK(sony_demod_SetTSDataPinHiZ(bus, demod, 1));
    DEMOD_CHECK(AITtoSL_CommonSetting(bus, demod));
    return ofdmShutDown(bus, demod);
}

DemodResult AITtoSL_CommonSetting(DemodBus bus, DemodChip* demod)
{
    DbgPrint("AITtoSL_CommonSetting");
    return demodWriteSequence(bus, demod, kLeaveCommon);
}

DemodResult sony_demod_isdbt_Tune(DemodBus bus, DemodChip* demod, const IsdbtTuneParam* param)
{
    DbgPrint("sony_demod_isdbt_Tune");
    if (!demod || !param) return DemodResult::InvalidArgument;
    return demodStandardTune(bus, demod, kIsdbtStandard, param->bandwidth);
}

DemodResult sony_demod_isdbt_Sleep(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_isdbt_Sleep");
    if (!demod) return DemodResult::InvalidArgument;
    if (!demodSleepOrActive(demod)) return DemodResult::InvalidState;
    // The function returns Ok without writing anything when the chip is not Active in ISDB-T,
    // which includes already being asleep.
    if (demodRequireActive(demod, DemodSystem::IsdbT) != DemodResult::Ok) return DemodResult::Ok;
    return AITtoSL(bus, demod);
}

DemodResult sony_integ_isdbt_Tune(DemodBus bus, DemodInteg* integ, const IsdbtTuneParam* param)
{
    DbgPrint("sony_integ_isdbt_Tune");
    if (!param) return DemodResult::InvalidArgument;
    // The bandwidth is checked to be 6 to 8 MHz before any register is written.
    DEMOD_CHECK(integTuneCheck(integ, isdbtBandwidth(param->bandwidth), false));
    DEMOD_CHECK(sony_demod_isdbt_Tune(bus, integ->demod, param));
    return integTuneRfAndWait(bus, integ, kIsdbtStandard, param->centerFreqKHz, param->bandwidth);
}
