// ATSC tuning: the Sleep/Active transitions (the core set up through the
// command interface), tune end by soft reset, sleep and the integrated tune.
#include "ofdm_shared.h"
#include "sony_atsc.h"

namespace {
const UCHAR kSystemAtsc = 0x0F;
const UCHAR kTsPinsAtsc = 0x08;
const ULONG kAtscBandwidthMHz = 6;

// AAtoSL writes this after the abort, in order. Each bank entry sets the bank used by the entries
// that follow on that slave.
const DemodRegWrite kShutDown[] = {
    demodBankT(0x00),
    {kSeqSlaveT, 0xD3, 1, {0x00}},
    demodBankX(0x00),
    {kSeqSlaveX, 0x18, 1, {0x01}},  // demodulator disabled
    demodBankT(0x00),
    {kSeqSlaveT, 0x49, 1, {0x33}},
    {kSeqSlaveT, 0x4B, 1, {0x21}},
    {kSeqSlaveT, 0x2C, 1, {0x00}},
    {kSeqSlaveT, 0xA9, 1, {0x00}},
    demodBankX(0x00),
    {kSeqSlaveX, 0x17, 1, {0x01}},
};

// Core registers behind the command interface (bank, register).
const UCHAR kCoreIfBank = 0xA3, kCoreIf = 0xA1;          // A1h..A4h, least significant byte first
const UCHAR kCoreCtlBank = 0xA0, kCoreCtl = 0x13;        // bits 1-0
const UCHAR kCoreFilterBank = 0x06, kCoreFilter = 0xA0;  // A0h..ADh
const UCHAR kCoreCoefBank = 0xA0, kCoreCoef0 = 0x6F, kCoreCoef1 = 0x73;
const UCHAR kCoreCoefCopyBank = 0x09, kCoreCoefCopy0 = 0x80, kCoreCoefCopy1 = 0x83;
const UCHAR kCoreModeBank = 0x06, kCoreMode = 0x71;      // bits 2-0
const UCHAR kCoreEnableBank = 0xA3, kCoreEnable = 0xA0;  // bit 4

// Fourteen bytes for A0h..ADh of bank 06h, written as fourteen separate register commands.
const UCHAR kFilter[14] = {0x31, 0xA5, 0x2E, 0x9F, 0x2B, 0x99, 0x00, 0xCD, 0x00, 0xCD, 0x00, 0x00, 0x2B, 0x9D};

// Writes the low byte first: 123456h with count 3 gives 56h, 34h, 12h. Bytes above count are
// dropped.
void littleEndian(ULONG word, PUCHAR bytes, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) bytes[i] = (UCHAR)(word >> (8 * i));
}

// A coefficient word into its register and its copy.
DemodResult writeCoefficient(DemodBus bus, DemodChip* demod, ULONG word, UCHAR sub, UCHAR copySub)
{
    UCHAR bytes[3];
    littleEndian(word, bytes, 3);
    DEMOD_CHECK(slaveRWriteMultiRegisters(bus, demod, kCoreCoefBank, sub, bytes, 3));
    return slaveRWriteMultiRegisters(bus, demod, kCoreCoefCopyBank, copySub, bytes, 3);
}
}  // namespace

// Bundles the ATSC steps that demodStandardTune and the integ tune and lock wait take from it.
const DemodStandard kAtscStandard = {DemodSystem::Atsc,
                                     SLtoAA,
                                     AAtoAA,
                                     sony_demod_atsc_Sleep,
                                     sony_demod_atsc_TuneEnd,
                                     sony_demod_atsc_CheckTSLock,
                                     NULL,
                                     199,
                                     8,
                                     "the singal is locked.",
                                     NULL,
                                     DemodResult::Ok};

DemodResult SLtoAA(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAA");
    DEMOD_CHECK(sony_demod_SetTSClockModeAndFreq(bus, demod, DemodSystem::Atsc));
    DEMOD_CHECK(demodCoreWakeUp(bus, demod, kSystemAtsc));
    // The abort must come before any core write. It selects the command bank and clears
    // slaveRBusy, which sony_demod_atsc_SlaveRWriteRegister checks. A soft reset left over from an
    // earlier tune would otherwise make every write below return NotReady.
    DEMOD_CHECK(demodAbort(bus, demod));
    UCHAR ifBytes[4];
    littleEndian(demod->ifSettings.atsc, ifBytes, 4);
    // Each write is a full command round trip. The first failure ends the transition with the core
    // partly set up and the TS pins not yet set.
    DEMOD_CHECK(slaveRWriteMultiRegisters(bus, demod, kCoreIfBank, kCoreIf, ifBytes, 4));
    DEMOD_CHECK(sony_demod_atsc_SlaveRWriteRegister(bus, demod, kCoreCtlBank, kCoreCtl, 0x03, 0x03));
    DEMOD_CHECK(slaveRWriteMultiRegisters(bus, demod, kCoreFilterBank, kCoreFilter, kFilter, sizeof(kFilter)));
    DEMOD_CHECK(writeCoefficient(bus, demod, demod->atscCoefficient[0], kCoreCoef0, kCoreCoefCopy0));
    DEMOD_CHECK(writeCoefficient(bus, demod, demod->atscCoefficient[1], kCoreCoef1, kCoreCoefCopy1));
    DEMOD_CHECK(sony_demod_atsc_SlaveRWriteRegister(bus, demod, kCoreModeBank, kCoreMode, 0x05, 0x07));
    DEMOD_CHECK(sony_demod_atsc_SlaveRWriteRegister(bus, demod, kCoreEnableBank, kCoreEnable, 0x10, 0x10));
    // The TS pins get 08h only after all core writes have succeeded.
    return demodEnterActiveEnd(bus, demod, kTsPinsAtsc);
}

DemodResult AAtoAA(DemodBus bus, DemodChip* demod)
{
    DbgPrint("AAtoAA");
    // Only stops the stream; sony_demod_atsc_TuneEnd turns it back on after the soft reset.
    return sony_demod_SetStreamOutput(bus, demod, 0);
}

DemodResult AAtoSL(DemodBus bus, DemodChip* demod)
{
    DbgPrint("AAtoSL");
    DEMOD_CHECK(demodLeaveActiveBegin(bus, demod));
    DEMOD_CHECK(demodAbort(bus, demod));
    // Stream off, pins idle and Hi-Z come first. Then the abort clears slaveRBusy, and the
    // shutdown sequence runs last.
    return demodWriteSequence(bus, demod, kShutDown);
}

DemodResult sony_demod_atsc_Tune(DemodBus bus, DemodChip* demod, const AtscTuneParam* param)
{
    DbgPrint("sony_demod_atsc_Tune");
    // param is only checked for null; the bandwidth is always 6 MHz.
    if (!demod || !param) return DemodResult::InvalidArgument;
    return demodStandardTune(bus, demod, kAtscStandard, kAtscBandwidthMHz);
}

DemodResult sony_demod_atsc_TuneEnd(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_atsc_TuneEnd");
    if (!demod) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::Atsc));
    // The soft reset leaves slaveRBusy set. From here, register writes are refused until the next
    // abort in SLtoAA or AAtoSL.
    DEMOD_CHECK(sony_demod_atsc_SoftReset(bus, demod));
    return sony_demod_SetStreamOutput(bus, demod, 1);
}

DemodResult sony_demod_atsc_Sleep(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_atsc_Sleep");
    return demodStandardSleep(bus, demod, AAtoSL);
}

DemodResult sony_integ_atsc_Tune(DemodBus bus, DemodInteg* integ, const AtscTuneParam* param)
{
    DbgPrint("sony_integ_atsc_Tune");
    if (!param) return DemodResult::InvalidArgument;
    // The integ check runs before the demodulator tune. The RF tune and lock wait then use the
    // param's centre frequency.
    DEMOD_CHECK(integTuneCheck(integ, true, false));
    DEMOD_CHECK(sony_demod_atsc_Tune(bus, integ->demod, param));
    return integTuneRfAndWait(bus, integ, kAtscStandard, param->centerFreqKHz, kAtscBandwidthMHz);
}
