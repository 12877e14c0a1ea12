// J.83B tuning: the Sleep/Active transitions with the band setting of the
// two symbol-rate codes, sleep and the integrated tune.
#include "j83_shared.h"
#include "ofdm_shared.h"
#include "sony_j83b.h"

namespace {
// System code handed to j83WakeUp as the first step out of Sleep, ahead of the entry sequence.
const UCHAR kSystemJ83b = 0x08;
// TS pin setting handed to demodEnterActiveEnd as the last step of SLtoACC.
const UCHAR kTsPinsJ83b = 0x08;

// Written by SLtoACC after wake-up and before the filter and band settings. Each bank-select entry
// must stay ahead of the registers of its bank. Most of these registers are given other values
// again by kLeaveJ83b.
const DemodRegWrite kEnterJ83b[] = {
    demodBankT(0x40),
    {kSeqSlaveT, 0x21, 1, {0x04}},
    {kSeqSlaveT, 0xB3, 1, {0x05}},
    {kSeqSlaveT, 0x1E, 1, {0x80}},
    {kSeqSlaveT, 0x8E, 1, {0x58}},
    demodBankT(0x41),
    {kSeqSlaveT, 0xCF, 1, {0x99}},
    demodBankT(0x11),
    {kSeqSlaveT, 0xA3, 1, {0x14}},
    {kSeqSlaveT, 0x33, 3, {0x00, 0x03, 0x3B}},
    demodBankT(0x00),
    {kSeqSlaveT, 0xCE, 2, {0x01, 0x01}},
};

// Restores the registers that kEnterJ83b changed, and also writes C3h and 14h. It must end on a
// bank 40h select, because ACCtoSL writes 26h..29h right after it without selecting a bank.
const DemodRegWrite kLeaveJ83b[] = {
    demodBankT(0x11),
    {kSeqSlaveT, 0xA3, 1, {0x00}},
    demodBankT(0x40),
    {kSeqSlaveT, 0x21, 1, {0x00}},
    {kSeqSlaveT, 0xC3, 1, {0x00}},
    {kSeqSlaveT, 0xB3, 1, {0x02}},
    {kSeqSlaveT, 0x1E, 1, {0x00}},
    {kSeqSlaveT, 0x8E, 1, {0x0E}},
    demodBankT(0x41),
    {kSeqSlaveT, 0xCF, 1, {0x77}},
    demodBankT(0x40),
    {kSeqSlaveT, 0x14, 1, {0x1F}},
};
// Written over 26h..29h by ACCtoSL, in place of the timing bytes of the band that was active.
const UCHAR kIdleTiming[4] = {0x09, 0x9A, 0x00, 0xEE};  // bank 40h 26h..29h

// Bank 40h by symbol-rate code: 14h, then 26h..29h.
struct J83bBand {
    // Written to bank 40h register 14h.
    UCHAR b14;
    // Written to 26h..29h, most significant byte first.
    UCHAR timing[4];
};
// Indexed by the code minus kJ83bCodeLow, which is the same index used for ifSettings.j83b. For
// example, the second code gives 14h = 10h and 26h..29h = 07h 77h 07h 77h.
const J83bBand kBands[2] = {
    {0x14, {0x07, 0x26, 0x06, 0xBE}},  // code 50
    {0x10, {0x07, 0x77, 0x07, 0x77}},  // code 51
};

// True only for the two symbol-rate codes. Every table index below is taken only after this check
// passes.
bool j83bCode(ULONG code)
{
    return code == kJ83bCodeLow || code == kJ83bCodeHigh;
}
}  // namespace

// The record that demodStandardTune and integTuneRfAndWait receive for J.83B. It holds the
// Sleep-to-Active and Active-to-Active transitions, sleep, the lock check and the lock messages;
// its two function slots are left NULL.
const DemodStandard kJ83bStandard = {DemodSystem::J83b,
                                     SLtoACC,
                                     ACCtoACC,
                                     sony_demod_j83b_Sleep,
                                     NULL,
                                     sony_demod_j83b_CheckTSLock,
                                     NULL,
                                     199,
                                     5,
                                     "The j83b signal is locked.",
                                     "The j83b signal unlocked!",
                                     DemodResult::Unlocked};

// The order matters: TS clock, wake-up with the system code, entry sequence, filter, band setting,
// then the TS pins.
DemodResult SLtoACC(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoACC");
    DEMOD_CHECK(sony_demod_SetTSClockModeAndFreq(bus, demod, DemodSystem::J83b));
    DEMOD_CHECK(j83WakeUp(bus, demod, kSystemJ83b));
    DEMOD_CHECK(demodWriteSequence(bus, demod, kEnterJ83b));
    DEMOD_CHECK(j83WriteFilter(bus, demod));
    DEMOD_CHECK(SLtoACC_BandSetting(bus, demod));
    return demodEnterActiveEnd(bus, demod, kTsPinsJ83b);
}

DemodResult SLtoACC_BandSetting(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoACC_BandSetting");
    // demod->bandwidth holds the symbol-rate code, not a width in MHz.
    ULONG code = demod->bandwidth;
    // The code was already checked by the tune call, so a bad code here is reported as a state
    // error rather than an argument error.
    if (!j83bCode(code)) return DemodResult::InvalidState;
    const J83bBand& band = kBands[code - kJ83bCodeLow];
    DEMOD_CHECK(j83WriteIf(bus, demod, demod->ifSettings.j83b[code - kJ83bCodeLow]));
    // demodWriteBankT leaves slave T on bank 40h, so the next write reaches bank 40h 26h..29h
    // without selecting the bank again.
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x40, 0x14, &band.b14, 1));
    return WriteRegister(bus, demod->slaveT, 0x26, band.timing, 4);
}

DemodResult ACCtoACC(DemodBus bus, DemodChip* demod)
{
    DbgPrint("ACCtoACC");
    // Retunes while Active by running only the band setting, through demodActiveToActive.
    return demodActiveToActive(bus, demod, SLtoACC_BandSetting);
}

DemodResult ACCtoSL(DemodBus bus, DemodChip* demod)
{
    DbgPrint("ACCtoSL");
    DEMOD_CHECK(demodLeaveActiveBegin(bus, demod));
    DEMOD_CHECK(demodWriteSequence(bus, demod, kLeaveJ83b));
    // Relies on kLeaveJ83b ending on bank 40h.
    DEMOD_CHECK(WriteRegister(bus, demod->slaveT, 0x26, kIdleTiming, 4));
    return ofdmShutDown(bus, demod);
}

DemodResult sony_demod_j83b_Tune(DemodBus bus, DemodChip* demod, const J83bTuneParam* param)
{
    DbgPrint("sony_demod_j83b_Tune");
    // Both pointers are checked before the code is read.
    if (!demod || !param) return DemodResult::InvalidArgument;
    if (!j83bCode(param->bandwidth)) return DemodResult::InvalidArgument;
    // The symbol-rate code is passed where other standards pass a bandwidth.
    return demodStandardTune(bus, demod, kJ83bStandard, param->bandwidth);
}

DemodResult sony_demod_j83b_Sleep(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_j83b_Sleep");
    // demodStandardSleep performs the Active-to-Sleep transition through ACCtoSL.
    return demodStandardSleep(bus, demod, ACCtoSL);
}

DemodResult sony_integ_j83b_Tune(DemodBus bus, DemodInteg* integ, const J83bTuneParam* param)
{
    DbgPrint("sony_integ_j83b_Tune");
    if (!param) return DemodResult::InvalidArgument;
    // integTuneCheck receives two flags: whether the code is valid, and whether the centre
    // frequency is zero.
    DEMOD_CHECK(integTuneCheck(integ, j83bCode(param->bandwidth), param->centerFreqKHz == 0));
    DEMOD_CHECK(sony_demod_j83b_Tune(bus, integ->demod, param));
    // The RF tuner is tuned only after the demodulator tune has succeeded.
    return integTuneRfAndWait(bus, integ, kJ83bStandard, param->centerFreqKHz, param->bandwidth);
}
