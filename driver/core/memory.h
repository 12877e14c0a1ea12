// The driver's allocation operators: every allocation comes from pool with
// a tag and is traced at the allocation threshold.
#pragma once

#include <ntddk.h>

#define VM_POOL_TAG(a, b, c, d) ((ULONG)(a) | ((ULONG)(b) << 8) | ((ULONG)(c) << 16) | ((ULONG)(d) << 24))
const ULONG kTagDriver = VM_POOL_TAG('V', 'm', 'r', 'l');  // "Vmrl"
const ULONG kTagEdit = VM_POOL_TAG('V', 'M', 'R', 'L');    // "VMRL"
const ULONG kTagRing = VM_POOL_TAG('V', 'E', 'D', 'T');    // "VEDT"

// In the hosted build these stay local to the driver object (see
// driver/exports.map), so that only the driver allocates from pool.
void* operator new(size_t size);
// The form every object of the driver is made with. It is non-throwing, so
// a new-expression checks its null before it runs the constructor with any
// compiler, not only with GCC's -fcheck-new.
void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
void* operator new[](size_t size);
void operator delete(void* p) noexcept;
void operator delete(void* p, size_t) noexcept;
void operator delete[](void* p) noexcept;
void operator delete[](void* p, size_t) noexcept;
void operator delete(void* p, POOL_TYPE, ULONG) noexcept;
