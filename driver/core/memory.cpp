#include "memory.h"

#include "trace.h"

// Kernel code has no exceptions: a failed allocation is a null pointer that
// the caller checks, so the operators are declared as they are in the kernel
// and the compiler is told not to assume non-null.
void* operator new(size_t size)
{
    void* p = ExAllocatePoolWithTag(NonPagedPoolNx, size, kTagDriver);
    VM_TRACE(kTraceAlloc, "new(%x) returned %p\n", (ULONG)size, p);
    return p;
}

void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept
{
    void* p = ExAllocatePoolWithTag(poolType, size, tag);
    VM_TRACE(kTraceAlloc, "new(%x) returned %p POOL_TYPE = %d\n", (ULONG)size, p, (int)poolType);
    return p;
}

void* operator new[](size_t size)
{
    void* p = ExAllocatePoolWithTag(NonPagedPoolNx, size, kTagDriver);
    VM_TRACE(kTraceAlloc, "generic replacement new [] size %d got = %p\n", (int)size, p);
    return p;
}

void operator delete(void* p) noexcept
{
    VM_TRACE(kTraceAlloc, "delete(%p)\n", p);
    if (p) ExFreePool(p);
}

void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}
void operator delete[](void* p) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept
{
    operator delete(p);
}
void operator delete(void* p, POOL_TYPE, ULONG) noexcept
{
    operator delete(p);
}
