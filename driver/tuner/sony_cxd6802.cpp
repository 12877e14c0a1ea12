// The demodulator link of one channel: chip identification and
// initialisation, tunes, and the monitors behind lock, strength and quality.
// Its traces go to the debugger unconditionally and without prefix.
#include "demodlink.h"

#define VM_SOURCE "sony_cxd6802"

namespace {

const UCHAR kSlaveX = 0xCC;
const UCHAR kRegChipIdHigh = 0xFB;
const UCHAR kRegChipIdLow = 0xFD;
const DemodCreateParam kCreateParam = {1, 0xC8, kTunerI2cViaRepeater, 0, 2, 0xC0};

// Strength from the RF level in whole dBm: the first row whose floor the
// level reaches gives (d + offset) x num / den + base.
struct StrengthRow {
    LONG floorDbm;
    LONG offset;
    LONG num;
    LONG den;
    LONG base;
};
const StrengthRow kStrength[] = {
    {-10, 0, 0, 1, 100}, {-35, 35, 10, 25, 90}, {-45, 45, 1, 2, 85}, {-65, 65, 5, 4, 50}, {-75, 75, 3, 1, 20},
};
const ULONG kStrengthFloor = 20;

void lockLink(PKMUTEX m)
{
    KeWaitForSingleObject(m, Executive, KernelMode, FALSE, NULL);
}

}  // namespace

ULONG rfLevelToStrength(LONG level)
{
    LONG d = level / 1000;
    for (ULONG i = 0; i < sizeof(kStrength) / sizeof(kStrength[0]); ++i) {
        const StrengthRow& r = kStrength[i];
        if (d >= r.floorDbm) return (USHORT)((d + r.offset) * r.num / r.den + r.base);
    }
    return kStrengthFloor;
}

DemodLink::DemodLink(UCHAR channelIndex) : i2c(NULL), demodPath(channelIndex)
{
    // A chip that is never identified keeps this zero-filled object, which
    // the chip driver refuses before it touches the bus.
    RtlZeroMemory(&integ, sizeof(integ));
    KeInitializeMutex(&linkLock, 0);
}

DemodLink::~DemodLink() {}

bool DemodLink::initialize(I2cMasters* p_i2c)
{
    VM_ASSERT(p_i2c);
    i2c = p_i2c;
    DbgPrint("Demodpath =%d", demodPath);
    DemodBus b = bus();
    WriteOneRegister(b, kSlaveX, 0x00, 0x00);
    UCHAR high = 0, low = 0;
    if (ReadRegister(b, kSlaveX, kRegChipIdHigh, &high, 1) != DemodResult::Ok) return false;
    if (ReadRegister(b, kSlaveX, kRegChipIdLow, &low, 1) != DemodResult::Ok) return false;
    ULONG id = ((ULONG)high << 8) | low;
    DbgPrint("sony chip id is 0x%x  0x%x  0x%x.\n", high, low, id);
    if (id != kDemodChipId) return false;
    sony_integ_Create(b, &integ, &kCreateParam);
    if (sony_integ_Initialize(b, &integ) != DemodResult::Ok) {
        DbgPrint("sony_integ_Initialize failed.\n");
        return false;
    }
    DbgPrint("sony_integ_Initialize successfully.\n");
    return true;
}

ULONG DemodLink::tune(LONG frequencyKHz, ULONG symbolRateKSps, UCHAR bandwidthMHz, USHORT streamId, ULONG mode)
{
    DbgPrint("\n");
    DbgPrint("Demod %d, frequency = %d,symrate_KSps = %d,bandwith = %d,streamid = %d mode = %d \n", demodPath,
             frequencyKHz, symbolRateKSps, bandwidthMHz, streamId, mode);
    const LinkModeOps* ops = linkModeOps(mode);
    LinkTuneRecord record;
    if (!ops || !ops->tune ||
        !buildLinkTuneRecord(mode, frequencyKHz, symbolRateKSps, bandwidthMHz, streamId, &record)) {
        DbgPrint("Can not support this mode.");
        return 1;
    }
    DemodResult r = ops->tune(bus(), &integ, &record);
    if (mode == LinkModeIsdbT) DbgPrint("Sony_ISDB_t centerFreqKHz = %d", frequencyKHz);
    return r == DemodResult::Ok ? 1 : 0;
}

ULONG DemodLink::readLockStatus(ULONG mode)
{
    lockLink(&linkLock);
    UCHAR syncState = 0, tsLock = 0, unlockDetected = 0;
    const LinkModeOps* ops = linkModeOps(mode);
    if (ops && ops->syncStat) ops->syncStat(bus(), integ.demod, &syncState, &tsLock, &unlockDetected);
    KeReleaseMutex(&linkLock, FALSE);
    return unlockDetected == 0 && tsLock != 0 ? 1 : 0;
}

ULONG DemodLink::readRFLevel(ULONG mode)
{
    lockLink(&linkLock);
    LONG level = 0;
    const LinkModeOps* ops = linkModeOps(mode);
    // A level that could not be read (nothing tuned, a refused tune, no
    // chip) is no signal, not the 0 dBm the cleared output would read as.
    bool read = ops && ops->rfLevel && ops->rfLevel(bus(), &integ, &level) == DemodResult::Ok;
    DbgPrint("rflevel = %d", level);
    KeReleaseMutex(&linkLock, FALSE);
    return read ? rfLevelToStrength(level) : 0;
}

LONG DemodLink::readQuality(ULONG mode)
{
    lockLink(&linkLock);
    DbgPrint("Demodpath =%d", demodPath);
    LONG value = 0;
    const LinkModeOps* ops = linkModeOps(mode);
    if (ops && ops->quality) {
        UCHAR quality = 0;
        ops->quality(bus(), integ.demod, &quality);
        value = quality;
    } else if (ops && ops->snr) {
        ops->snr(bus(), integ.demod, &value);
    }
    DbgPrint("snr = %d", value);
    KeReleaseMutex(&linkLock, FALSE);
    return value;
}

bool DemodLink::readDataPLPs(ULONG mode, PUCHAR list, PUCHAR count)
{
    // list must hold 255 identifiers; both are valid only on true.
    if (mode != LinkModeDvbT2) return false;
    return sony_demod_dvbt2_monitor_DataPLPs(bus(), integ.demod, list, count) == DemodResult::Ok;
}
