// The capture filter of a channel: its context object, and the per-instance
// copy of the descriptor that carries the card's board id in the input
// pin's medium.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>

class TSCaptureFilter {
public:
    explicit TSCaptureFilter(PKSFILTER f) : filter_(f) {}

    static NTSTATUS NTAPI static_Create(PKSFILTER filter, PIRP irp);
    static void NTAPI static_cleanup(PVOID object);

    PKSFILTER ksFilter() const { return filter_; }

private:
    PKSFILTER filter_;
};

NTSTATUS setPinMediumId(PKSFILTER filter, ULONG pinIndex, ULONG id);
