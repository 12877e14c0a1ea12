// DVB-C2 transitions: Sleep to Active with the 6 and 8 MHz band settings,
// Active to Active and to Sleep, the preset release and the standard tune.
#include "ofdm_shared.h"
#include "sony_dvbc2.h"

namespace {
// The system code goes to ofdmWakeUp, and the TS pin value goes into 80h bits 4-0 at the end of
// the Sleep-to-Active transition.
const UCHAR kSystemDvbc2 = 0x05;
const UCHAR kTsPinsDvbc2 = 0x08;

// Settings of the C2 core after the OFDM wake-up.
const DemodRegWrite kEnterDvbc2[] = {
    demodBankT(0x10),
    {kSeqSlaveT, 0xA5, 1, {0x01}},
    demodBankT(0x00),
    {kSeqSlaveT, 0xCE, 2, {0x01, 0x01}},
    demodBankT(0x20),
    {kSeqSlaveT, 0xC2, 1, {0x00}},
    demodBankT(0x25),
    {kSeqSlaveT, 0x6A, 1, {0x00}},
    {kSeqSlaveT, 0x89, 3, {0x0C, 0xD1, 0x40}},
    {kSeqSlaveT, 0xCB, 1, {0x01}},
    {kSeqSlaveT, 0xDC, 4, {0x7B, 0x00, 0x7B, 0x00}},
    {kSeqSlaveT, 0xE2, 1, {0x30}},
    {kSeqSlaveT, 0xE5, 1, {0x30}},
    demodBankT(0x27),
    {kSeqSlaveT, 0x20, 1, {0x01}},
    {kSeqSlaveT, 0x35, 1, {0x01}},
    {kSeqSlaveT, 0xD9, 1, {0x18}},
    demodBankT(0x2A),
    {kSeqSlaveT, 0x38, 1, {0x00}},
    {kSeqSlaveT, 0x78, 1, {0x00}},
    {kSeqSlaveT, 0x86, 1, {0x20}},
    {kSeqSlaveT, 0x88, 1, {0x32}},
    demodBankT(0x2B),
    {kSeqSlaveT, 0x11, 1, {0x00}},
    {kSeqSlaveT, 0x2B, 1, {0x10}},
    demodBankT(0x2D),
    {kSeqSlaveT, 0x24, 2, {0x01, 0x01}},
    demodBankT(0x11),
    {kSeqSlaveT, 0x33, 3, {0x00, 0x03, 0x3B}},
};

// The same registers back to their idle values.
const DemodRegWrite kLeaveDvbc2[] = {
    demodBankT(0x20),
    {kSeqSlaveT, 0xC2, 1, {0x11}},
    demodBankT(0x25),
    {kSeqSlaveT, 0x6A, 1, {0x02}},
    {kSeqSlaveT, 0x89, 3, {0x07, 0x61, 0x36}},
    {kSeqSlaveT, 0xCB, 1, {0x05}},
    {kSeqSlaveT, 0xDC, 4, {0x2E, 0xE0, 0x2E, 0xE0}},
    {kSeqSlaveT, 0xE2, 1, {0x2F}},
    {kSeqSlaveT, 0xE5, 1, {0x2F}},
    demodBankT(0x27),
    {kSeqSlaveT, 0x20, 1, {0x00}},
    {kSeqSlaveT, 0x35, 1, {0x00}},
    {kSeqSlaveT, 0xD9, 1, {0x19}},
    demodBankT(0x2A),
    {kSeqSlaveT, 0x38, 1, {0x04}},
    {kSeqSlaveT, 0x78, 1, {0x01}},
    {kSeqSlaveT, 0x86, 1, {0x08}},
    {kSeqSlaveT, 0x88, 1, {0x14}},
    demodBankT(0x2B),
    {kSeqSlaveT, 0x11, 1, {0x20}},
    {kSeqSlaveT, 0x2B, 1, {0x00}},
    demodBankT(0x2D),
    {kSeqSlaveT, 0x24, 2, {0x89, 0x89}},
};

// The preset release, in its three parts around the two masked writes and
// the bandwidth's timing ratio.
const DemodRegWrite kPresetTiming[] = {
    demodBankT(0x27),
    {kSeqSlaveT, 0xF4, 2, {0x02, 0x80}},
};
// Written at 73h after the masked write to 51h, in bank 27h, which kPresetTiming selects.
const UCHAR kPresetFilter[] = {0x07, 0x3F, 0x3F, 0x19};  // bank 27h 73h..76h
const DemodRegWrite kPresetLoops[] = {
    demodBankT(0x27),
    {kSeqSlaveT, 0xC9, 1, {0x07}},
    demodBankT(0x20),
    {kSeqSlaveT, 0xC2, 1, {0x11}},
};
// Written to bank 2Ah after the loop settings, with its own bank select.
const UCHAR kPresetEqualiser[] = {0x16, 0xF0, 0x2B, 0xD8, 0x16, 0x16, 0xF0, 0x2C, 0xD8, 0x16};  // bank 2Ah 20h..29h
const UCHAR kPresetClear[] = {0x00, 0x00, 0x00, 0x00};                                      // bank 50h 6Bh..6Eh

// Bank 50h settings of a C2 channel bandwidth.
struct Dvbc2Band {
    // Bank 50h registers that SLtoAC2_BandSetting writes after the shared OFDM settings.
    UCHAR ec[2];  // ECh..EDh
    UCHAR ef;
    UCHAR f1;
};
const Dvbc2Band kBand6 = {{0x1B, 0x70}, 0x1B, 0x70};
const Dvbc2Band kBand8 = {{0x14, 0xA0}, 0x14, 0xA0};

// The DVB-T band of the same width (timing ratio, filter, bandwidth code)
// and the C2 extras; false for a bandwidth other than 6 or 8 MHz.
bool bandOf(const DemodChip* demod, const OfdmBand** ofdm, const Dvbc2Band** own, ULONG* ifWord)
{
    // The IF word comes from ifSettings.dvbc2, index 0 for 6 MHz and index 1 for 8 MHz. The shared
    // OFDM band is looked up only when the width is one of these two.
    switch (demod->bandwidth) {
        case 6:
            *own = &kBand6;
            *ifWord = demod->ifSettings.dvbc2[0];
            break;
        case 8:
            *own = &kBand8;
            *ifWord = demod->ifSettings.dvbc2[1];
            break;
        default:
            return false;
    }
    *ofdm = ofdmBandOf(demod->bandwidth);
    return true;
}
}  // namespace

// With tuneEnd NULL the core uses sony_demod_TuneEnd. The lock-wait fields are zero because
// sony_integ_dvbc2_Tune polls for lock inside its own step loop.
const DemodStandard kDvbc2Standard = {DemodSystem::DvbC2,
                                      SLtoAC2,
                                      AC2toAC2,
                                      sony_demod_dvbc2_Sleep,
                                      NULL,
                                      sony_demod_dvbc2_CheckTSLock,
                                      NULL,
                                      0,  // the integrated tune polls in its own step loop
                                      0,
                                      "",
                                      "",
                                      DemodResult::Ok};

// The TS clock is set first, while the state still allows it. The wake-up, the C2 settings and the
// band follow, and the pins are driven only at the end.
DemodResult SLtoAC2(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAC2");
    DEMOD_CHECK(sony_demod_SetTSClockModeAndFreq(bus, demod, DemodSystem::DvbC2));
    DEMOD_CHECK(ofdmWakeUp(bus, demod, kSystemDvbc2));
    DEMOD_CHECK(demodWriteSequence(bus, demod, kEnterDvbc2));
    DEMOD_CHECK(SLtoAC2_BandSetting(bus, demod));
    return demodEnterActiveEnd(bus, demod, kTsPinsDvbc2);
}

// Reads demod->bandwidth, which the standard tune has already set, and returns InvalidState for
// any width other than 6 or 8 MHz. The active-to-active transition reuses this function for a
// change of band.
DemodResult SLtoAC2_BandSetting(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAC2_BandSetting");
    const OfdmBand* band = NULL;
    const Dvbc2Band* own = NULL;
    ULONG ifWord = 0;
    if (!bandOf(demod, &band, &own, &ifWord)) return DemodResult::InvalidState;
    UCHAR t = demod->slaveT;
    const UCHAR b277a = 0x00;
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x20, 0x9F, band->trl, 5));
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x27, 0x7A, &b277a, 1));
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x10, 0xA6, band->coef, 14));
    DEMOD_CHECK(ofdmWriteIf(bus, demod, ifWord));
    DEMOD_CHECK(WriteOneRegister(bus, t, 0xD7, band->d7));
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x50, 0xEC, own->ec, 2));
    DEMOD_CHECK(WriteOneRegister(bus, t, 0xEF, own->ef));
    return WriteOneRegister(bus, t, 0xF1, own->f1);
}

DemodResult AC2toAC2(DemodBus bus, DemodChip* demod)
{
    DbgPrint("AC2toAC2");
    return demodActiveToActive(bus, demod, SLtoAC2_BandSetting);
}

// The TS output is turned off and the pins put in high impedance before the C2 registers go back
// to their idle values. The preset release and the OFDM shutdown follow.
DemodResult AC2toSL(DemodBus bus, DemodChip* demod)
{
    DbgPrint("AC2toSL");
    DEMOD_CHECK(demodLeaveActiveBegin(bus, demod));
    DEMOD_CHECK(demodWriteSequence(bus, demod, kLeaveDvbc2));
    DEMOD_CHECK(ReleasePreset(bus, demod));
    return ofdmShutDown(bus, demod);
}

// Runs after the standard tune in the tune sequence, and again on the way to Sleep. The band is
// looked up only after the timing, 51h and filter writes, so a bad width returns InvalidState once
// those writes are done.
DemodResult ReleasePreset(DemodBus bus, DemodChip* demod)
{
    DbgPrint("ReleasePreset");
    if (!demod) return DemodResult::InvalidArgument;
    const OfdmBand* band = NULL;
    const Dvbc2Band* own = NULL;
    ULONG ifWord = 0;
    UCHAR t = demod->slaveT;
    DEMOD_CHECK(demodWriteSequence(bus, demod, kPresetTiming));
    // Sets bits 7-4 of 51h to 4 and keeps bits 3-0.
    DEMOD_CHECK(SetRegisterBits(bus, t, 0x51, 0x40, 0xF0));
    DEMOD_CHECK(WriteRegister(bus, t, 0x73, kPresetFilter, sizeof(kPresetFilter)));
    if (!bandOf(demod, &band, &own, &ifWord)) return DemodResult::InvalidState;
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x20, 0x9F, band->trl, 5));
    DEMOD_CHECK(demodWriteSequence(bus, demod, kPresetLoops));
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x2A, 0x20, kPresetEqualiser, sizeof(kPresetEqualiser)));
    DEMOD_CHECK(demodWriteBankT(bus, demod, 0x50, 0x6B, kPresetClear, sizeof(kPresetClear)));
    // Clears bit 6 of 6Fh and keeps bits 2-0, which Change1stTrial sets later.
    return SetRegisterBits(bus, t, 0x6F, 0x00, 0x40);
}

// Only the pointers are checked here. An unsupported bandwidth shows up as InvalidState from the
// band setting during the transition.
DemodResult sony_demod_dvbc2_Tune(DemodBus bus, DemodChip* demod, const Dvbc2TuneParam* param)
{
    DbgPrint("sony_demod_dvbc2_Tune");
    if (!demod || !param) return DemodResult::InvalidArgument;
    return demodStandardTune(bus, demod, kDvbc2Standard, param->bandwidth);
}

// The shared skeleton checks for Sleep or Active, then runs AC2toSL as the Active-to-Sleep
// transition.
DemodResult sony_demod_dvbc2_Sleep(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_dvbc2_Sleep");
    return demodStandardSleep(bus, demod, AC2toSL);
}
