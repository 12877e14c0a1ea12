// The functions the platform exports to driver images, by module and by the
// names the real modules export them under on x64. Some of the kernel-mode
// API is inline there (IRQL, register access, stack locations, barriers) and
// has no export; some names differ from the header's (IoCallDriver is also
// IofCallDriver, KeAcquireSpinLock is KeAcquireSpinLockRaiseToDpc); the
// compiler's own memory routines come from the kernel too.
#include "state.h"

#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>
#include <platform/exports.h>

#include <cstring>
#include <strings.h>

using namespace platform;

namespace {

// Gives the export under its x64 name and returns the previous IRQL, where KeAcquireSpinLock
// stores it through a pointer.
KIRQL NTAPI acquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock)
{
    KIRQL old;
    KeAcquireSpinLock(SpinLock, &old);
    return old;
}

// The kernel's memory routines as drivers import them: each one forwards its arguments and result
// unchanged to the host C library.
void* NTAPI kernelMemcpy(void* to, const void* from, size_t n)
{
    return std::memcpy(to, from, n);
}
void* NTAPI kernelMemmove(void* to, const void* from, size_t n)
{
    return std::memmove(to, from, n);
}
void* NTAPI kernelMemset(void* to, int c, size_t n)
{
    return std::memset(to, c, n);
}
int NTAPI kernelMemcmp(const void* a, const void* b, size_t n)
{
    return std::memcmp(a, b, n);
}

// Exports a function under its own identifier, turned into a string by '#'. VM_EXPORT_AS takes the
// name separately, so one function can appear under several names.
#define VM_EXPORT(fn)                       \
    {                                       \
#fn, reinterpret_cast < void*>(&fn) \
    }
#define VM_EXPORT_AS(name, fn)             \
    {                                      \
        name, reinterpret_cast<void*>(&fn) \
    }
// The terminating entry: a null name ends a table, and findExport stops its scan there.
#define VM_END           \
    {                    \
        nullptr, nullptr \
    }

// Names such as IofCallDriver and IoCallDriver share one address, so an image that imports either
// name gets the same function.
const Export kKernel[] = {
    VM_EXPORT(DbgPrint),
    VM_EXPORT(DbgBreakPoint),
    VM_EXPORT(RtlAssert),
    VM_EXPORT(ExAllocatePoolWithTag),
    VM_EXPORT(ExFreePoolWithTag),
    VM_EXPORT(ExFreePool),
    VM_EXPORT(KeInitializeEvent),
    VM_EXPORT(KeSetEvent),
    VM_EXPORT(KeClearEvent),
    VM_EXPORT(KeResetEvent),
    VM_EXPORT(KeReadStateEvent),
    VM_EXPORT(KeInitializeMutex),
    VM_EXPORT(KeReleaseMutex),
    VM_EXPORT(KeReadStateMutex),
    VM_EXPORT(KeWaitForSingleObject),
    VM_EXPORT(KeDelayExecutionThread),
    VM_EXPORT(KeInitializeSpinLock),
    VM_EXPORT_AS("KeAcquireSpinLockRaiseToDpc", acquireSpinLockRaiseToDpc),
    VM_EXPORT(KeReleaseSpinLock),
    VM_EXPORT(KeAcquireSpinLockAtDpcLevel),
    VM_EXPORT(KeReleaseSpinLockFromDpcLevel),
    VM_EXPORT(KeInitializeDpc),
    VM_EXPORT(KeInsertQueueDpc),
    VM_EXPORT(KeRemoveQueueDpc),
    VM_EXPORT(KeFlushQueuedDpcs),
    VM_EXPORT(IoConnectInterrupt),
    VM_EXPORT(IoDisconnectInterrupt),
    VM_EXPORT(KeSynchronizeExecution),
    VM_EXPORT(MmMapIoSpace),
    VM_EXPORT(MmUnmapIoSpace),
    VM_EXPORT(IoCallDriver),
    VM_EXPORT_AS("IofCallDriver", IoCallDriver),
    VM_EXPORT(IoCompleteRequest),
    VM_EXPORT_AS("IofCompleteRequest", IoCompleteRequest),
    VM_EXPORT(IoBuildSynchronousFsdRequest),
    VM_EXPORT(IoGetAttachedDeviceReference),
    VM_EXPORT(ObDereferenceObject),
    VM_EXPORT_AS("ObfDereferenceObject", ObDereferenceObject),
    VM_EXPORT(ObReferenceObject),
    VM_EXPORT_AS("ObfReferenceObject", ObReferenceObject),
    VM_EXPORT(IoGetDeviceProperty),
    VM_EXPORT(IoGetDmaAdapter),
    VM_EXPORT_AS("memcpy", kernelMemcpy),
    VM_EXPORT_AS("memmove", kernelMemmove),
    VM_EXPORT_AS("memset", kernelMemset),
    VM_EXPORT_AS("memcmp", kernelMemcmp),
    VM_END,
};

// Exports resolved for images importing from ks.sys. Only the listed names resolve, and every
// other import from this module gets null.
const Export kKs[] = {
    VM_EXPORT(KsInitializeDriver),
    VM_EXPORT(KsCreateFilterFactory),
    VM_EXPORT(KsFilterFactoryUpdateCacheData),
    VM_EXPORT(KsFilterFactorySetDeviceClassesState),
    VM_EXPORT(KsRegisterFilterWithNoKSPins),
    VM_EXPORT(KsMergeAutomationTables),
    VM_EXPORT(KsGetFilterFromIrp),
    VM_EXPORT(KsGetPinFromIrp),
    VM_EXPORT(KsGetDevice),
    VM_EXPORT(KsGetParent),
    VM_EXPORT(KsAcquireDevice),
    VM_EXPORT(KsReleaseDevice),
    VM_EXPORT(KsFreeObjectCreateItemsByContext),
    VM_EXPORT(KsGetDeviceForDeviceObject),
    VM_EXPORT(KsPinGetParentFilter),
    VM_EXPORT(KsAddItemToObjectBag),
    VM_EXPORT(KsRemoveItemFromObjectBag),
    VM_EXPORT(_KsEdit),
    VM_EXPORT(KsAcquireControl),
    VM_EXPORT(KsReleaseControl),
    VM_EXPORT(KsPinGetLeadingEdgeStreamPointer),
    VM_EXPORT(KsStreamPointerUnlock),
    VM_EXPORT(KsStreamPointerAdvanceOffsetsAndUnlock),
    VM_END,
};

// Exports resolved for images importing from BdaSup.sys, ended by VM_END like the other tables.
const Export kBdaSup[] = {
    VM_EXPORT(BdaCreateFilterFactory),
    VM_EXPORT(BdaCreateFilterFactoryEx),
    VM_EXPORT(BdaFilterFactoryUpdateCacheData),
    VM_EXPORT(BdaInitFilter),
    VM_EXPORT(BdaUninitFilter),
    VM_EXPORT(BdaCreateTopology),
    VM_EXPORT(BdaStartChanges),
    VM_EXPORT(BdaCheckChanges),
    VM_EXPORT(BdaCommitChanges),
    VM_EXPORT(BdaGetChangeState),
    VM_EXPORT(BdaMethodCreateTopology),
    VM_EXPORT(BdaValidateNodeProperty),
    VM_EXPORT(BdaPropertyNodeTypes),
    VM_EXPORT(BdaPropertyPinTypes),
    VM_EXPORT(BdaPropertyTemplateConnections),
    VM_EXPORT(BdaPropertyNodeProperties),
    VM_EXPORT(BdaPropertyNodeMethods),
    VM_EXPORT(BdaPropertyNodeEvents),
    VM_EXPORT(BdaPropertyNodeDescriptors),
    VM_EXPORT(BdaPropertyGetControllingPinId),
    VM_EXPORT(BdaPropertyGetPinControl),
    VM_END,
};

// Pairs a module file name with its export table, which ends at VM_END.
struct Module {
    const char* name;
    const Export* exports;
};
// The only modules whose imports can be resolved; any other module name has no table.
const Module kModules[] = {{"ntoskrnl.exe", kKernel}, {"ks.sys", kKs}, {"BdaSup.sys", kBdaSup}};

}  // namespace

namespace platform {

// Module names are compared without regard to case, so "NTOSKRNL.EXE" finds the kernel table. An
// unknown module gives null.
const Export* moduleExports(const std::string& module)
{
    for (const Module& m : kModules)
        if (strcasecmp(m.name, module.c_str()) == 0) return m.exports;
    return nullptr;
}

// A linear scan with a case-sensitive name match. An unknown module or name gives null, so an
// image's import can be reported as unresolved.
void* findExport(const std::string& module, const std::string& name)
{
    const Export* e = moduleExports(module);
    // Checking `e` first covers an unknown module without a separate branch, and the null name of
    // VM_END ends the scan.
    for (; e && e->name; ++e)
        if (name == e->name) return e->address;
    return nullptr;
}

}  // namespace platform
