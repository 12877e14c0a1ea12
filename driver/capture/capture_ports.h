// The card's four TS ports and the DMA common buffer whose areas they fill.
#pragma once

#include <ntddk.h>

#include "tsport.h"

class InterruptDispatch;

class CapturePorts {
public:
    explicit CapturePorts(RegisterWindow* window);

    TSPort& port(ULONG index) { return ports_[index]; }
    // Each port's block interrupt queues its DPC.
    void routeInterrupts(InterruptDispatch* interrupt);

    NTSTATUS allocateRings();
    void freeRings();
    void initializePorts();
    NTSTATUS allocateCommonBuffer(PDEVICE_OBJECT pdo);
    void freeCommonBuffer();
    void putDmaAdapter();
    PUCHAR commonBuffer() const { return commonBuffer_; }
    PHYSICAL_ADDRESS commonBufferPhysical() const { return commonBufferPhysical_; }

    void programTSPorts();
    // Back in D0: the areas of stopped ports and the rest of the buffer
    // cleared, the ports programmed again.
    void restoreAfterPowerUp();
    void haltAll();
    void keepRunningPortsForStart();
    void startDeferredTS();

    // The ports and rings carry on across a tune: the notifications only
    // trace.
    ULONG notifyTSPreChannelChange();
    ULONG notifyTSPostChannelChange();

private:
    TSPort ports_[kChannels];
    PDMA_ADAPTER dmaAdapter_;
    PHYSICAL_ADDRESS commonBufferPhysical_;
    PUCHAR commonBuffer_;
    ULONG mapRegisterCount_;
    ULONG commonBufferSize_;
};
