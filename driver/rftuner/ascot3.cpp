// Tuner creation, identification and power-on.
#include "ascot3_io.h"

namespace {
const UCHAR kRegChipId = 0x7F;
const UCHAR kRegPowerStatus = 0x1A;
const UCHAR kRegFuseCommand = 0x17;  // 17..18 select a fuse word, 19 reads it
const UCHAR kRegFuseData = 0x19;
// sony_ascot3_Create refuses this pair of oscillator flags when both are set.
const ULONG kFlagsStatic = kTunerFlagNoXosc | kTunerFlagXoscSwitch;

// Crystal code byte of register 81 by xtalCode.
const UCHAR kCrystalByte[4] = {0x10, 0xD4, 0x18, 0x69};
// Registers 85..94 at power-on.
const UCHAR kPowerOnTail[16] = {0x00, 0x00, 0xC4, 0x40, 0x10, 0x00, 0x45, 0x75,
                                0x07, 0x1C, 0x3F, 0x02, 0x10, 0x20, 0x0A, 0x00};

// The read follows the selector write only after the 1 ms wait. If the write fails, value is left
// untouched.
DemodResult readFuse(DemodBus bus, Ascot3Tuner* t, UCHAR word0, UCHAR word1, PUCHAR value)
{
    const UCHAR command[2] = {word0, word1};
    DEMOD_CHECK(tunerWrite(bus, t, kRegFuseCommand, command, 2));
    WaitMs(bus, 1);
    return tunerRead(bus, t, kRegFuseData, value);
}

// Earlier ASCOT3 parts are told apart by two fuse bits.
DemodResult probeEarlierRevision(DemodBus bus, Ascot3Tuner* t)
{
    // Runs only while chipType is unknown. Fuse bit 3 of the first word picks revision C.
    // Otherwise bit 6 of a second word picks A over B: for example, 0x00 then 0x40 gives A, and
    // 0x00 then 0x00 gives B.
    UCHAR fuse = 0;
    DEMOD_CHECK(readFuse(bus, t, 0x8C, 0x06, &fuse));
    if (fuse & 0x08) t->chipType = kTunerChipAscot3C;
    if (t->chipType != kTunerChipUnknown) return DemodResult::Ok;
    DEMOD_CHECK(readFuse(bus, t, 0x96, 0x06, &fuse));
    t->chipType = (fuse & 0x40) ? kTunerChipAscot3A : kTunerChipAscot3B;
    return DemodResult::Ok;
}

// The 2871A takes the low nibble of its own fuse word and the other revisions take the high nibble
// of another word. For example, fuse 0xA7 writes 0x07 or 0x0A to register 95.
DemodResult calibrate(DemodBus bus, Ascot3Tuner* t)
{
    UCHAR fuse = 0;
    UCHAR value;
    if (t->chipType == kTunerChip2871A) {
        DEMOD_CHECK(readFuse(bus, t, 0x2A, 0x0E, &fuse));
        value = fuse & 0x0F;
    } else {
        DEMOD_CHECK(readFuse(bus, t, 0x8D, 0x06, &fuse));
        value = fuse >> 4;
    }
    return tunerWriteOne(bus, t, 0x95, value);
}

// Registers B0, 30 and B1 are set, B3 is pulsed around one read of B4 whose value is dropped, and
// then B1, 30 and B0 are restored in reverse order.
DemodResult write2871ASetup(DemodBus bus, Ascot3Tuner* t)
{
    UCHAR unused = 0;
    DEMOD_CHECK(tunerWriteOne(bus, t, 0xB0, 0x00));
    DEMOD_CHECK(tunerWriteOne(bus, t, 0x30, 0xE0));
    DEMOD_CHECK(tunerWriteOne(bus, t, 0xB1, 0x1E));
    DEMOD_CHECK(tunerWriteOne(bus, t, 0xB3, 0x02));
    WaitMs(bus, 1);
    DEMOD_CHECK(tunerRead(bus, t, 0xB4, &unused));
    DEMOD_CHECK(tunerWriteOne(bus, t, 0xB3, 0x00));
    WaitMs(bus, 1);
    DEMOD_CHECK(tunerWriteOne(bus, t, 0xB1, 0x00));
    DEMOD_CHECK(tunerWriteOne(bus, t, 0x30, 0xE1));
    return tunerWriteOne(bus, t, 0xB0, 0x01);
}
}  // namespace

// Selections 0 to 4 give 00 or 80 to 83, and 5 to 7 are refused. For example, flags 0x00F03000
// give selection 3, which is 0x82.
bool tunerReg84(const Ascot3Tuner* t, PUCHAR value)
{
    static const UCHAR kValues[5] = {0x00, 0x80, 0x81, 0x82, 0x83};
    ULONG selection = (t->flags >> kTunerFlagReg84Shift) & kTunerFlagReg84Mask;
    if (selection >= 5) return false;
    *value = kValues[selection];
    return true;
}

DemodResult tunerIdleControl(DemodBus bus, const Ascot3Tuner* t)
{
    DEMOD_CHECK(tunerWriteOne(bus, t, 0x88, 0x00));
    return tunerWriteOne(bus, t, 0x87, 0xC0);
}

// Does not use the bus. Crystal code 3 needs the NoXosc flag, and codes of 4 and above are only
// refused later, in X_pon. The fields reset here leave chipType unknown until Initialize
// identifies the chip.
DemodResult sony_ascot3_Create(DemodBus, Ascot3Tuner* tuner, ULONG xtalCode, UCHAR slaveAddress, ULONG flags)
{
    DbgPrint("sony_ascot3_Create");
    if (!tuner) {
        DbgPrint("-----NULL------");
        return DemodResult::InvalidArgument;
    }
    if ((xtalCode == 3 && !(flags & kTunerFlagNoXosc)) || (flags & kFlagsStatic) == kFlagsStatic)
        return DemodResult::NotSupported;
    tuner->state = TunerState::Created;
    tuner->xtalCode = xtalCode;
    tuner->slaveAddress = slaveAddress;
    tuner->flags = flags;
    tuner->frequencyKHz = 0;
    tuner->tvSystem = 0;
    tuner->chipType = kTunerChipUnknown;
    tuner->adjustTable = tunerAdjustTable;
    // Default oscillator settings. X_pon and X_oscen write them masked to 5 and 7 bits with bit 7
    // set: 4 becomes 0x84 and 0x28 becomes 0xA8.
    tuner->xoscSettingA = 4;
    tuner->xoscSettingB = 0x28;
    tuner->rfLevelSystem = DemodSystem::None;
    return DemodResult::Ok;
}

// A failed ID read becomes IoError whatever its own code was. High nibble C or D leaves the
// revision to the probe in X_pon, E is the 2871A, and anything else is refused before any write.
DemodResult sony_ascot3_Initialize(DemodBus bus, Ascot3Tuner* tuner)
{
    DbgPrint("sony_ascot3_Initialize");
    if (!tuner) return DemodResult::InvalidArgument;
    UCHAR id = 0;
    if (tunerRead(bus, tuner, kRegChipId, &id) != DemodResult::Ok) return DemodResult::IoError;
    DbgPrint("tuner id is 0x%x", id);
    switch (id >> 4) {
        case 0xC:
        case 0xD:
            tuner->chipType = kTunerChipUnknown;
            break;
        case 0xE:
            tuner->chipType = kTunerChip2871A;
            DbgPrint("the tuner is 2871A ");
            break;
        default:
            return DemodResult::NotSupported;
    }
    DEMOD_CHECK(X_pon(bus, tuner));
    // With the oscillator-switch configuration, the tuner sleeps with the oscillator off, and
    // sony_ascot3_Tune switches it back on.
    if (tunerSwitchesOscillator(tuner)) DEMOD_CHECK(X_oscdis(bus, tuner));
    tuner->state = TunerState::Sleep;
    tuner->frequencyKHz = 0;
    tuner->tvSystem = 0;
    return DemodResult::Ok;
}

// Builds one 20-byte burst for registers 81 to 94: the crystal byte, two oscillator bytes,
// register 84, then the fixed tail.
DemodResult X_pon(DemodBus bus, Ascot3Tuner* tuner)
{
    DbgPrint("X_pon");
    static const UCHAR kEnable[2] = {0x7A, 0x01};
    DEMOD_CHECK(tunerWrite(bus, tuner, 0x99, kEnable, 2));

    UCHAR regs[4 + sizeof(kPowerOnTail)];
    // Create does not bound xtalCode, so it is checked here before indexing the four-entry table.
    if (tuner->xtalCode >= 4) return DemodResult::NotSupported;
    regs[0] = kCrystalByte[tuner->xtalCode];
    bool noXosc = tunerFlag(tuner, kTunerFlagNoXosc);
    regs[1] = noXosc ? 0x00 : (UCHAR)((tuner->xoscSettingA & 0x1F) | 0x80);
    regs[2] = noXosc ? 0x00 : (UCHAR)((tuner->xoscSettingB & 0x7F) | 0x80);
    if (!tunerReg84(tuner, &regs[3])) return DemodResult::NotSupported;
    for (ULONG i = 0; i < sizeof(kPowerOnTail); ++i) regs[4 + i] = kPowerOnTail[i];
    DEMOD_CHECK(tunerWrite(bus, tuner, 0x81, regs, sizeof(regs)));
    DEMOD_CHECK(tunerWriteOne(bus, tuner, 0x9B, 0x00));
    WaitMs(bus, 10);

    // Register 1A must read 0 after the 10 ms wait, or NotReady returns before any
    // revision-specific step.
    UCHAR status = 0;
    DEMOD_CHECK(tunerRead(bus, tuner, kRegPowerStatus, &status));
    if (status != 0) return DemodResult::NotReady;
    // The probe must come first, because calibrate picks its fuse word by chipType and X_fin
    // refuses an unknown revision.
    if (tuner->chipType == kTunerChipUnknown) DEMOD_CHECK(probeEarlierRevision(bus, tuner));
    DEMOD_CHECK(calibrate(bus, tuner));
    if (tuner->chipType == kTunerChip2871A) DEMOD_CHECK(write2871ASetup(bus, tuner));
    DEMOD_CHECK(X_fin(bus, tuner));
    return tunerWriteOne(bus, tuner, 0x80, 0x01);
}

// Register 67 under mask FE depends on the revision. For example, B with the Type2Reg67 flag gives
// 06, A or 2871A with bit 26 gives 02, and C always gives 00.
DemodResult X_fin(DemodBus bus, Ascot3Tuner* tuner)
{
    DbgPrint("X_fin");
    UCHAR v;
    bool bit26 = tunerFlag(tuner, kTunerFlagReg67Bit1);
    switch (tuner->chipType) {
        case kTunerChipAscot3A:
        case kTunerChip2871A:
            v = bit26 ? 0x02 : 0x00;
            break;
        case kTunerChipAscot3B:
            v = tunerFlag(tuner, kTunerFlagType2Reg67) ? 0x06 : (bit26 ? 0x02 : 0x00);
            break;
        case kTunerChipAscot3C:
            v = 0x00;
            break;
        default:
            return DemodResult::NotSupported;
    }
    DEMOD_CHECK(tunerSetBits(bus, tuner, 0x67, v, 0xFE));
    DEMOD_CHECK(tunerSetBits(bus, tuner, 0x74, 0x02, 0x03));
    static const UCHAR kAgc[3] = {0x15, 0x00, 0x00};
    DEMOD_CHECK(tunerWrite(bus, tuner, 0x5E, kAgc, 3));
    return tunerIdleControl(bus, tuner);
}

DemodResult X_oscdis(DemodBus bus, Ascot3Tuner* tuner)
{
    DbgPrint("X_oscdis");
    DEMOD_CHECK(tunerWriteOne(bus, tuner, 0x84, 0x00));
    return tunerWriteOne(bus, tuner, 0x82, 0x00);
}

// Reverses X_oscdis, which writes 84 then 82. Here 82 is enabled first, 84 is restored from the
// flags, and after 10 ms 82 takes xoscSettingA, 0x84 by default.
DemodResult X_oscen(DemodBus bus, Ascot3Tuner* tuner)
{
    DbgPrint("X_oscen");
    DEMOD_CHECK(tunerWriteOne(bus, tuner, 0x82, 0x9F));
    UCHAR reg84 = 0;
    if (!tunerReg84(tuner, &reg84)) return DemodResult::NotSupported;
    DEMOD_CHECK(tunerWriteOne(bus, tuner, 0x84, reg84));
    WaitMs(bus, 10);
    return tunerWriteOne(bus, tuner, 0x82, (UCHAR)((tuner->xoscSettingA & 0x1F) | 0x80));
}
