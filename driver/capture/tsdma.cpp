// The TS DMA ports: start and stop driven by the output pin, and the block
// routine that moves each finished block from the port's area of the common
// buffer into the port's ring.
#include "tsoutputpin.h"
#include "tsring.h"

namespace {

ULONG portBase(ULONG port)
{
    return Reg::TsPort0 + port * Reg::TsPortStride;
}

void startPort(Device* device, ULONG port, TSOutputPin* pin)
{
    VM_TRACE(kTraceInfo, "@@@@@@@@@@startTS%u \n", (unsigned)port);
    // The block routine reads pin and running under the port lock: both
    // change together so that it never sees a running port with an old pin.
    KIRQL irql;
    KeAcquireSpinLock(&device->portLock[port], &irql);
    device->tsPort[port].pin = pin->pin;
    device->tsPort[port].running = TRUE;
    device->tsPort[port].nextBlock = kNoBlock;
    KeReleaseSpinLock(&device->portLock[port], irql);
    device->readRegister(portBase(port) + Reg::TsControl);
    device->writeRegister(Reg::IntPortEnable0 + 4 * port, 1);
    device->writeRegister(portBase(port) + Reg::TsControl, 1);
    // Where the port begins filling: the block routine copies from there.
    ULONG first = device->readRegister(portBase(port) + Reg::TsControl) & (kTsBlocksPerPort - 1);
    KeAcquireSpinLock(&device->portLock[port], &irql);
    if (device->tsPort[port].nextBlock == kNoBlock) device->tsPort[port].nextBlock = first;
    KeReleaseSpinLock(&device->portLock[port], irql);
}

void blockDone(Device* device, ULONG port)
{
    // The port reports the block it is filling; the ones before it are done.
    // Read under the lock: the routine may run again on another processor
    // while it runs, and a position read before the other run took the lock
    // would be behind the blocks that run copied.
    const ULONG mask = kTsBlocksPerPort - 1;
    KeAcquireSpinLockAtDpcLevel(&device->portLock[port]);
    ULONG filling = device->readRegister(portBase(port) + Reg::TsControl) & mask;
    TSPortState& state = device->tsPort[port];
    if (device->commonBuffer && state.running) {
        // Every block finished since the routine last ran, oldest first: when
        // the routine runs late, several have finished and one interrupt
        // stands for them all. Before the start position is known the port
        // has only just started and finished nothing: an interrupt then
        // stands for a block of the port's previous run, whose area a
        // return to D0 may have cleared since. The port starts here.
        ULONG block = state.nextBlock == kNoBlock ? filling : state.nextBlock;
        for (; block != filling; block = (block + 1) & mask) {
            // Without room for the whole block the block is dropped.
            ringWrite(device->tsRing[port], device->commonBuffer + port * kTsPortArea + block * kTsBlockSize,
                      kTsBlockSize);
            deliverFrame(device->tsRing[port], state.pin);
        }
        state.nextBlock = filling;
    }
    KeReleaseSpinLockFromDpcLevel(&device->portLock[port]);
}

}  // namespace

void Device::startTS0(TSOutputPin* pin)
{
    startPort(this, 0, pin);
}
void Device::startTS1(TSOutputPin* pin)
{
    startPort(this, 1, pin);
}
void Device::startTS2(TSOutputPin* pin)
{
    startPort(this, 2, pin);
}
void Device::startTS3(TSOutputPin* pin)
{
    startPort(this, 3, pin);
}

namespace {
// Port number (0 to 3) of a port base; 4 for none.
ULONG portOf(ULONG base)
{
    for (ULONG port = 0; port < 4; ++port)
        if (base == portBase(port)) return port;
    return 4;
}
}  // namespace

void Device::deferStartTS(ULONG base, TSOutputPin* pin)
{
    ULONG port = portOf(base);
    if (port < 4) deferredStart[port] = pin;
}

bool Device::cancelDeferredStartTS(ULONG base)
{
    ULONG port = portOf(base);
    if (port >= 4 || !deferredStart[port]) return false;
    deferredStart[port] = NULL;
    return true;
}

void Device::keepRunningPortsForStart()
{
    for (ULONG port = 0; port < 4; ++port) {
        KIRQL irql;
        KeAcquireSpinLock(&portLock[port], &irql);
        PKSPIN pin = tsPort[port].running ? tsPort[port].pin : NULL;
        KeReleaseSpinLock(&portLock[port], irql);
        if (pin) deferredStart[port] = static_cast<TSOutputPin*>(pin->Context);
    }
}

void Device::startDeferredTS()
{
    for (ULONG port = 0; port < 4; ++port) {
        TSOutputPin* pin = deferredStart[port];
        deferredStart[port] = NULL;
        if (pin) startPort(this, port, pin);
    }
}

void Device::forgetTSPin(ULONG base)
{
    ULONG port = portOf(base);
    if (port >= 4) return;
    KIRQL irql;
    KeAcquireSpinLock(&portLock[port], &irql);
    tsPort[port].running = FALSE;
    tsPort[port].pin = NULL;
    KeReleaseSpinLock(&portLock[port], irql);
}

void Device::stopTS(ULONG base)
{
    readRegister(base + Reg::TsControl);
    for (ULONG port = 0; port < 4; ++port) {
        if (base != portBase(port)) continue;
        writeRegister(Reg::IntPortEnable0 + 4 * port, 0);
        // Once the flag is clear under the lock no block routine delivers
        // into the pin any more.
        KIRQL irql;
        KeAcquireSpinLock(&portLock[port], &irql);
        tsPort[port].running = FALSE;
        KeReleaseSpinLock(&portLock[port], irql);
    }
    VM_TRACE(kTraceInfo, "@@@@@@@@@@@@@@@@stopTS\n");
    writeRegister(base + Reg::TsControl, 0);
}

void NTAPI Device::tsBlockDpc0(PKDPC, PVOID context, PVOID, PVOID)
{
    blockDone(static_cast<Device*>(context), 0);
}
void NTAPI Device::tsBlockDpc1(PKDPC, PVOID context, PVOID, PVOID)
{
    blockDone(static_cast<Device*>(context), 1);
}
void NTAPI Device::tsBlockDpc2(PKDPC, PVOID context, PVOID, PVOID)
{
    blockDone(static_cast<Device*>(context), 2);
}
void NTAPI Device::tsBlockDpc3(PKDPC, PVOID context, PVOID, PVOID)
{
    blockDone(static_cast<Device*>(context), 3);
}

// The ports and rings carry on across a tune: the notifications only trace.
ULONG Device::notifyTSPreChannelChange()
{
    VM_TRACE(kTraceInfo, "Device::notifyTSPreChannelChange\n");
    return 0;
}

ULONG Device::notifyTSPostChannelChange()
{
    VM_TRACE(kTraceInfo, "Device::notifyTSPostChannelChange\n");
    return 0;
}
