// What the capture filters and pins need of the card they belong to. The
// card layer implements it; capture code never sees the card itself.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>

class TSPort;

class CaptureHost {
public:
    // The card of a KS device or of a request to one of its filters; null
    // when there is none.
    static CaptureHost* of(PKSDEVICE ksDevice);
    static CaptureHost* fromIrp(PIRP irp);

    // The card's mode lock: start, stop, power changes and mode changes
    // happen outside it.
    virtual void acquireModeLock() = 0;
    virtual void releaseModeLock() = 0;
    // STATUS_SUCCESS while the card is started and its hardware is there,
    // else STATUS_DEVICE_NOT_READY; the locked form for a caller that holds
    // the mode lock.
    virtual NTSTATUS readyForRequests() = 0;
    virtual NTSTATUS readyForRequestsLocked() const = 0;
    virtual bool isPoweredUp() const = 0;
    virtual ULONG getBoardId() const = 0;
    virtual TSPort& capturePort(ULONG channel) = 0;

protected:
    ~CaptureHost() {}
};
