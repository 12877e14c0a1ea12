// Register windows mapped into kernel space, register access, the DMA adapter
// and common buffers that devices reach by bus address.
#include "state.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

using namespace platform;

namespace platform {

// Windows are kept in the order they are added, and MmMapIoSpace takes the first one that wholly
// covers a requested range, so where windows overlap the earlier one serves it.
void Kernel::addMmioWindow(uint64_t physical, uint32_t length, MmioHandler* handler)
{
    std::unique_lock<std::shared_mutex> g(s_->mmioLock);
    s_->windows.push_back(MmioWindow{physical, length, handler});
}

// Only the first window with this base is removed. Each existing mapping holds its own copy of the
// window, so it keeps reaching the window's handler after removal.
void Kernel::removeMmioWindow(uint64_t physical)
{
    std::unique_lock<std::shared_mutex> g(s_->mmioLock);
    for (auto it = s_->windows.begin(); it != s_->windows.end(); ++it)
        if (it->physical == physical) {
            s_->windows.erase(it);
            return;
        }
}

size_t Kernel::activeMappings() const
{
    std::shared_lock<std::shared_mutex> g(s_->mmioLock);
    return s_->mappings.size();
}

// A mapping covers the window base plus the mapping's offset, for its length. For example, a
// window at 0x1000 mapped at offset 0x20 for 0x10 bytes covers 0x1020 up to but not including
// 0x1030.
bool Kernel::isMapped(uint64_t physical) const
{
    std::shared_lock<std::shared_mutex> g(s_->mmioLock);
    for (auto& [va, m] : s_->mappings) {
        uint64_t start = m.window.physical + m.offset;
        if (physical >= start && physical < start + m.length) return true;
    }
    return false;
}

uint64_t Kernel::registerAccesses() const
{
    return s_->regAccesses.load();
}

// Succeeds only when the whole range lies inside one buffer's requested length. For a buffer at
// bus 0x20000000 of length 100, (0x20000010, 16) gives va+16, while (0x20000010, 100) gives
// nullptr even though the host block is rounded up to 4096.
uint8_t* Kernel::busToHost(uint64_t busAddress, size_t length)
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    for (auto& cb : s_->commonBuffers)
        if (busAddress >= cb.bus && busAddress + length <= cb.bus + cb.length) return cb.va + (busAddress - cb.bus);
    return nullptr;
}

size_t Kernel::liveCommonBuffers() const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    return s_->commonBuffers.size();
}

std::vector<DmaAdapterInfo> Kernel::dmaAdapters() const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    std::vector<DmaAdapterInfo> v;
    for (auto& [a, i] : s_->adapterInfo) v.push_back(i);
    return v;
}

std::vector<CommonBufferInfo> Kernel::commonBuffers() const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    std::vector<CommonBufferInfo> v;
    for (auto& cb : s_->commonBuffers) v.push_back(CommonBufferInfo{cb.bus, ULONG(cb.length)});
    return v;
}

size_t Kernel::liveDmaAdapters() const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    return s_->adapters.size();
}

}  // namespace platform

// The caching type is ignored. Only a range lying wholly inside a registered window can be mapped.
EXTERN_C PVOID NTAPI MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) assertionFailed("MmMapIoSpace above DISPATCH_LEVEL");
    auto& s = kernelState();
    // Injected failure and zero length both give nullptr, as does a range that no window contains.
    if (s.faults.mapIoSpace || NumberOfBytes == 0) return nullptr;
    uint64_t phys = uint64_t(PhysicalAddress.QuadPart);
    std::unique_lock<std::shared_mutex> g(s.mmioLock);
    for (auto& w : s.windows) {
        if (phys < w.physical || phys + NumberOfBytes > w.physical + w.length) continue;
        // Reserve inaccessible address space so that a driver that dereferences
        // the mapping instead of using the register accessors faults at once.
        size_t reserved = (NumberOfBytes + 4095) & ~size_t(4095);
        // The reservation is rounded up to whole 4096-byte pages: a request for 5000 bytes
        // reserves 8192. registerAccess still allows only the 5000 that were asked for.
        void* va = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (va == MAP_FAILED) return nullptr;
        // Keyed by virtual address so that registerAccess can find the covering mapping with
        // upper_bound. The offset makes register offsets relative to the window: physical
        // 0xFE001010 in a window at 0xFE001000 gives offset 0x10.
        s.mappings[uintptr_t(va)] = Mapping{uintptr_t(va), NumberOfBytes, reserved, w, uint32_t(phys - w.physical)};
        return va;
    }
    return nullptr;
}

// Base and length must be exactly those of an existing mapping; a partial unmap is reported.
EXTERN_C void NTAPI MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes)
{
    auto& s = kernelState();
    std::unique_lock<std::shared_mutex> g(s.mmioLock);
    auto it = s.mappings.find(uintptr_t(BaseAddress));
    if (it == s.mappings.end() || it->second.length != NumberOfBytes) {
        // mmioLock is dropped before reporting, so the assertion path runs without it.
        g.unlock();
        assertionFailed("MmUnmapIoSpace of a range that is not a mapping");
        return;
    }
    // The whole rounded reservation is released, not just NumberOfBytes.
    munmap(BaseAddress, it->second.reserved);
    s.mappings.erase(it);
}

namespace platform {
// upper_bound finds the first mapping above a; stepping back gives the one with the greatest base
// at or below it. The access must be 4-byte aligned and lie entirely inside that mapping: with
// base V and length 0x10, V+0xC passes, while V+0x10 and V+2 fail.
bool registerAccess(uintptr_t a, bool write, uint32_t* value)
{
    auto& s = kernelState();
    std::shared_lock<std::shared_mutex> g(s.mmioLock);
    auto it = s.mappings.upper_bound(a);
    if (it == s.mappings.begin()) return false;
    --it;
    const Mapping& m = it->second;
    if (a + 4 > m.va + m.length || (a & 3) != 0) return false;
    // Counts only accesses that reach a handler.
    ++s.regAccesses;
    // The handler may assert an interrupt line, and the interrupt thread is woken only after this
    // outermost device call returns.
    DeviceCallScope device;
    // The offset into the window is the mapping's offset plus the distance from the mapping's
    // base.
    uint32_t offset = uint32_t(m.offset + (a - m.va));
    if (write)
        m.window.handler->write32(offset, *value);
    else
        *value = m.window.handler->read32(offset);
    return true;
}
}  // namespace platform

EXTERN_C ULONG NTAPI READ_REGISTER_ULONG(volatile ULONG* Register)
{
    // If the access fails and assertionFailed returns, the read yields all ones.
    ULONG v = 0xFFFFFFFF;
    if (!registerAccess(uintptr_t(Register), false, &v))
        assertionFailed("register access outside every mapped register window");
    return v;
}

EXTERN_C void NTAPI WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value)
{
    if (!registerAccess(uintptr_t(Register), true, &Value))
        assertionFailed("register access outside every mapped register window");
}

EXTERN_C void NTAPI READ_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count)
{
    // Each register is checked on its own; Register + i steps 4 bytes at a time.
    for (ULONG i = 0; i < Count; ++i) Buffer[i] = READ_REGISTER_ULONG(Register + i);
}

// ---------------------------------------------------------------- DMA

static void NTAPI PutDmaAdapterImpl(PDMA_ADAPTER DmaAdapter)
{
    assertPassive("PutDmaAdapter");
    auto& s = kernelState();
    std::lock_guard<std::mutex> g(s.miscLock);
    // The lock is released around the report and taken again, so the lock_guard's unlock at scope
    // exit stays balanced.
    if (!s.adapters.erase(DmaAdapter)) {
        s.miscLock.unlock();
        assertionFailed("PutDmaAdapter of an adapter that is not live");
        s.miscLock.lock();
    }
    s.adapterInfo.erase(DmaAdapter);
}

static PVOID NTAPI AllocateCommonBufferImpl(PDMA_ADAPTER, ULONG Length, PPHYSICAL_ADDRESS LogicalAddress, BOOLEAN)
{
    assertPassive("AllocateCommonBuffer");
    auto& s = kernelState();
    if (s.faults.allocateCommonBuffer) return nullptr;
    // The length is rounded to a whole page, but the requested Length is what gets recorded, so
    // FreeCommonBuffer and busToHost work with the unrounded value.
    size_t len = (size_t(Length) + 4095) & ~size_t(4095);
    auto* va = static_cast<uint8_t*>(std::aligned_alloc(4096, len));
    if (!va) return nullptr;
    std::memset(va, 0xCD, len);  // memory comes as it was left, not zeroed
    std::lock_guard<std::mutex> g(s.miscLock);
    uint64_t bus = s.nextBus;
    // Bus addresses leave a 0x10000 gap after each rounded buffer: a first buffer of 100 bytes
    // gets 0x20000000, and the next one starts at 0x20011000.
    s.nextBus += len + 0x10000;
    s.commonBuffers.push_back(CommonBuffer{bus, Length, va});
    LogicalAddress->QuadPart = LONGLONG(bus);
    return va;
}

static void NTAPI FreeCommonBufferImpl(PDMA_ADAPTER, ULONG Length, PHYSICAL_ADDRESS LogicalAddress,
                                       PVOID VirtualAddress, BOOLEAN)
{
    assertPassive("FreeCommonBuffer");
    auto& s = kernelState();
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        for (auto it = s.commonBuffers.begin(); it != s.commonBuffers.end(); ++it) {
            // The virtual address, bus address and the originally requested Length must all match
            // one buffer.
            if (it->va == VirtualAddress && it->bus == uint64_t(LogicalAddress.QuadPart) && it->length == Length) {
                std::free(it->va);
                s.commonBuffers.erase(it);
                return;
            }
        }
    }
    // Reached only when nothing matched, after miscLock has been released.
    assertionFailed("FreeCommonBuffer with arguments that do not describe a common buffer");
}

// A single operations table is shared by every adapter.
static DMA_OPERATIONS g_dmaOps = {sizeof(DMA_OPERATIONS), PutDmaAdapterImpl, AllocateCommonBufferImpl,
                                  FreeCommonBufferImpl};

EXTERN_C PDMA_ADAPTER NTAPI IoGetDmaAdapter(PDEVICE_OBJECT PhysicalDeviceObject, PDEVICE_DESCRIPTION DeviceDescription,
                                            PULONG NumberOfMapRegisters)
{
    assertPassive("IoGetDmaAdapter");
    auto& s = kernelState();
    if (s.faults.getDmaAdapter || !DeviceDescription || DeviceDescription->Version > DEVICE_DESCRIPTION_VERSION2)
        return nullptr;
    // A bus master gets one map register per page of its largest transfer.
    ULONG pages = (DeviceDescription->MaximumLength + 4095) / 4096 + 1;
    // Without a count pointer the recorded map register count is 0.
    if (NumberOfMapRegisters)
        *NumberOfMapRegisters = std::min<ULONG>(*NumberOfMapRegisters, std::min<ULONG>(pages, 256));
    auto a = std::make_unique<DMA_ADAPTER>();
    a->Version = 1;
    a->Size = sizeof(DMA_ADAPTER);
    a->DmaOperations = &g_dmaOps;
    PDMA_ADAPTER p = a.get();
    std::lock_guard<std::mutex> g(s.miscLock);
    // The adapter is owned here until PutDmaAdapter erases it.
    s.adapters[p] = std::move(a);
    s.adapterInfo[p] = DmaAdapterInfo{PhysicalDeviceObject, NumberOfMapRegisters ? *NumberOfMapRegisters : 0,
                                      DeviceDescription->MaximumLength};
    return p;
}
