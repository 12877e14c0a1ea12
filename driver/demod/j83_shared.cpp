// The QAM core steps and monitors J.83B and ISDB-C share.
#include "j83_shared.h"

#include "ofdm_shared.h"

namespace {
const UCHAR kBankQam = 0x40;
const UCHAR kRegSyncState = 0x88;      // bit 0 carrier lock, bit 1 unlock detected
const UCHAR kRegTsState = 0x10;        // bit 5 TS lock
const UCHAR kRegConstellation = 0x19;  // bits 2-0
const UCHAR kRegSnr = 0x4C;            // 4Ch bits 4-0, 4Dh
// j83Snr gives a value only for these two constellation codes.
const UCHAR kConstellation64 = 2;
const UCHAR kConstellation256 = 4;
const ULONG kSnrFloorCount = 126;  // below this the count is taken as this
// The SNR is kSnrOffset minus kSnrPerLn times CalcLn of the count.
const LONG kSnrOffset = 95941;
const LONG kSnrPerLn = 95;

// This value is passed to demodWakeUp as the front-end code.
const UCHAR kFrontEndQam = 0x48;  // bank 11h 6Ah
const UCHAR kFilterOn = 0x01;     // bank 10h A5h

const UCHAR kFilter6MHz[14] = {0x31, 0xA8, 0x29, 0x9B, 0x27, 0x9C, 0x28, 0x9E, 0x29, 0xA4, 0x29, 0xA2, 0x29, 0xA8};
}  // namespace

// After the wake-up, the filter is switched on at bank 10h A5h = 01h.
DemodResult j83WakeUp(DemodBus bus, const DemodChip* demod, UCHAR systemCode)
{
    DEMOD_CHECK(demodWakeUp(bus, demod, systemCode, kFrontEndQam));
    return demodWriteBankT(bus, demod, 0x10, 0xA5, &kFilterOn, 1);
}

DemodResult j83WriteFilter(DemodBus bus, const DemodChip* demod)
{
    return demodWriteBankT(bus, demod, 0x10, 0xA6, kFilter6MHz, sizeof(kFilter6MHz));
}

DemodResult j83WriteIf(DemodBus bus, const DemodChip* demod, ULONG ifWord)
{
    // The IF word is written most significant byte first: 123456h writes 12h 34h 56h. Bits above
    // bit 23 are dropped.
    const UCHAR data[3] = {(UCHAR)(ifWord >> 16), (UCHAR)(ifWord >> 8), (UCHAR)ifWord};
    return demodWriteBankT(bus, demod, 0x10, 0xB6, data, 3);
}

DemodResult j83ReadSyncState(DemodBus bus, DemodChip* demod, DemodSystem system, PUCHAR arLock, PUCHAR tsLock,
                             PUCHAR unlockDetected)
{
    if (!demod || !arLock || !tsLock || !unlockDetected) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, system));
    UCHAR sync = 0, ts = 0;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, kBankQam));
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, kRegSyncState, &sync, 1));
    // Both registers are in bank 40h, so one bank select serves both reads.
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, kRegTsState, &ts, 1));
    *arLock = sync & 0x01;
    *unlockDetected = (sync >> 1) & 0x01;
    *tsLock = (ts >> 5) & 0x01;
    return DemodResult::Ok;
}

DemodResult j83CheckLock(DemodBus bus, DemodChip* demod, DemodSystem system, DemodLockResult* result)
{
    if (!demod || !result) return DemodResult::InvalidArgument;
    UCHAR ar = 0, ts = 0, unlock = 0;
    DEMOD_CHECK(j83ReadSyncState(bus, demod, system, &ar, &ts, &unlock));
    *result = ar && ts ? DemodLockResult::Locked : DemodLockResult::NotYet;
    return DemodResult::Ok;
}

DemodResult j83Snr(DemodBus bus, DemodChip* demod, DemodSystem system, LONG* snr)
{
    if (!demod || !snr) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, system));
    // Any failure to freeze is returned as IoError.
    if (FreezeRegisters(bus, demod) != DemodResult::Ok) return DemodResult::IoError;
    UCHAR constellation = 0;
    UCHAR raw[2] = {0, 0};
    // The reads are chained so that UnfreezeRegisters runs on every path after a successful
    // freeze. The first error is returned only after unfreezing.
    DemodResult r = demodSelectBank(bus, demod->slaveT, kBankQam);
    if (r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, kRegConstellation, &constellation, 1);
    if (r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, kRegSnr, raw, 2);
    UnfreezeRegisters(bus, demod);
    if (r != DemodResult::Ok) return r;
    // The count is 13 bits, and bits 7-5 of 4Ch are dropped: 21h 00h gives 0100h, which is 256.
    ULONG count = ((ULONG)(raw[0] & 0x1F) << 8) | raw[1];
    UCHAR c = constellation & 0x07;
    // A zero count or any other constellation returns NotReady and leaves *snr unchanged.
    if (count == 0 || (c != kConstellation64 && c != kConstellation256)) return DemodResult::NotReady;
    // Clamping the count sets the highest SNR reported: a count of 100 is computed as 126.
    if (count < kSnrFloorCount) count = kSnrFloorCount;
    *snr = kSnrOffset - kSnrPerLn * (LONG)CalcLn(bus, count);
    return DemodResult::Ok;
}
