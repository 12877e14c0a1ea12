// Kernel-mode API of the hosted platform: the subset of the NT kernel that the
// driver uses, under the kernel's own names, types and documented semantics.
// Written for the LLP64 data model of the real target (LONG and ULONG are
// 32 bits wide), independent of the host compiler's data model.
#pragma once
#define _WDMDDK_

#include <stddef.h>
#include <stdint.h>

#include "guiddef.h"

// ---------------------------------------------------------------- base types
typedef void VOID;
typedef void* PVOID;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef CHAR* PCHAR;
typedef CHAR* PSTR;
typedef const CHAR* PCSTR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
// ULONG_PTR is 64 bits wide whatever the host, so SIZE_T, KAFFINITY and the spin lock type below
// all share that width.
typedef ULONGLONG ULONG_PTR;
typedef LONGLONG LONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef ULONG_PTR KAFFINITY;
typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
// A UTF-16 code unit of fixed 16 bits, not the host's wchar_t, whose width differs between
// compilers.
typedef uint16_t WCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
// The sign bit carries the severity, so NT_SUCCESS accepts any value of zero or more and rejects
// every value with the top bit set.
typedef LONG NTSTATUS;

#define TRUE 1
#define FALSE 0
#ifndef NULL
#define NULL 0
#endif
#define IN
#define OUT
#define OPTIONAL
// Casting to void marks the parameter as used so the compiler raises no unused-parameter warning;
// it generates no code.
#define UNREFERENCED_PARAMETER(P) ((void)(P))

// Calling conventions. Every function the platform exports and every routine
// it calls back (dispatch tables, DPC and interrupt routines, automation
// handlers, ...) is declared with one of these, as on the real platform. On
// x64 they all mean the one Windows x64 convention, here too: a driver image
// built for Windows and a driver linked into this process cross the boundary
// the same way.
#if defined(__x86_64__) && !defined(_WIN32)
#define __stdcall __attribute__((ms_abi))
#define __cdecl __attribute__((ms_abi))
#define __fastcall __attribute__((ms_abi))
#endif
// NTAPI and FASTCALL resolve to the calling-convention attributes above, so on x64 hosts that are
// not Windows every callback type declared with them uses the Microsoft x64 convention.
#define NTAPI __stdcall
#define FASTCALL __fastcall

// Two views of the same 64 bits: u and the anonymous struct are interchangeable, and QuadPart
// overlays both. On little-endian x64, QuadPart 0x100000002 reads as LowPart 2, HighPart 1, and a
// negative QuadPart has a negative HighPart.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

typedef PVOID HANDLE;
typedef HANDLE* PHANDLE;

// Length and MaximumLength count bytes, not characters, and Buffer need not end in a null: the
// string "abc" has Length 6.
typedef struct _UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// A node of a circular doubly linked list; an empty list head has Flink and Blink pointing at
// itself.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
// Steps back from a member's address to its enclosing structure. In KDPC, DpcListEntry sits at
// offset 8 after two UCHARs and a USHORT, so a pointer p to that entry yields (KDPC*)(p - 8).
#define CONTAINING_RECORD(address, type, field) ((type*)((PUCHAR)(address) - (ULONG_PTR)offsetof(type, field)))

// ---------------------------------------------------------------- status
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
// A wait that returns 0 means the first (here the only) object became signaled.
#define STATUS_WAIT_0 ((NTSTATUS)0x00000000L)
// Positive, so NT_SUCCESS is true even though the wait ran out; compare against this value
// exactly.
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
// Also a success code under NT_SUCCESS, so callers must test for it separately before treating the
// request as finished.
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#define STATUS_MORE_ENTRIES ((NTSTATUS)0x00000105L)
#define STATUS_ALERTED ((NTSTATUS)0x00000101L)
#define STATUS_USER_APC ((NTSTATUS)0x000000C0L)
// A warning value: 0x80000005 is negative as a LONG, so NT_SUCCESS reports failure although data
// may have been returned. STATUS_NO_MORE_ENTRIES and STATUS_DEVICE_BUSY behave the same way.
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#define STATUS_NO_MORE_ENTRIES ((NTSTATUS)0x8000001AL)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
#define STATUS_INVALID_PARAMETER_2 ((NTSTATUS)0xC00000F0L)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_MEMORY_NOT_ALLOCATED ((NTSTATUS)0xC00000A0L)
#define STATUS_IO_DEVICE_ERROR ((NTSTATUS)0xC0000185L)
#define STATUS_DEVICE_NOT_READY ((NTSTATUS)0xC00000A3L)
#define STATUS_INVALID_DEVICE_STATE ((NTSTATUS)0xC0000184L)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#define STATUS_ADAPTER_HARDWARE_ERROR ((NTSTATUS)0xC00000C2L)
#define STATUS_NOT_FOUND ((NTSTATUS)0xC0000225L)
#define STATUS_DEVICE_CONFIGURATION_ERROR ((NTSTATUS)0xC0000182L)
#define STATUS_DEVICE_BUSY ((NTSTATUS)0x80000011L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_CANCELLED ((NTSTATUS)0xC0000120L)
#define STATUS_INVALID_BUFFER_SIZE ((NTSTATUS)0xC0000206L)
#define STATUS_NO_MATCH ((NTSTATUS)0xC0000272L)
#define STATUS_DEVICE_REMOVED ((NTSTATUS)0xC00002B6L)
#define STATUS_DEVICE_NOT_CONNECTED ((NTSTATUS)0xC000009DL)

// ---------------------------------------------------------------- IRQL
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
// PAGED_CODE in debug builds objects to anything above APC_LEVEL, that is, to DISPATCH_LEVEL and
// HIGH_LEVEL.
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15

EXTERN_C KIRQL NTAPI KeGetCurrentIrql(void);
// Stores the previous level in OldIrql; passing that value to KeLowerIrql later restores it.
EXTERN_C void NTAPI KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
EXTERN_C void NTAPI KeLowerIrql(KIRQL NewIrql);

// ---------------------------------------------------------------- debug
EXTERN_C ULONG __cdecl DbgPrint(PCSTR Format, ...);
EXTERN_C void NTAPI DbgBreakPoint(void);
EXTERN_C void NTAPI RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PSTR Message);

#if DBG
// Evaluates to TRUE or FALSE so it can sit inside an expression; on failure it hands RtlAssert the
// stringized expression, file and line.
#define ASSERT(exp) ((!(exp)) ? (RtlAssert((PVOID) #exp, (PVOID)__FILE__, __LINE__, NULL), FALSE) : TRUE)
#define ASSERTMSG(msg, exp) ((!(exp)) ? (RtlAssert((PVOID) #exp, (PVOID)__FILE__, __LINE__, (PSTR)(msg)), FALSE) : TRUE)
#else
// In non-debug builds the expression is not evaluated at all, so any side effect written inside an
// ASSERT disappears.
#define ASSERT(exp) ((void)0)
#define ASSERTMSG(msg, exp) ((void)0)
#endif

// Code that may be paged out must not run at DISPATCH_LEVEL or above.
#if DBG
#define PAGED_CODE()                                                                    \
    do {                                                                                \
        if (KeGetCurrentIrql() > APC_LEVEL) {                                           \
            DbgPrint("EX: Pageable code called at IRQL %d\n", (int)KeGetCurrentIrql()); \
            ASSERT(FALSE);                                                              \
        }                                                                               \
    } while (0)
#else
#define PAGED_CODE() ((void)0)
#endif

// ---------------------------------------------------------------- memory
typedef enum _POOL_TYPE {
    // NonPagedPool and NonPagedPoolExecute share the value 0 and name the same pool.
    NonPagedPool = 0,
    NonPagedPoolExecute = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512,
} POOL_TYPE;

// Returns NULL when the pool cannot satisfy the request, so every caller must check before use.
EXTERN_C PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
// The tag passed here must match the tag given when the block was allocated.
EXTERN_C void NTAPI ExFreePoolWithTag(PVOID P, ULONG Tag);
EXTERN_C void NTAPI ExFreePool(PVOID P);

// An alignment mask of zero, meaning byte alignment; it is the kind of value
// DEVICE_OBJECT.AlignmentRequirement holds.
#define FILE_BYTE_ALIGNMENT 0x00000000

#define RtlZeroMemory(Destination, Length) __builtin_memset((Destination), 0, (Length))
// Length comes before the fill byte here, the reverse of memset's order; the macro swaps them
// back.
#define RtlFillMemory(Destination, Length, Fill) __builtin_memset((Destination), (Fill), (Length))
// memcpy rules apply: the regions must not overlap; use RtlMoveMemory when they might.
#define RtlCopyMemory(Destination, Source, Length) __builtin_memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) __builtin_memmove((Destination), (Source), (Length))
// Inverts memcmp's result, so it yields nonzero when the bytes are equal.
#define RtlEqualMemory(Destination, Source, Length) (!__builtin_memcmp((Destination), (Source), (Length)))

// ---------------------------------------------------------------- dispatcher objects
// Every waitable object begins with a dispatcher header; the kernel keeps the
// signal state there and the object type tells a wait what to do with it.
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Reserved[3];
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

// A notification event stays signaled and releases every waiter until it is cleared. A
// synchronization event releases one waiter and then resets itself.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

// As on x64 (0x38 bytes): a driver embeds mutexes in its own structures.
// The kernel keeps an owned mutex's recursion in the header's signal state
// (1 free, 0 owned once, -1 twice, ...).
typedef struct _KMUTANT {
    DISPATCHER_HEADER Header;
    LIST_ENTRY MutantListEntry;
    PVOID OwnerThread;
    BOOLEAN Abandoned;
    UCHAR ApcDisable;
} KMUTANT, *PKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef enum _KWAIT_REASON { Executive = 0, UserRequest = 13 } KWAIT_REASON;
typedef CHAR KPROCESSOR_MODE;
#define KernelMode 0
#define UserMode 1
typedef LONG KPRIORITY;
#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1

// State TRUE creates the event already signaled.
EXTERN_C void NTAPI KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the event's previous signal state.
EXTERN_C LONG NTAPI KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
EXTERN_C void NTAPI KeClearEvent(PRKEVENT Event);
// Unlike KeClearEvent, it also returns the state the event had before it was reset.
EXTERN_C LONG NTAPI KeResetEvent(PRKEVENT Event);
EXTERN_C LONG NTAPI KeReadStateEvent(PRKEVENT Event);
// Leaves the mutex free, which per the KMUTANT comment is a signal state of 1.
EXTERN_C void NTAPI KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
EXTERN_C LONG NTAPI KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
EXTERN_C LONG NTAPI KeReadStateMutex(PRKMUTEX Mutex);
// A NULL Timeout waits indefinitely. A negative value is a relative interval in 100-nanosecond
// units: -10000000 means one second from now.
EXTERN_C NTSTATUS NTAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                              BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// Interval follows the same convention as a wait timeout: negative values are relative, in
// 100-nanosecond units.
EXTERN_C NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);
EXTERN_C void NTAPI KeMemoryBarrier(void);

// Interlocked access to a 32-bit value that other threads read or write
// without holding a lock.
static inline LONG InterlockedExchange(LONG volatile* Target, LONG Value)
{
    // Returns the value the target held before the store.
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
static inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand)
{
    // On a mismatch, the builtin writes the current value into Comparand; on a match, Comparand
    // already equals that value. Either way the function returns the original contents. With
    // *Destination 5, Comparand 5 and Exchange 7, it stores 7 and returns 5. With *Destination 6,
    // nothing is stored and it returns 6. A caller detects success by checking that the result
    // equals Comparand.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}
// Both return the new value.
static inline LONG InterlockedIncrement(LONG volatile* Addend)
{
    // Sequentially consistent, so the increment also acts as a full memory barrier; from 0 it
    // returns 1.
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
static inline LONG InterlockedDecrement(LONG volatile* Addend)
{
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
EXTERN_C void NTAPI KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raises to DISPATCH_LEVEL and saves the previous IRQL in OldIrql, which KeReleaseSpinLock needs
// to restore it.
EXTERN_C void NTAPI KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
EXTERN_C void NTAPI KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// For callers already at DISPATCH_LEVEL: these two take and drop the lock without changing IRQL,
// so they must be paired with each other, not with the raising forms.
EXTERN_C void NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
EXTERN_C void NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

// ---------------------------------------------------------------- DPCs
struct _KDPC;
// SystemArgument1 and SystemArgument2 are whatever the matching KeInsertQueueDpc call passed;
// DeferredContext is fixed by KeInitializeDpc.
typedef void NTAPI KDEFERRED_ROUTINE(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                     PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData;
} KDPC, *PKDPC, *PRKDPC;

EXTERN_C void NTAPI KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// Returns FALSE when the DPC is already queued; it then runs only once, with the earlier
// arguments.
EXTERN_C BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// Returns TRUE only if the DPC was still waiting in the queue and has now been taken out.
EXTERN_C BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC Dpc);
// Returns after every DPC queued so far has run, so DPC objects can be freed once it returns.
EXTERN_C void NTAPI KeFlushQueuedDpcs(void);

// ---------------------------------------------------------------- interrupts
typedef struct _KINTERRUPT KINTERRUPT, *PKINTERRUPT;
// Returns TRUE when the routine recognized and handled the interrupt, which matters when
// ShareVector lets several routines share one vector.
typedef BOOLEAN NTAPI KSERVICE_ROUTINE(PKINTERRUPT Interrupt, PVOID ServiceContext);
typedef KSERVICE_ROUTINE* PKSERVICE_ROUTINE;
typedef BOOLEAN NTAPI KSYNCHRONIZE_ROUTINE(PVOID SynchronizeContext);
typedef KSYNCHRONIZE_ROUTINE* PKSYNCHRONIZE_ROUTINE;
typedef enum _KINTERRUPT_MODE { LevelSensitive, Latched } KINTERRUPT_MODE;

EXTERN_C NTSTATUS NTAPI IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
                                           PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql,
                                           KIRQL SynchronizeIrql, KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector,
                                           KAFFINITY ProcessorEnableMask, BOOLEAN FloatingSave);
EXTERN_C void NTAPI IoDisconnectInterrupt(PKINTERRUPT InterruptObject);
// Runs SynchronizeRoutine at the interrupt's synchronize IRQL while holding its lock, so it cannot
// overlap the service routine. The routine's BOOLEAN is returned.
EXTERN_C BOOLEAN NTAPI KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                                              PVOID SynchronizeContext);

// ---------------------------------------------------------------- register access
typedef enum _MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 } MEMORY_CACHING_TYPE;

// Returns NULL when the range cannot be mapped. MmUnmapIoSpace must later receive the same base
// and byte count.
EXTERN_C PVOID NTAPI MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes,
                                  MEMORY_CACHING_TYPE CacheType);
EXTERN_C void NTAPI MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes);
// Registers are reached through volatile pointers so every read and write goes to the device and
// none is merged or dropped.
EXTERN_C ULONG NTAPI READ_REGISTER_ULONG(volatile ULONG* Register);
EXTERN_C void NTAPI WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value);
// Reads Count successive ULONGs from the one register into Buffer; the register address does not
// advance.
EXTERN_C void NTAPI READ_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count);

// ---------------------------------------------------------------- objects and I/O
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _IRP IRP, *PIRP;

typedef NTSTATUS NTAPI DRIVER_DISPATCH(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
typedef NTSTATUS NTAPI DRIVER_ADD_DEVICE(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef void NTAPI DRIVER_UNLOAD(PDRIVER_OBJECT DriverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
typedef NTSTATUS NTAPI DRIVER_INITIALIZE(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
// Equal to IRP_MJ_PNP, so MajorFunction below has 0x1c slots, indexed directly by these codes.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_READ_CONFIG 0x0F
#define IRP_MN_WRITE_CONFIG 0x10
#define IRP_MN_SURPRISE_REMOVAL 0x17
// Minor codes only mean something under their major code: 0x02 is SET_POWER under IRP_MJ_POWER but
// REMOVE_DEVICE under IRP_MJ_PNP.
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

// Value for Parameters.ReadWriteConfig.WhichSpace in IRP_MN_READ_CONFIG and IRP_MN_WRITE_CONFIG
// requests.
#define PCI_WHICHSPACE_CONFIG 0x0

typedef struct _DRIVER_EXTENSION {
    PDRIVER_OBJECT DriverObject;
    // Called once for each physical device object the driver is asked to serve.
    PDRIVER_ADD_DEVICE AddDevice;
    ULONG Count;
    UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

// The driver and device objects have their x64 layouts: the real headers
// reach fields of them inline (KsDeleteFilterFactory reads the functional
// device object's DeviceExtension). Members the platform has no use for are
// opaque of their real size.
struct _DRIVER_OBJECT {
    SHORT Type;
    SHORT Size;
    PDEVICE_OBJECT DeviceObject;
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    PVOID FastIoDispatch;
    DRIVER_INITIALIZE* DriverInit;
    PVOID DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    // One dispatch routine per major code, indexed by the IRP_MJ_ value of the request.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

#define MEMORY_ALLOCATION_ALIGNMENT 16
// The 16-byte alignment keeps the structure's size and the offset of anything placed after it,
// such as an extension, on allocation boundaries.
struct alignas(MEMORY_ALLOCATION_ALIGNMENT) _DEVICE_OBJECT {
    SHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;
    PDEVICE_OBJECT AttachedDevice;
    PIRP CurrentIrp;
    PVOID Timer;
    ULONG Flags;
    ULONG Characteristics;
    PVOID Vpb;
    // Per-device storage owned by the driver; this is the field the header comment says
    // kernel-streaming code reads inline.
    PVOID DeviceExtension;
    ULONG DeviceType;
    // How many stack locations an IRP needs to pass through this device and all the devices below
    // it.
    CHAR StackSize;
    union {
        LIST_ENTRY ListEntry;
        struct {
            UCHAR Opaque[0x48];
        } Wcb;
    } Queue;
    ULONG AlignmentRequirement;
    struct {
        SHORT Type;
        SHORT Size;
        LIST_ENTRY DeviceListHead;
        KSPIN_LOCK Lock;
        BOOLEAN Busy;
    } DeviceQueue;
    KDPC Dpc;
    ULONG ActiveThreadCount;
    PVOID SecurityDescriptor;
    KEVENT DeviceLock;
    USHORT SectorSize;
    USHORT Spare1;
    PVOID DeviceObjectExtension;
    PVOID Reserved;
};

// Status and Pointer overlap. Information carries the request's secondary result, such as the
// number of bytes transferred.
typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef enum _SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
    PowerSystemMaximum = 7
} SYSTEM_POWER_STATE;

typedef enum _DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    // D0 is fully powered; higher numbers are progressively lower power, with D3 off.
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5
} DEVICE_POWER_STATE;

typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 } POWER_STATE_TYPE;
// Which member is valid depends on the POWER_STATE_TYPE sent with it, as in Parameters.Power.Type.
typedef union _POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
} POWER_STATE;
typedef enum _POWER_ACTION { PowerActionNone = 0, PowerActionSleep = 2, PowerActionHibernate = 3 } POWER_ACTION;

typedef struct _INTERFACE {
    USHORT Size;
    USHORT Version;
    // Passed to InterfaceReference and InterfaceDereference. A holder of the interface keeps it
    // alive by a reference and releases it with a dereference.
    PVOID Context;
    void(NTAPI* InterfaceReference)(PVOID Context);
    void(NTAPI* InterfaceDereference)(PVOID Context);
} INTERFACE, *PINTERFACE;

// A stack location as the x64 platform lays it out (0x48 bytes): members that
// follow a 32-bit one in a parameter block are pointer aligned there.
#define POINTER_ALIGNMENT __attribute__((aligned(8)))

typedef NTSTATUS NTAPI IO_COMPLETION_ROUTINE(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;

// Bit in a stack location's Control byte, set by IoMarkIrpPending.
#define SL_PENDING_RETURNED 0x01

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG WhichSpace;
            PVOID Buffer;
            ULONG Offset;
            // Aligned to 8 instead of following Offset directly: WhichSpace is at 0, Buffer at 8,
            // Offset at 16 and Length at 24 within Parameters. The union starts at 8 in the stack
            // location, so Length lies at 32.
            ULONG POINTER_ALIGNMENT Length;
        } ReadWriteConfig;
        struct {
            struct _CM_RESOURCE_LIST* AllocatedResources;
            struct _CM_RESOURCE_LIST* AllocatedResourcesTranslated;
        } StartDevice;
        struct {
            const GUID* InterfaceType;
            USHORT Size;
            USHORT Version;
            PINTERFACE Interface;
            PVOID InterfaceSpecificData;
        } QueryInterface;
        struct {
            ULONG SystemContext;
            // With pointer alignment, SystemContext, Type, State and ShutdownType sit at 0, 8, 16
            // and 24. The union is 32 bytes and the whole location 0x48, with DeviceObject at 40
            // and Context at 64.
            POWER_STATE_TYPE POINTER_ALIGNMENT Type;
            POWER_STATE POINTER_ALIGNMENT State;
            POWER_ACTION POINTER_ALIGNMENT ShutdownType;
        } Power;
        struct {
            ULONG OutputBufferLength;
            ULONG POINTER_ALIGNMENT InputBufferLength;
            // IoControlCode lands at offset 16 within Parameters, that is, 24 from the start of
            // the stack location.
            ULONG POINTER_ALIGNMENT IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PVOID FileObject;
    // Set per location by the driver above, so it is excluded from the copy
    // IoCopyCurrentIrpStackLocationToNext makes.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

// The I/O manager builds every request with its stack locations right
// after it: the top driver's location is the last one, each IoCallDriver
// moves one location down.
#define IRP_STACK_DEPTH 8
// Bit in the IRP's Flags.
#define IRP_SYNCHRONOUS_API 0x00000004

struct _IRP {
    SHORT Type;
    USHORT Size;
    USHORT AllocationProcessorNumber;
    USHORT Reserved;
    PVOID MdlAddress;
    ULONG Flags;
    union {
        struct _IRP* MasterIrp;
        LONG IrpCount;
        // Only one member is meaningful at a time; for buffered I/O the I/O manager puts the
        // system copy of the caller's data in SystemBuffer.
        PVOID SystemBuffer;
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    // Records that some driver marked its location pending, so the completion path knows the
    // dispatch returned STATUS_PENDING.
    BOOLEAN PendingReturned;
    CHAR StackCount;
    // Index of the current stack location; it moves together with CurrentStackLocation, as the
    // inline helpers below show.
    CHAR CurrentLocation;
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    CHAR ApcEnvironment;
    UCHAR AllocationFlags;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    union {
        struct {
            PVOID UserApcRoutine;
            PVOID UserApcContext;
        } AsynchronousParameters;
        LARGE_INTEGER AllocationSize;
    } Overlay;
    PVOID CancelRoutine;
    PVOID UserBuffer;
    union {
        struct {
            union {
                struct {
                    PVOID DeviceQueueEntry[3];
                };
                struct {
                    // Overlays DeviceQueueEntry; the driver currently owning the IRP may store its
                    // own pointers here.
                    PVOID DriverContext[4];
                };
            };
            PVOID Thread;
            PCHAR AuxiliaryBuffer;
            struct {
                LIST_ENTRY ListEntry;
                union {
                    // Shares storage with PacketType, so it is valid only while the IRP is in
                    // flight through a driver stack.
                    struct _IO_STACK_LOCATION* CurrentStackLocation;
                    ULONG PacketType;
                };
            };
            PVOID OriginalFileObject;
        } Overlay;
        struct {
            UCHAR Opaque[0x58];
        } Apc;
    } Tail;
};

// Inline, as on the real platform: a driver moves through the stack
// locations by the request's own fields.
static inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp)
{
    // No bounds check: the pointer is valid only for an IRP built with stack locations.
    return Irp->Tail.Overlay.CurrentStackLocation;
}
static inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp)
{
    // The top driver's location is the last one in memory, so the next lower driver's location is
    // one element before the current one.
    return Irp->Tail.Overlay.CurrentStackLocation - 1;
}
static inline void IoSkipCurrentIrpStackLocation(PIRP Irp)
{
    // Moves one location up so that the following IoCallDriver, which moves one down, lands on the
    // same location. CurrentLocation 3 becomes 4 here and returns to 3 in IoCallDriver, so the
    // lower driver sees unchanged parameters.
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
}
static inline void IoCopyCurrentIrpStackLocationToNext(PIRP Irp)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    // Copies the first 56 bytes: the codes, Parameters, DeviceObject and FileObject, but not
    // CompletionRoutine or Context, which belong to the caller.
    RtlCopyMemory(next, IoGetCurrentIrpStackLocation(Irp), FIELD_OFFSET(IO_STACK_LOCATION, CompletionRoutine));
    // Clears the copied Control byte so a pending bit set at this level does not appear in the
    // lower driver's location.
    next->Control = 0;
}
static inline void IoMarkIrpPending(PIRP Irp)
{
    // A dispatch routine that returns STATUS_PENDING must have set this bit in its own location
    // first.
    IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
}
EXTERN_C NTSTATUS NTAPI IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// PriorityBoost is a boost such as IO_NO_INCREMENT for the thread waiting on the request.
EXTERN_C void NTAPI IoCompleteRequest(PIRP Irp, CHAR PriorityBoost);
// On completion the IRP's result is written to IoStatusBlock and Event is signaled. When
// IoCallDriver returns STATUS_PENDING, the caller waits on Event before reading the status block.
EXTERN_C PIRP NTAPI IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
                                                 ULONG Length, PLARGE_INTEGER StartingOffset, PKEVENT Event,
                                                 PIO_STATUS_BLOCK IoStatusBlock);
// Returns the top device of the stack with a reference taken; the caller must release it with
// ObDereferenceObject.
EXTERN_C PDEVICE_OBJECT NTAPI IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject);
EXTERN_C void NTAPI ObDereferenceObject(PVOID Object);
EXTERN_C void NTAPI ObReferenceObject(PVOID Object);

typedef enum _DEVICE_REGISTRY_PROPERTY {
    DevicePropertyDeviceDescription = 0,
    DevicePropertyHardwareID = 1,
    DevicePropertyFriendlyName = 9,
    DevicePropertyLocationInformation = 10,
    DevicePropertyPhysicalDeviceObjectName = 11,
    DevicePropertyBusTypeGuid = 12,
    DevicePropertyLegacyBusType = 13,
    DevicePropertyBusNumber = 14,
    DevicePropertyEnumeratorName = 15,
    DevicePropertyAddress = 16,
    DevicePropertyUINumber = 17,
} DEVICE_REGISTRY_PROPERTY;

// When BufferLength is too small, the call fails with STATUS_BUFFER_TOO_SMALL and ResultLength
// reports the size needed, so callers can query once with zero and allocate.
EXTERN_C NTSTATUS NTAPI IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                            ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength);

// ---------------------------------------------------------------- resources
typedef enum _INTERFACE_TYPE {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa = 1,
    PCIBus = 5,
} INTERFACE_TYPE;

#define CmResourceTypeNull 0
#define CmResourceTypePort 1
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory 3
#define CmResourceTypeDma 4
#define CmResourceTypeDevicePrivate 129

#define CM_RESOURCE_PORT_MEMORY 0x0000
// For a port resource, this flag set means the range is in I/O space; CM_RESOURCE_PORT_MEMORY,
// which is 0, means memory space.
#define CM_RESOURCE_PORT_IO 0x0001
#define CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE 0x0000
#define CM_RESOURCE_INTERRUPT_LATCHED 0x0001
// Marks an interrupt descriptor that describes a message-signaled interrupt rather than a line.
#define CM_RESOURCE_INTERRUPT_MESSAGE 0x0002
#define CM_RESOURCE_MEMORY_READ_WRITE 0x0000

#pragma pack(push, 4)
// Packing at 4 puts the union at offset 4 and keeps the 8-byte Affinity from forcing padding, so
// each descriptor is 20 bytes. Natural alignment would move the union to 8 and make it 24.
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Generic;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Port;
        struct {
            USHORT Level;
            USHORT Group;
            ULONG Vector;
            KAFFINITY Affinity;
        } Interrupt;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory;
        struct {
            ULONG Data[3];
        } DevicePrivate;
    } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;

typedef struct _CM_PARTIAL_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    // Declared with one element but followed by Count descriptors in the same allocation.
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
} CM_PARTIAL_RESOURCE_LIST, *PCM_PARTIAL_RESOURCE_LIST;

typedef struct _CM_FULL_RESOURCE_DESCRIPTOR {
    INTERFACE_TYPE InterfaceType;
    ULONG BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
} CM_FULL_RESOURCE_DESCRIPTOR, *PCM_FULL_RESOURCE_DESCRIPTOR;

typedef struct _CM_RESOURCE_LIST {
    ULONG Count;
    // Each full descriptor's length varies with its partial count. A second full descriptor starts
    // right after the first one's last partial descriptor, not at List[1].
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
} CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;
#pragma pack(pop)

// ---------------------------------------------------------------- DMA
#define DEVICE_DESCRIPTION_VERSION 0
#define DEVICE_DESCRIPTION_VERSION1 1
#define DEVICE_DESCRIPTION_VERSION2 2

typedef enum _DMA_WIDTH { Width8Bits, Width16Bits, Width32Bits, MaximumDmaWidth } DMA_WIDTH;
typedef enum _DMA_SPEED { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed } DMA_SPEED;

typedef struct _DEVICE_DESCRIPTION {
    ULONG Version;
    BOOLEAN Master;
    BOOLEAN ScatterGather;
    BOOLEAN DemandMode;
    BOOLEAN AutoInitialize;
    // Together with Dma64BitAddresses, tells the adapter how wide the addresses are that the
    // device can generate.
    BOOLEAN Dma32BitAddresses;
    BOOLEAN IgnoreCount;
    BOOLEAN Reserved1;
    BOOLEAN Dma64BitAddresses;
    ULONG BusNumber;
    ULONG DmaChannel;
    INTERFACE_TYPE InterfaceType;
    DMA_WIDTH DmaWidth;
    DMA_SPEED DmaSpeed;
    // Largest single transfer, in bytes, the device will request.
    ULONG MaximumLength;
    ULONG DmaPort;
} DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;

typedef struct _DMA_ADAPTER* PDMA_ADAPTER;
typedef void(NTAPI* PPUT_DMA_ADAPTER)(PDMA_ADAPTER DmaAdapter);
// Returns the CPU virtual address of the buffer, or NULL on failure, and writes through
// LogicalAddress the address the device must use.
typedef PVOID(NTAPI* PALLOCATE_COMMON_BUFFER)(PDMA_ADAPTER DmaAdapter, ULONG Length, PPHYSICAL_ADDRESS LogicalAddress,
                                              BOOLEAN CacheEnabled);
// Length, both addresses and CacheEnabled must be the values used when the buffer was allocated.
typedef void(NTAPI* PFREE_COMMON_BUFFER)(PDMA_ADAPTER DmaAdapter, ULONG Length, PHYSICAL_ADDRESS LogicalAddress,
                                         PVOID VirtualAddress, BOOLEAN CacheEnabled);

typedef struct _DMA_OPERATIONS {
    ULONG Size;
    PPUT_DMA_ADAPTER PutDmaAdapter;
    PALLOCATE_COMMON_BUFFER AllocateCommonBuffer;
    PFREE_COMMON_BUFFER FreeCommonBuffer;
} DMA_OPERATIONS, *PDMA_OPERATIONS;

typedef struct _DMA_ADAPTER {
    USHORT Version;
    USHORT Size;
    // Function table for this adapter; a driver reaches every DMA operation through it, including
    // PutDmaAdapter to release the adapter.
    PDMA_OPERATIONS DmaOperations;
} DMA_ADAPTER;

// Writes through NumberOfMapRegisters how many map registers the adapter gives the driver; the
// adapter is released through its own PutDmaAdapter.
EXTERN_C PDMA_ADAPTER NTAPI IoGetDmaAdapter(PDEVICE_OBJECT PhysicalDeviceObject, PDEVICE_DESCRIPTION DeviceDescription,
                                            PULONG NumberOfMapRegisters);
