/*
 * Finds the card behind a filter request, returning null when there is no filter or no device.
 */
#include "capture_host.h"

CaptureHost* CaptureHost::fromIrp(PIRP irp)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    if (!filter) return NULL;
    PKSDEVICE ksDevice = KsGetDevice(filter);
    return ksDevice ? of(ksDevice) : NULL;
}
