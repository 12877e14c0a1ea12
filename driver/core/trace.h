// Trace output and debug assertions shared by the whole driver.
#pragma once

#include <ntddk.h>

extern "C" LONG debugLevel;
extern "C" ULONG breakOnError;

const LONG kTraceEntry = 0;
const LONG kTraceInfo = 1;
const LONG kTraceMultiplier = 2;
const LONG kTraceAlloc = 3;

// A trace line is two DbgPrint calls: the prefix, then the message.
#define VM_TRACE(level, ...)         \
    do {                             \
        if (debugLevel >= (level)) { \
            DbgPrint("kestrel: ");   \
            DbgPrint(__VA_ARGS__);   \
        }                            \
    } while (0)

#define VM_ERROR(...)                      \
    do {                                   \
        if (debugLevel >= kTraceEntry) {   \
            DbgPrint("kestrel (error): "); \
            DbgPrint(__VA_ARGS__);         \
        }                                  \
        if (breakOnError) DbgBreakPoint(); \
    } while (0)

// Debug assertions name the source by its base name; each source file
// defines VM_SOURCE before it asserts.
#if DBG
#define VM_ASSERT(exp) ((!(exp)) ? (RtlAssert((PVOID) #exp, (PVOID)VM_SOURCE, __LINE__, NULL), FALSE) : TRUE)
#else
// Not evaluated, but its operands count as used in a free build too.
#define VM_ASSERT(exp) ((void)sizeof(exp))
#endif
#define VM_ASSERT_PASSIVE() VM_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL)

// Function entry and exit tracer.
class ScopeTrace {
public:
    explicit ScopeTrace(const char* name);
    ~ScopeTrace();

private:
    char name_[256];
};
