/*
 * Blocks the calling thread for a number of milliseconds through KeDelayExecutionThread.
 */
#include "delay.h"

#include "trace.h"

#define VM_SOURCE "device"

void Delay::sleepMs(ULONG ms)
{
    LARGE_INTEGER interval;
    // A negative interval is relative, in 100 ns units: 30 ms becomes -300000.
    interval.QuadPart = -(LONGLONG)ms * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

ULONG Delay::sleepMsPassive(ULONG ms)
{
    VM_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    LARGE_INTEGER interval;
    interval.QuadPart = -(LONGLONG)ms * 10000;
    if (KeDelayExecutionThread(KernelMode, FALSE, &interval) != STATUS_SUCCESS)
        VM_TRACE(kTraceInfo, "KeDelayExecutionThread terminated early!\n");
    return 1;
}
