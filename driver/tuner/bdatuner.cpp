/*
 * Builds one channel's tuner object and turns the demodulator mode into a network family, a
 * demodulator type and a BDA filter factory. The factory is made from a private copy of the
 * family's static descriptor, with every copied pin medium's Id set to the object's medium id. The
 * copies are pool blocks held in a six-slot array and freed only in the destructor.
 * createTunerDemodObj has to succeed before the lease, status and power-up methods run, since they
 * all call the demodulator type it stores. Lease calls are serialised by the lease mutex, and the
 * object deletes itself when its reference count reaches zero.
 */
#include "bdatuner.h"

#include "../capture/capture_channels.h"
#include "demodtypes.h"

#define VM_SOURCE "bdatuner"

namespace {

// Counts the tuner objects built since the driver loaded.
ULONG tunerInstances = 0;

// The template and descriptor copies: non-paged pool through the driver's
// allocator.
PVOID allocateCopy(SIZE_T size)
{
    return operator new(size, NonPagedPoolNx, kTagDriver);
}

void NTAPI freeCopy(PVOID p)
{
    operator delete(p);
}

// Modes 1, 5 and 7 give OFDM, 4, 6 and 8 give QAM, and 3 gives 8-VSB. Any other mode, such as 0 or
// 2, returns false and leaves *family as the caller set it.
bool familyOf(ULONG demodMode, TunerFamily* family)
{
    switch (demodMode) {
        case 1:
        case 5:
        case 7:
            *family = TunerFamilyOfdm;
            return true;
        case 4:
        case 6:
        case 8:
            *family = TunerFamilyQam;
            return true;
        case 3:
            *family = TunerFamily8Vsb;
            return true;
        default:
            return false;
    }
}

}  // namespace

// instanceNumber takes the counter before it is incremented, so the first object built gets 0. The
// reference count starts at 1.
BDATuner::BDATuner(ChannelHardware* owner, PDEVICE_OBJECT pdo, ULONG index, ULONG mode)
    : hardware(owner),
      _p_tuner_demod(NULL),
      transportMediumSet(),
      instanceNumber(tunerInstances++),
      committedResource(),
      resourceId(0),
      holderCount(0),
      tunerIndex(index),
      demodMode(mode),
      physicalDeviceObject(pdo),
      mediumId(0),
      filterTemplate(NULL),
      filterFactory(NULL),
      references(1),
      copies(),
      copyCount(0)
{
    // Channels 1 to 4 take the medium set of capture entry index - 1, so index 3 reads entry 2.
    // Any other index falls back to entry 0.
    transportMediumSet = *kCaptureChannels[(index >= 1 && index <= 4) ? index - 1 : 0].mediumSet;
    KeInitializeMutex(&leaseMutex, 0);
    // Mode 0 is only traced. The object is still built, and createTunerDemodObj later rejects it
    // through familyOf.
    if (mode == 0) VM_TRACE(kTraceInfo, "BDATuner::BDATuner - tuner type error !!!!\n");
}

BDATuner::~BDATuner()
{
    delete _p_tuner_demod;
    _p_tuner_demod = NULL;
    // The factory is gone by now (stop, mode change or failed start
    // deleted it), and so is every filter opened on this object.
    while (copyCount > 0) freeCopy(copies[--copyCount]);
    filterTemplate = NULL;
}

BOOLEAN BDATuner::createTunerDemodObj(ULONG id)
{
    TunerFamily family;
    // Mode 2, or any mode familyOf does not map, fails here before a type is created.
    // createDemodType can still return null if the allocation fails.
    if (!familyOf(demodMode, &family)) {
        VM_TRACE(kTraceInfo, "createTunerDemodObj failed, invalid tuner type value !!!!\n");
        return FALSE;
    }
    CTunerDemodType* type = createDemodType(demodMode, tunerIndex);
    if (!type) return FALSE;
    _p_tuner_demod = type;
    // mediumId is stored only on success. It is the value allocateFilterDescriptorForMediums
    // writes into every copied pin medium.
    mediumId = id;
    type->setDevice(hardware);
    return TRUE;
}

// ---------------------------------------------------------------- filter factory
NTSTATUS BDATuner::newCopy(SIZE_T size, const char* noMemory, PVOID* out)
{
    *out = copyCount < sizeof copies / sizeof copies[0] ? allocateCopy(size) : NULL;
    // A full table (six blocks already held) and a failed allocation both report STATUS_NO_MEMORY.
    // A block is recorded only when it exists, so the destructor frees exactly what was handed
    // out.
    if (!*out) {
        VM_ERROR("%s", noMemory);
        return STATUS_NO_MEMORY;
    }
    copies[copyCount++] = *out;
    return STATUS_SUCCESS;
}

NTSTATUS BDATuner::allocateFilterDescriptorForMediums(const KSFILTER_DESCRIPTOR* source, KSFILTER_DESCRIPTOR** copy)
{
    PVOID block = NULL;
    // On any failure below, the blocks already taken stay in copies and are freed with the object,
    // not here.
    NTSTATUS status = newCopy(sizeof(KSFILTER_DESCRIPTOR), "Insufficient memory\n", &block);
    if (!NT_SUCCESS(status)) return status;
    KSFILTER_DESCRIPTOR* filter = static_cast<KSFILTER_DESCRIPTOR*>(block);
    *filter = *source;

    const ULONG pinCount = source->PinDescriptorsCount;
    status = newCopy(pinCount * sizeof(KSPIN_DESCRIPTOR_EX), "Insufficient memory for pin descriptors\n", &block);
    if (!NT_SUCCESS(status)) return status;
    KSPIN_DESCRIPTOR_EX* pins = static_cast<KSPIN_DESCRIPTOR_EX*>(block);
    // The copied pin array is packed at sizeof(KSPIN_DESCRIPTOR_EX), so the copy's
    // PinDescriptorSize is set to that stride.
    RtlCopyMemory(pins, source->PinDescriptors, pinCount * sizeof(KSPIN_DESCRIPTOR_EX));
    filter->PinDescriptors = pins;
    filter->PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);

    for (ULONG p = 0; p < pinCount; ++p) {
        const ULONG mediumCount = pins[p].PinDescriptor.MediumsCount;
        // A pin with no mediums keeps the source's pointer. Only pins with mediums get a private
        // array, so the static source is never written.
        if (mediumCount == 0 || !pins[p].PinDescriptor.Mediums) continue;
        status = newCopy(mediumCount * sizeof(KSPIN_MEDIUM), "Insufficient memory for pin mediums\n", &block);
        if (!NT_SUCCESS(status)) return status;
        KSPIN_MEDIUM* mediums = static_cast<KSPIN_MEDIUM*>(block);
        for (ULONG m = 0; m < mediumCount; ++m) {
            mediums[m] = pins[p].PinDescriptor.Mediums[m];
            // Each medium keeps the source's Set and Flags and takes this object's medium id. With
            // mediumId 2, every copied medium of this filter gets Id 2.
            mediums[m].Id = mediumId;
            VM_TRACE(kTraceInfo, "setting pin medium id = %x\n", mediumId);
        }
        pins[p].PinDescriptor.Mediums = mediums;
    }
    *copy = filter;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI BDATuner::createFilterFactories(PKSDEVICE ksDevice, const TunerFilterTemplates& templates)
{
    PVOID block = NULL;
    NTSTATUS status = newCopy(sizeof(BDA_FILTER_TEMPLATE), "Insufficient memory for BDA tuner template\n", &block);
    // The pointer is stored before the status check. On failure newCopy has set block to NULL, so
    // filterTemplate stays null.
    filterTemplate = static_cast<BDA_FILTER_TEMPLATE*>(block);
    if (!NT_SUCCESS(status)) return status;

    TunerFamily family = TunerFamilyOfdm;
    // For an unknown mode familyOf writes nothing, so the OFDM default stands.
    familyOf(demodMode, &family);
    // Channels 1 to 4 map to descriptor index 0 to 3. For example, tunerIndex 2 with mode 4 asks
    // for the QAM descriptor at index 1.
    if (tunerIndex < 1 || tunerIndex > 4) return STATUS_UNSUCCESSFUL;
    const KSFILTER_DESCRIPTOR* chosen = templates.descriptor(family, tunerIndex - 1);
    filterTemplate->pFilterDescriptor = chosen;
    filterTemplate->ulcPinPairs = 1;
    filterTemplate->pPinPairs = templates.pinPairing;

    KSFILTER_DESCRIPTOR* copy = NULL;
    status = allocateFilterDescriptorForMediums(chosen, &copy);
    if (!NT_SUCCESS(status)) {
        VM_ERROR("Allocate BDA filter descriptor failed");
        return status;
    }

    // The template now points at the private copy whose mediums carry this object's id, replacing
    // the static descriptor set above.
    filterTemplate->pFilterDescriptor = copy;
    PKSFILTERFACTORY factory = NULL;
    // If this fails, filterFactory stays null, and enableFilterFactory and disableFilterFactory
    // then return STATUS_UNSUCCESSFUL.
    status = BdaCreateFilterFactoryEx(ksDevice, copy, filterTemplate, &factory);
    if (!NT_SUCCESS(status)) {
        VM_ERROR("Cannot create BDA tuner filter factory\n");
        return status;
    }
    filterFactory = factory;
    // The factory's own filter data, with the transport pin's medium:
    // graph builders pair this filter with its capture filter from it.
    // (Not KsRegisterFilterWithNoKSPins: it is for filters without KS pins
    // and writes the first interface of the category, channel A's,
    // whichever filter it is given.)
    status = BdaFilterFactoryUpdateCacheData(factory, copy);
    // A failed cache update is only traced, but its status is still what the caller receives.
    if (!NT_SUCCESS(status)) VM_TRACE(kTraceEntry, "Warning : Update cache data failed\n");
    return status;
}

NTSTATUS BDATuner::enableFilterFactory()
{
    return filterFactory ? KsFilterFactorySetDeviceClassesState(filterFactory, TRUE) : STATUS_UNSUCCESSFUL;
}

NTSTATUS BDATuner::disableFilterFactory()
{
    return filterFactory ? KsFilterFactorySetDeviceClassesState(filterFactory, FALSE) : STATUS_UNSUCCESSFUL;
}

void BDATuner::deleteFilterFactory()
{
    if (filterFactory) KsDeleteFilterFactory(filterFactory);
    // filterFactory is cleared even when no factory existed, so a second call does nothing.
    filterFactory = NULL;
}

void BDATuner::reference()
{
    InterlockedIncrement(&references);
}

void BDATuner::dereference()
{
    // Only the decrement that reaches zero deletes the object, so the caller must not touch it
    // after its own last dereference.
    if (InterlockedDecrement(&references) == 0) delete this;
}

// ---------------------------------------------------------------- lease
void BDATuner::lockLease()
{
    // Waits with no timeout. A KMUTEX can be taken again by the thread that owns it, and each wait
    // needs its own release.
    KeWaitForSingleObject(&leaseMutex, Executive, KernelMode, FALSE, NULL);
}

void BDATuner::unlockLease()
{
    KeReleaseMutex(&leaseMutex, FALSE);
}

NTSTATUS BDATuner::acquireResources(const TunerResource* resource, PULONG id)
{
    lockLease();
    NTSTATUS status = STATUS_SUCCESS;
    if (holderCount == 0) {
        committedResource = *resource;
        // Every granted lease gets a new id: the first is 25, then 50, then 75.
        resourceId += 25;
        *id = resourceId;
        holderCount = 1;
    } else {
        VM_TRACE(kTraceInfo, "BDATuner:acquireResources  STATUS_DEVICE_BUSY\n");
        // The lease is cleared, but the id counter goes on: the previous
        // holder's id must never name a later lease.
        holderCount = 0;
        status = STATUS_DEVICE_BUSY;
    }
    unlockLease();
    return status;
}

NTSTATUS BDATuner::updateResources(const TunerResource* resource, ULONG id)
{
    lockLease();
    // Only the current holder's id passes. A stale id, or no lease at all, is rejected without
    // touching the chips.
    if (holderCount == 0 || id != resourceId) {
        unlockLease();
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    committedResource = *resource;
    NTSTATUS status = STATUS_SUCCESS;
    VM_TRACE(kTraceInfo, "Sending pre-channel change\n");
    // The TS ports are told of the change before and after the commit, all under the lease mutex.
    // The post-change notice goes out even when the commit fails.
    hardware->notifyTSPreChannelChange();
    ULONG done = 0;
    _p_tuner_demod->commitChanges(&done);
    if (!done) {
        VM_TRACE(kTraceEntry, "commitChanges failed\n");
        status = STATUS_UNSUCCESSFUL;
    }
    VM_TRACE(kTraceInfo, "Sending post-channel change\n");
    hardware->notifyTSPostChannelChange();
    unlockLease();
    return status;
}

NTSTATUS BDATuner::releaseResources(ULONG id)
{
    lockLease();
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    // A matching id drops the lease. Any other id leaves holderCount as it was.
    if (holderCount != 0 && id == resourceId) {
        --holderCount;
        status = STATUS_SUCCESS;
    }
    unlockLease();
    // The demodulator's current parameters are reset after the mutex is released, whatever the id
    // check decided.
    _p_tuner_demod->resetCurrentParameters();
    return status;
}

NTSTATUS BDATuner::getStatus(PBOOLEAN present, PBOOLEAN locked)
{
    VM_TRACE(kTraceAlloc, "BDATuner::getStatus\n");
    ULONG isLocked = 0;
    // present and locked both follow the demodulator's lock status, and the call always returns
    // success.
    _p_tuner_demod->getLockStatus(&isLocked);
    *present = isLocked ? 1 : 0;
    *locked = isLocked ? 1 : 0;
    return STATUS_SUCCESS;
}

bool BDATuner::powerUpThread()
{
    ULONG done = 0;
    _p_tuner_demod->apiInitEnvironment(&done);
    if (!done) VM_TRACE(kTraceEntry, "powerUpThread failed !!!!\n");
    _p_tuner_demod->resetCurrentParameters();
    // Success needs both the environment init and the type's chipsReady flag. The current
    // parameters are reset either way.
    return done && _p_tuner_demod->chipsReady;
}
