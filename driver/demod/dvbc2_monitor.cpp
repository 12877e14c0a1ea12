// DVB-C2 monitors: sync state and TS lock, RF level, SNR, the data slice's
// modulation and code rate, and the pre-BCH bit error rate.
#include "ofdm_shared.h"
#include "sony_dvbc2.h"

namespace {
// Sync state, the SNR and the BER measurement period (72h) are read from bank 20h.
const UCHAR kBankStatus = 0x20;
// The error count is at 40h..43h; bit 0 of 40h shows that the measurement is valid.
const UCHAR kBankBer = 0x24;
const UCHAR kBankL1Part2 = 0x52;
const UCHAR kRegFrameInfo = 0x15;  // bank 52h: bit 4 long FEC frame
// bank 52h 16h, read with 15h: bits 6-4 modulation, 2-0 code rate
const UCHAR kRegBerPeriod = 0x72;  // bank 20h: bits 3-0
// These three values are passed unchanged to ofdmSyncedSnr together with this standard's
// sync-state monitor.
const ULONG kSnrLimit = 51441;
const ULONG kSnrTotal = 55000;
const LONG kSnrOffset = 38400;

// BCH information bits per FEC frame: short (16K) and long (64K) frames by
// code-rate code; 0 where the code has no such frame.
const ULONG kBchBits[2][6] = {
    {0, 10800, 11880, 12600, 13320, 14400},
    {0, 43200, 48600, 51840, 54000, 58320},
};

// Bank 52h 15h..16h of a data slice the chip has locked to: frozen, and
// only with TS lock (NotReady without); I2C failures are IoError.
DemodResult readModCod(DemodBus bus, DemodChip* demod, PUCHAR frame, PUCHAR modCod)
{
    // Freezing makes the TS lock and the L1 bytes come from one snapshot. Once the freeze has
    // succeeded, the unfreeze runs on every path. A failed freeze returns IoError without an
    // unfreeze.
    if (FreezeRegisters(bus, demod) != DemodResult::Ok) return DemodResult::IoError;
    UCHAR sync = 0, ts = 0, unlock = 0;
    // Any failure of the sync monitor becomes IoError here, including its NotReady for sync state
    // 7.
    DemodResult r = sony_demod_dvbc2_monitor_SyncStat(bus, demod, &sync, &ts, &unlock) == DemodResult::Ok
                        ? DemodResult::Ok
                        : DemodResult::IoError;
    // Without TS lock the L1 bytes do not describe a data slice, so they are not read.
    if (r == DemodResult::Ok && !ts) r = DemodResult::NotReady;
    UCHAR b[2] = {0, 0};
    if (r == DemodResult::Ok && (demodSelectBank(bus, demod->slaveT, kBankL1Part2) != DemodResult::Ok ||
                                 ReadRegister(bus, demod->slaveT, kRegFrameInfo, b, 2) != DemodResult::Ok))
        r = DemodResult::IoError;
    // The outputs are written only after the unfreeze and only on success, so a caller's values
    // are left as they were on any failure.
    UnfreezeRegisters(bus, demod);
    if (r != DemodResult::Ok) return r;
    *frame = b[0];
    *modCod = b[1];
    return DemodResult::Ok;
}
}  // namespace

// The three outputs are written even when NotReady is returned, so a caller that stops on the
// result does not see them.
DemodResult sony_demod_dvbc2_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR syncState, PUCHAR tsLock,
                                              PUCHAR unlockDetected)
{
    DbgPrint("sony_demod_dvbc2_monitor_SyncStat");
    DEMOD_CHECK(ofdmReadSyncState(bus, demod, DemodSystem::DvbC2, kBankStatus, syncState, tsLock, unlockDetected));
    return *syncState == 7 ? DemodResult::NotReady : DemodResult::Ok;
}

// The result starts as NotYet. An unlock detection reports NoSignal even when a lock is shown as
// well; Locked needs both the locked sync state and TS lock.
DemodResult sony_demod_dvbc2_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result)
{
    DbgPrint("sony_demod_dvbc2_CheckTSLock");
    if (!demod || !result) return DemodResult::InvalidArgument;
    if (demod->state != DemodState::Active) return DemodResult::InvalidState;
    *result = DemodLockResult::NotYet;
    UCHAR sync = 0, ts = 0, unlock = 0;
    DEMOD_CHECK(sony_demod_dvbc2_monitor_SyncStat(bus, demod, &sync, &ts, &unlock));
    if (unlock)
        *result = DemodLockResult::NoSignal;
    else if (sync >= kOfdmLockedSyncState && ts)
        *result = DemodLockResult::Locked;
    return DemodResult::Ok;
}

// The RF level comes through the integrated object, because computing it needs the tuner as well
// as the demodulator.
DemodResult sony_integ_dvbc2_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level)
{
    DbgPrint("sony_integ_dvbc2_monitor_RFLevel");
    return integMonitorRFLevel(bus, integ, DemodSystem::DvbC2, level);
}

// Requires the object to be Active in DVB-C2. ofdmSyncedSnr gets this standard's sync monitor and
// bank 20h.
DemodResult sony_demod_dvbc2_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr)
{
    DbgPrint("sony_demod_dvbc2_monitor_SNR");
    if (!demod || !snr) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::DvbC2));
    return ofdmSyncedSnr(bus, demod, sony_demod_dvbc2_monitor_SyncStat, kBankStatus, kSnrLimit, kSnrTotal, kSnrOffset,
                         snr);
}

// The data-slice argument is not used. The modulation code is bits 6-4 of 16h, read under TS lock
// by readModCod.
DemodResult sony_demod_dvbc2_monitor_QAM(DemodBus bus, DemodChip* demod, ULONG, PULONG modulation)
{
    DbgPrint("sony_demod_dvbc2_monitor_QAM");
    if (!demod || !modulation) return DemodResult::InvalidArgument;
    UCHAR frame = 0, modCod = 0;
    DEMOD_CHECK(readModCod(bus, demod, &frame, &modCod));
    *modulation = (modCod >> 4) & 0x07;
    return DemodResult::Ok;
}

// The code-rate code is bits 2-0 of 16h; bit 4 of 15h marks a long FEC frame.
DemodResult sony_demod_dvbc2_monitor_CodeRate(DemodBus bus, DemodChip* demod, ULONG, PULONG codeRate)
{
    DbgPrint("sony_demod_dvbc2_monitor_CodeRate");
    if (!demod || !codeRate) return DemodResult::InvalidArgument;
    UCHAR frame = 0, modCod = 0;
    DEMOD_CHECK(readModCod(bus, demod, &frame, &modCod));
    ULONG rate = modCod & 0x07;
    // Code 5 is 8/9 on short FEC frames and 9/10 on long ones.
    if (rate == kDvbc2Rate89 && (frame & 0x10)) rate = kDvbc2Rate910;
    *codeRate = rate;
    return DemodResult::Ok;
}

// I2C failures are reported as IoError in preference to an invalid measurement, which is NotReady.
// The period and L1 registers are read only when the count is valid.
DemodResult sony_demod_dvbc2_monitor_PreBCHBER(DemodBus bus, DemodChip* demod, PULONG ber)
{
    DbgPrint("sony_demod_dvbc2_monitor_PreBCHBER");
    if (!demod || !ber) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::DvbC2));
    if (FreezeRegisters(bus, demod) != DemodResult::Ok) return DemodResult::IoError;
    UCHAR b[4] = {}, period = 0, l1[2] = {};
    DemodResult r = demodSelectBank(bus, demod->slaveT, kBankBer);
    if (r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, 0x40, b, 4);
    bool valid = r == DemodResult::Ok && (b[0] & 0x01);
    if (valid) r = demodSelectBank(bus, demod->slaveT, kBankStatus);
    if (valid && r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, kRegBerPeriod, &period, 1);
    if (valid && r == DemodResult::Ok) r = demodSelectBank(bus, demod->slaveT, kBankL1Part2);
    if (valid && r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, kRegFrameInfo, l1, 2);
    UnfreezeRegisters(bus, demod);
    if (r != DemodResult::Ok) return DemodResult::IoError;
    if (!valid) return DemodResult::NotReady;

    // The count has 22 bits: 41h bits 5-0, then 42h and 43h. For example, 01h 00h 10h gives 65552
    // errors.
    ULONG errors = ((ULONG)(b[1] & 0x3F) << 16) | ((ULONG)b[2] << 8) | b[3];
    ULONG p = period & 0x0F;
    // The frame type selects the kBchBits row (0 short, 1 long) and the code-rate code selects the
    // column.
    ULONG fecType = (l1[0] >> 4) & 0x01;
    ULONG codeRate = l1[1] & 0x07;
    // Codes 6 and 7 fall outside kBchBits, so they are reported as NotReady instead of being
    // looked up.
    if (codeRate >= 6) return DemodResult::NotReady;
    ULONG k = kBchBits[fecType][codeRate];
    // The measurement covers k << p bits, so a larger count cannot be valid. For example, a long
    // frame, code 1 and p = 3 give 43200 << 3 = 345600 bits. Code 0 has k = 0 and is also
    // NotReady.
    if (k == 0 || errors > (k << p)) return DemodResult::NotReady;
    *ber = ofdmPreBchBer(errors, k, p);
    return DemodResult::Ok;
}
