// A TS DMA port: start and stop driven by the output pin, and the block
// routine that moves each finished block from the port's area of the common
// buffer into the port's ring.
#include "tsport.h"

#include "../core/memory.h"
#include "../core/register_window.h"
#include "../core/trace.h"
#include "tsoutputpin.h"

TSPort::TSPort()
    : window_(NULL),
      index_(0),
      ring_(NULL),
      area_(NULL),
      dpc_(),
      lock_(0),
      pin_(NULL),
      running_(FALSE),
      nextBlock_(kNoBlock),
      deferred_(NULL)
{
}

void TSPort::attach(RegisterWindow* window, ULONG index)
{
    window_ = window;
    index_ = index;
}

NTSTATUS TSPort::allocateRing()
{
    TSRing* ring = static_cast<TSRing*>(operator new(kTsRingAllocation, NonPagedPoolNx, kTagRing));
    if (!ring) return STATUS_INSUFFICIENT_RESOURCES;
    ring->capacity = kTsRingCapacity;
    ring->readIndex = 0;
    ring->writeIndex = 0;
    ring->reserved = 0;
    ring_ = ring;
    return STATUS_SUCCESS;
}

void TSPort::freeRing()
{
    delete[] reinterpret_cast<PUCHAR>(ring_);
    ring_ = NULL;
}

void TSPort::initialize()
{
    KeInitializeSpinLock(&lock_);
    initializeDpc();
}

void TSPort::initializeDpc()
{
    KeInitializeDpc(&dpc_, tsBlockDpc, this);
}

void TSPort::program(PHYSICAL_ADDRESS commonBuffer)
{
    window_->writeRegister(base() + Reg::TsAddressHigh, (ULONG)commonBuffer.HighPart);
    window_->writeRegister(base() + Reg::TsAddressLow, commonBuffer.LowPart + index_ * kTsPortArea);
    window_->writeRegister(base() + Reg::TsAreaSize, kTsPortArea);
    window_->writeRegister(base() + Reg::TsBlockSize, kTsBlockSize);
}

void TSPort::start(TSOutputPin* pin)
{
    VM_TRACE(kTraceInfo, "@@@@@@@@@@startTS%u \n", (unsigned)index_);
    // The block routine reads pin and running under the port lock: both
    // change together so that it never sees a running port with an old pin.
    // The pin gets only what the port receives from now on: what an earlier
    // run left in the ring (another channel, maybe) goes.
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    pin_ = pin->ksPin();
    running_ = TRUE;
    nextBlock_ = kNoBlock;
    ringEmpty(ring_);
    KeReleaseSpinLock(&lock_, irql);
    window_->readRegister(base() + Reg::TsControl);
    window_->writeRegister(Reg::IntPortEnable0 + Reg::IntPortEnableStride * index_, 1);
    window_->writeRegister(base() + Reg::TsControl, 1);
    // Where the port begins filling: the block routine copies from there.
    ULONG first = window_->readRegister(base() + Reg::TsControl) & (kTsBlocksPerPort - 1);
    KeAcquireSpinLock(&lock_, &irql);
    if (nextBlock_ == kNoBlock) nextBlock_ = first;
    KeReleaseSpinLock(&lock_, irql);
}

void TSPort::stop()
{
    window_->readRegister(base() + Reg::TsControl);
    window_->writeRegister(Reg::IntPortEnable0 + Reg::IntPortEnableStride * index_, 0);
    // Once the flag is clear under the lock no block routine delivers into
    // the pin any more.
    halt();
    VM_TRACE(kTraceInfo, "@@@@@@@@@@@@@@@@stopTS\n");
    window_->writeRegister(base() + Reg::TsControl, 0);
}

void TSPort::forgetPin()
{
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    running_ = FALSE;
    pin_ = NULL;
    KeReleaseSpinLock(&lock_, irql);
}

void TSPort::halt()
{
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    running_ = FALSE;
    KeReleaseSpinLock(&lock_, irql);
}

bool TSPort::cancelDeferredStart()
{
    if (!deferred_) return false;
    deferred_ = NULL;
    return true;
}

void TSPort::keepRunningForStart()
{
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    PKSPIN pin = running_ ? pin_ : NULL;
    KeReleaseSpinLock(&lock_, irql);
    if (pin) deferred_ = static_cast<TSOutputPin*>(pin->Context);
}

void TSPort::startDeferred()
{
    TSOutputPin* pin = deferred_;
    deferred_ = NULL;
    if (pin) start(pin);
}

void TSPort::clearAreaIfStopped()
{
    // A port that streams on through the low-power state keeps writing into
    // its area while its block routine copies from there.
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    if (!running_) RtlZeroMemory(area_, kTsPortArea);
    KeReleaseSpinLock(&lock_, irql);
}

void TSPort::enableInterruptIfRunning()
{
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    const bool running = running_ != 0;
    KeReleaseSpinLock(&lock_, irql);
    if (running) window_->writeRegister(Reg::IntPortEnable0 + Reg::IntPortEnableStride * index_, 1);
}

void NTAPI TSPort::tsBlockDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    static_cast<TSPort*>(context)->blockDone();
}

void TSPort::blockDone()
{
    // The port reports the block it is filling; the ones before it are done.
    // Read under the lock: the routine may run again on another processor
    // while it runs, and a position read before the other run took the lock
    // would be behind the blocks that run copied.
    const ULONG mask = kTsBlocksPerPort - 1;
    KeAcquireSpinLockAtDpcLevel(&lock_);
    ULONG filling = window_->readRegister(base() + Reg::TsControl) & mask;
    if (area_ && running_) {
        // Every block finished since the routine last ran, oldest first: when
        // the routine runs late, several have finished and one interrupt
        // stands for them all. Before the start position is known the port
        // has only just started and finished nothing: an interrupt then
        // stands for a block of the port's previous run, whose area a
        // return to D0 may have cleared since. The port starts here.
        ULONG block = nextBlock_ == kNoBlock ? filling : nextBlock_;
        for (; block != filling; block = (block + 1) & mask) {
            // Without room for the whole block the block is dropped.
            ringWrite(ring_, area_ + block * kTsBlockSize, kTsBlockSize);
            deliverFrame(ring_, pin_);
        }
        nextBlock_ = filling;
    }
    KeReleaseSpinLockFromDpcLevel(&lock_);
}
