// The context of one instance of a channel's BDA tuner filter: the change
// set with its committed and pending tuning parameters, the parameter and
// statistics operations the pin handlers call, and the channel's lease.
// One class serves the four channels; the channel picks the tuner object
// and the class name in the traces.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>

#include "../tuner/tunerresource.h"

class BDATuner;
class BdaHost;
class CTunerDemodType;

class CFilter {
public:
    // KSMETHODSETID_BdaChangeSync and KSMETHODSETID_BdaDeviceConfiguration.
    static NTSTATUS NTAPI Static_StartChanges(PIRP irp, PKSMETHOD method, PVOID data);
    static NTSTATUS NTAPI Static_CheckChanges(PIRP irp, PKSMETHOD method, PVOID data);
    static NTSTATUS NTAPI Static_CommitChanges(PIRP irp, PKSMETHOD method, PVOID data);
    static NTSTATUS NTAPI Static_GetChangeState(PIRP irp, PKSMETHOD method, PVOID data);
    static NTSTATUS NTAPI Static_CreateTopology(PIRP irp, PKSMETHOD method, PVOID data);

    // KSPROPSETID_BdaCtrl: the extension items the demodulator type serves.
    static NTSTATUS NTAPI Static_GetSNRBER(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_GetBlindScan(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_SetBlindScan(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_GetMediaInfo(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_GetStreamType(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_SetStreamType(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_SetInputStreamID(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_GetVeltoPLPNumber(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_SetVeltoPLPNumber(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_SetVeltoGoldCode(PIRP irp, PKSPROPERTY property, PVOID data);
    static NTSTATUS NTAPI Static_SetMODCODES(PIRP irp, PKSPROPERTY property, PVOID data);

    static NTSTATUS create(ULONG channelIndex, PKSFILTER filter, PIRP irp);
    static NTSTATUS NTAPI filterClose(PKSFILTER filter, PIRP irp);
    static CFilter* fromIrp(PIRP irp);

    NTSTATUS startChanges(PIRP irp);
    NTSTATUS checkChanges(PIRP irp);
    NTSTATUS commitChanges(PIRP irp);
    NTSTATUS NTAPI getChangeState(PIRP irp, PKSMETHOD method, PULONG state);
    NTSTATUS NTAPI createTopology(PIRP irp, PKSMETHOD method, PVOID data);

    // The put of a tuning parameter the property names (its set and id):
    // recorded in the pending copy and forwarded to the demodulator type.
    NTSTATUS putParameter(const KSPROPERTY* property, ULONG value);
    NTSTATUS putTunerPolarity(ULONG value);
    NTSTATUS putLNBLowOscillator(ULONG value);
    NTSTATUS putLNBHighOscillator(ULONG value);
    NTSTATUS putLNBSwitchFrequency(ULONG value);
    NTSTATUS putDemodSpectralInversion(ULONG value);

    NTSTATUS getTunerFrequency(PULONG value);
    NTSTATUS getTunerFrequencyMultiplier(PULONG value);
    NTSTATUS getTunerChannelBandwidth(PULONG value);
    NTSTATUS getTunerRange(PULONG value);
    NTSTATUS getDemodModulationType(PULONG value);
    NTSTATUS getDemodInnerFECMethod(PULONG value);
    NTSTATUS getDemodInnerFECRate(PULONG value);
    NTSTATUS getDemodSymbolRate(PULONG value);
    NTSTATUS getTunerPolarity(PULONG value);
    NTSTATUS getLNBLowOscillator(PULONG value);
    NTSTATUS getLNBHighOscillator(PULONG value);
    NTSTATUS getLNBSwitchFrequency(PULONG value);
    NTSTATUS getDemodSpectralInversion(PULONG value);

    // Satellite operations: none is served by this card.
    NTSTATUS initDiSEqC(PVOID data);
    NTSTATUS putDiSEqCMessage(PVOID data);
    NTSTATUS getDemodInfo(PVOID data);
    NTSTATUS getLockStatus(PVOID data);
    NTSTATUS getChannelInfo(PVOID data);
    NTSTATUS setErrorControl(PVOID data);
    NTSTATUS putChannelChange(PVOID data);
    NTSTATUS getChannelChange(PVOID data);
    NTSTATUS initNBCParams(PVOID data);
    NTSTATUS getEffectiveFrequency(PVOID data);
    NTSTATUS getViterbiCodeRate(PVOID data);

    NTSTATUS getSignalStrength(PULONG value);
    NTSTATUS getSignalQuality(PULONG value);
    NTSTATUS getFrequencyOffset(PULONG value);
    NTSTATUS getStatus(PBOOLEAN present, PBOOLEAN locked);

    // The lease, for the antenna pin's state changes.
    NTSTATUS acquireResources();
    NTSTATUS releaseResources();
    void setAntennaPinState(ULONG state);

    // The filter's own lock: the class driver does not serialise property
    // and method requests, so the change set, the lease and the recorded
    // antenna pin state are guarded here. Taken after the class driver's
    // control mutex and before the tuner object's and the channel's locks.
    void lock();
    void unlock();

    // Whether requests may reach the card's hardware now; when they may,
    // the filter has moved to the channel's current tuner object first.
    NTSTATUS readyForRequests();
    // The filter's tuner object with a reference the caller gives back
    // (BDATuner::dereference): a start may replace it meanwhile.
    BDATuner* referenceTuner();

    BDATuner* getTuner() const { return tuner; }
    ULONG getChannelIndex() const { return channelIndex; }
    const char* className() const;

    // ---- fields, in declaration order
    BDATuner* tuner;
    ULONG antennaPinState;
    ULONG changesPending;
    TunerResource currentResource;
    TunerResource pendingResource;
    ULONG resourceId;
    UCHAR resourcesAcquired;
    ULONG channelIndex;  // 0 (A) to 3 (D)
    KMUTEX mutex;        // see lock(); the context is non-paged for it

private:
    NTSTATUS acquireLease();  // the caller holds the lock
    void followCurrentTuner();
    ULONG stateForStatistics();
    NTSTATUS readStatistic(ULONG (CTunerDemodType::*read)(), PULONG value);
    NTSTATUS getValue(const char* name, ULONG source, PULONG value);
    void initialise(BDATuner* channelTuner, ULONG channel, BdaHost* card);

    BdaHost* card_;  // the card; it outlives its filters
    // The object the filter was made from: its template holds the topology
    // the filter's node requests are checked against, so it stays (with a
    // reference of its own) until the filter closes.
    BDATuner* origin_;
};

// Holds a tuner filter's lock for a scope.
class FilterLockScope {
public:
    explicit FilterLockScope(CFilter* f) : filter_(f) { filter_->lock(); }
    ~FilterLockScope() { filter_->unlock(); }
    FilterLockScope(const FilterLockScope&) = delete;
    FilterLockScope& operator=(const FilterLockScope&) = delete;

private:
    CFilter* filter_;
};

// The KS filter dispatch of each channel (index 0 to 3).
extern const KSFILTER_DISPATCH kFilterDispatch[4];
// The class names of the four copies as they appear in traces.
extern const char* const kFilterClassNames[4];
