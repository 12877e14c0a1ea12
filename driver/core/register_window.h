// The bridge's register window: the BARs of the card's resources, their
// mapping, the register accessors, the register mutex with the gate that
// says whether the registers may be touched, and the demodulator reset lines.
#pragma once

#include <ntddk.h>

#include "bridge.h"

class InterruptDispatch;

class RegisterWindow {
public:
    // One resource of the card as the start found it.
    struct BarEntry {
        BOOLEAN inUse;
        BOOLEAN isPort;
        BOOLEAN mapped;
        ULONGLONG portAddress;
        PVOID virtualAddress;
        ULONGLONG physicalStart;
        ULONG length;
        USHORT flags;
        UCHAR type;
    };
    RegisterWindow();

    // Records the BARs (memory ones mapped) and, in the interrupt dispatch,
    // the interrupt resource.
    NTSTATUS RetrieveResources(PCM_RESOURCE_LIST translated, InterruptDispatch* interrupt);
    void UnmapResources();
    ULONG barCount() const { return barCount_; }
    const BarEntry& bar(ULONG index) const { return bar_[index]; }
    // Entry 0 is a mapped memory window: where the registers live.
    bool registersReachable() const { return !bar_[0].isPort && bar_[0].virtualAddress != NULL; }
    bool barZeroMapped() const { return barCount_ > 0 && bar_[0].inUse && bar_[0].virtualAddress != NULL; }

    // Register accessors (any IRQL; BAR 0 must be mapped).
    ULONG readRegister(ULONG address);
    void writeRegister(ULONG address, ULONG value);
    void readRegisterBlock(ULONG address, PULONG destination, ULONG count);
    void writeRegisterByte(ULONG address, UCHAR value);

    void acquireRegisterLock();
    void releaseRegisterLock();
    // registerMutex, taken only while the registers may be touched: false
    // (and nothing held) once a stop or a surprise removal closed them.
    // Every path from an application to the hardware comes through here.
    bool enterRegisters();
    // Changed under the card's mode lock and registerMutex, read under
    // either.
    void setHardwareOpen(bool open);
    bool isHardwareOpen() const { return hardwareOpen_ != 0; }

    // Pulses a demodulator reset line (its register offset).
    ULONG DVB_SET_DemodReset(UCHAR line);

private:
    volatile ULONG* registerAt(ULONG address);

    ULONG barCount_;
    BarEntry bar_[kMaxBars];
    KMUTEX registerMutex_;
    ULONG hardwareOpen_;
};
