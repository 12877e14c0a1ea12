// The card's demodulator mode: kept in the EEPROM, read at every start, and
// changed on a running card by rebuilding its four channels.
#include "device.h"

#include "../tuner/bdatuner.h"

#define VM_SOURCE "device"

namespace {
const UCHAR kDemodModeOffset = 0x94;

// Modes with a demodulator type; 2 (satellite) has none on this card.
bool hasDemodType(ULONG mode)
{
    return mode == 1 || (mode >= 3 && mode <= 8);
}
}  // namespace

void Device::acquireModeLock()
{
    KeWaitForSingleObject(&modeMutex, Executive, KernelMode, FALSE, NULL);
}

void Device::releaseModeLock()
{
    KeReleaseMutex(&modeMutex, FALSE);
}

bool Device::isStorableDemodMode(ULONG mode)
{
    return hasDemodType(mode);
}

bool Device::readStoredDemodMode(PUCHAR mode)
{
    VM_ASSERT(mode);
    // A failed read leaves the caller's value as it was.
    return IICReadEEPROMN(kDemodModeOffset, mode, 1);
}

bool Device::storeDemodMode(UCHAR mode)
{
    VM_ASSERT_PASSIVE();
    // Refused before anything is stored: no channel may end up without a
    // demodulator type.
    if (!hasDemodType(mode)) {
        VM_TRACE(kTraceInfo, "storeDemodMode: mode %d has no demodulator type\n", (int)mode);
        return false;
    }
    // The class driver holds the device mutex (not recursively) around
    // start, power changes and filter creation, where the driver takes its
    // mode lock after it: the mode change takes them in that order too.
    KsAcquireDevice(ksDevice);
    acquireModeLock();
    bool ok = false;
    if (!initialized) {
        // Stopped: the registers are unmapped and there are no channels.
        VM_TRACE(kTraceInfo, "storeDemodMode: the card is not started\n");
    } else {
        UCHAR previous = (UCHAR)tuner[0]->getDemodMode();
        ok = IICWriteEEPROMN(kDemodModeOffset, &mode, 1);
        // A mode that did not reach the EEPROM is not applied either. One
        // whose channels could not all be re-created leaves every channel
        // on the previous mode, and the EEPROM with it, so that the next
        // start comes up as the card runs now.
        if (ok && !NT_SUCCESS(changeDemodMode(mode))) {
            IICWriteEEPROMN(kDemodModeOffset, &previous, 1);
            ok = false;
        }
    }
    releaseModeLock();
    KsReleaseDevice(ksDevice);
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
    PDEVICE_OBJECT pdo = ksDevice->PhysicalDeviceObject;
    BDATuner* fresh[4] = {NULL, NULL, NULL, NULL};
    for (ULONG index = 1; index <= 4; ++index) {
        BDATuner* t = new (NonPagedPoolNx, kTagDriver) BDATuner(this, pdo, index, mode);
        fresh[index - 1] = t;
        if (!t || !t->createTunerDemodObj(boardId)) {
            dropTuners(fresh, 4);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    for (ULONG ch = 0; ch < 4; ++ch) {
        NTSTATUS status = fresh[ch]->createFilterFactories(ksDevice);
        if (!NT_SUCCESS(status)) {
            dropTuners(fresh, 4);
            return status;
        }
    }
    for (ULONG ch = 0; ch < 4; ++ch) {
        BDATuner* old = tuner[ch];
        if (old) {
            old->deleteFilterFactory();
            old->dereference();
        }
        fresh[ch]->enableFilterFactory();
        tuner[ch] = fresh[ch];
    }
    for (int i = 0; i < 4; ++i) tuner[i]->powerUpThread();
    return STATUS_SUCCESS;
}
