// Demodulator creation, identification, start-up, repeater, reset and sleep.
#include "demod_skeleton.h"

namespace {
// The other slave addresses are offsets from slave T, computed modulo 256. For example, slave T
// D8h gives X DCh, R 98h and A 30h.
const UCHAR kSlaveXOffset = 0x04;
const UCHAR kSlaveROffset = 0x40;
const UCHAR kSlaveAOffset = 0xA8;
// Crystal codes 0 to 2 are accepted by XtoSL; a larger code returns NotSupported.
const ULONG kMaxXtalCode = 2;

// Copied into every new object by sony_demod_Create. The values follow the field order of
// DemodIfSettings: DVB-T 4, DVB-T2 5, DVB-C 3, DVB-C2 2, ISDB-T 3, ISDB-C, J.83B 2, ATSC.
const DemodIfSettings kIfSettings = {
    {0x133333, 0x133333, 0x166666, 0x19999A},
    {0x12AAAB, 0x133333, 0x133333, 0x166666, 0x19999A},
    {0x13BBBC, 0x1A2222, 0x1A2222},
    {0x13BBBC, 0x1A2222},
    {0x12EEEF, 0x162222, 0x195555},
    0x13BBBC,
    {0x13BBBC, 0x140000},
    0x27777777,
};
const ULONG kAtscCoefficients[2] = {0x7FFB61, 0x7C4926};
}  // namespace

// Register 00h of each slave selects its bank.
DemodResult demodSelectBank(DemodBus bus, UCHAR slave, UCHAR bank)
{
    return WriteOneRegister(bus, slave, 0x00, bank);
}

DemodResult sony_demod_Create(DemodBus, DemodChip* demod, const DemodCreateParam* param)
{
    DbgPrint("sony_demod_Create");
    if (!demod || !param) {
        DbgPrint("-----NULL------");
        return DemodResult::InvalidArgument;
    }
    // Zeroing first leaves state at 0 (Created), system at 0 and chipId at 0 until Initialize sets
    // them.
    RtlZeroMemory(demod, sizeof(*demod));
    demod->xtalCode = param->xtalCode;
    demod->tunerI2cMode = param->tunerI2cMode;
    demod->slaveT = param->slaveAddress;
    demod->slaveX = (UCHAR)(param->slaveAddress + kSlaveXOffset);
    demod->slaveR = (UCHAR)(param->slaveAddress - kSlaveROffset);
    demod->slaveA = (UCHAR)(param->slaveAddress - kSlaveAOffset);
    demod->ifSettings = kIfSettings;
    demod->atscCoefficient[0] = kAtscCoefficients[0];
    demod->atscCoefficient[1] = kAtscCoefficients[1];
    return DemodResult::Ok;
}

DemodResult sony_demod_ChipID(DemodBus bus, DemodChip* demod, PULONG chipId)
{
    DbgPrint("sony_demod_ChipID");
    if (!demod || !chipId) return DemodResult::InvalidArgument;
    demodSelectBank(bus, demod->slaveX, 0x00);  // a failed bank write shows in the reads
    UCHAR high = 0, low = 0;
    DEMOD_CHECK(ReadRegister(bus, demod->slaveX, 0xFB, &high, 1));
    DEMOD_CHECK(ReadRegister(bus, demod->slaveX, 0xFD, &low, 1));
    *chipId = ((ULONG)(high & 0x03) << 8) | low;
    return DemodResult::Ok;
}

DemodResult XtoSL(DemodBus bus, DemodChip* demod)
{
    DbgPrint("XtoSL");
    DEMOD_CHECK(WriteOneRegister(bus, demod->slaveX, 0x02, 0x00));
    WaitMs(bus, 4);
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveX, 0x00));
    DEMOD_CHECK(WriteOneRegister(bus, demod->slaveX, 0x1D, 0x00));
    // The crystal code is checked only after the first writes, so an unsupported code stops the
    // sequence midway.
    if (demod->xtalCode > kMaxXtalCode) return DemodResult::NotSupported;
    DEMOD_CHECK(WriteOneRegister(bus, demod->slaveX, 0x14, (UCHAR)demod->xtalCode));
    WaitMs(bus, 1);
    DEMOD_CHECK(WriteOneRegister(bus, demod->slaveX, 0x50, 0x00));
    WaitMs(bus, 1);
    DEMOD_CHECK(WriteOneRegister(bus, demod->slaveX, 0x10, 0x00));
    WaitMs(bus, 21);
    // The chip-specific step writes four zero bytes to bank 9Ch 10h..13h and leaves slave T on
    // bank 9Ch.
    if (demod->chipId == kDemodChipId) {
        static const UCHAR kZero[4] = {0, 0, 0, 0};
        DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x9C));
        DEMOD_CHECK(WriteRegister(bus, demod->slaveT, 0x10, kZero, 4));
    }
    return DemodResult::Ok;
}

DemodResult sony_demod_Initialize(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_Initialize");
    if (!demod) return DemodResult::InvalidArgument;
    demod->state = DemodState::Created;
    demod->system = DemodSystem::None;
    demod->chipId = 0;
    demod->bandwidth = 0;
    demod->slaveRBusy = 0;
    // A chip that cannot be identified is still started, without the
    // chip-specific step.
    if (sony_demod_ChipID(bus, demod, &demod->chipId) != DemodResult::Ok) demod->state = DemodState::Invalid;
    DbgPrint("chipId : 0x%x ;", demod->chipId);
    // If this fails, state stays Created, or Invalid when identification failed.
    DEMOD_CHECK(XtoSL(bus, demod));
    // Set before the I2C call, because that call accepts only the Sleep or Active state.
    demod->state = DemodState::Sleep;
    DemodResult r = sony_demod_TunerI2cEnable(bus, demod, demod->tunerI2cMode);
    if (r != DemodResult::Ok) {
        demod->state = DemodState::Invalid;
        return r;
    }
    WaitMs(bus, 2);
    return DemodResult::Ok;
}

DemodResult sony_demod_TunerI2cEnable(DemodBus bus, DemodChip* demod, ULONG mode)
{
    DbgPrint("sony_demod_TunerI2cEnable");
    if (!demod) return DemodResult::InvalidArgument;
    if (!demodSleepOrActive(demod)) return DemodResult::InvalidState;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveX, 0x00));
    // Any nonzero mode writes 01h; the mode is stored exactly as given.
    DEMOD_CHECK(WriteOneRegister(bus, demod->slaveX, 0x1A, mode ? 0x01 : 0x00));
    demod->tunerI2cMode = mode;
    return DemodResult::Ok;
}

DemodResult sony_demod_I2cRepeater(DemodBus bus, DemodChip* demod, UCHAR open)
{
    DbgPrint("sony_demod_I2cRepeater %s", open ? "enable" : "disable");
    if (!demod) return DemodResult::InvalidArgument;
    // Other modes return Ok without touching the bus.
    if (demod->tunerI2cMode != kTunerI2cViaRepeater) return DemodResult::Ok;
    // Every sequence leaves slave X on bank 00h, where the gate sits.
    return WriteOneRegister(bus, demod->slaveX, 0x08, open ? 0x01 : 0x00);
}

DemodResult sony_demod_SoftReset(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_SoftReset");
    if (!demod) return DemodResult::InvalidArgument;
    if (!demodSleepOrActive(demod)) return DemodResult::InvalidState;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x00));
    return WriteOneRegister(bus, demod->slaveT, 0xFE, 0x01);
}

DemodResult sony_demod_TuneEnd(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_TuneEnd");
    if (!demod) return DemodResult::InvalidArgument;
    // Only Active is accepted; Sleep gets InvalidState.
    if (demod->state != DemodState::Active) return DemodResult::InvalidState;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x00));
    DEMOD_CHECK(WriteOneRegister(bus, demod->slaveT, 0xFE, 0x01));
    // The reset is issued before the TS output is turned on.
    return sony_demod_SetStreamOutput(bus, demod, 1);
}

DemodResult sony_demod_Sleep(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_Sleep");
    if (!demod) return DemodResult::InvalidArgument;
    // Already in Sleep returns Ok without any bus access. Created or Invalid returns InvalidState.
    if (demod->state == DemodState::Sleep) return DemodResult::Ok;
    if (demod->state != DemodState::Active) return DemodResult::InvalidState;
    const DemodStandard* standard = demodStandardOf(demod->system);
    if (!standard || !standard->sleep) return DemodResult::InvalidState;
    DemodResult r = standard->sleep(bus, demod);
    if (r != DemodResult::Ok) {
        // When the standard's sleep fails, the object becomes Invalid and system keeps the old
        // standard.
        demod->state = DemodState::Invalid;
        return r;
    }
    demod->state = DemodState::Sleep;
    demod->system = DemodSystem::None;
    return DemodResult::Ok;
}
