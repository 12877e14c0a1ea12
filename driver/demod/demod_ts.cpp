// Transport-stream output of the demodulator: output switch, data-pin high
// impedance and TS clock.
#include "demod_skeleton.h"

namespace {
// Bit 0 set sends tsPinMask down the TLV path; when either of bits 1-0 is set,
// sony_demod_SetStreamOutput returns Ok without touching the output switch.
const UCHAR kRegTsConfig = 0xA9;     // bank 00h: bit 0 TLV, bits 1-0 nonzero: output not switchable
const UCHAR kRegTsOutputOff = 0xC3;  // bank 00h
const UCHAR kRegTsSerial = 0xC4;     // bank 00h: bit 7 serial, bit 3 serial on data pin 7
const UCHAR kRegTsPinHiZ = 0x81;     // bank 00h: one bit per data pin
const UCHAR kRegTlvSerial = 0xC1;    // bank 01h
const UCHAR kRegTlvParallel = 0xCF;  // bank 01h
const UCHAR kRegTlvPins = 0xEA;      // bank 01h
const UCHAR kTsClockPeriod = 0x08;

// Bank 00h is selected before the read, because the same sub-address means a different register in
// every bank.
DemodResult readTsConfig(DemodBus bus, DemodChip* demod, PUCHAR value)
{
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x00));
    return ReadRegister(bus, demod->slaveT, kRegTsConfig, value, 1);
}

// Serial output uses one data pin: 0, or 7 when the pin-7 bit is set too.
bool serialPinMask(UCHAR config, PUCHAR mask)
{
    // Bit 7 marks serial output and bit 3 picks the pin: 0x80 gives mask 0x01 (data pin 0) and
    // 0x88 gives 0x80 (data pin 7). With bit 7 clear it returns false and leaves the mask
    // unwritten, so the caller has to supply the parallel mask itself.
    if ((config & 0x88) == 0x80) {
        *mask = 0x01;
        return true;
    }
    if ((config & 0x88) == 0x88) {
        *mask = 0x80;
        return true;
    }
    return false;
}

// Finds the data pins of TLV output from bank 01h: one pin when C1h selects serial, otherwise all
// eight, or only the two pins that EAh names when bit 0 of CFh is set.
DemodResult tlvPinMask(DemodBus bus, DemodChip* demod, PUCHAR mask)
{
    UCHAR serial = 0, parallel = 0, pins = 0;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x01));
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, kRegTlvSerial, &serial, 1));
    if (serialPinMask(serial, mask)) {
        DbgPrint(*mask == 0x01 ? "TSDATA0 output \n" : "TSDATA7 output \n");
        return DemodResult::Ok;
    }
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, kRegTlvParallel, &parallel, 1));
    DbgPrint("Parall TLV data = 0x%x", parallel);
    *mask = 0xFF;
    // When bit 0 of CFh is clear, parallel TLV drives all eight pins and EAh is not read.
    if (!(parallel & 0x01)) return DemodResult::Ok;
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, kRegTlvPins, &pins, 1));
    *mask = (UCHAR)((1 << (pins & 0x07)) | (1 << ((pins >> 4) & 0x07)));
    return DemodResult::Ok;
}

// Builds the mask of data pins that the current output mode drives, and sony_demod_SetTSDataPinHiZ
// changes only those bits of 81h.
DemodResult tsPinMask(DemodBus bus, DemodChip* demod, PUCHAR mask)
{
    UCHAR config = 0, serial = 0;
    DEMOD_CHECK(readTsConfig(bus, demod, &config));
    if (config & 0x01) return tlvPinMask(bus, demod, mask);
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x00));
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, kRegTsSerial, &serial, 1));
    // Non-serial TS output is parallel, so every data pin is in the mask.
    if (!serialPinMask(serial, mask)) *mask = 0xFF;
    return DemodResult::Ok;
}

// Accepts DemodSystem values 1 to 9 except 6, which are the slots that demodStandardTable fills
// with a standard.
bool tsClockSystem(DemodSystem system)
{
    ULONG s = (ULONG)system;
    return s >= 1 && s <= 9 && s != 6;
}

// Changes only bit 0 of the register and keeps its other bits.
DemodResult setBit0(DemodBus bus, UCHAR slave, UCHAR reg, bool on)
{
    return SetRegisterBits(bus, slave, reg, on ? 0x01 : 0x00, 0x01);
}
}  // namespace

// Allowed only in Active. A nonzero enable writes 00h to C3h and a zero enable writes 01h.
DemodResult sony_demod_SetStreamOutput(DemodBus bus, DemodChip* demod, UCHAR enable)
{
    DbgPrint("sony_demod_SetStreamOutput");
    if (!demod) return DemodResult::InvalidArgument;
    if (demod->state != DemodState::Active) return DemodResult::InvalidState;
    UCHAR config = 0;
    DEMOD_CHECK(readTsConfig(bus, demod, &config));
    // In these configurations the output cannot be switched, so the call succeeds without writing.
    if (config & 0x03) return DemodResult::Ok;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x00));
    return WriteOneRegister(bus, demod->slaveT, kRegTsOutputOff, enable ? 0x00 : 0x01);
}

// Allowed in Sleep as well as Active, because the Sleep-to-Active and Active-to-Sleep transitions
// drive these pins. A failure in the mask read, the bank select or the write is reported as
// IoError whatever the underlying result was.
DemodResult sony_demod_SetTSDataPinHiZ(DemodBus bus, DemodChip* demod, UCHAR highImpedance)
{
    DbgPrint("sony_demod_SetTSDataPinHiZ");
    if (!demod) return DemodResult::InvalidArgument;
    if (!demodSleepOrActive(demod)) return DemodResult::InvalidState;
    UCHAR mask = 0;
    if (tsPinMask(bus, demod, &mask) != DemodResult::Ok) return DemodResult::IoError;
    DbgPrint("tsData Mask = 0x%x\n", mask);
    if (demodSelectBank(bus, demod->slaveT, 0x00) != DemodResult::Ok) return DemodResult::IoError;
    // A nonzero highImpedance sets the masked bits of 81h; zero clears them so the pins are
    // driven. Bits outside the mask keep their values.
    if (SetRegisterBits(bus, demod->slaveT, kRegTsPinHiZ, highImpedance ? mask : 0x00, mask) != DemodResult::Ok)
        return DemodResult::IoError;
    return DemodResult::Ok;
}

// Programs the TS clock before a standard is entered, so the state may still be Sleep. A system
// outside tsClockSystem is rejected before any register is touched.
DemodResult sony_demod_SetTSClockModeAndFreq(DemodBus bus, DemodChip* demod, DemodSystem system)
{
    DbgPrint("sony_demod_SetTSClockModeAndFreq");
    if (!demod) return DemodResult::InvalidArgument;
    if (!demodSleepOrActive(demod)) return DemodResult::InvalidState;
    if (!tsClockSystem(system)) return DemodResult::InvalidArgument;
    UCHAR t = demod->slaveT;
    UCHAR serial = 0;
    DEMOD_CHECK(demodSelectBank(bus, t, 0x00));
    DEMOD_CHECK(ReadRegister(bus, t, kRegTsSerial, &serial, 1));
    // ATSC, ISDB-T and ISDB-C set bit 0 of D3h; every other accepted system clears it.
    bool slowClock = system == DemodSystem::Atsc || system == DemodSystem::IsdbT || system == DemodSystem::IsdbC;
    DEMOD_CHECK(setBit0(bus, t, 0xD3, slowClock));
    DEMOD_CHECK(setBit0(bus, t, 0xDE, false));
    DEMOD_CHECK(setBit0(bus, t, 0xDA, false));
    // Bits 1-0 of C4h and D1h are set to 01 only when C4h bit 7 shows serial output.
    if (serial & 0x80) {
        DEMOD_CHECK(SetRegisterBits(bus, t, kRegTsSerial, 0x01, 0x03));
        DEMOD_CHECK(SetRegisterBits(bus, t, 0xD1, 0x01, 0x03));
    }
    DbgPrint("tsClkConfiguration.tsClkPeriod = 0x%x", kTsClockPeriod);
    // The clock period is the fixed value 08h for every system.
    DEMOD_CHECK(WriteOneRegister(bus, t, 0xD9, kTsClockPeriod));
    // 33h bits 1-0 are written while 32h bit 0 is clear, and bit 0 is set again only after that
    // write; the steps run in this order.
    DEMOD_CHECK(setBit0(bus, t, 0x32, false));
    DEMOD_CHECK(SetRegisterBits(bus, t, 0x33, 0x01, 0x03));
    DEMOD_CHECK(setBit0(bus, t, 0x32, true));
    // The last writes leave bank 40h selected, so whatever accesses a register next must select
    // its own bank.
    DEMOD_CHECK(demodSelectBank(bus, t, 0x10));
    DEMOD_CHECK(setBit0(bus, t, 0x66, true));
    DEMOD_CHECK(demodSelectBank(bus, t, 0x40));
    return setBit0(bus, t, 0x66, true);
}
