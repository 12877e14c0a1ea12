// Register access, the resource walk that maps the BARs, the register mutex
// with its gate, and the demodulator reset lines.
#include "register_window.h"

#include "delay.h"
#include "interrupts.h"
#include "trace.h"

#define VM_SOURCE "device"

// Zeroing leaves every virtualAddress NULL, so registersReachable, barZeroMapped and
// UnmapResources see no mapping before a start.
RegisterWindow::RegisterWindow() : barCount_(0), hardwareOpen_(FALSE)
{
    RtlZeroMemory(bar_, sizeof(bar_));
    // The mutex starts signalled; a thread that already owns it may take it again, and each
    // acquisition needs its own release.
    KeInitializeMutex(&registerMutex_, 0);
}

volatile ULONG* RegisterWindow::registerAt(ULONG address)
{
    // The top four bits pick the BAR entry, the rest is the byte offset.
    BarEntry& b = bar_[(address >> 28) & 0xF];
    // For example 0x10000107 picks entry 1 at byte offset 0x104: the low two bits are cleared so
    // each access is a whole aligned ULONG.
    return reinterpret_cast<volatile ULONG*>(static_cast<PUCHAR>(b.virtualAddress) + ((address & 0x0FFFFFFF) & ~3u));
}

ULONG RegisterWindow::readRegister(ULONG address)
{
    return READ_REGISTER_ULONG(registerAt(address));
}

void RegisterWindow::writeRegister(ULONG address, ULONG value)
{
    WRITE_REGISTER_ULONG(registerAt(address), value);
    // Keeps the processor from reordering this write with the next register access, so sequences
    // such as a reset pulse reach the card in order.
    KeMemoryBarrier();
}

void RegisterWindow::readRegisterBlock(ULONG address, PULONG destination, ULONG count)
{
    // Reads count consecutive ULONG registers 4 bytes apart; count 0 reads nothing.
    for (ULONG i = 0; i < count; ++i) destination[i] = readRegister(address + 4 * i);
}

void RegisterWindow::writeRegisterByte(ULONG address, UCHAR value)
{
    // The byte is widened to a ULONG and written 8 bytes past the given address, so 0x200 writes
    // the register at 0x208.
    writeRegister(address + 0x8, (ULONG)value);
}

void RegisterWindow::acquireRegisterLock()
{
    // No timeout: the caller blocks until the holder releases, so this must run at PASSIVE_LEVEL
    // or APC_LEVEL.
    KeWaitForSingleObject(&registerMutex_, Executive, KernelMode, FALSE, NULL);
}

void RegisterWindow::releaseRegisterLock()
{
    KeReleaseMutex(&registerMutex_, FALSE);
}

bool RegisterWindow::enterRegisters()
{
    acquireRegisterLock();
    // On true the mutex stays held and the caller must call releaseRegisterLock when done.
    if (hardwareOpen_) return true;
    // Stopped or pulled out: the registers are (about to be) unmapped.
    releaseRegisterLock();
    return false;
}

void RegisterWindow::setHardwareOpen(bool open)
{
    acquireRegisterLock();
    // Because the flag changes under the mutex, a close waits for any access already inside, and
    // every enterRegisters after it returns false.
    hardwareOpen_ = open ? TRUE : FALSE;
    releaseRegisterLock();
}

ULONG RegisterWindow::DVB_SET_DemodReset(UCHAR line)
{
    VM_TRACE(kTraceInfo, "Device::DVB_SET_DemodReset \n");
    if (!enterRegisters()) return 0;
    // Bit 0 is held low for 100 ms, then set with 50 ms to settle; the mutex is held throughout,
    // so other register paths wait the whole 150 ms.
    ULONG v = readRegister(line) & ~1u;
    writeRegister(line, v);
    Delay::sleepMs(100);
    writeRegister(line, v | 1);
    Delay::sleepMs(50);
    releaseRegisterLock();
    // Returns 0 whether the pulse ran or the registers were closed.
    return 0;
}

NTSTATUS RegisterWindow::RetrieveResources(PCM_RESOURCE_LIST list, InterruptDispatch* interrupt)
{
    // Each start rebuilds the table: entries and count are cleared and the interrupt forgotten, so
    // a list without an interrupt leaves hasResource false.
    for (ULONG i = 0; i < kMaxBars; ++i) {
        bar_[i].inUse = FALSE;
        bar_[i].isPort = FALSE;
        bar_[i].mapped = FALSE;
    }
    barCount_ = 0;
    interrupt->forgetResource();

    // An empty list succeeds with no entries; callers must check registersReachable or
    // barZeroMapped before touching registers.
    if (!list || list->Count == 0) {
        VM_TRACE(kTraceInfo, "ERROR! No allocated translated resources\n");
        return STATUS_SUCCESS;
    }

    NTSTATUS result = STATUS_SUCCESS;
    // Only the first full resource descriptor is walked.
    PCM_PARTIAL_RESOURCE_LIST partial = &list->List[0].PartialResourceList;
    VM_TRACE(kTraceInfo, "%d resource lists %d resources\n", (int)list->Count, (int)partial->Count);
    for (ULONG i = 0; i < partial->Count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &partial->PartialDescriptors[i];
        switch (d->Type) {
            case CmResourceTypePort: {
                // Resources beyond kMaxBars are skipped with a trace and do not fail the start.
                if (barCount_ >= kMaxBars) {
                    VM_TRACE(kTraceInfo, "RetrieveResources: no BAR entry left, resource %d skipped\n", (int)i);
                    break;
                }
                BarEntry& b = bar_[barCount_];
                b.flags = d->Flags;
                b.type = CmResourceTypePort;
                b.inUse = TRUE;
                b.physicalStart = (ULONGLONG)d->u.Port.Start.QuadPart;
                b.portAddress = d->u.Port.Start.LowPart;
                b.length = d->u.Port.Length;
                // For a port, mapped only records that it lies in memory space
                // (CM_RESOURCE_PORT_IO clear); nothing is mapped and virtualAddress is left as it
                // was.
                b.mapped = (d->Flags & CM_RESOURCE_PORT_IO) == 0;
                b.isPort = TRUE;
                VM_TRACE(kTraceInfo, "RetrieveResources: BAR%d  Port %x Length %d NeedsMapping %d\n", (int)barCount_,
                         d->u.Port.Start.LowPart, (int)b.length, (int)b.mapped);
                ++barCount_;
                break;
            }
            case CmResourceTypeInterrupt:
                interrupt->takeResource(d);
                break;
            case CmResourceTypeMemory: {
                if (barCount_ >= kMaxBars) {
                    VM_TRACE(kTraceInfo, "RetrieveResources: no BAR entry left, resource %d skipped\n", (int)i);
                    break;
                }
                // A failed mapping sets the result but the walk continues and takes no entry, so
                // the next memory or port resource gets this entry's index.
                PVOID va = MmMapIoSpace(d->u.Memory.Start, d->u.Memory.Length, MmNonCached);
                if (!va) {
                    VM_TRACE(kTraceInfo, "ERROR! MmMapIoSpace failed!\n");
                    result = STATUS_INSUFFICIENT_RESOURCES;
                    break;
                }
                VM_TRACE(kTraceInfo, " Memory Mapped Hardware MmMapIoSpace OK!\n");
                BarEntry& b = bar_[barCount_];
                b.virtualAddress = va;
                b.flags = d->Flags;
                b.type = CmResourceTypeMemory;
                b.inUse = TRUE;
                b.physicalStart = (ULONGLONG)d->u.Memory.Start.QuadPart;
                b.length = d->u.Memory.Length;
                b.mapped = TRUE;
                b.isPort = FALSE;
                VM_TRACE(kTraceInfo, "BAR%d  Memory %x %x Length %d  NeedsMapping %d  Mapped@ %p\n", (int)barCount_,
                         (ULONG)d->u.Memory.Start.HighPart, d->u.Memory.Start.LowPart, (int)b.length, (int)b.mapped,
                         va);
                // Entries are numbered in list order over port and memory resources only, so entry
                // 0, the register window, is the first of those.
                ++barCount_;
                break;
            }
            default:
                VM_TRACE(kTraceInfo, "Unsupported resource type %d\n", (int)d->Type);
                break;
        }
    }
    return result;
}

void RegisterWindow::UnmapResources()
{
    VM_TRACE(kTraceInfo, "UnmapResources!\n");
    // Only memory entries with a mapping are unmapped; clearing virtualAddress makes a second call
    // do nothing and makes registersReachable false.
    for (ULONG i = 0; i < barCount_ && i < kMaxBars; ++i) {
        if (bar_[i].inUse && !bar_[i].isPort && bar_[i].virtualAddress) {
            MmUnmapIoSpace(bar_[i].virtualAddress, bar_[i].length);
            bar_[i].virtualAddress = NULL;
        }
    }
}
