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
        UCHAR previous = (UCHAR)tuner_[0]->getDemodMode();
        ok = eeprom_.writeStoredDemodMode(mode);
        // A mode that did not reach the EEPROM is not applied either. One
        // whose channels could not all be re-created leaves every channel
        // on the previous mode, and the EEPROM with it, so that the next
        // start comes up as the card runs now.
        if (ok && !NT_SUCCESS(changeDemodMode(mode))) {
            eeprom_.writeStoredDemodMode(previous);
            ok = false;
        }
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
}  // namespace

// All four channels change, or none does: the new tuner objects and their
// factories are all made before any channel is switched over. Each new
// factory stays invisible until the switch; the old factory of the channel
// goes in the same step, so that no two factories ever answer one reference
// string and no open after the change reaches the old generation. Filters
// opened before keep their old tuner objects until they close. The capture
// factories are the same for every mode and stay as they are.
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
    for (ULONG ch = 0; ch < 4; ++ch) {
        BDATuner* old = tuner_[ch];
        if (old) {
            old->deleteFilterFactory();
            old->dereference();
        }
        fresh[ch]->enableFilterFactory();
        tuner_[ch] = fresh[ch];
    }
    for (ULONG i = 0; i < kChannels; ++i) tuner_[i]->powerUpThread();
    return STATUS_SUCCESS;
}
