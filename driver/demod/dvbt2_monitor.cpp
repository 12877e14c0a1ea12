// DVB-T2 monitors: RF level, SNR, the L1 modulation and code rate, the
// pre-BCH bit error rate and the data PLPs the signal carries.
#include "ofdm_shared.h"
#include "sony_dvbt2.h"

namespace {
const UCHAR kBankStatus = 0x20;
const UCHAR kBankL1 = 0x22;
const UCHAR kBankBer = 0x24;
const UCHAR kBankPlpMore = 0x23;
const UCHAR kRegL1Valid = 0x12;  // bank 22h, bit 0
const UCHAR kRegPlpCount = 0x7F;
const UCHAR kRegPlpList = 0x80;
const UCHAR kRegPlpListMore = 0x10;  // bank 23h
// The PLP ID list spans two banks: the first 128 IDs come from 80h in bank 22h and any rest from
// 10h in bank 23h. With the count held in one byte, at most 127 IDs come from the second bank.
const ULONG kPlpsInFirstBank = 128;
const ULONG kSnrLimit = 10876;
const ULONG kSnrTotal = 12600;
const LONG kSnrOffset = 32000;

// BCH information bits per FEC frame: short (16K) and normal (64K) frames,
// by code rate 1/2, 3/5, 2/3, 3/4, 4/5, 5/6, 1/3, 2/5.
const ULONG kBchBits[2][8] = {
    {7200, 9720, 10800, 11880, 12600, 13320, 5400, 6480},
    {32400, 38880, 43200, 48600, 51840, 54000, 21600, 25920},
};

// Leaves bank 22h selected, and readL1 and sony_demod_dvbt2_monitor_DataPLPs read their next
// registers without selecting it again. Bit 0 clear gives NotReady.
DemodResult readL1Valid(DemodBus bus, DemodChip* demod)
{
    UCHAR valid = 0;
    if (demodSelectBank(bus, demod->slaveT, kBankL1) != DemodResult::Ok ||
        ReadRegister(bus, demod->slaveT, kRegL1Valid, &valid, 1) != DemodResult::Ok)
        return DemodResult::IoError;
    return valid & 0x01 ? DemodResult::Ok : DemodResult::NotReady;
}

// One byte of the L1 signalling of the common PLP (when there is one) or
// of the selected data PLP, between freeze and unfreeze.
DemodResult readL1(DemodBus bus, DemodChip* demod, ULONG plpType, UCHAR commonSub, UCHAR dataSub, PULONG out)
{
    if (!demod || !out) return DemodResult::InvalidArgument;
    // The freeze keeps the validity bit and the L1 byte in the same snapshot; once it succeeds,
    // the unfreeze runs on every path below.
    if (FreezeRegisters(bus, demod) != DemodResult::Ok) return DemodResult::IoError;
    DemodResult r = readL1Valid(bus, demod);
    UCHAR value = 0;
    // For the common PLP, register 74h reading zero gives NotReady, as there is no common PLP to
    // report.
    if (r == DemodResult::Ok && plpType == kDvbt2PlpCommon) {
        UCHAR common = 0;
        r = ReadRegister(bus, demod->slaveT, 0x74, &common, 1) == DemodResult::Ok ? DemodResult::Ok
                                                                                  : DemodResult::IoError;
        if (r == DemodResult::Ok && common == 0) r = DemodResult::NotReady;
    }
    if (r == DemodResult::Ok) {
        UCHAR sub = plpType == kDvbt2PlpCommon ? commonSub : dataSub;
        if (ReadRegister(bus, demod->slaveT, sub, &value, 1) != DemodResult::Ok) r = DemodResult::IoError;
    }
    UnfreezeRegisters(bus, demod);
    // Only the low three bits are returned, and *out is left untouched on any failure.
    if (r == DemodResult::Ok) *out = value & 0x07;
    return r;
}
}  // namespace

DemodResult sony_integ_dvbt2_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level)
{
    DbgPrint("sony_integ_dvbt2_monitor_RFLevel");
    return integMonitorRFLevel(bus, integ, DemodSystem::DvbT2, level);
}

// Requires the chip to be active in DVB-T2, then hands its own sync monitor to ofdmSyncedSnr
// together with the status bank and the three SNR constants.
DemodResult sony_demod_dvbt2_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr)
{
    DbgPrint("sony_demod_dvbt2_monitor_SNR");
    if (!demod || !snr) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::DvbT2));
    return ofdmSyncedSnr(bus, demod, sony_demod_dvbt2_monitor_SyncStat, kBankStatus, kSnrLimit, kSnrTotal, kSnrOffset,
                         snr);
}

// The modulation comes from 6Fh for the common PLP and from 5Ch for the data PLP.
DemodResult sony_demod_dvbt2_monitor_QAM(DemodBus bus, DemodChip* demod, ULONG plpType, PULONG modulation)
{
    DbgPrint("sony_demod_dvbt2_monitor_QAM");
    return readL1(bus, demod, plpType, 0x6F, 0x5C, modulation);
}

// The code rate comes from 6Eh for the common PLP or 5Bh for the data PLP.
DemodResult sony_demod_dvbt2_monitor_CodeRate(DemodBus bus, DemodChip* demod, ULONG plpType, PULONG codeRate)
{
    DbgPrint("sony_demod_dvbt2_monitor_CodeRate");
    return readL1(bus, demod, plpType, 0x6E, 0x5B, codeRate);
}

DemodResult sony_demod_dvbt2_monitor_PreBCHBER(DemodBus bus, DemodChip* demod, PULONG ber)
{
    DbgPrint("sony_demod_dvbt2_monitor_PreBCHBER");
    if (!demod || !ber) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::DvbT2));
    // The error count, FEC type and code rate are read under one freeze; the measurement period is
    // read after the unfreeze, from bank 20h.
    if (FreezeRegisters(bus, demod) != DemodResult::Ok) return DemodResult::IoError;
    UCHAR b[4] = {}, fec = 0, rate = 0, period = 0;
    DemodResult r = demodSelectBank(bus, demod->slaveT, kBankBer);
    if (r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, 0x40, b, 4);
    bool valid = r == DemodResult::Ok && (b[0] & 0x01);
    if (valid) r = demodSelectBank(bus, demod->slaveT, kBankL1);
    if (valid && r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, 0x5E, &fec, 1);
    if (valid && r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, 0x5B, &rate, 1);
    UnfreezeRegisters(bus, demod);
    if (r != DemodResult::Ok) return DemodResult::IoError;
    // A read failure outranks a clear valid bit: IoError is returned before NotReady.
    if (!valid) return DemodResult::NotReady;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, kBankStatus));
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, 0x72, &period, 1));

    // 22-bit error count built from the low six bits of b[1], then b[2] and b[3]; bit 0 of b[0]
    // was the valid flag.
    ULONG errors = ((ULONG)(b[1] & 0x3F) << 16) | ((ULONG)b[2] << 8) | b[3];
    ULONG fecType = fec & 0x03, codeRate = rate & 0x07, p = period & 0x0F;
    // FEC types 2 and 3 have no row in kBchBits and give NotReady.
    if (fecType > 1 || codeRate > 7) return DemodResult::NotReady;
    ULONG k = kBchBits[fecType][codeRate];
    // k << p is the number of bits measured: for example, normal frames at rate 2/3 give k =
    // 43200, and a period of 3 gives 345600. More errors than that gives NotReady. The largest
    // value, 54000 << 15, is 1769472000 and fits in 32 bits.
    if (errors > (k << p)) return DemodResult::NotReady;
    *ber = ofdmPreBchBer(errors, k, p);
    return DemodResult::Ok;
}

DemodResult sony_demod_dvbt2_monitor_DataPLPs(DemodBus bus, DemodChip* demod, PUCHAR plpIds, PUCHAR numPlps)
{
    DbgPrint("sony_demod_dvbt2_monitor_DataPLPs");
    if (!demod || !numPlps) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::DvbT2));
    if (FreezeRegisters(bus, demod) != DemodResult::Ok) return DemodResult::IoError;
    DemodResult r = readL1Valid(bus, demod);
    if (r == DemodResult::Ok && ReadRegister(bus, demod->slaveT, kRegPlpCount, numPlps, 1) != DemodResult::Ok)
        r = DemodResult::IoError;
    // A zero count gives OtherError, but *numPlps has already been written by then.
    if (r == DemodResult::Ok && *numPlps == 0) r = DemodResult::OtherError;
    // plpIds may be null to fetch the count only; otherwise it must hold *numPlps bytes, up to
    // 255.
    if (r == DemodResult::Ok && plpIds) {
        ULONG n = *numPlps;
        ULONG first = n < kPlpsInFirstBank ? n : kPlpsInFirstBank;
        if (ReadRegister(bus, demod->slaveT, kRegPlpList, plpIds, first) != DemodResult::Ok) r = DemodResult::IoError;
        if (r == DemodResult::Ok && n > kPlpsInFirstBank &&
            (demodSelectBank(bus, demod->slaveT, kBankPlpMore) != DemodResult::Ok ||
             ReadRegister(bus, demod->slaveT, kRegPlpListMore, plpIds + kPlpsInFirstBank, n - kPlpsInFirstBank) !=
                 DemodResult::Ok))
            r = DemodResult::IoError;
    }
    // Reached on every path after a successful freeze, including a failed second-bank read.
    UnfreezeRegisters(bus, demod);
    return r;
}
