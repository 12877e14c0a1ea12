// The capture filter's TS input pin: it only carries the medium that pairs
// the filter with the channel's tuner filter; no data flows through it.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>

#include "../core/trace.h"

// Both intersection handlers assert the pointer arguments they are given,
// each under its own source's name.
#define VM_ASSERT_INTERSECT_ARGUMENTS() \
    do {                                \
        VM_ASSERT(p_filter);            \
        VM_ASSERT(p_irp);               \
        VM_ASSERT(p_pin_instance);      \
        VM_ASSERT(p_caller_data_range); \
        VM_ASSERT(p_descriptor_data);   \
        VM_ASSERT(p_data_size);         \
    } while (0)

class TSInputPin {
public:
    static NTSTATUS NTAPI static_IntersectHandler(PVOID p_filter, PIRP p_irp, PKSP_PIN p_pin_instance,
                                                  PKSDATARANGE p_caller_data_range, PKSDATARANGE p_descriptor_data,
                                                  ULONG buffer_size, PVOID p_data, PULONG p_data_size);
};
