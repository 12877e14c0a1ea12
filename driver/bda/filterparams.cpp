// The tuner filter's parameter operations: puts record into the pending copy
// and go on to the channel's demodulator type at once; gets read the
// committed copy.
#include "../tuner/bdatuner.h"
#include "../tuner/tunerdemodtype.h"
#include "demodfilter.h"

#define VM_SOURCE "demodfilter"

namespace {

// What one put does: the filter records the value in its pending copy and
// hands it at once to the demodulator type's operation. A put without an
// operation (FEC method) records the one method served and is refused.
struct ParameterPut {
    // The set GUID and the item id together identify a put; parameterPutOf needs both to match,
    // because the same id number can occur in another set.
    const GUID* set;
    ULONG id;
    const char* trace;  // class name, value, tuner object's instance number
    // A pointer to a TunerResource member. putParameter writes through it into pendingResource,
    // the same field that the committed gets read from currentResource.
    ULONG TunerResource::*field;
    // A pointer to a CTunerDemodType member that takes the value straight to the hardware. NULL
    // marks a put that is recorded but refused.
    void (CTunerDemodType::*forward)(ULONG value);
};

// Each set and id pair occurs once, so the first match is the only match. Only the frequency trace
// prints the third argument (the instance number); the other formats take two conversions, so the
// extra argument goes unused.
const ParameterPut kParameterPuts[] = {
    {&KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY,
     "%s::putTunerFrequency = %ld, device instance = %x\n", &TunerResource::frequency, &CTunerDemodType::setFrequency},
    {&KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER,
     "%s::putTunerFrequencyMultiplier = %ld\n", &TunerResource::frequencyMultiplier,
     &CTunerDemodType::setFrequencyMultiplier},
    {&KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, "%s::putTunerChannelBandwidth = %ld\n",
     &TunerResource::bandwidth, &CTunerDemodType::apiSetBandwidth},
    {&KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_RANGE, "%s::putTunerRange = %ld\n", &TunerResource::range,
     &CTunerDemodType::apiSetTunerRange},
    {&KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE, "%s::putDemodModulationType =%ld\n",
     &TunerResource::modulation, &CTunerDemodType::modulation_type},
    {&KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_INNER_FEC_RATE, "%s::putDemodInnerFECRate = %ld\n",
     &TunerResource::innerFecRate, &CTunerDemodType::apiSetInnerFECRate},
    {&KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, "%s::putDemodSymbolRate = %ld\n",
     &TunerResource::symbolRate, &CTunerDemodType::apiSetSymbolRate},
    {&KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_INNER_FEC_TYPE, "%s::putDemodInnerFECMethod = %ld\n",
     &TunerResource::innerFecMethod, NULL},
};

// A linear scan over the eight rows. It returns NULL for any other property, for example the
// spectral inversion id, whose puts go through putDemodSpectralInversion instead.
const ParameterPut* parameterPutOf(const KSPROPERTY* property)
{
    for (const ParameterPut& put : kParameterPuts)
        if (IsEqualGUID(property->Set, *put.set) && property->Id == put.id) return &put;
    return NULL;
}

}  // namespace

// Called by the transport and antenna pins' put handlers once the node has been validated. The
// value has already been read from the request's data buffer.
NTSTATUS CFilter::putParameter(const KSPROPERTY* property, ULONG value)
{
    const ParameterPut* put = parameterPutOf(property);
    // The lookup runs before the lock, so an unknown property is refused without marking the
    // change set.
    if (!put) return STATUS_NOT_SUPPORTED;
    FilterLockScope hold(this);
    // The mark is set before the forward check, so the refused FEC method put still counts as a
    // pending change.
    changesPending = 1;
    // The tuner pointer is read under the filter lock. That keeps it stable against the change
    // set's own updates, but not against a start that replaces the tuner object.
    VM_TRACE(kTraceInfo, put->trace, className(), value, tuner->getInstanceNumber());
    if (!put->forward) {
        // The caller's value is dropped. Whatever was asked for, the pending copy holds the
        // Viterbi method and the caller gets STATUS_NOT_SUPPORTED.
        pendingResource.*put->field = kBdaFecViterbi;
        return STATUS_NOT_SUPPORTED;
    }
    (tuner->getTunerDemod()->*put->forward)(value);
    // The value goes only into the pending copy. For example, getTunerFrequency still returns the
    // committed frequency after a putTunerFrequency until currentResource is updated.
    pendingResource.*put->field = value;
    return STATUS_SUCCESS;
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
// These five puts correspond to the LNB and polarity items of the QAM antenna node and to the
// demodulator's spectral inversion set. None of them has a forward.
VM_UNSUPPORTED_PUT(putTunerPolarity)
VM_UNSUPPORTED_PUT(putLNBLowOscillator)
VM_UNSUPPORTED_PUT(putLNBHighOscillator)
VM_UNSUPPORTED_PUT(putLNBSwitchFrequency)
VM_UNSUPPORTED_PUT(putDemodSpectralInversion)
#undef VM_UNSUPPORTED_PUT

NTSTATUS CFilter::getValue(const char* name, ULONG source, PULONG value)
{
    // The trace comes before the null check, so a call with a NULL buffer is still traced and then
    // fails with STATUS_INVALID_PARAMETER.
    VM_TRACE(kTraceInfo, "%s::%s\n", className(), name);
    if (!value) return STATUS_INVALID_PARAMETER;
    *value = source;
    return STATUS_SUCCESS;
}

// The lock keeps a read of currentResource from interleaving with the change set handlers that
// update it. getValue itself takes no lock.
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
    // For channels B to D this takes the lock and traces under the name getLockStatus. Channel A
    // takes no lock, because it changes no state.
    if (channelIndex != 0) return getLockStatus(data);
    VM_TRACE(kTraceInfo, "%s::getChannelInfo\n", className());
    return STATUS_NOT_SUPPORTED;
}
