// Tuning: TV-system index from the broadcast system, the tune sequence and
// its end.
#include "ascot3_io.h"

namespace {
// Inclusive limits that sony_ascot3_Tune checks; anything outside them gives OutOfRange.
const ULONG kMinFrequencyKHz = 1000;
const ULONG kMaxFrequencyKHz = 1200000;
// Band edges belong to the lower band: 172000 kHz is low and 172001 kHz is mid.
const ULONG kBandLowTopKHz = 172000;
const ULONG kBandMidTopKHz = 464000;
const ULONG kMaxTvSystem = 31;

// Indices 1 to 8 take their own loop, filter and tail values, and set bit 7 of register 72 in
// X_tune.
bool inLowGroup(ULONG i)
{
    return i >= 1 && i <= 8;
}
// These are the indices tvSystemIndex gives for DVB-C, ISDB-C and J.83B.
bool inCableGroup(ULONG i)
{
    return i == 23 || i == 24 || i == 30;
}

// Indices 9..31 that take the alternative filter values under flag bit 28.
bool usesAltFilter(const Ascot3Tuner* t, ULONG i)
{
    // With bit 28 set, DVB-T at 8 MHz (index 17) takes the alternative values, while DVB-C (index
    // 23) does not.
    return tunerFlag(t, kTunerFlagAltFilter) && i >= 9 && i <= 31 && !(i >= 23 && i <= 26) && i != 30;
}

// One of three columns by frequency band.
UCHAR byBand(ULONG f, UCHAR low, UCHAR mid, UCHAR high)
{
    return f <= kBandLowTopKHz ? low : f <= kBandMidTopKHz ? mid : high;
}

bool isChip1Or3(const Ascot3Tuner* t)
{
    return t->chipType == kTunerChipAscot3A || t->chipType == kTunerChip2871A;
}

// Register 62 (X of the 5E..66 block).
bool loopValue(const Ascot3Tuner* t, ULONG f, ULONG i, PUCHAR x)
{
    // Example: xtalCode 1 and index 14, which is neither low nor cable, give kOther[1] = 0x02. Low
    // indices above 464000 kHz use kLowHigh instead of kLowMid.
    static const UCHAR kLowHigh[4] = {0x08, 0x0A, 0x0C, 0x14};
    static const UCHAR kLowMid[4] = {0x20, 0x29, 0x30, 0x52};
    static const UCHAR kCable2871A[4] = {0x10, 0x14, 0x18, 0x28};
    static const UCHAR kOther[4] = {0x02, 0x02, 0x03, 0x05};
    // Guards the four-entry tables against crystal codes of 4 and above.
    if (t->xtalCode >= 4) return false;
    if (inLowGroup(i))
        *x = f > kBandMidTopKHz ? kLowHigh[t->xtalCode] : kLowMid[t->xtalCode];
    else if (t->chipType == kTunerChip2871A && inCableGroup(i))
        *x = kCable2871A[t->xtalCode];
    else
        *x = kOther[t->xtalCode];
    return true;
}

// Registers 63..66 (A B C D of the 5E..66 block).
void filterValues(const Ascot3Tuner* t, ULONG f, ULONG i, PUCHAR abcd)
{
    bool chip3 = t->chipType == kTunerChip2871A;
    bool xtal1 = t->xtalCode == 1;
    bool high = f > kBandMidTopKHz;
    UCHAR a, d;
    // The alternative values return early and bypass the chip and band choices. Otherwise B and C
    // are always 78 and 08.
    if (usesAltFilter(t, i)) {
        abcd[0] = xtal1 ? 0x2C : 0x38;
        abcd[1] = 0x1E;
        abcd[2] = 0x02;
        abcd[3] = 0x24;
        return;
    }
    if (inLowGroup(i)) {
        a = chip3 ? (high ? 0xB4 : 0x38) : (high ? 0x80 : 0x40);
        d = chip3 ? (high ? 0x3C : 0x1C) : (high ? 0x04 : 0x08);
    } else if (inCableGroup(i)) {
        a = chip3 ? 0x1C : (xtal1 ? 0x40 : 0x50);
        d = chip3 ? 0x1C : 0x30;
    } else {
        a = xtal1 ? 0x8C : (chip3 ? 0xB4 : 0xAF);
        d = 0x30;
    }
    abcd[0] = a;
    abcd[1] = 0x78;
    abcd[2] = 0x08;
    abcd[3] = d;
}

// Register 74: the table's c13/c14 or, where the table leaves them open, the
// configuration flags.
bool register74(const Ascot3Tuner* t, const UCHAR* row, ULONG i, PUCHAR value)
{
    // Revisions B and C take 11 whatever the table holds. Revisions other than A, 2871A, B and C,
    // which includes unknown, are refused.
    if (t->chipType == kTunerChipAscot3B || t->chipType == kTunerChipAscot3C) {
        *value = 0x11;
        return true;
    }
    if (!isChip1Or3(t)) return false;
    bool low = inLowGroup(i);
    UCHAR v = 0;
    // Example: at low index 3, a row with c13 = 2 and c14 = FF under flag LowC14 gives 0x20 | 0x01
    // = 0x21.
    if (row[13] != 0xFF)
        v |= (UCHAR)((row[13] << 4) & 0x30);
    else if (tunerFlag(t, low ? kTunerFlagLowC13 : kTunerFlagHighC13))
        v |= 0x10;
    if (row[14] != 0xFF)
        v |= row[14] & 0x03;
    else if (tunerFlag(t, low ? kTunerFlagLowC14 : kTunerFlagHighC14))
        v |= 0x01;
    *value = v;
    return true;
}

// The four values fill registers 75 to 78, the end of the 68 burst.
void tailValues(const Ascot3Tuner* t, ULONG f, ULONG i, PUCHAR tail)
{
    static const UCHAR kGroup2871A[4] = {0xD9, 0x0F, 0x24, 0x87};
    static const UCHAR kGroupOther[4] = {0xD9, 0x0F, 0x25, 0x87};
    static const UCHAR kLowFreqType4[4] = {0x09, 0x00, 0x27, 0x87};
    static const UCHAR kDefault[4] = {0x99, 0x00, 0x24, 0x87};
    const UCHAR* src = kDefault;
    // The low and cable groups take a chip-specific group row. Outside them, only revision C at or
    // below 100000 kHz leaves the default.
    if (inLowGroup(i) || inCableGroup(i))
        src = t->chipType == kTunerChip2871A ? kGroup2871A : kGroupOther;
    else if (t->chipType == kTunerChipAscot3C && f <= 100000)
        src = kLowFreqType4;
    for (int k = 0; k < 4; ++k) tail[k] = src[k];
}

// TV-system index of a broadcast system and bandwidth; 0 when not listed.
ULONG tvSystemIndex(DemodSystem system, ULONG bandwidth)
{
    // Examples: DVB-T2 at 7 MHz gives 19 + 2 = 21, and DVB-C at 6 MHz gives 23. ATSC and ISDB-C
    // ignore the bandwidth, and J.83B takes its symbol-rate code 50 or 51 as the bandwidth.
    switch (system) {
        case DemodSystem::DvbT:
            return bandwidth >= 5 && bandwidth <= 8 ? 14 + (bandwidth - 5) : 0;
        case DemodSystem::DvbT2:
            if (bandwidth == 1) return 18;
            return bandwidth >= 5 && bandwidth <= 8 ? 19 + (bandwidth - 5) : 0;
        case DemodSystem::DvbC:
            return bandwidth == 6 ? 23 : (bandwidth == 7 || bandwidth == 8) ? 24 : 0;
        case DemodSystem::DvbC2:
            return bandwidth == 6 ? 25 : bandwidth == 8 ? 26 : 0;
        case DemodSystem::Atsc:
            return 9;
        case DemodSystem::IsdbT:
            return bandwidth >= 6 && bandwidth <= 8 ? 11 + (bandwidth - 6) : 0;
        case DemodSystem::IsdbC:
            return 23;
        case DemodSystem::J83b:
            return bandwidth == 50 ? 23 : bandwidth == 51 ? 30 : 0;
        default:
            // System 6 has a row of its own although no caller produces it.
            if ((ULONG)system == 6 && bandwidth >= 6 && bandwidth <= 8) return 27 + (bandwidth - 6);
            return 0;
    }
}
}  // namespace

// i indexes the 32-row table without a check of its own, so callers keep it within 1 to 31. Writes
// go in the order 74, 87, 91..92, 9C..9D, 5E..66, 67, then 68..78 as one 17-byte burst.
DemodResult X_tune(DemodBus bus, Ascot3Tuner* tuner, ULONG f, ULONG i)
{
    DbgPrint("X_tune");
    const UCHAR* row = tuner->adjustTable[i];
    DEMOD_CHECK(tunerSetBits(bus, tuner, 0x74, 0x02, 0x03));
    static const UCHAR kAgcHold[2] = {0xC4, 0x40};
    DEMOD_CHECK(tunerWrite(bus, tuner, 0x87, kAgcHold, 2));
    static const UCHAR kCableAgc[2] = {0x16, 0x26};
    static const UCHAR kOtherAgc[2] = {0x10, 0x20};
    DEMOD_CHECK(tunerWrite(bus, tuner, 0x91, inCableGroup(i) ? kCableAgc : kOtherAgc, 2));
    // Register 9D takes bit 0 of row column 15.
    const UCHAR r9c[2] = {(UCHAR)(usesAltFilter(tuner, i) ? 0x90 : 0x00), (UCHAR)(row[15] & 0x01)};
    DEMOD_CHECK(tunerWrite(bus, tuner, 0x9C, r9c, 2));

    // Registers 5E to 61 are fixed. Register 62 comes from loopValue and registers 63 to 66 from
    // filterValues.
    UCHAR r5e[9] = {0xEE, 0x02, 0x1E, 0x67};
    if (!loopValue(tuner, f, i, &r5e[4])) return DemodResult::NotSupported;
    filterValues(tuner, f, i, &r5e[5]);
    DEMOD_CHECK(tunerWrite(bus, tuner, 0x5E, r5e, sizeof(r5e)));

    UCHAR v67 = tuner->chipType == kTunerChipAscot3B && tunerFlag(tuner, kTunerFlagType2Reg67) ? 0x06 : 0x00;
    DEMOD_CHECK(tunerSetBits(bus, tuner, 0x67, v67, 0x06));

    UCHAR r68[17];
    r68[0x0] = row[0] & 0x03;
    // A column 1 of FF sets bit 7 instead of a value in bits 6:4.
    r68[0x1] = (UCHAR)((row[1] == 0xFF ? 0x80 : (row[1] << 4) & 0x70) | (row[2] & 0x0F));
    r68[0x2] = 0x00;
    r68[0x3] = byBand(f, row[3], row[4], row[5]) & 0x0F;
    r68[0x4] = (UCHAR)((byBand(f, row[6], row[7], row[8]) & 0x07) | 0x20);
    r68[0x5] = (UCHAR)(((row[9] << 4) & 0x30) | (row[10] & 0x03));
    r68[0x6] = row[11] & 0x1F;
    r68[0x7] = row[12] & 0x1F;
    // The frequency in kHz spans 20 bits over registers 70, 71 and the low nibble of 72. The top
    // 1200000 kHz is 0x124F80 and fits.
    r68[0x8] = (UCHAR)(f & 0xFF);
    r68[0x9] = (UCHAR)((f >> 8) & 0xFF);
    // Index 8 alone sets bit 6, and the whole low group sets bit 7.
    r68[0xA] = (UCHAR)(((f >> 16) & 0x0F) | (i == 8 ? 0x40 : 0) | (inLowGroup(i) ? 0x80 : 0));
    r68[0xB] = 0xFF;
    if (!register74(tuner, row, i, &r68[0xC])) return DemodResult::NotSupported;
    tailValues(tuner, f, i, &r68[0xD]);
    return tunerWrite(bus, tuner, 0x68, r68, sizeof(r68));
}

// tvSystem must be 1 to 31 so it can index the table. State, frequency and tvSystem change only
// after X_tune succeeds.
DemodResult sony_ascot3_Tune(DemodBus bus, Ascot3Tuner* tuner, ULONG frequencyKHz, ULONG tvSystem)
{
    DbgPrint("sony_ascot3_Tune");
    if (!tuner || tvSystem < 1 || tvSystem > kMaxTvSystem) return DemodResult::InvalidArgument;
    if (tuner->state != TunerState::Sleep && tuner->state != TunerState::Active) return DemodResult::InvalidState;
    if (frequencyKHz < kMinFrequencyKHz || frequencyKHz > kMaxFrequencyKHz) return DemodResult::OutOfRange;
    // From Sleep, tvSystem is cleared first and the oscillator is switched back on when the
    // configuration switches it off while idle.
    if (tuner->state == TunerState::Sleep) {
        tuner->tvSystem = 0;
        if (tunerSwitchesOscillator(tuner)) DEMOD_CHECK(X_oscen(bus, tuner));
    }
    DEMOD_CHECK(X_tune(bus, tuner, frequencyKHz, tvSystem));
    tuner->state = TunerState::Active;
    tuner->frequencyKHz = frequencyKHz;
    tuner->tvSystem = tvSystem;
    return DemodResult::Ok;
}

DemodResult X_tune_end(DemodBus bus, Ascot3Tuner* tuner)
{
    DbgPrint("X_tune_end");
    return tunerIdleControl(bus, tuner);
}

// Valid only after a successful tune has made the tuner Active.
DemodResult sony_ascot3_TuneEnd(DemodBus bus, Ascot3Tuner* tuner)
{
    DbgPrint("sony_ascot3_TuneEnd");
    if (!tuner) return DemodResult::InvalidArgument;
    if (tuner->state != TunerState::Active) return DemodResult::InvalidState;
    return X_tune_end(bus, tuner);
}

DemodResult sony_tuner_ascot3_Tune(DemodBus bus, Ascot3Tuner* tuner, ULONG frequencyKHz, DemodSystem system,
                                   ULONG bandwidth)
{
    DbgPrint("sony_tuner_ascot3_Tune");
    // Accepts broadcast systems 1 to 9. A bandwidth not listed for the system maps to index 0 and
    // is refused before any bus access.
    if (!tuner || (ULONG)system < 1 || (ULONG)system > 9) return DemodResult::InvalidArgument;
    ULONG index = tvSystemIndex(system, bandwidth);
    if (index == 0) return DemodResult::InvalidArgument;
    DEMOD_CHECK(sony_ascot3_Tune(bus, tuner, frequencyKHz, index));
    // Waits 50 ms after the tune before ending it. The repeater must stay open across both steps,
    // as integTuneTuner keeps it.
    WaitMs(bus, 50);
    return sony_ascot3_TuneEnd(bus, tuner);
}
