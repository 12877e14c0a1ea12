// Bridge register access, delays, the demodulator reset lines, the interrupt
// service routine and the I2C completion routines.
#include "device.h"

#define VM_SOURCE "device"

ULONG Device::readRegister(ULONG address)
{
    // The top four bits pick the BAR entry, the rest is the byte offset.
    BarEntry& b = bar[(address >> 28) & 0xF];
    // The top four bits select the BAR entry and the low 28 bits are the byte offset with its two
    // low bits cleared.
    volatile ULONG* reg =
        reinterpret_cast<volatile ULONG*>(static_cast<PUCHAR>(b.virtualAddress) + ((address & 0x0FFFFFFF) & ~3u));
    return READ_REGISTER_ULONG(reg);
}

void Device::writeRegister(ULONG address, ULONG value)
{
    BarEntry& b = bar[(address >> 28) & 0xF];
    volatile ULONG* reg =
        reinterpret_cast<volatile ULONG*>(static_cast<PUCHAR>(b.virtualAddress) + ((address & 0x0FFFFFFF) & ~3u));
    WRITE_REGISTER_ULONG(reg, value);
    // Orders the write before any later register access.
    KeMemoryBarrier();
}

void Device::readRegisterBlock(ULONG address, PULONG destination, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) destination[i] = readRegister(address + 4 * i);
}

void Device::writeRegisterByte(ULONG address, UCHAR value)
{
    writeRegister(address + 0x8, (ULONG)value);
}

void Device::sleepMs(ULONG ms)
{
    LARGE_INTEGER interval;
    // A negative interval is relative, in 100-ns units: 20 ms becomes -200000.
    interval.QuadPart = -(LONGLONG)ms * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

ULONG Device::sleepMsPassive(ULONG ms)
{
    // Always returns 1; a non-success wait is only traced.
    VM_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    LARGE_INTEGER interval;
    interval.QuadPart = -(LONGLONG)ms * 10000;
    if (KeDelayExecutionThread(KernelMode, FALSE, &interval) != STATUS_SUCCESS)
        VM_TRACE(kTraceInfo, "KeDelayExecutionThread terminated early!\n");
    return 1;
}

void Device::acquireRegisterLock()
{
    KeWaitForSingleObject(&registerMutex, Executive, KernelMode, FALSE, NULL);
}

void Device::releaseRegisterLock()
{
    KeReleaseMutex(&registerMutex, FALSE);
}

bool Device::enterRegisters()
{
    acquireRegisterLock();
    // On true the mutex stays held for the caller to release.
    if (hardwareOpen) return true;
    // Stopped or pulled out: the registers are (about to be) unmapped.
    releaseRegisterLock();
    return false;
}

void Device::setHardwareOpen(bool open)
{
    acquireRegisterLock();
    hardwareOpen = open ? TRUE : FALSE;
    releaseRegisterLock();
}

ULONG Device::DVB_SET_DemodReset(UCHAR line)
{
    VM_TRACE(kTraceInfo, "Device::DVB_SET_DemodReset \n");
    if (!enterRegisters()) return 0;
    // Bit 0 is held low for 100 ms, then set and given 50 ms, all under the register mutex.
    ULONG v = readRegister(line) & ~1u;
    writeRegister(line, v);
    sleepMs(100);
    writeRegister(line, v | 1);
    sleepMs(50);
    releaseRegisterLock();
    return 0;
}

BOOLEAN NTAPI Device::interruptService(PKINTERRUPT, PVOID context)
{
    Device* device = static_cast<Device*>(context);
    ULONG status = device->readRegister(Reg::IntStatus);
    // A card that was pulled out reads all ones: whatever raised the
    // shared line, it was not this card.
    if (status == Reg::CardGone) return FALSE;
    // Writing the read bits back acknowledges just those sources; a bit raised after the read
    // stays pending.
    device->writeRegister(Reg::IntStatus, status);
    // The low twelve bits are the card's sources; none set means another device on the shared line
    // raised it.
    if ((status & 0xFFF) == 0) {
        device->writeRegister(Reg::IntMasterEnable, 1);
        return FALSE;  // the line is shared: not ours
    }
    // Ports are bits 4 to 7 and masters bits 0 to 3; status 0x21 queues port 1's and master 0's
    // DPCs. A DPC already queued is not queued twice, so two interrupts before it runs give one
    // run.
    for (int p = 0; p < 4; ++p)
        if (status & (1u << (4 + p))) KeInsertQueueDpc(&device->tsDpc[p], NULL, NULL);
    for (int m = 3; m >= 0; --m)
        if (status & (1u << m)) KeInsertQueueDpc(&device->i2cDpc[m], NULL, NULL);
    // The master enable is set again only after every source's DPC is queued.
    device->writeRegister(Reg::IntMasterEnable, 1);
    return TRUE;
}

void Device::i2cComplete(int master)
{
    // Masters are 0x1000 apart, so master 2 reads I2cBus0 + 0x2000 + I2cControl; the value is
    // discarded before the waiting transfer's event is set.
    readRegister(Reg::I2cBus0 + (ULONG)master * 0x1000 + Reg::I2cControl);
    KeSetEvent(&i2cDone[master], 0, FALSE);
}

// The four DPCs differ only in the master index they pass; the context is the Device.
void NTAPI Device::i2cDpc0(PKDPC, PVOID context, PVOID, PVOID)
{
    static_cast<Device*>(context)->i2cComplete(0);
}
void NTAPI Device::i2cDpc1(PKDPC, PVOID context, PVOID, PVOID)
{
    static_cast<Device*>(context)->i2cComplete(1);
}
void NTAPI Device::i2cDpc2(PKDPC, PVOID context, PVOID, PVOID)
{
    static_cast<Device*>(context)->i2cComplete(2);
}
void NTAPI Device::i2cDpc3(PKDPC, PVOID context, PVOID, PVOID)
{
    static_cast<Device*>(context)->i2cComplete(3);
}
