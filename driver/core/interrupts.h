// Interrupt dispatch: the card's interrupt resource, its connection, and the
// service routine that acknowledges the status and queues the DPC of each
// source (the owners of the sources register their DPCs here).
#pragma once

#include <ntddk.h>

#include "bridge.h"

class RegisterWindow;

class InterruptDispatch {
public:
    explicit InterruptDispatch(RegisterWindow* window);

    void forgetResource();
    // Records the interrupt resource of the start's resource list.
    void takeResource(PCM_PARTIAL_RESOURCE_DESCRIPTOR descriptor);
    bool hasResource() const { return hasInterrupt_ != 0; }
    KIRQL irql() const { return irql_; }
    KINTERRUPT_MODE mode() const { return mode_; }

    // The DPC queued for a TS port's block interrupt and for an I2C
    // master's completion (index 0 to 3).
    void routePort(ULONG port, PKDPC dpc) { portDpc_[port] = dpc; }
    void routeMaster(ULONG master, PKDPC dpc) { masterDpc_[master] = dpc; }

    NTSTATUS connect();
    // Disconnects a connected interrupt; nothing otherwise.
    void disconnect();

    static BOOLEAN NTAPI interruptService(PKINTERRUPT interrupt, PVOID context);

private:
    BOOLEAN service();

    RegisterWindow* window_;
    BOOLEAN hasInterrupt_;
    ULONG vector_;
    KIRQL irql_;
    KINTERRUPT_MODE mode_;
    KAFFINITY affinity_;
    PKINTERRUPT interrupt_;
    PKDPC portDpc_[kChannels];
    PKDPC masterDpc_[kChannels];
};
