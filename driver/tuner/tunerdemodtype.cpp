// Defaults of the demodulator-type interface.
#include "tunerdemodtype.h"

namespace {
// This is the same all-ones value as kBdaValueNotSet, so a property the BDA side left unset is
// ignored here instead of being stored.
const ULONG kNotAValue = 0xFFFFFFFF;
const ULONG kDefaultMultiplier = 1000;
}  // namespace

// chipsReady starts TRUE because this base type has no chips to bring up. The bandwidth starts as
// kBandwidthNotSet until apiSetBandwidth stores a value.
CTunerDemodType::CTunerDemodType()
    : newFrequency(0),
      newSymbolRate(0),
      currentSymbolRate(0),
      currentFrequency(0),
      frequencyMultiplier(kDefaultMultiplier),
      currentBandwidth(0),
      bandwidth(kBandwidthNotSet),
      device(NULL),
      chipsReady(TRUE)
{
}

CTunerDemodType::~CTunerDemodType() {}

void CTunerDemodType::setFrequency(ULONG value)
{
    // A zero or unset frequency keeps the previous pending value, so it cannot clear a frequency
    // that was already set.
    if (value != 0 && value != kNotAValue) newFrequency = value;
}

void CTunerDemodType::setFrequencyMultiplier(ULONG value)
{
    VM_TRACE(kTraceInfo, "CTunerDemodType::setFrequencyMultiplier\n");
    // 0, the unset value and 2 to 9 are refused. 1, 10 and 1000 are accepted, and so is any other
    // value.
    if (value == 0 || value == kNotAValue || (value >= 2 && value <= 9)) {
        VM_TRACE(kTraceMultiplier, "got invalid multiplier valid, ignore\n");
        return;
    }
    VM_TRACE(kTraceInfo, "new frequency multiplier value = %ld\n", (long)(LONG)value);
    frequencyMultiplier = value;
}

void CTunerDemodType::setDevice(ChannelHardware* value)
{
    device = value;
}

ChannelHardware* CTunerDemodType::getDevice()
{
    return device;
}

// These defaults never write through their out pointers, so a caller reads back whatever it stored
// there before the call.
void CTunerDemodType::getLockStatus(PULONG) {}
void CTunerDemodType::apiInitEnvironment(PULONG) {}
void CTunerDemodType::commitChanges(PULONG) {}
void CTunerDemodType::modulation_type(ULONG) {}
void CTunerDemodType::apiSetSymbolRate(ULONG) {}
void CTunerDemodType::apiSetSpectralInversion(ULONG) {}
void CTunerDemodType::apiSetInnerFECRate(ULONG) {}
void CTunerDemodType::apiSetTunerRange(ULONG) {}

ULONG CTunerDemodType::getSignalStrength()
{
    return 0;
}

ULONG CTunerDemodType::getSignalQuality()
{
    return 0;
}

// The base type stores the value exactly as it arrives, while CStandardDemod converts MHz and kHz
// values to Hz.
void CTunerDemodType::apiSetBandwidth(ULONG value)
{
    bandwidth = value;
}

ULONG CTunerDemodType::getBandwidth()
{
    return bandwidth;
}

ULONG CTunerDemodType::getFrequencyOffset()
{
    return 0;
}

void CTunerDemodType::resetCurrentParameters()
{
    // After a reset, parametersChanged returns TRUE for any nonzero pending frequency, for example
    // 474000 against 0.
    currentSymbolRate = 0;
    currentFrequency = 0;
}

BOOLEAN CTunerDemodType::parametersChanged()
{
    // Only frequency and symbol rate are compared, so a change of bandwidth alone returns FALSE.
    return currentFrequency != newFrequency || currentSymbolRate != newSymbolRate;
}

ULONG CTunerDemodType::GetBlindScan(PUCHAR)
{
    return 1;
}
ULONG CTunerDemodType::SetBlindScan(PUCHAR)
{
    return 1;
}
ULONG CTunerDemodType::GetSNRBER(PUCHAR)
{
    return 1;
}
ULONG CTunerDemodType::GetMediaInfo(PUCHAR)
{
    return 1;
}
ULONG CTunerDemodType::SetInputStreamID(PUCHAR)
{
    return 1;
}
ULONG CTunerDemodType::SetVeltoGoldCode(PUCHAR)
{
    return 1;
}
ULONG CTunerDemodType::SetStreamType(PUCHAR)
{
    return 1;
}
ULONG CTunerDemodType::GetStreamType(PUCHAR)
{
    return 1;
}
ULONG CTunerDemodType::SetMODCODES(PUCHAR)
{
    return 1;
}
ULONG CTunerDemodType::GetVeltoPLPNumber(PUCHAR)
{
    return 1;
}
ULONG CTunerDemodType::SetVeltoPLPNumber(PUCHAR)
{
    return 1;
}
