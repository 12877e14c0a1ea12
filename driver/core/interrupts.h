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

    // The card's enables: the master's and the four I2C masters' at start
    // and on return to D0; every one, the TS ports' too, at stop and for the
    // low-power state. While the interrupt is connected both run inside its
    // synchronisation: the service routine sets the master enable again as
    // it finishes, and must never do so behind a disable.
    void enable();
    void disable();

    static BOOLEAN NTAPI interruptService(PKINTERRUPT interrupt, PVOID context);

private:
    BOOLEAN service();
    void synchronize(PKSYNCHRONIZE_ROUTINE routine);
    static BOOLEAN NTAPI enableSynchronized(PVOID context);
    static BOOLEAN NTAPI disableSynchronized(PVOID context);
    void writeEnables(bool on);

    RegisterWindow* window_;
    BOOLEAN hasInterrupt_;
    ULONG vector_;
    KIRQL irql_;
    KINTERRUPT_MODE mode_;
    KAFFINITY affinity_;
    PKINTERRUPT interrupt_;
    BOOLEAN enabled_;  // changed and read under the interrupt's spin lock
    PKDPC portDpc_[kChannels];
    PKDPC masterDpc_[kChannels];
};
