// Signal strength: AGC read-out and the RSSI estimate built from it.
#include "ascot3_io.h"

namespace {
// LNA gain steps (dB) by the low nibble of register 69.
const LONG kLnaGainDb[16] = {0, 0, 0, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 20};

// One frequency band: frequencies strictly above aboveKHz use base.
struct RfBase {
    ULONG aboveKHz;
    LONG base;
};
// Front-end gain reference by tuned frequency, highest band first.
const RfBase kRfBase[] = {
    {700000, 4150}, {600000, 4130}, {532000, 4170}, {464000, 4050}, {400000, 4280}, {350000, 4260}, {320000, 4110},
    {285000, 4310}, {215000, 4250}, {184000, 4020}, {172000, 3920}, {150000, 4080}, {86000, 4180},  {65000, 4200},
};
// Used at or below 65000 kHz, where no table row matches.
const LONG kRfBaseLowest = 4020;

// The first row whose bound the frequency exceeds wins, so rows must stay in descending order. For
// example, 500000 kHz gives 4050, while exactly 464000 kHz falls through to 4280.
LONG rfBase(ULONG frequencyKHz)
{
    for (const RfBase& b : kRfBase)
        if (frequencyKHz > b.aboveKHz) return b.base;
    return kRfBaseLowest;
}

// Builds a piecewise-linear loss with rounding (+127)/255, and each segment starts where the
// previous one ends. For example, gain 5000 gives base - (104*70+127)/255 = base - 29, and at 5457
// the first ramp reaches 154.
LONG rfTotal(LONG base, LONG gain)
{
    if (gain < 4896) return base;
    if (gain < 5457) return base - ((gain - 4896) * 70 + 127) / 255;
    if (gain < 8823) return base - 154;
    if (gain < 24786) return base - 154 - ((gain - 8823) * 70 + 127) / 255;
    if (gain < 30090) return base - 4536 - ((gain - 24786) * 57 + 127) / 255;
    return base - 5722 - ((gain - 30090) * 160 + 127) / 255;
}

// Correction of the RSSI to the RF input level, by broadcast system.
bool systemOffset(DemodSystem system, LONG* offset)
{
    // The cast lets system 6 share a case with the named systems. Any system not listed returns
    // false, which ReadRFLevel turns into NotSupported.
    switch ((ULONG)system) {
        case (ULONG)DemodSystem::DvbT:
        case (ULONG)DemodSystem::DvbT2:
        case (ULONG)DemodSystem::DvbC2:
        case 6:
            *offset = 400;
            return true;
        case (ULONG)DemodSystem::DvbC:
        case (ULONG)DemodSystem::IsdbC:
        case (ULONG)DemodSystem::J83b:
            *offset = 150;
            return true;
        case (ULONG)DemodSystem::Atsc:
            *offset = 500;
            return true;
        case (ULONG)DemodSystem::IsdbT:
            *offset = 450;
            return true;
        default:
            return false;
    }
}
}  // namespace

// Selects the IF and then the RF AGC through register 59, reading each from 5B. It then writes 59
// = 04 and the idle control so the tuner is not left in read-out.
DemodResult X_read_agc(DemodBus bus, Ascot3Tuner* tuner, PUCHAR ifAgc, PUCHAR rfAgc)
{
    DbgPrint("X_read_agc");
    static const UCHAR kReadOut[2] = {0xC4, 0x41};
    static const UCHAR kSelectIf[2] = {0x05, 0x01};
    static const UCHAR kSelectRf[2] = {0x03, 0x01};
    DEMOD_CHECK(tunerWrite(bus, tuner, 0x87, kReadOut, 2));
    DEMOD_CHECK(tunerWrite(bus, tuner, 0x59, kSelectIf, 2));
    DEMOD_CHECK(tunerRead(bus, tuner, 0x5B, ifAgc));
    DEMOD_CHECK(tunerWrite(bus, tuner, 0x59, kSelectRf, 2));
    DEMOD_CHECK(tunerRead(bus, tuner, 0x5B, rfAgc));
    DEMOD_CHECK(tunerWriteOne(bus, tuner, 0x59, 0x04));
    return tunerIdleControl(bus, tuner);
}

DemodResult sony_ascot3_ReadRssi(DemodBus bus, Ascot3Tuner* tuner, LONG* rssi)
{
    DbgPrint("sony_ascot3_ReadRssi");
    if (!tuner || !rssi) return DemodResult::InvalidArgument;
    if (tuner->state != TunerState::Active) return DemodResult::InvalidState;
    UCHAR ifAgc = 0, rfAgc = 0, lna = 0;
    DEMOD_CHECK(X_read_agc(bus, tuner, &ifAgc, &rfAgc));
    // A failed LNA read reports IoError rather than its own code.
    if (tunerRead(bus, tuner, 0x69, &lna) != DemodResult::Ok) return DemodResult::IoError;

    // Worked example: ifAgc 50 gives ifGain 7000, and LNA nibble 4 gives g = 200. ifTotal is then
    // 200 + (2945*769+1275)/2550 + 870 = 200 + 888 + 870 = 1958.
    LONG ifGain = (LONG)ifAgc * 140;
    LONG g = kLnaGainDb[lna & 0x0F] * 100;
    LONG ifTotal = ifGain > 9945 ? g + 870 : g + ((9945 - ifGain) * 769 + 1275) / 2550 + 870;
    // The larger of the two AGC codes drives the RF part. With rfAgc 40, max 50 gives 7000, which
    // lies in the flat segment. At 600000 kHz the base is 4170, rfTotal is 4016, and the value is
    // -1958 - 4016 = -5974.
    LONG rfAgcGain = (LONG)(ifAgc > rfAgc ? ifAgc : rfAgc) * 140;
    LONG value = -ifTotal - rfTotal(rfBase(tuner->frequencyKHz), rfAgcGain);
    if (tuner->chipType == kTunerChipAscot3B) value += 220;
    *rssi = value;
    return DemodResult::Ok;
}

// Needs an active tuner and a known rfLevelSystem. For DVB-T the example gives -5974 - 400 =
// -6374, and the integration then scales this to -63740.
DemodResult sony_tuner_ascot3_ReadRFLevel(DemodBus bus, Ascot3Tuner* tuner, LONG* level)
{
    DbgPrint("sony_tuner_ascot3_ReadRFLevel");
    if (!tuner || !level) return DemodResult::InvalidArgument;
    DEMOD_CHECK(sony_ascot3_ReadRssi(bus, tuner, level));
    LONG offset = 0;
    // On NotSupported, level already holds the raw RSSI, because the offset is applied last.
    if (!systemOffset(tuner->rfLevelSystem, &offset)) return DemodResult::NotSupported;
    *level -= offset;
    return DemodResult::Ok;
}
