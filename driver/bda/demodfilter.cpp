/*
 * Implements the per-channel tuner filter context: its creation and close, the BDA change-set
 * methods, the tuner lease and the statistics reads. Each filter holds two references to a channel
 * tuner object: `origin_`, the object its topology came from, kept until close, and `tuner`, which
 * followCurrentTuner may move to the card's current object of the same mode, carrying the lease
 * along. A per-filter mutex guards the tuner pointer, the lease fields, both resource sets and the
 * antenna pin state. Puts fill pendingResource after startChanges; commitChanges copies it into
 * currentResource and takes or updates the lease unless the antenna pin is stopped.
 */
#include "demodfilter.h"

#include "../core/memory.h"
#include "../core/trace.h"
#include "bda_host.h"
#include "../tuner/bdatuner.h"
#include "../tuner/tunerdemodtype.h"

#define VM_SOURCE "demodfilter"

// Indexed by channel 0 to 3; className and the create trace print from it.
const char* const kFilterClassNames[4] = {"CFilter", "CFilter_B", "CFilter_C", "CFilter_D"};

namespace {

// The channel is fixed at compile time, so each of the four dispatch tables gets its own create
// callback without needing a context to carry the channel.
template <ULONG Channel>
NTSTATUS NTAPI createOn(PKSFILTER filter, PIRP irp)
{
    return CFilter::create(Channel, filter, irp);
}

}  // namespace

// One dispatch per channel; only the create callback differs between them.
const KSFILTER_DISPATCH kFilterDispatch[4] = {
    {createOn<0>, CFilter::filterClose, NULL, NULL},
    {createOn<1>, CFilter::filterClose, NULL, NULL},
    {createOn<2>, CFilter::filterClose, NULL, NULL},
    {createOn<3>, CFilter::filterClose, NULL, NULL},
};

const char* CFilter::className() const
{
    return kFilterClassNames[channelIndex];
}

// On success it also moves the filter to the card's current tuner object, so the work that follows
// reaches the rebuilt channel.
NTSTATUS CFilter::readyForRequests()
{
    NTSTATUS status = card_->readyForRequests();
    if (NT_SUCCESS(status)) followCurrentTuner();
    return status;
}

// A stop and start (a rebalance) gives the channel a new tuner object and
// initialises the chips through it; a filter kept open across it moves to
// that object, as long as it runs the filter's mode (the filter's topology
// came from it). Its lease moves with it. A filter of a mode the card no longer runs keeps its
// object until it closes.
void CFilter::followCurrentTuner()
{
    // Taken outside the filter lock; the reference is either handed to the filter or dropped after
    // the lock is released.
    BDATuner* current = card_->referenceCurrentTuner(channelIndex);
    if (!current) return;
    BDATuner* replaced = NULL;
    {
        FilterLockScope hold(this);
        // A different mode keeps the old object, since the filter's topology came from its mode.
        if (current != tuner && current->mode() == tuner->mode()) {
            // The lease is dropped on the old object and, if there was one, taken again on the new
            // object with the same currentResource; zeroing resourceId and the flag first makes
            // acquireLease acquire rather than update.
            const bool leased = resourcesAcquired != 0;
            if (leased) tuner->releaseResources(resourceId);
            resourceId = 0;
            resourcesAcquired = 0;
            replaced = tuner;
            tuner = current;
            current = NULL;  // the filter keeps this reference
            if (leased) acquireLease();
        }
    }
    // Dereferences happen only after the lock is released.
    if (current) current->dereference();
    if (replaced) replaced->dereference();
}

BDATuner* CFilter::referenceTuner()
{
    // Under the lock, so a concurrent swap cannot drop the object between reading the pointer and
    // referencing it; the caller must dereference.
    FilterLockScope hold(this);
    tuner->reference();
    return tuner;
}

CFilter* CFilter::fromIrp(PIRP irp)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter ? static_cast<CFilter*>(filter->Context) : NULL;
}

void CFilter::initialise(BDATuner* channelTuner, ULONG channel, BdaHost* card)
{
    // Zeroing first leaves no lease, resourceId 0 and no pending changes; the mutex is initialised
    // afterwards.
    RtlZeroMemory(this, sizeof *this);
    card_ = card;
    KeInitializeMutex(&mutex, 0);
    tuner = channelTuner;
    origin_ = channelTuner;
    channelIndex = channel;
    antennaPinState = KSSTATE_STOP;
    currentResource.frequencyMultiplier = 1000;
    currentResource.polarity = kBdaValueNotSet;
    currentResource.range = kBdaValueNotSet;
    currentResource.bandwidth = kBdaValueNotSet;
}

// ---------------------------------------------------------------- dispatch
NTSTATUS CFilter::create(ULONG channelIndex, PKSFILTER filter, PIRP)
{
    VM_ASSERT_PASSIVE();
    VM_TRACE(kTraceInfo, "%s::create\n", kFilterClassNames[channelIndex]);
    // Non-paged: the context holds a dispatcher object.
    CFilter* self = new (NonPagedPoolNx, kTagDriver) CFilter;
    if (!self) return STATUS_INSUFFICIENT_RESOURCES;
    filter->Context = self;

    PKSDEVICE ksDevice = KsGetDevice(filter);
    BdaHost* card = ksDevice ? BdaHost::of(ksDevice) : NULL;
    // The filter keeps the tuner object until it closes, whatever stops
    // or mode changes come meanwhile.
    BDATuner* channelTuner = card ? card->referenceCurrentTuner(channelIndex) : NULL;
    if (!channelTuner) {
        delete self;
        filter->Context = NULL;
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // Both tuner and origin_ now point at the object, but only one reference has been taken so
    // far, which is why the failure path below dereferences it once.
    self->initialise(channelTuner, channelIndex, card);

    NTSTATUS status = BdaInitFilter(filter, channelTuner->getFilterTemplate());
    if (!NT_SUCCESS(status)) {
        VM_ERROR("failed to initialize filter template topology\n");
        channelTuner->dereference();
        delete self;
        filter->Context = NULL;
        return status;
    }
    // Second reference, so that the two dereferences in filterClose balance.
    channelTuner->reference();  // the origin's own
    return status;
}

NTSTATUS NTAPI CFilter::filterClose(PKSFILTER filter, PIRP)
{
    // Context may be null if create failed before storing it.
    CFilter* self = static_cast<CFilter*>(filter->Context);
    VM_TRACE(kTraceInfo, "%s::filterClose\n", self ? self->className() : kFilterClassNames[0]);
    // tuner may by now be a different object than origin_ after a swap; each pointer owns one
    // reference.
    if (self && self->tuner) self->tuner->dereference();
    if (self && self->origin_) self->origin_->dereference();
    delete self;
    filter->Context = NULL;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- change set
NTSTATUS NTAPI CFilter::Static_StartChanges(PIRP irp, PKSMETHOD, PVOID)
{
    // The Static_ wrappers find the context through the IRP's filter and answer
    // STATUS_DEVICE_NOT_CONNECTED when there is none.
    CFilter* self = fromIrp(irp);
    return self ? self->startChanges(irp) : STATUS_DEVICE_NOT_CONNECTED;
}

NTSTATUS NTAPI CFilter::Static_CheckChanges(PIRP irp, PKSMETHOD, PVOID)
{
    CFilter* self = fromIrp(irp);
    return self ? self->checkChanges(irp) : STATUS_DEVICE_NOT_CONNECTED;
}

NTSTATUS NTAPI CFilter::Static_CommitChanges(PIRP irp, PKSMETHOD, PVOID)
{
    CFilter* self = fromIrp(irp);
    return self ? self->commitChanges(irp) : STATUS_DEVICE_NOT_CONNECTED;
}

NTSTATUS NTAPI CFilter::Static_GetChangeState(PIRP irp, PKSMETHOD method, PVOID data)
{
    CFilter* self = fromIrp(irp);
    return self ? self->getChangeState(irp, method, static_cast<PULONG>(data)) : STATUS_DEVICE_NOT_CONNECTED;
}

NTSTATUS NTAPI CFilter::Static_CreateTopology(PIRP irp, PKSMETHOD method, PVOID data)
{
    CFilter* self = fromIrp(irp);
    return self ? self->createTopology(irp, method, data) : STATUS_DEVICE_NOT_CONNECTED;
}

void CFilter::lock()
{
    VM_ASSERT_PASSIVE();
    // Waits without timeout, which is why it must run at passive level.
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, NULL);
}

void CFilter::unlock()
{
    KeReleaseMutex(&mutex, FALSE);
}

void CFilter::setAntennaPinState(ULONG state)
{
    FilterLockScope hold(this);
    antennaPinState = state;
}

NTSTATUS CFilter::startChanges(PIRP irp)
{
    VM_TRACE(kTraceInfo, "%s::startChanges\n", className());
    // The puts that follow go to the object the commit will tune.
    followCurrentTuner();
    FilterLockScope hold(this);
    NTSTATUS status = BdaStartChanges(irp);
    if (NT_SUCCESS(status)) {
        // The pending set starts as a copy of the current one, so puts change only what they name.
        pendingResource = currentResource;
        changesPending = 0;
    }
    return status;
}

NTSTATUS CFilter::checkChanges(PIRP irp)
{
    VM_TRACE(kTraceInfo, "%s::checkChanges\n", className());
    FilterLockScope hold(this);
    return BdaCheckChanges(irp);
}

NTSTATUS CFilter::commitChanges(PIRP irp)
{
    VM_TRACE(kTraceInfo, "%s::commitChanges\n", className());
    // A stopped or pulled card takes no tune.
    NTSTATUS ready = readyForRequests();
    if (!NT_SUCCESS(ready)) return ready;
    {
        FilterLockScope hold(this);
        currentResource = pendingResource;
        changesPending = 0;
        // A stopped antenna pin takes no lease here; the values are still stored for later.
        if (antennaPinState != KSSTATE_STOP) acquireLease();
    }
    // A stop during the tune cut it short.
    ready = card_->readyForRequests();
    if (!NT_SUCCESS(ready)) return ready;
    FilterLockScope hold(this);
    return BdaCommitChanges(irp);
}

NTSTATUS NTAPI CFilter::getChangeState(PIRP irp, PKSMETHOD, PULONG state)
{
    VM_TRACE(kTraceInfo, "%s::getChangeState\n", className());
    // A null buffer is a size query: it reports the ULONG it needs with STATUS_MORE_ENTRIES.
    if (!state) {
        irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_MORE_ENTRIES;
    }
    BDA_CHANGE_STATE bdaState = BDA_CHANGES_COMPLETE;
    FilterLockScope hold(this);
    NTSTATUS status = BdaGetChangeState(irp, &bdaState);
    if (!NT_SUCCESS(status)) return status;
    *state = (bdaState == BDA_CHANGES_PENDING || changesPending == 1) ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE;
    return status;
}

NTSTATUS NTAPI CFilter::createTopology(PIRP irp, PKSMETHOD method, PVOID data)
{
    VM_TRACE(kTraceInfo, "%s::createTopology\n", className());
    FilterLockScope hold(this);
    return BdaMethodCreateTopology(irp, method, data);
}

// ---------------------------------------------------------------- lease
NTSTATUS CFilter::acquireResources()
{
    FilterLockScope hold(this);
    return acquireLease();
}

// Caller must hold the filter lock. An existing lease is updated in place; otherwise a failed
// acquire leaves resourcesAcquired at 0.
NTSTATUS CFilter::acquireLease()
{
    if (resourcesAcquired) return tuner->updateResources(&currentResource, resourceId);
    NTSTATUS status = tuner->acquireResources(&currentResource, &resourceId);
    resourcesAcquired = NT_SUCCESS(status) ? 1 : 0;
    return status;
}

NTSTATUS CFilter::releaseResources()
{
    FilterLockScope hold(this);
    // Releasing without a lease is a successful no-op.
    if (!resourcesAcquired) return STATUS_SUCCESS;
    NTSTATUS status = tuner->releaseResources(resourceId);
    resourceId = 0;
    resourcesAcquired = 0;
    return status;
}

// ---------------------------------------------------------------- statistics
ULONG CFilter::stateForStatistics()
{
    FilterLockScope hold(this);
    return antennaPinState;
}

// read is a member function pointer on CTunerDemodType, for example getSignalStrength.
NTSTATUS CFilter::readStatistic(ULONG (CTunerDemodType::*read)(), PULONG value)
{
    NTSTATUS ready = readyForRequests();
    if (!NT_SUCCESS(ready)) return ready;
    // A stopped pin reports 0 with success and does not touch the hardware.
    if (stateForStatistics() == KSSTATE_STOP) {
        *value = 0;
        return STATUS_SUCCESS;
    }
    // The reference keeps the object alive during the read, which runs after the lock has been
    // dropped.
    BDATuner* t = referenceTuner();
    *value = (t->getTunerDemod()->*read)();
    t->dereference();
    return STATUS_SUCCESS;
}

NTSTATUS CFilter::getSignalStrength(PULONG value)
{
    return readStatistic(&CTunerDemodType::getSignalStrength, value);
}

NTSTATUS CFilter::getSignalQuality(PULONG value)
{
    return readStatistic(&CTunerDemodType::getSignalQuality, value);
}

NTSTATUS CFilter::getFrequencyOffset(PULONG value)
{
    return readStatistic(&CTunerDemodType::getFrequencyOffset, value);
}

// Unlike readStatistic, this reads the status even while the antenna pin is stopped.
NTSTATUS CFilter::getStatus(PBOOLEAN present, PBOOLEAN locked)
{
    NTSTATUS ready = readyForRequests();
    if (!NT_SUCCESS(ready)) return ready;
    BDATuner* t = referenceTuner();
    NTSTATUS status = t->getStatus(present, locked);
    t->dereference();
    return status;
}
