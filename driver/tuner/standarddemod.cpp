// The common body of the per-standard demodulator types: parameter
// normalisation, the channel's initialisation, the commits and the
// statistics, each differing only by the type's traits.
#include "demodtypes.h"

#include "../core/delay.h"

namespace {

const UCHAR kResetLines[kChannels] = {0x0, 0x4, 0x8, 0xC};
const ULONG kResetPauseMs = 5;
const ULONG kSymbolRateInSps = 100000;  // above this a symbol rate is in S/s
const ULONG kHzPerMHz = 1000000;
const ULONG kBandwidthMinMHz = 6;
const ULONG kStrengthUninitialised = 30;
const ULONG kQualityUninitialised = 20;
const ULONG kQualityUnlocked = 20;
const ULONG kStrengthNoSystem = 50;
const ULONG kCableBandwidthMHz = 8;    // the link tunes cable at 8 MHz whatever it is told
const ULONG kSnrPerQualityStep = 656;  // dB x 1000 per two quality points

// Traces print 32-bit values through %ld as the target's 32-bit long does.
long asLong(ULONG v)
{
    return (long)(LONG)v;
}

}  // namespace

ULONG snrToQuality(LONG snr)
{
    LONG q = snr / (LONG)kSnrPerQualityStep * 2;
    return q < 0 ? 0 : q > 100 ? 100 : (ULONG)q;
}

CStandardDemod::CStandardDemod(ULONG channel, const DemodTypeTraits& typeTraits)
    : traits(typeTraits), link(NULL), initialised(0), channelIndex(channel)
{
    KeInitializeMutex(&typeLock, 0);
    link = new (NonPagedPoolNx, kTagDriver) DemodLink((UCHAR)channel);
}

CStandardDemod::~CStandardDemod()
{
    delete link;
    VM_TRACE(kTraceInfo, "%s", traits.destroyedTrace);
}

ULONG CStandardDemod::readShared(ULONG* flag)
{
    return (ULONG)InterlockedCompareExchange((LONG volatile*)flag, 0, 0);
}

void CStandardDemod::writeShared(ULONG* flag, ULONG value)
{
    InterlockedExchange((LONG volatile*)flag, (LONG)value);
}

bool CStandardDemod::hasChipLock() const
{
    return device && channelIndex >= 1 && channelIndex <= 4;
}

void CStandardDemod::lock(bool everyChannel)
{
    // A filter opened before a mode change keeps the previous type of this
    // channel: the device's lock of the channel keeps both off the chips at once.
    // Chip locks are taken in channel order, so that holding several cannot deadlock.
    if (hasChipLock()) {
        for (ULONG i = 0; i < kChannels; ++i)
            if (everyChannel || i == channelIndex - 1) device->acquireChipLock(i);
    }
    KeWaitForSingleObject(&typeLock, Executive, KernelMode, FALSE, NULL);
}

void CStandardDemod::unlockOtherChannels()
{
    if (!hasChipLock()) return;
    for (ULONG i = 0; i < kChannels; ++i)
        if (i != channelIndex - 1) device->releaseChipLock(i);
}

void CStandardDemod::unlock()
{
    KeReleaseMutex(&typeLock, FALSE);
    if (hasChipLock()) device->releaseChipLock(channelIndex - 1);
}

ULONG CStandardDemod::monitorMode()
{
    return traits.linkMode;
}

USHORT CStandardDemod::commitStreamId()
{
    return 0;
}

ULONG CStandardDemod::tuneLink(ULONG symbolRate, ULONG bandwidthMHz, USHORT streamId, ULONG mode)
{
    // Without a link the channel has no chip: a tune does nothing.
    return link ? link->tune((LONG)newFrequency, symbolRate, (UCHAR)bandwidthMHz, streamId, mode) : 0;
}

void CStandardDemod::apiSetSymbolRate(ULONG symbolRate)
{
    VM_TRACE(kTraceInfo, "%s::apiSetSymbolRate = %ld\n", traits.name, asLong(symbolRate));
    if (symbolRate > kSymbolRateInSps) symbolRate /= 1000;
    newSymbolRate = symbolRate;
    VM_TRACE(kTraceInfo, "%s::_symblerate= %ld\n", traits.name, asLong(newSymbolRate));
}

void CStandardDemod::apiSetBandwidth(ULONG value)
{
    VM_TRACE(kTraceInfo, "%s::api Set bandwidth = %ld\n", traits.name, asLong(value));
    ULONG maxMHz = traits.bandwidthMaxMHz;
    if (maxMHz == 0) return;
    // MHz and kHz values end in Hz; anything else is kept as it came.
    if (value >= kBandwidthMinMHz && value <= maxMHz) value *= 1000;
    if (value >= kBandwidthMinMHz * 1000 && value <= maxMHz * 1000) value *= 1000;
    bandwidth = value;
    if (traits.traceStoredBandwidth) VM_TRACE(kTraceInfo, "%s::_bandwidth= %ld\n", traits.name, asLong(bandwidth));
}

void CStandardDemod::modulation_type(ULONG modulation)
{
    VM_TRACE(kTraceInfo, "%s::modulation_type= %ld\n", traits.name, asLong(modulation));
}

void CStandardDemod::resetDemodulators()
{
    for (ULONG i = 0; i < kChannels; ++i) {
        device->DVB_SET_DemodReset(kResetLines[i]);
        bool last = i == 3;
        if (traits.resetPauses == ResetPauses::BetweenAndAfter || (traits.resetPauses == ResetPauses::Between && !last))
            Delay::sleepMs(kResetPauseMs);
    }
}

void CStandardDemod::apiInitEnvironment(PULONG done)
{
    if (traits.traceChannelOnInit)
        VM_TRACE(kTraceInfo, "Demod %d %s::apiInitEnvironment \n", (int)channelIndex, traits.name);
    else
        VM_TRACE(kTraceInfo, "%s::apiInitEnvironment \n", traits.name);
    *done = 1;
    // Channel 1 brings all four demodulators out of reset before any of
    // them is initialised. The pulses reach every channel's chips, so every
    // channel's chip lock is held around them: they never cut into a
    // sequence of another channel (a filter opened before a mode change
    // tuning the channel's previous type).
    const bool resets = channelIndex == 1;
    lock(resets);
    writeShared(&initialised, 0);
    if (resets) {
        resetDemodulators();
        unlockOtherChannels();
    }
    chipsReady = link && link->initialize(device->i2c()) ? TRUE : FALSE;
    writeShared(&initialised, 1);
    unlock();
}

void CStandardDemod::commitChanges(PULONG done)
{
    *done = 1;
    VM_TRACE(kTraceInfo, "%s::commitChanges\n", traits.name);
    switch (traits.commit) {
        case CommitStyle::SymbolRate:
            VM_TRACE(kTraceInfo, "new %d  %d  \n", (int)newFrequency, (int)newSymbolRate);
            currentFrequency = newFrequency;
            currentSymbolRate = newSymbolRate;
            lock();
            tuneLink(newSymbolRate, kCableBandwidthMHz, commitStreamId(), traits.linkMode);
            unlock();
            VM_TRACE(kTraceEntry, "__commitChanges_END__");
            break;
        case CommitStyle::Bandwidth:
        case CommitStyle::BandwidthAndFrequency:
            VM_TRACE(kTraceInfo, "new %d  %d\n", (int)newFrequency, (int)bandwidth);
            if (traits.commit == CommitStyle::BandwidthAndFrequency) {
                VM_TRACE(kTraceInfo, "current %d  %d \n", (int)currentFrequency, (int)currentBandwidth);
                currentFrequency = newFrequency;
            }
            currentBandwidth = bandwidth;
            lock();
            if (readShared(&initialised)) tuneLink(0, bandwidth / kHzPerMHz, 0, traits.linkMode);
            unlock();
            break;
        case CommitStyle::DvbtFallback:
            break;
    }
}

void CStandardDemod::getLockStatus(PULONG locked)
{
    // Nothing tuned yet (CDVBTDemod): no lock, and the chip is not asked.
    if (monitorMode() == 0) {
        *locked = 0;
        return;
    }
    lock();
    if (!readShared(&initialised))
        *locked = 1;
    else
        *locked = link ? link->readLockStatus(monitorMode()) : 0;
    unlock();
}

ULONG CStandardDemod::getSignalStrength()
{
    if (!readShared(&initialised)) return kStrengthUninitialised;
    lock();
    ULONG mode = monitorMode();
    ULONG value = !link ? 0 : mode == 0 ? kStrengthNoSystem : link->readRFLevel(mode);
    unlock();
    return value;
}

ULONG CStandardDemod::getSignalQuality()
{
    if (!readShared(&initialised)) return kQualityUninitialised;
    lock();
    ULONG value = 0;
    if (link) {
        ULONG locked = 0;
        getLockStatus(&locked);  // takes typeLock once more
        if (!locked) {
            value = kQualityUnlocked;
        } else {
            LONG q = link->readQuality(monitorMode());
            value = traits.qualityFromSnr ? snrToQuality(q) : (ULONG)q;
        }
    }
    unlock();
    return value;
}

CPlpDemod::CPlpDemod(ULONG channel, const DemodTypeTraits& typeTraits)
    : CStandardDemod(channel, typeTraits), plpId(0), plpPending(0)
{
}

ULONG CPlpDemod::SetVeltoPLPNumber(PUCHAR data)
{
    VM_TRACE(kTraceInfo, "*******%s::SetVeltoPLPNumber********\n", traits.name);
    // Published together under the type's lock: a commit on another filter
    // instance of the channel sees the selection with its mark or neither.
    ULONG id = data[0];
    lock();
    plpId = id;
    plpPending = 1;
    unlock();
    VM_TRACE(kTraceInfo, "*******%s::SetVeltoPLPNumber: %d \n", traits.name, (int)id);
    return 1;
}
