// Thread delays of the driver's passive-level code.
#pragma once

#include <ntddk.h>

class Delay {
public:
    static void sleepMs(ULONG ms);
    // The same, asserting PASSIVE_LEVEL and tracing an early end; returns 1.
    static ULONG sleepMsPassive(ULONG ms);
};
