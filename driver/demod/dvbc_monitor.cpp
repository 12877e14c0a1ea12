// DVB-C lock and monitors: sync state, lock check and wait, RF level, SNR,
// pre-Reed-Solomon bit error rate, constellation and quality.
#include "sony_dvbc.h"

#include "j83_shared.h"

namespace {
const UCHAR kBankDvbc = 0x40;
const UCHAR kRegConstellation = 0x19;
const UCHAR kRegSnr = 0x4C;               // 4Ch bits 4-0, 4Dh
const ULONG kBerSecondMultiplier = 1250;  // 1632-bit packets

// SNR = offset - slope x ln(r), r held at its floor: for the odd
// constellations (32, 128-QAM) and the square ones (16, 64, 256-QAM).
const ULONG kSnrFloorOdd = 69;
const LONG kSnrOffsetOdd = 86999;
const LONG kSnrSlopeOdd = 88;
const ULONG kSnrFloorSquare = 126;
const LONG kSnrOffsetSquare = 95941;
const LONG kSnrSlopeSquare = 95;

// Reference C/N of each constellation (dB x 1000).
const LONG kReferenceCn[kDvbcConstellations] = {20000, 23000, 25000, 26000, 32000};
const LONG kCnRelFloor = -2000;
const LONG kCnRelTop = 2000;
const LONG kCnRelCentre = 3000;

// Constellation and SNR register under one freeze.
DemodResult readSnrSnapshot(DemodBus bus, DemodChip* demod, PUCHAR constellation, PUCHAR raw)
{
    if (FreezeRegisters(bus, demod) != DemodResult::Ok) return DemodResult::IoError;
    DemodResult r = demodSelectBank(bus, demod->slaveT, kBankDvbc);
    if (r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, kRegConstellation, constellation, 1);
    if (r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, kRegSnr, raw, 2);
    UnfreezeRegisters(bus, demod);
    return r == DemodResult::Ok ? DemodResult::Ok : DemodResult::IoError;
}
}  // namespace

DemodResult sony_demod_dvbc_monitor_SyncStat(DemodBus bus, DemodChip* demod, PUCHAR arLock, PUCHAR tsLock,
                                             PUCHAR unlockDetected)
{
    DbgPrint("sony_demod_dvbc_monitor_SyncStat");
    // DVB-C runs on the same QAM core as J.83B and ISDB-C.
    return j83ReadSyncState(bus, demod, DemodSystem::DvbC, arLock, tsLock, unlockDetected);
}

DemodResult sony_demod_dvbc_CheckTSLock(DemodBus bus, DemodChip* demod, DemodLockResult* result)
{
    DbgPrint("sony_demod_dvbc_CheckTSLock");
    if (!demod || !result) return DemodResult::InvalidArgument;
    UCHAR ar = 0, ts = 0, unlock = 0;
    DEMOD_CHECK(sony_demod_dvbc_monitor_SyncStat(bus, demod, &ar, &ts, &unlock));
    // The unlock flag is not used: the wait runs its full count.
    *result = ar && ts ? DemodLockResult::Locked : DemodLockResult::NotYet;
    return DemodResult::Ok;
}

DemodResult sony_integ_dvbc_WaitTSLock(DemodBus bus, DemodInteg* integ)
{
    DbgPrint("sony_integ_dvbc_WaitTSLock");
    return integWaitLock(bus, integ, kDvbcStandard);
}

DemodResult sony_integ_dvbc_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level)
{
    DbgPrint("sony_integ_dvbc_monitor_RFLevel");
    return integMonitorRFLevel(bus, integ, DemodSystem::DvbC, level);
}

DemodResult sony_demod_dvbc_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr)
{
    DbgPrint("sony_demod_dvbc_monitor_SNR");
    if (!demod || !snr) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::DvbC));
    UCHAR constellation = 0;
    UCHAR raw[2] = {0, 0};
    DEMOD_CHECK(readSnrSnapshot(bus, demod, &constellation, raw));
    ULONG c = constellation & 0x07;
    ULONG r = ((ULONG)(raw[0] & 0x1F) << 8) | raw[1];
    if (r == 0 || c >= kDvbcConstellations) return DemodResult::NotReady;
    if (c == DvbcQam32 || c == DvbcQam128) {
        if (r < kSnrFloorOdd) r = kSnrFloorOdd;
        *snr = kSnrOffsetOdd - kSnrSlopeOdd * (LONG)CalcLn(bus, r);
    } else {
        if (r < kSnrFloorSquare) r = kSnrFloorSquare;
        *snr = kSnrOffsetSquare - kSnrSlopeSquare * (LONG)CalcLn(bus, r);
    }
    return DemodResult::Ok;
}

DemodResult sony_demod_dvbc_monitor_PreRSBER(DemodBus bus, DemodChip* demod, PULONG ber)
{
    DbgPrint("sony_demod_dvbc_monitor_PreRSBER");
    if (!demod || !ber) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::DvbC));
    return demodPreRsBer(bus, demod, kBankDvbc, kBerSecondMultiplier, ber);
}

DemodResult sony_demod_dvbc_monitor_QAM(DemodBus bus, DemodChip* demod, PULONG constellation)
{
    DbgPrint("sony_demod_dvbc_monitor_QAM");
    if (!demod || !constellation) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::DvbC));
    UCHAR v = 0;
    DEMOD_CHECK(demodReadFrozen(bus, demod, kBankDvbc, kRegConstellation, &v, 1));
    *constellation = v & 0x07;
    return DemodResult::Ok;
}

DemodResult dvbc_calcQuality(DemodBus bus, DemodChip* demod, ULONG ber, ULONG snr, PUCHAR quality)
{
    DbgPrint("dvbc_calcQuality");
    ULONG constellation = 0;
    DEMOD_CHECK(sony_demod_dvbc_monitor_QAM(bus, demod, &constellation));
    // The code may have changed since the SNR read: one past the table is
    // no measurement.
    if (constellation >= kDvbcConstellations) return DemodResult::NotReady;
    LONG cnRel = (LONG)snr - kReferenceCn[constellation];

    *quality = demodQualityOf(bus, cnRel, ber, kCnRelFloor, kCnRelTop, kCnRelCentre);
    return DemodResult::Ok;
}

DemodResult sony_demod_dvbc_monitor_Quality(DemodBus bus, DemodChip* demod, PUCHAR quality)
{
    DbgPrint("sony_demod_dvbc_monitor_Quality");
    return demodMonitorQuality(bus, demod, DemodSystem::DvbC, sony_demod_dvbc_monitor_PreRSBER,
                               sony_demod_dvbc_monitor_SNR, dvbc_calcQuality, quality);
}
