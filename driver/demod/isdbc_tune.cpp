// ISDB-C tuning: the TSMF stream selection, the Sleep/Active transitions,
// sleep and the integrated tune.
#include "j83_shared.h"
#include "ofdm_shared.h"
#include "sony_isdbc.h"

namespace {
// This system code is passed to j83WakeUp in SLtoAIC.
const UCHAR kSystemIsdbc = 0x09;
const UCHAR kTsPinsIsdbc = 0x08;
// The parameters carry no bandwidth, so this value is passed both to the demod tune and to the RF
// tune.
const ULONG kIsdbcBandwidthMHz = 6;
const UCHAR kBankTsmf = 0x49;
const UCHAR kRegTsmfMode = 0x36;    // bits 4-3
const UCHAR kRegTsmfSelect = 0x37;  // 00h: by TS id; 1xh: relative TS number x
const UCHAR kRegTsmfIds = 0x32;     // 32h..35h: TS id, network id
// This value is ORed with the low four bits of the relative number, so relative TS 3 writes 13h.
const UCHAR kSelectRelative = 0x10;

// This sequence follows j83WakeUp. Bank 48h 2Ch is set to 03h here, and kLeaveIsdbc sets it back
// to 01h.
const DemodRegWrite kEnterIsdbc[] = {
    demodBankT(0x11), {kSeqSlaveT, 0x33, 3, {0x00, 0x03, 0x3B}}, demodBankT(0x48), {kSeqSlaveT, 0x2C, 1, {0x03}},
    demodBankT(0x00), {kSeqSlaveT, 0xCE, 2, {0x01, 0x01}},
};

// This sequence is written after the filter and the IF. kLeaveIsdbc resets bank 11h A3h to 00h and
// bank 40h 14h and 1Eh to 1Fh and 00h.
const DemodRegWrite kEnterIsdbcCore[] = {
    demodBankT(0x11),
    {kSeqSlaveT, 0xA3, 1, {0x14}},
    demodBankT(0x40),
    {kSeqSlaveT, 0x14, 1, {0x14}},
    {kSeqSlaveT, 0x1E, 1, {0x80}},
};
// SLtoAIC writes these bytes without a bank select, relying on bank 40h being left selected by
// kEnterIsdbcCore.
const UCHAR kTiming[4] = {0x07, 0x08, 0x07, 0x08};  // bank 40h 26h..29h

// This sequence reverses the register writes of kEnterIsdbc and kEnterIsdbcCore.
const DemodRegWrite kLeaveIsdbc[] = {
    demodBankT(0x11),
    {kSeqSlaveT, 0xA3, 1, {0x00}},
    demodBankT(0x48),
    {kSeqSlaveT, 0x2C, 1, {0x01}},
    demodBankT(0x40),
    {kSeqSlaveT, 0x14, 1, {0x1F}},
    {kSeqSlaveT, 0x1E, 1, {0x00}},
};

// Every selection by relative number needs a number of 1 to 15.
bool tsmfArgumentsValid(ULONG tsIdType, USHORT tsId)
{
    // Any tsIdType other than by-id is treated as a relative selection, so such a type with tsId 0
    // is refused.
    return tsIdType == kIsdbcTsIdTypeById || (tsId >= 1 && tsId <= kIsdbcMaxRelativeTs);
}

DemodResult prepareTsmf(DemodBus bus, DemodChip* demod, const void* context)
{
    // The cast holds only because sony_demod_isdbc_Tune passes its IsdbcTuneParam as the context
    // of demodStandardTunePrepared.
    const IsdbcTuneParam* p = static_cast<const IsdbcTuneParam*>(context);
    return SetTSMFSetting(bus, demod, p->tsmfMode, p->tsIdType, p->tsId, p->networkId);
}
}  // namespace

const DemodStandard kIsdbcStandard = {DemodSystem::IsdbC,
                                      SLtoAIC,
                                      AICtoAIC,
                                      sony_demod_isdbc_Sleep,
                                      NULL,
                                      sony_demod_isdbc_CheckTSLock,
                                      NULL,
                                      199,
                                      8,
                                      NULL,
                                      NULL,
                                      DemodResult::Ok};

// Every failed bus step is reported as IoError rather than as the bus call's own result.
DemodResult SetTSMFSetting(DemodBus bus, DemodChip* demod, ULONG tsmfMode, ULONG tsIdType, USHORT tsId,
                           USHORT networkId)
{
    DbgPrint("SetTSMFSetting");
    if (!demod) return DemodResult::InvalidArgument;
    if (!tsmfArgumentsValid(tsIdType, tsId)) return DemodResult::InvalidArgument;
    UCHAR t = demod->slaveT;
    if (demodSelectBank(bus, t, kBankTsmf) != DemodResult::Ok) return DemodResult::IoError;
    // Only the low two mode bits are used, moved into bits 4-3, and the 18h mask leaves the other
    // bits alone. Mode 2 writes 10h.
    if (SetRegisterBits(bus, t, kRegTsmfMode, (UCHAR)((tsmfMode & 0x03) << 3), 0x18) != DemodResult::Ok)
        return DemodResult::IoError;
    if (tsIdType == kIsdbcTsIdTypeById) {
        if (WriteOneRegister(bus, t, kRegTsmfSelect, 0x00) != DemodResult::Ok) return DemodResult::IoError;
        // The ids are written big-endian: TS id 1234h with network id 0056h writes 12h 34h 00h
        // 56h.
        const UCHAR ids[4] = {(UCHAR)(tsId >> 8), (UCHAR)tsId, (UCHAR)(networkId >> 8), (UCHAR)networkId};
        if (WriteRegister(bus, t, kRegTsmfIds, ids, 4) != DemodResult::Ok) return DemodResult::IoError;
        return DemodResult::Ok;
    }
    // A relative selection writes only the select register, for example 15h for TS 5, and leaves
    // 32h..35h as they were.
    if (WriteOneRegister(bus, t, kRegTsmfSelect, (UCHAR)(kSelectRelative | (tsId & 0x0F))) != DemodResult::Ok)
        return DemodResult::IoError;
    return DemodResult::Ok;
}

// The order is TS clock, core wake-up, entry sequence, 6 MHz filter, IF, core sequence, bank 40h
// timing, and TS pins last.
DemodResult SLtoAIC(DemodBus bus, DemodChip* demod)
{
    DbgPrint("SLtoAIC");
    DEMOD_CHECK(sony_demod_SetTSClockModeAndFreq(bus, demod, DemodSystem::IsdbC));
    DEMOD_CHECK(j83WakeUp(bus, demod, kSystemIsdbc));
    DEMOD_CHECK(demodWriteSequence(bus, demod, kEnterIsdbc));
    DEMOD_CHECK(j83WriteFilter(bus, demod));
    DEMOD_CHECK(j83WriteIf(bus, demod, demod->ifSettings.isdbc));
    DEMOD_CHECK(demodWriteSequence(bus, demod, kEnterIsdbcCore));
    DEMOD_CHECK(WriteRegister(bus, demod->slaveT, 0x26, kTiming, 4));
    return demodEnterActiveEnd(bus, demod, kTsPinsIsdbc);
}

// The bandwidth is fixed, so an Active-to-Active retune rewrites no band register and only calls
// SetStreamOutput with 0.
DemodResult AICtoAIC(DemodBus bus, DemodChip* demod)
{
    DbgPrint("AICtoAIC");
    return sony_demod_SetStreamOutput(bus, demod, 0);
}

// The leave begins with demodLeaveActiveBegin, undoes the entry writes and then shuts the core
// down.
DemodResult AICtoSL(DemodBus bus, DemodChip* demod)
{
    DbgPrint("AICtoSL");
    DEMOD_CHECK(demodLeaveActiveBegin(bus, demod));
    DEMOD_CHECK(demodWriteSequence(bus, demod, kLeaveIsdbc));
    return ofdmShutDown(bus, demod);
}

DemodResult sony_demod_isdbc_Tune(DemodBus bus, DemodChip* demod, const IsdbcTuneParam* param)
{
    DbgPrint("sony_demod_isdbc_Tune");
    if (!demod || !param) return DemodResult::InvalidArgument;
    // A selection that cannot be made stops the tune before any register is written.
    if (!tsmfArgumentsValid(param->tsIdType, param->tsId)) return DemodResult::InvalidArgument;
    // prepareTsmf receives param as its context and applies the TSMF selection during the tune.
    return demodStandardTunePrepared(bus, demod, kIsdbcStandard, kIsdbcBandwidthMHz, prepareTsmf, param);
}

DemodResult sony_demod_isdbc_Sleep(DemodBus bus, DemodChip* demod)
{
    DbgPrint("sony_demod_isdbc_Sleep");
    return demodStandardSleep(bus, demod, AICtoSL);
}

DemodResult sony_integ_isdbc_Tune(DemodBus bus, DemodInteg* integ, const IsdbcTuneParam* param)
{
    DbgPrint("sony_integ_isdbc_Tune");
    if (!param) return DemodResult::InvalidArgument;
    // The second argument is always true because the bandwidth is fixed; the third is true only
    // for a zero centre frequency.
    DEMOD_CHECK(integTuneCheck(integ, true, param->centerFreqKHz == 0));
    DEMOD_CHECK(sony_demod_isdbc_Tune(bus, integ->demod, param));
    return integTuneRfAndWait(bus, integ, kIsdbcStandard, param->centerFreqKHz, kIsdbcBandwidthMHz);
}
