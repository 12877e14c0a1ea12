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
    acquireModeLock();
    bool ok = false;
    if (!initialized) {
        // Stopped: the registers are unmapped and there are no channels.
        VM_TRACE(kTraceInfo, "storeDemodMode: the card is not started\n");
    } else {
        ok = IICWriteEEPROMN(kDemodModeOffset, &mode, 1);
        // A mode that did not reach the EEPROM is not applied either; one
        // whose channels could not all be re-created is a failure too, so
        // that the caller does not take a half-changed card for done.
        if (ok) ok = NT_SUCCESS(changeDemodMode(mode));
    }
    releaseModeLock();
    return ok;
}

NTSTATUS Device::changeDemodMode(ULONG mode)
{
    PDEVICE_OBJECT pdo = ksDevice->PhysicalDeviceObject;
    for (ULONG index = 1; index <= 4; ++index) {
        RetiredTuner* retired = new RetiredTuner;
        BDATuner* t = retired ? new BDATuner(this, pdo, index, mode) : NULL;
        if (!t || !t->createTunerDemodObj(boardId)) {
            // This channel and those after it keep their previous object.
            delete t;
            delete retired;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Filters opened before the change still use the old object;
        // applications no longer find its filter.
        retired->tuner = tuner[index - 1];
        if (retired->tuner) retired->tuner->retireFilterFactory();
        retired->next = retiredTuners;
        if (retired->tuner)
            retiredTuners = retired;
        else
            delete retired;
        tuner[index - 1] = t;
    }
    NTSTATUS status = registerFilterFactories();
    if (status < 0) {
        // The card stops, but the replaced tuner objects stay: filters
        // opened before the change still use them until the class driver
        // closes those filters at the stop.
        unInit();
        return status;
    }
    for (int i = 0; i < 4; ++i)
        if (tuner[i]) tuner[i]->powerUpThread();
    return STATUS_SUCCESS;
}

void Device::releaseRetiredTuners()
{
    while (retiredTuners) {
        RetiredTuner* r = retiredTuners;
        retiredTuners = r->next;
        delete r->tuner;
        delete r;
    }
}
