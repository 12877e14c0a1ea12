// The device object's lifecycle: create, start, stop, remove and power.
#include "device.h"

#include "../bda/tunerdescriptors.h"
#include "../capture/capture_channels.h"
#include "../tuner/bdatuner.h"

#define VM_SOURCE "device"

Device::Device(PKSDEVICE ksDev)
    : ksDevice_(ksDev),
      window_(),
      interrupt_(&window_),
      i2c_(&window_),
      spi_(&window_),
      eeprom_(&window_, &i2c_),
      ports_(&window_),
      hardware_(&window_, &i2c_, &ports_),
      boardId_(0),
      initialized_(FALSE),
      powerState_(PowerDeviceD0),
      tuner_(),
      pciConfig_(),
      busNumber_(0),
      deviceNumber_(0),
      functionNumber_(0),
      uiNumber_(0)
{
    ScopeTrace trace("Device::Device");
    KeInitializeMutex(&modeMutex_, 0);
    // Each source of the card's interrupt queues the DPC of its owner.
    for (ULONG m = 0; m < kChannels; ++m) interrupt_.routeMaster(m, i2c_.dpc(m));
    ports_.routeInterrupts(&interrupt_);
}

CaptureHost* CaptureHost::of(PKSDEVICE ksDevice)
{
    return static_cast<Device*>(ksDevice->Context);
}

BdaHost* BdaHost::of(PKSDEVICE ksDevice)
{
    return static_cast<Device*>(ksDevice->Context);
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
    // and their requests fail until the next start. The stop deletes the
    // tuner factories under the device mutex, taken before the mode lock as
    // the mode change takes them (AVStream is not documented to hold it
    // around Stop, and it is not recursive).
    KsAcquireDevice(ksDev);
    device->acquireModeLock();
    device->unInit();
    device->releaseModeLock();
    KsReleaseDevice(ksDev);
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
    device->window_.setHardwareOpen(false);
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
        // Nothing may interrupt from a card about to lose its power.
        if (device->initialized_) device->interrupt_.disable();
        device->powerState_ = PowerDeviceD3;
        device->releaseModeLock();
        return;
    }
    if (to == PowerDeviceD0) {
        // A mode change may be swapping the tuner objects meanwhile.
        device->acquireModeLock();
        device->powerState_ = PowerDeviceD0;
        if (device->initialized_) device->powerUpRestore();
        // Pins the class driver paused for the low-power state may have
        // asked to run again already: their ports start now. (The graph
        // was left running, so capture goes on after the cycle.)
        if (device->initialized_) device->ports_.startDeferredTS();
        for (ULONG i = 0; i < kChannels; ++i)
            if (device->tuner_[i]) device->tuner_[i]->powerUpThread();
        device->releaseModeLock();
        return;
    }
    VM_ERROR("%s unsupported device state requested\n", "Device::dispatchSetPower");
}

BDATuner* Device::referenceCurrentTuner(ULONG channel)
{
    if (channel >= kChannels) return NULL;
    acquireModeLock();
    BDATuner* t = initialized_ ? tuner_[channel] : NULL;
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

NTSTATUS NTAPI Device::dispatchQueryInterface(PKSDEVICE ksDev, PIRP)
{
    Device* device = static_cast<Device*>(ksDev->Context);
    if (!device || !device->initialized_) return STATUS_DEVICE_NOT_READY;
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
    if (initialized_) unInit();

    NTSTATUS status = InitializeHW(translated);
    if (status < 0) {
        unInit();
        return status;
    }
    window_.setHardwareOpen(true);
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
    initialized_ = TRUE;
    // Rebalancing is transparent: a capture pin that ran when the card
    // stopped runs on.
    if (isPoweredUp()) ports_.startDeferredTS();
    for (ULONG i = 0; i < kChannels; ++i)
        if (tuner_[i]) tuner_[i]->powerUpThread();
    return STATUS_SUCCESS;
}

NTSTATUS Device::registerFilterFactories()
{
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG ch = 0; ch < kChannels; ++ch) {
        if (!tuner_[ch]) continue;
        KSFILTER_DESCRIPTOR* descriptor = CaptureFilterDescriptors[ch];
        // The static descriptor carries this card's board id; each filter
        // instance later takes its own copy.
        KSPIN_MEDIUM* medium = const_cast<KSPIN_MEDIUM*>(descriptor->PinDescriptors[0].PinDescriptor.Mediums);
        medium->Id = boardId_;
        PKSFILTERFACTORY factory = NULL;
        status = KsCreateFilterFactory(ksDevice_->FunctionalDeviceObject, descriptor, NULL, NULL,
                                       KSCREATE_ITEM_FREEONSTOP, NULL, NULL, &factory);
        if (status < 0) return status;
        KsFilterFactoryUpdateCacheData(factory, NULL);
        // A channel whose tuner filter could not be registered would be
        // left without one while the card reports success: its failure is
        // the result, whichever channel it is.
        status = tuner_[ch]->createFilterFactories(ksDevice_, kTunerFilterTemplates);
        if (status < 0) return status;
    }
    return status;
}

void Device::unInit()
{
    ScopeTrace trace("Device::unInit");
    // Pins that stay open across the stop and run now go on at the next start.
    ports_.keepRunningPortsForStart();
    // A queued block routine tests the flag under its port lock.
    ports_.haltAll();

    // Filters may still be open (a stop need not wait for them): from here
    // on their requests fail before they reach a register. A transfer in
    // progress finishes first; a chip sequence in progress on any channel,
    // of a current or a replaced tuner object, ends before anything is
    // unmapped (its next transfer fails).
    window_.setHardwareOpen(false);
    for (ULONG ch = 0; ch < kChannels; ++ch) {
        hardware_.acquireChipLock(ch);
        hardware_.releaseChipLock(ch);
    }

    // Stop interrupts and DMA before anything they reach goes away; with
    // BAR 0 never mapped there is nothing to write to.
    if (window_.barZeroMapped()) {
        interrupt_.disable();
        VM_TRACE(kTraceInfo, "unInit enbale INTERRUPT\n");
        for (ULONG p = 0; p < kChannels; ++p)
            window_.writeRegister(Reg::TsPort0 + p * Reg::TsPortStride + Reg::TsControl, 0);
    }

    // The tuner factories go here whether or not the class driver would
    // drop them at the stop (the BDA library's flags are not documented):
    // no open reaches a stopped card's tuner objects, and the next start
    // makes them again. The caller holds the device mutex (the stop takes
    // it, the class driver holds it around a start that fails). Open
    // filters keep their own references: an object goes with the last.
    for (ULONG i = 0; i < kChannels; ++i)
        if (tuner_[i]) {
            tuner_[i]->deleteFilterFactory();
            tuner_[i]->dereference();
        }
    for (ULONG i = 0; i < kChannels; ++i) tuner_[i] = NULL;

    interrupt_.disconnect();

    // The TS DPC reads a port register before it takes its lock: nothing may
    // be unmapped or freed while a DPC of this device is queued or running.
    KeFlushQueuedDpcs();

    window_.UnmapResources();
    ports_.freeCommonBuffer();
    ports_.freeRings();
    ports_.putDmaAdapter();
    initialized_ = FALSE;
}
