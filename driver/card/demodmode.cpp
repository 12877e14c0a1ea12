// The card's demodulator mode: kept in the EEPROM, read at every start, and
// changed on a running card by rebuilding its four channels.
#include "device.h"

#include "../bda/tunerdescriptors.h"
#include "../tuner/bdatuner.h"

#define VM_SOURCE "device"

void Device::acquireModeLock()
{
    KeWaitForSingleObject(&modeMutex_, Executive, KernelMode, FALSE, NULL);
}

void Device::releaseModeLock()
{
    KeReleaseMutex(&modeMutex_, FALSE);
}

bool Device::storeDemodMode(UCHAR mode)
{
    VM_ASSERT_PASSIVE();
    // Refused before anything is stored: no channel may end up without a
    // demodulator type.
    if (!BoardEeprom::isStorableDemodMode(mode)) {
        VM_TRACE(kTraceInfo, "storeDemodMode: mode %d has no demodulator type\n", (int)mode);
        return false;
    }
    // The class driver holds the device mutex (not recursively) around
    // start, power changes and filter creation, where the driver takes its
    // mode lock after it: the mode change takes them in that order too.
    KsAcquireDevice(ksDevice_);
    acquireModeLock();
    bool ok = false;
    if (!initialized_) {
        // Stopped: the registers are unmapped and there are no channels.
        VM_TRACE(kTraceInfo, "storeDemodMode: the card is not started\n");
    } else {
        // The mode reaches the EEPROM as the last step of the change: one
        // that could not be stored leaves every channel as it was.
        ok = NT_SUCCESS(changeDemodMode(mode));
    }
    releaseModeLock();
    KsReleaseDevice(ksDevice_);
    return ok;
}

namespace {
void dropTuners(BDATuner* const* tuners, ULONG count)
{
    for (ULONG i = 0; i < count; ++i)
        if (tuners[i]) {
            tuners[i]->deleteFilterFactory();
            tuners[i]->dereference();
        }
}

// Turns the channels' factories on or off; at the first refusal the ones
// already switched go back and the refusal is returned.
NTSTATUS switchFactories(BDATuner* const* tuners, bool on)
{
    for (ULONG ch = 0; ch < kChannels; ++ch) {
        if (!tuners[ch]) continue;
        NTSTATUS status = on ? tuners[ch]->enableFilterFactory() : tuners[ch]->disableFilterFactory();
        if (NT_SUCCESS(status)) continue;
        while (ch-- > 0)
            if (tuners[ch]) on ? tuners[ch]->disableFilterFactory() : tuners[ch]->enableFilterFactory();
        return status;
    }
    return STATUS_SUCCESS;
}

// Every channel is tried: channel A's power-up resets the chips of all four.
bool powerUp(BDATuner* const* tuners)
{
    bool ok = true;
    for (ULONG ch = 0; ch < kChannels; ++ch)
        if (tuners[ch] && !tuners[ch]->powerUpThread()) ok = false;
    return ok;
}
}  // namespace

// All four channels change, or none does. The new tuner objects and their
// factories are all made first, invisible. Then the old factories are
// turned off and the new ones on (no two ever answer one reference string
// at once), the chips are initialised for the new mode and the mode is
// stored; a failure in any of these puts the old factories and chips back.
// Only then do the old factories go, so that no open after the change
// reaches the old generation. Filters opened before keep their old tuner
// objects until they close. The capture factories are the same for every
// mode and stay as they are.
NTSTATUS Device::changeDemodMode(ULONG mode)
{
    PDEVICE_OBJECT pdo = ksDevice_->PhysicalDeviceObject;
    BDATuner* fresh[4] = {NULL, NULL, NULL, NULL};
    for (ULONG index = 1; index <= 4; ++index) {
        BDATuner* t = new (NonPagedPoolNx, kTagDriver) BDATuner(&hardware_, pdo, index, mode);
        fresh[index - 1] = t;
        if (!t || !t->createTunerDemodObj(boardId_)) {
            dropTuners(fresh, 4);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    for (ULONG ch = 0; ch < 4; ++ch) {
        NTSTATUS status = fresh[ch]->createFilterFactories(ksDevice_, kTunerFilterTemplates);
        if (!NT_SUCCESS(status)) {
            dropTuners(fresh, 4);
            return status;
        }
    }
    NTSTATUS status = switchFactories(tuner_, false);
    if (!NT_SUCCESS(status)) {
        dropTuners(fresh, 4);
        return status;
    }
    status = switchFactories(fresh, true);
    bool chipsChanged = false;
    if (NT_SUCCESS(status)) {
        chipsChanged = true;
        if (!powerUp(fresh))
            status = STATUS_ADAPTER_HARDWARE_ERROR;
        else if (!eeprom_.writeStoredDemodMode((UCHAR)mode))
            status = STATUS_IO_DEVICE_ERROR;
    }
    if (!NT_SUCCESS(status)) {
        VM_ERROR("changeDemodMode: mode %u not applied (0x%08x)\n", (unsigned)mode, (unsigned)status);
        dropTuners(fresh, 4);
        if (!NT_SUCCESS(switchFactories(tuner_, true))) VM_ERROR("changeDemodMode: the old factories stay off\n");
        if (chipsChanged && !powerUp(tuner_)) VM_ERROR("changeDemodMode: the old mode's power-up failed\n");
        return status;
    }
    for (ULONG ch = 0; ch < 4; ++ch) {
        if (tuner_[ch]) {
            tuner_[ch]->deleteFilterFactory();
            tuner_[ch]->dereference();
        }
        tuner_[ch] = fresh[ch];
    }
    return STATUS_SUCCESS;
}
