/*
 * Owns the card's transport-stream capture ports and the single DMA common buffer they share, and
 * passes each lifecycle step on to every port. The buffer is cut into fixed areas of kTsPortArea
 * bytes, one per port, starting at the base; the bytes past the last area are only ever zeroed
 * here. Ports receive their areas when the buffer is allocated and lose them before it is freed.
 * programTSPorts needs the buffer's physical address, so it must follow allocateCommonBuffer, and
 * freeCommonBuffer must come before putDmaAdapter because the buffer belongs to that adapter.
 */
#include "capture_ports.h"

#include "../core/interrupts.h"
#include "../core/register_window.h"
#include "../core/trace.h"

#define VM_SOURCE "device"

namespace {
// This is only the number requested; IoGetDmaAdapter overwrites mapRegisterCount_ with the number
// actually granted.
const ULONG kMapRegisters = 1024;
}  // namespace

// Each port is attached to the shared register window using its own index as the port number.
CapturePorts::CapturePorts(RegisterWindow* window)
    : dmaAdapter_(NULL), commonBufferPhysical_(), commonBuffer_(NULL), mapRegisterCount_(0), commonBufferSize_(0)
{
    commonBufferPhysical_.QuadPart = 0;
    for (ULONG p = 0; p < kChannels; ++p) ports_[p].attach(window, p);
}

void CapturePorts::routeInterrupts(InterruptDispatch* interrupt)
{
    for (ULONG p = 0; p < kChannels; ++p) interrupt->routePort(p, ports_[p].dpc());
}

// Returns the first failure but does not free the rings already allocated for lower-numbered
// ports.
NTSTATUS CapturePorts::allocateRings()
{
    for (ULONG p = 0; p < kChannels; ++p) {
        NTSTATUS status = ports_[p].allocateRing();
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}

void CapturePorts::freeRings()
{
    for (ULONG p = 0; p < kChannels; ++p) ports_[p].freeRing();
}

void CapturePorts::initializePorts()
{
    for (ULONG p = 0; p < kChannels; ++p) ports_[p].initialize();
}

NTSTATUS CapturePorts::allocateCommonBuffer(PDEVICE_OBJECT pdo)
{
    DEVICE_DESCRIPTION description;
    RtlZeroMemory(&description, sizeof(description));
    description.Version = DEVICE_DESCRIPTION_VERSION;
    // The adapter is for a bus master with no scatter/gather that uses 32-bit addresses, so the
    // device receives one contiguous region.
    description.Master = TRUE;
    description.ScatterGather = FALSE;
    description.Dma32BitAddresses = TRUE;
    description.InterfaceType = PCIBus;
    description.MaximumLength = kCommonBufferSize;
    mapRegisterCount_ = kMapRegisters;
    VM_TRACE(kTraceInfo, "calling IoGetDmaAdapter()\n");
    dmaAdapter_ = IoGetDmaAdapter(pdo, &description, &mapRegisterCount_);
    if (!dmaAdapter_) {
        VM_TRACE(kTraceInfo, "ERROR IoGetDmaAdapter\n");
        return STATUS_ADAPTER_HARDWARE_ERROR;
    }

    VM_TRACE(kTraceInfo, "calling AllocateCommonBuffer()\n");
    // The final FALSE requests uncached memory; the same flag is passed again when the buffer is
    // freed.
    commonBuffer_ = static_cast<PUCHAR>(dmaAdapter_->DmaOperations->AllocateCommonBuffer(
        dmaAdapter_, kCommonBufferSize, &commonBufferPhysical_, FALSE));
    if (!commonBuffer_) {
        VM_TRACE(kTraceInfo, "ERROR AllocateCommonBuffer\n");
        return STATUS_MEMORY_NOT_ALLOCATED;
    }
    VM_TRACE(kTraceInfo, "DMABuf physAdr=%x  ++  %x   kva=%p dmasize %d\n", (ULONG)commonBufferPhysical_.HighPart,
             commonBufferPhysical_.LowPart, commonBuffer_, (int)kCommonBufferSize);
    // The size is recorded so that freeCommonBuffer passes back the same length it was allocated
    // with.
    commonBufferSize_ = kCommonBufferSize;
    RtlZeroMemory(commonBuffer_, kCommonBufferSize);
    // Port p's area starts p times kTsPortArea bytes into the buffer, so port 2 begins at 2 *
    // kTsPortArea.
    for (ULONG p = 0; p < kChannels; ++p) ports_[p].setArea(commonBuffer_ + p * kTsPortArea);
    return STATUS_SUCCESS;
}

void CapturePorts::freeCommonBuffer()
{
    // Returns at once when no buffer is held, so calling this a second time does nothing.
    if (!commonBuffer_) return;
    VM_TRACE(kTraceInfo, "FreeCommonBuffer!!!!\n");
    // The port areas are detached first so that no port keeps a pointer into memory that is about
    // to be freed.
    for (ULONG p = 0; p < kChannels; ++p) ports_[p].setArea(NULL);
    dmaAdapter_->DmaOperations->FreeCommonBuffer(dmaAdapter_, commonBufferSize_, commonBufferPhysical_, commonBuffer_,
                                                 FALSE);
    commonBuffer_ = NULL;
    commonBufferPhysical_.QuadPart = 0;
    commonBufferSize_ = 0;
}

void CapturePorts::putDmaAdapter()
{
    VM_TRACE(kTraceInfo, "calling PutDmaAdapter()\n");
    if (!dmaAdapter_) return;
    dmaAdapter_->DmaOperations->PutDmaAdapter(dmaAdapter_);
    dmaAdapter_ = NULL;
}

void CapturePorts::programTSPorts()
{
    for (ULONG p = 0; p < kChannels; ++p) ports_[p].program(commonBufferPhysical_);
}

// Expects the common buffer to be allocated. Stopped ports get their areas cleared and running
// ports get their interrupts re-enabled; after that, every port is reprogrammed with the buffer's
// physical address.
void CapturePorts::restoreAfterPowerUp()
{
    for (ULONG p = 0; p < kChannels; ++p) {
        ports_[p].clearAreaIfStopped();
        ports_[p].enableInterruptIfRunning();
    }
    // Zeroes only the tail that comes after the last port's area, from kChannels * kTsPortArea up
    // to kCommonBufferSize.
    RtlZeroMemory(commonBuffer_ + kChannels * kTsPortArea, kCommonBufferSize - kChannels * kTsPortArea);
    programTSPorts();
}

void CapturePorts::haltAll()
{
    for (ULONG p = 0; p < kChannels; ++p) ports_[p].halt();
}

void CapturePorts::keepRunningPortsForStart()
{
    for (ULONG p = 0; p < kChannels; ++p) ports_[p].keepRunningForStart();
}

void CapturePorts::startDeferredTS()
{
    for (ULONG p = 0; p < kChannels; ++p) ports_[p].startDeferred();
}

// This hook and the post-change hook below only write a trace and always return 0.
ULONG CapturePorts::notifyTSPreChannelChange()
{
    VM_TRACE(kTraceInfo, "Device::notifyTSPreChannelChange\n");
    return 0;
}

ULONG CapturePorts::notifyTSPostChannelChange()
{
    VM_TRACE(kTraceInfo, "Device::notifyTSPostChannelChange\n");
    return 0;
}
