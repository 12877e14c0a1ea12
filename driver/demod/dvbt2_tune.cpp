// DVB-T2 tuning: data PLP and profile, the Sleep/Active transitions with
// the 1.7 to 8 MHz band settings, sleep and the integrated tune.
#include "ofdm_shared.h"
#include "sony_dvbt2.h"

namespace {
const UCHAR kSystemDvbt2 = 0x02;
const UCHAR kTsPinsDvbt2 = 0x08;
// Bandwidths are whole MHz, so 1 is the code for the 1.7 MHz case throughout this file.
const ULONG kBandwidth17 = 1;  // 1.7 MHz

const DemodRegWrite kEnterDvbt2[] = {
    demodBankT(0x00),
    {kSeqSlaveT, 0xCE, 2, {0x01, 0x01}},
    demodBankT(0x13),
    {kSeqSlaveT, 0x83, 1, {0x10}},
    {kSeqSlaveT, 0x86, 1, {0x34}},
    {kSeqSlaveT, 0x9F, 1, {0xD8}},
    demodBankT(0x23),
    {kSeqSlaveT, 0xDB, 1, {0x01}},
    demodBankT(0x11),
    {kSeqSlaveT, 0x33, 3, {0x00, 0x03, 0x3B}},
};

// Given to ofdmLeaveActive by AT2toSL; it also sets bank 10h A5h back to 1, the value
// SLtoAT2_BandSetting uses for every band except 1.7 MHz.
const DemodRegWrite kLeaveDvbt2[] = {
    demodBankT(0x10),
    {kSeqSlaveT, 0xA5, 1, {0x01}},
    demodBankT(0x13),
    {kSeqSlaveT, 0x83, 1, {0x40}},
    {kSeqSlaveT, 0x86, 1, {0x21}},
    {kSeqSlaveT, 0x9F, 1, {0xFB}},
};

// 1.7 MHz has its own timing and no filter coefficients.
const OfdmBand kBand17 = {{0x1A, 0x03, 0xE8, 0x8C, 0xB3}, {}, 0x03};

struct ProfileSetting {
    UCHAR b2e10;  // bank 2Eh 10h
    UCHAR b2b9d;  // bank 2Bh 9Dh
};
// Indexed by profile 0 to 2, a range checked in sony_demod_dvbt2_SetProfile before use.
const ProfileSetting kProfiles[3] = {{0x01, 0x0E}, {0x05, 0x2E}, {0x00, 0x2E}};

// Accepts 1, 5, 6, 7 and 8; 2 to 4 and anything above 8 are refused.
bool dvbt2Bandwidth(ULONG bw)
{
    return bw == kBandwidth17 || (bw >= 5 && bw <= 8);
}

// Index into the object's DVB-T2 IF settings: 1.7, 5, 6, 7, 8 MHz.
ULONG ifIndex(ULONG bw)
{
    // Maps 1 to 0 and 5..8 to 1..4, e.g. 7 MHz to 3; only bandwidths that dvbt2Bandwidth accepts
    // map into the five entries.
    return bw == kBandwidth17 ? 0 : bw - 4;
}
}  // namespace

// Descriptor for the shared tune, sleep and wait helpers. waitStage copies it and changes only the
// check, poll count and messages, so the 119 here matches the TS wait's count for profiles 1 and
// 2.
const DemodStandard kDvbt2Standard = {DemodSystem::DvbT2,
                                      SLtoAT2,
                                      AT2toAT2,
                                      sony_demod_dvbt2_Sleep,
                                      NULL,
                                      sony_demod_dvbt2_CheckTSLock,
                                      NULL,
                                      119,
                                      5,
                                      "The DVBT2 signal TS locked.\n",
                                      "The DVBT2 signal TS unlocked!\n",
                                      DemodResult::Unlocked};

// Allowed in Sleep or Active. With autoPlp zero, the ID goes to AFh before ADh is set to 1; with
// autoPlp nonzero, no ID is written and ADh gets 0.
DemodResult sony_demod_dvbt2_SetPLPConfig(DemodBus bus, DemodChip* demod, UCHAR autoPlp, UCHAR plpId)
{
    DbgPrint("sony_demod_dvbt2_SetPLPConfig");
    if (!demod) return DemodResult::InvalidArgument;
    if (!demodSleepOrActive(demod)) return DemodResult::InvalidState;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x23));
    if (!autoPlp) DEMOD_CHECK(WriteOneRegister(bus, demod->slaveT, 0xAF, plpId));
    return WriteOneRegister(bus, demod->slaveT, 0xAD, autoPlp ? 0x00 : 0x01);
}

DemodResult sony_demod_dvbt2_SetProfile(DemodBus bus, DemodChip* demod, ULONG profile)
{
    DbgPrint("sony_demod_dvbt2_SetProfile");
    if (!demod) return DemodResult::InvalidArgument;
    if (!demodSleepOrActive(demod)) return DemodResult::InvalidState;
    // State is tested before the profile range, so a wrong state reports InvalidState even for a
    // bad profile.
    if (profile > 2) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x2E, 0x10, &kProfiles[profile].b2e10, 1));
    return demodWriteBankT(bus, demod, 0x2B, 0x9D, &kProfiles[profile].b2b9d, 1);
}

DemodResult SLtoAT2(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAT2");
    DEMOD_CHECK(sony_demod_SetTSClockModeAndFreq(bus, demod, DemodSystem::DvbT2));
    // Unlike DVB-C, the wake-up takes no front-end value.
    DEMOD_CHECK(ofdmWakeUp(bus, demod, kSystemDvbt2));
    DEMOD_CHECK(demodWriteSequence(bus, demod, kEnterDvbt2));
    DEMOD_CHECK(SLtoAT2_BandSetting(bus, demod));
    return demodEnterActiveEnd(bus, demod, kTsPinsDvbt2);
}

DemodResult SLtoAT2_BandSetting(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAT2_BandSetting");
    ULONG bw = demod->bandwidth;
    bool narrow = bw == kBandwidth17;
    // 1.7 MHz uses kBand17, and any other bandwidth comes from ofdmBandOf; a null there gives
    // InvalidState before any write.
    const OfdmBand* band = narrow ? &kBand17 : ofdmBandOf(bw);
    if (!band) return DemodResult::InvalidState;
    UCHAR t = demod->slaveT;
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x20, 0x9F, band->trl, 5));
    // Bank 27h 7Ah gets 03h only for 1.7 MHz.
    const UCHAR b277a = narrow ? 0x03 : 0x00;
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x27, 0x7A, &b277a, 1));
    DEMOD_CHECK(demodSelectBank(bus, t, 0x10));
    // kBand17 has empty coefficients, so 1.7 MHz skips the filter write and clears A5h; the other
    // bands write 14 coefficient bytes and set A5h to 1.
    if (!narrow) DEMOD_CHECK(WriteRegister(bus, t, 0xA6, band->coef, 14));
    DEMOD_CHECK(WriteOneRegister(bus, t, 0xA5, narrow ? 0x00 : 0x01));
    DEMOD_CHECK(ofdmWriteIf(bus, demod, demod->ifSettings.dvbt2[ifIndex(bw)]));
    return WriteOneRegister(bus, t, 0xD7, band->d7);
}

DemodResult AT2toAT2(DemodBus bus, DemodChip* demod)
{
    DbgPrint("AT2toAT2");
    return demodActiveToActive(bus, demod, SLtoAT2_BandSetting);
}

DemodResult AT2toSL(DemodBus bus, DemodChip* demod)
{
    DbgPrint("AT2toSL");
    return ofdmLeaveActive(bus, demod, kLeaveDvbt2);
}

DemodResult sony_demod_dvbt2_Tune(DemodBus bus, DemodChip* demod, const Dvbt2TuneParam* param)
{
    DbgPrint("sony_demod_dvbt2_Tune");
    if (!demod || !param) return DemodResult::InvalidArgument;
    return demodStandardTune(bus, demod, kDvbt2Standard, param->bandwidth);
}

DemodResult sony_demod_dvbt2_Sleep(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_dvbt2_Sleep");
    return demodStandardSleep(bus, demod, AT2toSL);
}

// PLP and profile are set before the demod tune, then RF, then the demod lock wait and TS lock
// wait, both sized by the profile. The data PLP is always fixed rather than automatic, and
// integTuneCheck gets false where DVB-C passes its zero-frequency test.
DemodResult sony_integ_dvbt2_Tune(DemodBus bus, DemodInteg* integ, const Dvbt2TuneParam* param)
{
    DbgPrint("sony_integ_dvbt2_Tune");
    if (!param) return DemodResult::InvalidArgument;
    DEMOD_CHECK(integTuneCheck(integ, dvbt2Bandwidth(param->bandwidth), false));
    DEMOD_CHECK(sony_demod_dvbt2_SetPLPConfig(bus, integ->demod, 0, param->dataPlpId));
    DEMOD_CHECK(sony_demod_dvbt2_SetProfile(bus, integ->demod, param->profile));
    DEMOD_CHECK(sony_demod_dvbt2_Tune(bus, integ->demod, param));
    DEMOD_CHECK(integTuneRf(bus, integ, kDvbt2Standard, param->centerFreqKHz, param->bandwidth));
    DEMOD_CHECK(dvbt2_WaitDemodLock(bus, integ, param->profile));
    return sony_integ_dvbt2_WaitTSLock(bus, integ, param->profile);
}
