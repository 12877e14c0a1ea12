// DVB-C tuning: the Sleep/Active transitions with the band setting, sleep
// and the integrated tune. The symbol rate is not programmed: the chip
// finds it.
#include "sony_dvbc.h"

#include "ofdm_shared.h"

namespace {
// Passed to demodWakeUp as the system code; kFrontEndDvbc goes with it as the second wake-up
// value.
const UCHAR kSystemDvbc = 0x04;
const UCHAR kTsPinsDvbc = 0x08;

const UCHAR kFrontEndDvbc = 0x48;  // bank 11h 6Ah

// After the wake-up.
const DemodRegWrite kEnterDvbc[] = {
    demodBankT(0x10), {kSeqSlaveT, 0xA5, 1, {0x01}}, demodBankT(0x11), {kSeqSlaveT, 0x33, 3, {0x00, 0x03, 0x3B}},
    demodBankT(0x48), {kSeqSlaveT, 0x2C, 1, {0x03}}, demodBankT(0x00), {kSeqSlaveT, 0xCE, 2, {0x01, 0x01}},
};

// What DVB-C undoes before the shared shut-down.
const DemodRegWrite kLeaveDvbc[] = {
    demodBankT(0x11),
    {kSeqSlaveT, 0xA3, 1, {0x00}},
    demodBankT(0x48),
    {kSeqSlaveT, 0x2C, 1, {0x01}},
};

// Per bandwidth, 6 to 8 MHz: filter coefficients (bank 10h A6h..B3h),
// bank 11h A3h and bank 40h 26h..29h.
struct DvbcBand {
    UCHAR coef[14];
    UCHAR b11a3;
    UCHAR b40[4];
};
// Indexed by bandwidth in MHz minus 6, so 6 MHz reads kBands[0] and 8 MHz reads kBands[2]; the
// same index picks the entry of ifSettings.dvbc.
const DvbcBand kBands[3] = {
    {{0x31, 0xA8, 0x29, 0x9B, 0x27, 0x9C, 0x28, 0x9E, 0x29, 0xA4, 0x29, 0xA2, 0x29, 0xA8},
     0x14,
     {0x07, 0x33, 0x00, 0xEE}},
    {{0x29, 0x9A, 0x28, 0x9E, 0x2F, 0xB9, 0x27, 0xA5, 0x28, 0xA9, 0x2B, 0xB0, 0x08, 0xD6},
     0x00,
     {0x08, 0x66, 0x00, 0xEE}},
    {{0x29, 0x9A, 0x28, 0x9E, 0x2F, 0xB9, 0x27, 0xA5, 0x28, 0xA9, 0x2B, 0xB0, 0x08, 0xD6},
     0x00,
     {0x09, 0x9A, 0x00, 0xEE}},
};

// True only for 6, 7 and 8; this range keeps bw - 6 inside the three entries of kBands and of the
// DVB-C IF settings.
bool dvbcBandwidth(ULONG bw)
{
    return bw >= 6 && bw <= 8;
}
}  // namespace

// Descriptor handed to demodStandardTune, integWaitLock and integTuneRfAndWait: it names the
// Sleep-to-Active and Active-to-Active transitions, the sleep call and sony_demod_dvbc_CheckTSLock
// as the lock check, along with the numbers, messages and unlock result those helpers use.
const DemodStandard kDvbcStandard = {DemodSystem::DvbC,
                                     SLtoAC,
                                     ACtoAC,
                                     sony_demod_dvbc_Sleep,
                                     NULL,
                                     sony_demod_dvbc_CheckTSLock,
                                     NULL,
                                     149,
                                     6,
                                     "The DVBC signal is locked.",
                                     "The DVBC signal unlocked!",
                                     DemodResult::Unlocked};

// Runs the TS clock setup, wake-up, enter sequence, band setting and final active step in that
// order, each checked before the next, so a failure stops the transition part-way.
DemodResult SLtoAC(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAC");
    DEMOD_CHECK(sony_demod_SetTSClockModeAndFreq(bus, demod, DemodSystem::DvbC));
    DEMOD_CHECK(demodWakeUp(bus, demod, kSystemDvbc, kFrontEndDvbc));
    DEMOD_CHECK(demodWriteSequence(bus, demod, kEnterDvbc));
    DEMOD_CHECK(SLtoAC_BandSetting(bus, demod));
    return demodEnterActiveEnd(bus, demod, kTsPinsDvbc);
}

// Takes the bandwidth from demod->bandwidth rather than from a parameter, so it must already be
// stored; anything but 6 to 8 gives InvalidState before any register is written. For 7 MHz the
// index is 1.
DemodResult SLtoAC_BandSetting(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAC_BandSetting");
    ULONG bw = demod->bandwidth;
    if (!dvbcBandwidth(bw)) return DemodResult::InvalidState;
    const DvbcBand& band = kBands[bw - 6];
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x10, 0xA6, band.coef, 14));
    DEMOD_CHECK(ofdmWriteIf(bus, demod, demod->ifSettings.dvbc[bw - 6]));
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x11, 0xA3, &band.b11a3, 1));
    return demodWriteBankT(bus, demod, 0x40, 0x26, band.b40, 4);
}

// A retune while already active only reapplies the band setting through demodActiveToActive; no
// wake-up or enter sequence runs.
DemodResult ACtoAC(DemodBus bus, DemodChip* demod)
{
    DbgPrint("ACtoAC");
    return demodActiveToActive(bus, demod, SLtoAC_BandSetting);
}

DemodResult ACtoSL(DemodBus bus, DemodChip* demod)
{
    DbgPrint("ACtoSL");
    return ofdmLeaveActive(bus, demod, kLeaveDvbc);
}

DemodResult sony_demod_dvbc_Tune(DemodBus bus, DemodChip* demod, const DvbcTuneParam* param)
{
    DbgPrint("sony_demod_dvbc_Tune");
    if (!demod || !param) return DemodResult::InvalidArgument;
    return demodStandardTune(bus, demod, kDvbcStandard, param->bandwidth);
}

DemodResult sony_demod_dvbc_Sleep(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_dvbc_Sleep");
    return demodStandardSleep(bus, demod, ACtoSL);
}

// Validation comes first: integTuneCheck gets the bandwidth test and whether the centre frequency
// is zero before the chip is tuned, and the RF tune and lock wait follow.
DemodResult sony_integ_dvbc_Tune(DemodBus bus, DemodInteg* integ, const DvbcTuneParam* param)
{
    DbgPrint("sony_integ_dvbc_Tune");
    if (!param) return DemodResult::InvalidArgument;
    DEMOD_CHECK(integTuneCheck(integ, dvbcBandwidth(param->bandwidth), param->centerFreqKHz == 0));
    DEMOD_CHECK(sony_demod_dvbc_Tune(bus, integ->demod, param));
    return integTuneRfAndWait(bus, integ, kDvbcStandard, param->centerFreqKHz, param->bandwidth);
}
