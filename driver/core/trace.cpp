/*
 * Holds the trace level and break switch. ScopeTrace copies at most 255 name characters (none for
 * a null name) and traces entry and exit.
 */
#include "trace.h"

// Changed only from a kernel debugger.
LONG debugLevel = 1;
ULONG breakOnError = 0;

ScopeTrace::ScopeTrace(const char* name)
{
    ULONG i = 0;
    for (; name && name[i] && i < sizeof(name_) - 1; ++i) name_[i] = name[i];
    name_[i] = '\0';
    VM_TRACE(kTraceEntry, "Entering %s\n", name_);
}

ScopeTrace::~ScopeTrace()
{
    VM_TRACE(kTraceEntry, "Exiting  %s\n", name_);
}
