/*
 * Answers the data intersection for the TS input pin by handing back the pin's own transport range
 * whole, after a size query when the caller gives no buffer.
 */
#include "tsinputpin.h"

#include <ntddk.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>

#define VM_SOURCE "tsinputpin"

// The transport range is offered as it is; the caller's range is not
// examined.
NTSTATUS NTAPI TSInputPin::static_IntersectHandler(PVOID p_filter, PIRP p_irp, PKSP_PIN p_pin_instance,
                                                   PKSDATARANGE p_caller_data_range, PKSDATARANGE p_descriptor_data,
                                                   ULONG buffer_size, PVOID p_data, PULONG p_data_size)
{
    VM_ASSERT_INTERSECT_ARGUMENTS();
    const ULONG size = sizeof(KS_DATARANGE_BDA_TRANSPORT);
    // A zero-size buffer is a size query: the caller learns the size of one transport range and
    // calls again.
    if (buffer_size == 0) {
        *p_data_size = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    // A buffer that is there but too short fails without reporting the size it needs.
    if (buffer_size < size) return STATUS_BUFFER_TOO_SMALL;
    RtlCopyMemory(p_data, p_descriptor_data, size);
    *p_data_size = size;
    return STATUS_SUCCESS;
}
