// The bridge's four I2C masters: the piece cycle with its completion event
// and DPC per master, the three transfer primitives with their
// three-attempt wrappers, and the operations that take the register mutex.
// A bus is a master's base (Reg::I2cBus0 .. Reg::I2cBus3).
#pragma once

#include <ntddk.h>

#include "bridge.h"

class RegisterWindow;

class I2cMasters {
public:
    explicit I2cMasters(RegisterWindow* window);

    // The completion events and DPCs, before the interrupt is connected.
    void initializeCompletion();
    // One master's DPC again as initializeCompletion leaves it.
    void initializeDpc(ULONG master);
    PKDPC dpc(ULONG master) { return &masters_[master].dpc; }

    // Mutex-protected transfers: false (or a failure status) when the
    // registers may not be touched.
    bool IICRead(ULONG bus, UCHAR address, PUCHAR buffer, UCHAR length);
    NTSTATUS IICWrite(ULONG bus, UCHAR address, PUCHAR data, UCHAR length);
    bool IICReadReg(ULONG bus, UCHAR address, UCHAR subAddress, PUCHAR buffer, UCHAR length);
    bool IICWriteReg(ULONG bus, UCHAR address, UCHAR subAddress, PUCHAR data, UCHAR length);
    NTSTATUS readinterface(ULONG bus, UCHAR address, PUCHAR subAddress, UCHAR subAddressLength, PUCHAR buffer,
                           UCHAR length);

    // The primitives (the caller holds registerMutex or is the start
    // sequence), each with its three-attempt wrapper.
    bool IICReadBurst(ULONG bus, UCHAR address, PUCHAR buffer, ULONG length);
    bool IICReadSub(ULONG bus, UCHAR address, PUCHAR subAddress, ULONG subAddressLength, PUCHAR buffer, ULONG length);
    bool IICWriteBurst(ULONG bus, UCHAR address, ULONG length, PUCHAR data);
    bool IICReadBurstRetry(ULONG bus, UCHAR address, PUCHAR buffer, ULONG length);
    bool IICReadSubRetry(ULONG bus, UCHAR address, PUCHAR subAddress, ULONG subAddressLength, PUCHAR buffer,
                         ULONG length);
    bool IICWriteBurstRetry(ULONG bus, UCHAR address, ULONG length, PUCHAR data);

    // The completion DPC of every master; its context is the master.
    static KDEFERRED_ROUTINE i2cDpc;

private:
    struct Master {
        I2cMasters* owner;
        ULONG index;
        KDPC dpc;
        KEVENT done;
    };

    int masterIndex(ULONG bus, bool* valid);
    void armPiece(ULONG bus, bool* idle);
    bool waitCompletion(int master);
    void waitPiece(ULONG bus, bool* completed);
    bool runPiece(ULONG bus, ULONG control, ULONG data, bool write, PULONG received);
    void i2cComplete(ULONG master);

    RegisterWindow* window_;
    Master masters_[kChannels];
};
