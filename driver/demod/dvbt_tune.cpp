// DVB-T tuning: profile, the Sleep/Active transitions with the band setting,
// sleep and the integrated tune.
#include "ofdm_shared.h"
#include "sony_dvbt.h"

namespace {
// This system code is passed to ofdmWakeUp in SLtoAT.
const UCHAR kSystemDvbt = 0x01;
const UCHAR kTsPinsDvbt = 0x08;

// Bank selects and slave T writes are replayed in this order by demodWriteSequence. Bank 18h 31h
// is set to 01h here and returned to 00h by kLeaveDvbt.
const DemodRegWrite kEnterDvbt[] = {
    demodBankT(0x10), {kSeqSlaveT, 0xA5, 1, {0x01}},       demodBankT(0x18), {kSeqSlaveT, 0x31, 1, {0x01}},
    demodBankT(0x00), {kSeqSlaveT, 0xCE, 2, {0x01, 0x01}}, demodBankT(0x11), {kSeqSlaveT, 0x33, 3, {0x00, 0x03, 0x3B}},
};

// This sequence is handed to ofdmLeaveActive. It puts bank 17h 38h..39h back to 01h 02h, the same
// bytes as the 8 MHz setting.
const DemodRegWrite kLeaveDvbt[] = {
    demodBankT(0x17),
    {kSeqSlaveT, 0x38, 2, {0x01, 0x02}},
    demodBankT(0x18),
    {kSeqSlaveT, 0x31, 1, {0x00}},
};

// Bank 10h D9h..DAh by bandwidth, 5 to 8 MHz.
const UCHAR kD9[4][2] = {{0x2C, 0xC2}, {0x25, 0x4C}, {0x1F, 0xF8}, {0x15, 0x28}};
// Bank 17h 38h..39h.
const UCHAR kB17Wide[2] = {0x01, 0x02};  // 8 MHz
// These bytes are used for every bandwidth from 5 to 7 MHz.
const UCHAR kB17Narrow[2] = {0x00, 0x03};
const UCHAR kB13Band[2] = {0x01, 0x14};

// The range 5 to 8 keeps the indexes kD9[bw - 5] and ifSettings.dvbt[bw - 5] inside their four
// entries.
bool dvbtBandwidth(ULONG bw)
{
    return bw >= 5 && bw <= 8;
}
}  // namespace

// This descriptor drives demodStandardTune and integTuneRfAndWait for DVB-T. It supplies the
// enter, retune, sleep, lock check and echo optimization steps.
const DemodStandard kDvbtStandard = {DemodSystem::DvbT,
                                     SLtoAT,
                                     ATtoAT,
                                     sony_demod_dvbt_Sleep,
                                     NULL,
                                     sony_demod_dvbt_CheckTSLock,
                                     sony_demod_dvbt_EchoOptimization,
                                     60,
                                     6,
                                     "The demod locked.\n",
                                     "The Demod unlocked!",
                                     DemodResult::Unlocked};

DemodResult sony_demod_dvbt_SetProfile(DemodBus bus, DemodChip* demod, ULONG profile)
{
    DbgPrint("sony_demod_dvbt_SetProfile");
    if (!demod) return DemodResult::InvalidArgument;
    // Bit 0 of bank 10h 67h is read back by dvbt_calcQuality to choose the LP reference table for
    // hierarchical modes. Any nonzero profile writes 01h.
    if (!demodSleepOrActive(demod)) return DemodResult::InvalidState;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x10));
    DEMOD_CHECK(WriteOneRegister(bus, demod->slaveT, 0x67, profile ? 0x01 : 0x00));
    UCHAR back = 0;
    // The read result is not checked; back keeps its preset 0 if the read fails, and the function
    // still returns Ok.
    ReadRegister(bus, demod->slaveT, 0x67, &back, 1);  // a check of the bus only
    DbgPrint("i2c test = 0x%x \n", back);
    return DemodResult::Ok;
}

// The TS clock is set first, then the core is woken, the entry sequence written and the band set,
// and the TS pins come last.
DemodResult SLtoAT(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAT");
    DEMOD_CHECK(sony_demod_SetTSClockModeAndFreq(bus, demod, DemodSystem::DvbT));
    DEMOD_CHECK(ofdmWakeUp(bus, demod, kSystemDvbt));
    DEMOD_CHECK(demodWriteSequence(bus, demod, kEnterDvbt));
    DEMOD_CHECK(SLtoAT_BandSetting(bus, demod));
    return demodEnterActiveEnd(bus, demod, kTsPinsDvbt);
}

// Both SLtoAT and ATtoAT run this, so demod->bandwidth must already hold the bandwidth being
// tuned.
DemodResult SLtoAT_BandSetting(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAT_BandSetting");
    UCHAR t = demod->slaveT;
    ULONG bw = demod->bandwidth;
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x13, 0x9C, kB13Band, 2));
    const OfdmBand* band = ofdmBandOf(bw);
    // A null band ends the setting with InvalidState, but bank 13h has already been written by
    // then.
    if (!band) return DemodResult::InvalidState;
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x10, 0x9F, band->trl, 5));
    // No bank select precedes this write. A6h, D7h and D9h..DAh land in bank 10h, which the write
    // above left selected, so these lines must stay after it.
    DEMOD_CHECK(WriteRegister(bus, t, 0xA6, band->coef, 14));
    // For example, 5 MHz reads dvbt[0] and 8 MHz reads dvbt[3].
    ULONG ifWord = demod->ifSettings.dvbt[bw - 5];
    if (bw == 8) DbgPrint("the dvbt iffreqconfig = 0x%x", ifWord);
    DEMOD_CHECK(ofdmWriteIf(bus, demod, ifWord));
    DEMOD_CHECK(WriteOneRegister(bus, t, 0xD7, band->d7));
    // For example, 6 MHz writes kD9[1], which is 25h 4Ch.
    DEMOD_CHECK(WriteRegister(bus, t, 0xD9, kD9[bw - 5], 2));
    // 8 MHz writes 01h 02h; 5 to 7 MHz write 00h 03h.
    return demodWriteBankT(bus, demod, 0x17, 0x38, bw == 8 ? kB17Wide : kB17Narrow, 2);
}

DemodResult ATtoAT(DemodBus bus, DemodChip* demod)
{
    DbgPrint("ATtoAT");
    return demodActiveToActive(bus, demod, SLtoAT_BandSetting);
}

DemodResult ATtoSL(DemodBus bus, DemodChip* demod)
{
    DbgPrint("ATtoSL");
    return ofdmLeaveActive(bus, demod, kLeaveDvbt);
}

DemodResult sony_demod_dvbt_Tune(DemodBus bus, DemodChip* demod, const DvbtTuneParam* param)
{
    DbgPrint("sony_demod_dvbt_Tune");
    if (!demod || !param) return DemodResult::InvalidArgument;
    // param->profile is not used here; sony_integ_dvbt_Tune sets it through SetProfile beforehand.
    return demodStandardTune(bus, demod, kDvbtStandard, param->bandwidth);
}

DemodResult sony_demod_dvbt_Sleep(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_dvbt_Sleep");
    return demodStandardSleep(bus, demod, ATtoSL);
}

DemodResult sony_integ_dvbt_Tune(DemodBus bus, DemodInteg* integ, const DvbtTuneParam* param)
{
    DbgPrint("sony_integ_dvbt_Tune");
    if (!param) return DemodResult::InvalidArgument;
    // The bandwidth is checked to be 5 to 8 MHz before any register is written. The profile is set
    // before the tune, in a state SetProfile accepts, then the RF is tuned and lock is awaited.
    DEMOD_CHECK(integTuneCheck(integ, dvbtBandwidth(param->bandwidth), false));
    DEMOD_CHECK(sony_demod_dvbt_SetProfile(bus, integ->demod, param->profile));
    DEMOD_CHECK(sony_demod_dvbt_Tune(bus, integ->demod, param));
    return integTuneRfAndWait(bus, integ, kDvbtStandard, param->centerFreqKHz, param->bandwidth);
}
