// The device object's lifecycle: create, start, stop, remove and power.
#include "device.h"

#include "../tuner/bdatuner.h"

#define VM_SOURCE "device"

Device::Device(PKSDEVICE ksDev)
{
    ScopeTrace trace("Device::Device");
    for (int i = 0; i < 4; ++i) {
        tsPort[i].pin = NULL;
        tsPort[i].running = FALSE;
        tsPort[i].nextBlock = kNoBlock;
        tsRing[i] = NULL;
        portLock[i] = 0;
        tuner[i] = NULL;
    }
    RtlZeroMemory(i2cDpc, sizeof(i2cDpc));
    RtlZeroMemory(tsDpc, sizeof(tsDpc));
    RtlZeroMemory(i2cDone, sizeof(i2cDone));
    ksDevice = ksDev;
    boardId = 0;
    initialized = FALSE;
    powerState = PowerDeviceD0;
    barCount = 0;
    RtlZeroMemory(bar, sizeof(bar));
    RtlZeroMemory(pciConfig, sizeof(pciConfig));
    dmaAdapter = NULL;
    commonBufferPhysical.QuadPart = 0;
    commonBuffer = NULL;
    mapRegisterCount = 0;
    commonBufferSize = 0;
    busNumber = 0;
    deviceNumber = 0;
    functionNumber = 0;
    uiNumber = 0;
    hasInterrupt = FALSE;
    interruptVector = 0;
    interruptIrql = 0;
    interruptMode = LevelSensitive;
    interruptAffinity = 0;
    interrupt = NULL;
    KeInitializeMutex(&registerMutex, 0);
    KeInitializeMutex(&modeMutex, 0);
    for (int i = 0; i < 4; ++i) KeInitializeMutex(&chipLock[i], 0);
    hardwareOpen = FALSE;
    for (int i = 0; i < 4; ++i) deferredStart[i] = NULL;
}

NTSTATUS NTAPI Device::dispatchCreate(PKSDEVICE ksDev)
{
    ScopeTrace trace("Device::dispatchCreate");
    Device* device = new (NonPagedPoolNx, kTagDriver) Device(ksDev);
    ksDev->Context = device;
    return device ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS NTAPI Device::dispatchPnpStart(PKSDEVICE ksDev, PIRP, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST)
{
    Device* device = static_cast<Device*>(ksDev->Context);
    if (!device) return STATUS_INVALID_DEVICE_STATE;
    // Start, stop and mode changes exclude each other.
    device->acquireModeLock();
    NTSTATUS status = device->init(translated);
    device->releaseModeLock();
    return status;
}

void NTAPI Device::dispatchPnpStop(PKSDEVICE ksDev, PIRP)
{
    VM_TRACE(kTraceInfo, "Device::dispatchPnpStop \n");
    Device* device = static_cast<Device*>(ksDev->Context);
    if (!device) return;
    // Filters may stay open across the stop: they keep their tuner objects
    // and their requests fail until the next start.
    device->acquireModeLock();
    device->unInit();
    device->releaseModeLock();
}

void NTAPI Device::dispatchRemove(PKSDEVICE ksDev, PIRP)
{
    VM_TRACE(kTraceInfo, "Device::dispatchRemove \n");
    Device* device = static_cast<Device*>(ksDev->Context);
    if (device) delete device;
    ksDev->Context = NULL;
}

// The card is gone while filters are still open: from now on nothing goes to
// its registers (they read all ones); the stop and remove follow once the
// last filter has closed.
void NTAPI Device::dispatchSurpriseRemoval(PKSDEVICE ksDev, PIRP)
{
    VM_TRACE(kTraceInfo, "Device::dispatchSurpriseRemoval \n");
    Device* device = static_cast<Device*>(ksDev->Context);
    if (!device) return;
    device->acquireModeLock();
    device->setHardwareOpen(false);
    device->releaseModeLock();
}

NTSTATUS NTAPI Device::dispatchQueryPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE deviceTo, DEVICE_POWER_STATE,
                                          SYSTEM_POWER_STATE, SYSTEM_POWER_STATE, POWER_ACTION)
{
    if (deviceTo == PowerDeviceD0 || deviceTo == PowerDeviceD3) return STATUS_SUCCESS;
    return STATUS_NOT_SUPPORTED;
}

void NTAPI Device::dispatchSetPower(PKSDEVICE ksDev, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from)
{
    Device* device = static_cast<Device*>(ksDev->Context);
    if (!device || to == from) return;
    if (to == PowerDeviceD3) {
        VM_TRACE(kTraceInfo, "dispatchSetPower:low power state\n");
        device->acquireModeLock();
        device->powerState = PowerDeviceD3;
        device->releaseModeLock();
        return;
    }
    if (to == PowerDeviceD0) {
        // A mode change may be swapping the tuner objects meanwhile.
        device->acquireModeLock();
        device->powerState = PowerDeviceD0;
        if (device->initialized) device->powerUpRestore();
        // Pins the class driver paused for the low-power state may have
        // asked to run again already: their ports start now. (The graph
        // was left running, so capture goes on after the cycle.)
        if (device->initialized) device->startDeferredTS();
        for (int i = 0; i < 4; ++i)
            if (device->tuner[i]) device->tuner[i]->powerUpThread();
        device->releaseModeLock();
        return;
    }
    VM_ERROR("%s unsupported device state requested\n", "Device::dispatchSetPower");
}

BDATuner* Device::referenceCurrentTuner(ULONG channel)
{
    if (channel >= 4) return NULL;
    acquireModeLock();
    BDATuner* t = initialized ? tuner[channel] : NULL;
    if (t) t->reference();
    releaseModeLock();
    return t;
}

NTSTATUS Device::readyForRequests()
{
    acquireModeLock();
    NTSTATUS status = readyForRequestsLocked();
    releaseModeLock();
    return status;
}

void Device::acquireChipLock(ULONG channel)
{
    KeWaitForSingleObject(&chipLock[channel], Executive, KernelMode, FALSE, NULL);
}

void Device::releaseChipLock(ULONG channel)
{
    KeReleaseMutex(&chipLock[channel], FALSE);
}

NTSTATUS NTAPI Device::dispatchQueryInterface(PKSDEVICE ksDev, PIRP)
{
    Device* device = static_cast<Device*>(ksDev->Context);
    if (!device || !device->initialized) return STATUS_DEVICE_NOT_READY;
    // No interface of our own: leave the request to the drivers below.
    return STATUS_NOT_SUPPORTED;
}

Device* Device::fromIrp(PIRP irp)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    if (!filter) return NULL;
    PKSDEVICE ksDev = KsGetDevice(filter);
    if (!ksDev) return NULL;
    return static_cast<Device*>(ksDev->Context);
}

NTSTATUS Device::init(PCM_RESOURCE_LIST translated)
{
    ScopeTrace trace("Device::init");
    if (initialized) unInit();

    NTSTATUS status = InitializeHW(translated);
    if (status < 0) {
        unInit();
        return status;
    }
    setHardwareOpen(true);
    status = initTuners();
    if (status < 0) {
        unInit();
        return status;
    }
    status = registerFilterFactories();
    if (status < 0) {
        unInit();
        return status;
    }
    initialized = TRUE;
    // Rebalancing is transparent: a capture pin that ran when the card
    // stopped runs on.
    if (isPoweredUp()) startDeferredTS();
    for (int i = 0; i < 4; ++i)
        if (tuner[i]) tuner[i]->powerUpThread();
    return STATUS_SUCCESS;
}

NTSTATUS Device::registerFilterFactories()
{
    NTSTATUS status = STATUS_SUCCESS;
    for (int ch = 0; ch < 4; ++ch) {
        if (!tuner[ch]) continue;
        KSFILTER_DESCRIPTOR* descriptor = CaptureFilterDescriptors[ch];
        // The static descriptor carries this card's board id; each filter
        // instance later takes its own copy.
        KSPIN_MEDIUM* medium = const_cast<KSPIN_MEDIUM*>(descriptor->PinDescriptors[0].PinDescriptor.Mediums);
        medium->Id = boardId;
        PKSFILTERFACTORY factory = NULL;
        status = KsCreateFilterFactory(ksDevice->FunctionalDeviceObject, descriptor, NULL, NULL,
                                       KSCREATE_ITEM_FREEONSTOP, NULL, NULL, &factory);
        if (status < 0) return status;
        KsFilterFactoryUpdateCacheData(factory, NULL);
        // A channel whose tuner filter could not be registered would be
        // left without one while the card reports success: its failure is
        // the result, whichever channel it is.
        status = tuner[ch]->createFilterFactories(ksDevice);
        if (status < 0) return status;
    }
    return status;
}

void Device::unInit()
{
    ScopeTrace trace("Device::unInit");
    // Pins that stay open across the stop and run now go on at the next start.
    keepRunningPortsForStart();
    // A queued block routine tests the flag under its port lock.
    for (int i = 0; i < 4; ++i) {
        KIRQL irql;
        KeAcquireSpinLock(&portLock[i], &irql);
        tsPort[i].running = FALSE;
        KeReleaseSpinLock(&portLock[i], irql);
    }

    // Filters may still be open (a stop need not wait for them): from here
    // on their requests fail before they reach a register. A transfer in
    // progress finishes first; a chip sequence in progress on any channel,
    // of a current or a replaced tuner object, ends before anything is
    // unmapped (its next transfer fails).
    setHardwareOpen(false);
    for (ULONG ch = 0; ch < 4; ++ch) {
        acquireChipLock(ch);
        releaseChipLock(ch);
    }

    // Stop interrupts and DMA before anything they reach goes away; with
    // BAR 0 never mapped there is nothing to write to.
    if (barZeroMapped()) {
        writeRegister(Reg::IntMasterEnable, 0);
        VM_TRACE(kTraceInfo, "unInit enbale INTERRUPT\n");
        for (ULONG p = 0; p < 4; ++p) writeRegister(Reg::TsPort0 + p * Reg::TsPortStride + Reg::TsControl, 0);
    }

    // Open filters keep their own references: an object goes with the last.
    for (int i = 0; i < 4; ++i)
        if (tuner[i]) tuner[i]->dereference();
    for (int i = 0; i < 4; ++i) tuner[i] = NULL;

    if (interrupt) {
        VM_TRACE(kTraceInfo, "calling IoDisconnectInterrupt()\n");
        IoDisconnectInterrupt(interrupt);
        interrupt = NULL;
    }

    // The TS DPC reads a port register before it takes its lock: nothing may
    // be unmapped or freed while a DPC of this device is queued or running.
    KeFlushQueuedDpcs();

    UnmapResources();

    if (commonBuffer) {
        VM_TRACE(kTraceInfo, "FreeCommonBuffer!!!!\n");
        dmaAdapter->DmaOperations->FreeCommonBuffer(dmaAdapter, commonBufferSize, commonBufferPhysical, commonBuffer,
                                                    FALSE);
        commonBuffer = NULL;
        commonBufferPhysical.QuadPart = 0;
        commonBufferSize = 0;
    }

    for (int i = 0; i < 4; ++i) {
        delete[] reinterpret_cast<PUCHAR>(tsRing[i]);
        tsRing[i] = NULL;
    }

    VM_TRACE(kTraceInfo, "calling PutDmaAdapter()\n");
    if (dmaAdapter) {
        dmaAdapter->DmaOperations->PutDmaAdapter(dmaAdapter);
        dmaAdapter = NULL;
    }
    initialized = FALSE;
}
