// The tuner filter's parameter operations: puts record into the pending copy
// and go on to the channel's demodulator type at once; gets read the
// committed copy.
#include "../tuner/bdatuner.h"
#include "../tuner/tunerdemodtype.h"
#include "demodfilter.h"

#define VM_SOURCE "demodfilter"

NTSTATUS CFilter::putTunerFrequency(ULONG value)
{
    FilterLockScope hold(this);
    changesPending = 1;
    VM_TRACE(kTraceInfo, "%s::putTunerFrequency = %ld, device instance = %x\n", className(), value,
             tuner->getInstanceNumber());
    tuner->getTunerDemod()->setFrequency(value);
    pendingResource.frequency = value;
    return STATUS_SUCCESS;
}

NTSTATUS CFilter::putTunerFrequencyMultiplier(ULONG value)
{
    FilterLockScope hold(this);
    changesPending = 1;
    VM_TRACE(kTraceInfo, "%s::putTunerFrequencyMultiplier = %ld\n", className(), value);
    tuner->getTunerDemod()->setFrequencyMultiplier(value);
    pendingResource.frequencyMultiplier = value;
    return STATUS_SUCCESS;
}

NTSTATUS CFilter::putTunerChannelBandwidth(ULONG value)
{
    FilterLockScope hold(this);
    changesPending = 1;
    VM_TRACE(kTraceInfo, "%s::putTunerChannelBandwidth = %ld\n", className(), value);
    tuner->getTunerDemod()->apiSetBandwidth(value);
    pendingResource.bandwidth = value;
    return STATUS_SUCCESS;
}

NTSTATUS CFilter::putTunerRange(ULONG value)
{
    FilterLockScope hold(this);
    changesPending = 1;
    VM_TRACE(kTraceInfo, "%s::putTunerRange = %ld\n", className(), value);
    tuner->getTunerDemod()->apiSetTunerRange(value);
    pendingResource.range = value;
    return STATUS_SUCCESS;
}

NTSTATUS CFilter::putDemodModulationType(ULONG value)
{
    FilterLockScope hold(this);
    changesPending = 1;
    VM_TRACE(kTraceInfo, "%s::putDemodModulationType =%ld\n", className(), value);
    tuner->getTunerDemod()->modulation_type(value);
    pendingResource.modulation = value;
    return STATUS_SUCCESS;
}

NTSTATUS CFilter::putDemodInnerFECRate(ULONG value)
{
    FilterLockScope hold(this);
    changesPending = 1;
    VM_TRACE(kTraceInfo, "%s::putDemodInnerFECRate = %ld\n", className(), value);
    tuner->getTunerDemod()->apiSetInnerFECRate(value);
    pendingResource.innerFecRate = value;
    return STATUS_SUCCESS;
}

NTSTATUS CFilter::putDemodSymbolRate(ULONG value)
{
    FilterLockScope hold(this);
    changesPending = 1;
    VM_TRACE(kTraceInfo, "%s::putDemodSymbolRate = %ld\n", className(), value);
    tuner->getTunerDemod()->apiSetSymbolRate(value);
    pendingResource.symbolRate = value;
    return STATUS_SUCCESS;
}

NTSTATUS CFilter::putDemodInnerFECMethod(ULONG value)
{
    FilterLockScope hold(this);
    changesPending = 1;
    VM_TRACE(kTraceInfo, "%s::putDemodInnerFECMethod = %ld\n", className(), value);
    pendingResource.innerFecMethod = kBdaFecViterbi;
    return STATUS_NOT_SUPPORTED;
}

// Satellite-only parameters: refused, but they still mark the change set.
#define VM_UNSUPPORTED_PUT(name)                                           \
    NTSTATUS CFilter::name(ULONG value)                                    \
    {                                                                      \
        FilterLockScope hold(this);                                        \
        changesPending = 1;                                                \
        VM_TRACE(kTraceInfo, "%s::" #name " = %ld\n", className(), value); \
        return STATUS_NOT_SUPPORTED;                                       \
    }
VM_UNSUPPORTED_PUT(putTunerPolarity)
VM_UNSUPPORTED_PUT(putLNBLowOscillator)
VM_UNSUPPORTED_PUT(putLNBHighOscillator)
VM_UNSUPPORTED_PUT(putLNBSwitchFrequency)
VM_UNSUPPORTED_PUT(putDemodSpectralInversion)
#undef VM_UNSUPPORTED_PUT

NTSTATUS CFilter::getValue(const char* name, ULONG source, PULONG value)
{
    VM_TRACE(kTraceInfo, "%s::%s\n", className(), name);
    if (!value) return STATUS_INVALID_PARAMETER;
    *value = source;
    return STATUS_SUCCESS;
}

#define VM_COMMITTED_GET(name, field)                         \
    NTSTATUS CFilter::name(PULONG value)                      \
    {                                                         \
        FilterLockScope hold(this);                           \
        return getValue(#name, currentResource.field, value); \
    }
VM_COMMITTED_GET(getTunerFrequency, frequency)
VM_COMMITTED_GET(getTunerFrequencyMultiplier, frequencyMultiplier)
VM_COMMITTED_GET(getTunerChannelBandwidth, bandwidth)
VM_COMMITTED_GET(getTunerRange, range)
VM_COMMITTED_GET(getDemodModulationType, modulation)
VM_COMMITTED_GET(getDemodInnerFECMethod, innerFecMethod)
VM_COMMITTED_GET(getDemodInnerFECRate, innerFecRate)
VM_COMMITTED_GET(getDemodSymbolRate, symbolRate)
#undef VM_COMMITTED_GET

#define VM_UNSUPPORTED_GET(name)                              \
    NTSTATUS CFilter::name(PULONG)                            \
    {                                                         \
        VM_TRACE(kTraceInfo, "%s::" #name "\n", className()); \
        return STATUS_NOT_SUPPORTED;                          \
    }
VM_UNSUPPORTED_GET(getTunerPolarity)
VM_UNSUPPORTED_GET(getLNBLowOscillator)
VM_UNSUPPORTED_GET(getLNBHighOscillator)
VM_UNSUPPORTED_GET(getLNBSwitchFrequency)
VM_UNSUPPORTED_GET(getDemodSpectralInversion)
#undef VM_UNSUPPORTED_GET

// ---------------------------------------------------------------- satellite operations
#define VM_SATELLITE_OP(name, pending, traced)                            \
    NTSTATUS CFilter::name(PVOID)                                         \
    {                                                                     \
        FilterLockScope hold(this);                                       \
        if (pending) changesPending = 1;                                  \
        if (traced) VM_TRACE(kTraceInfo, "%s::" #name "\n", className()); \
        return STATUS_NOT_SUPPORTED;                                      \
    }
VM_SATELLITE_OP(initDiSEqC, true, true)
VM_SATELLITE_OP(putDiSEqCMessage, true, true)
VM_SATELLITE_OP(getDemodInfo, false, true)
VM_SATELLITE_OP(getLockStatus, false, true)
VM_SATELLITE_OP(setErrorControl, false, true)
VM_SATELLITE_OP(putChannelChange, true, false)
VM_SATELLITE_OP(getChannelChange, true, false)
VM_SATELLITE_OP(initNBCParams, true, true)
VM_SATELLITE_OP(getEffectiveFrequency, false, true)
VM_SATELLITE_OP(getViterbiCodeRate, false, true)
#undef VM_SATELLITE_OP

// Channel A answers the channel-info query itself; B to D answer it with
// their lock-status operation, to the same effect.
NTSTATUS CFilter::getChannelInfo(PVOID data)
{
    if (channelIndex != 0) return getLockStatus(data);
    VM_TRACE(kTraceInfo, "%s::getChannelInfo\n", className());
    return STATUS_NOT_SUPPORTED;
}
