#include "interrupts.h"

#include "register_window.h"
#include "trace.h"

#define VM_SOURCE "device"

namespace {
// Status bits: the four I2C masters in bits 0 to 3, the four TS ports in
// bits 4 to 7; bits 8 to 11 are the card's too, with nothing to queue.
const ULONG kMasterBit0 = 0;
const ULONG kPortBit0 = 4;
const ULONG kCardSources = 0xFFF;
}  // namespace

InterruptDispatch::InterruptDispatch(RegisterWindow* window)
    : window_(window),
      hasInterrupt_(FALSE),
      vector_(0),
      irql_(0),
      mode_(LevelSensitive),
      affinity_(0),
      interrupt_(NULL),
      enabled_(FALSE),
      portDpc_(),
      masterDpc_()
{
}

void InterruptDispatch::forgetResource()
{
    hasInterrupt_ = FALSE;
}

void InterruptDispatch::takeResource(PCM_PARTIAL_RESOURCE_DESCRIPTOR d)
{
    hasInterrupt_ = TRUE;
    irql_ = (KIRQL)(d->u.Interrupt.Level & 0xFF);
    vector_ = d->u.Interrupt.Vector;
    affinity_ = d->u.Interrupt.Affinity;
    mode_ = (d->Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive;
    VM_TRACE(kTraceInfo, "Interrupt vector %x IRQL %d Affinity %d Mode %d\n", vector_, (int)irql_, (int)affinity_,
             (int)mode_);
}

NTSTATUS InterruptDispatch::connect()
{
    NTSTATUS status = IoConnectInterrupt(&interrupt_, interruptService, this, NULL, vector_, irql_, irql_, mode_, TRUE,
                                         affinity_, FALSE);
    if (status < 0) interrupt_ = NULL;
    return status;
}

void InterruptDispatch::disconnect()
{
    if (!interrupt_) return;
    VM_TRACE(kTraceInfo, "calling IoDisconnectInterrupt()\n");
    IoDisconnectInterrupt(interrupt_);
    interrupt_ = NULL;
}

void InterruptDispatch::enable()
{
    synchronize(enableSynchronized);
}

void InterruptDispatch::disable()
{
    synchronize(disableSynchronized);
}

void InterruptDispatch::synchronize(PKSYNCHRONIZE_ROUTINE routine)
{
    // Not connected: no service routine can run.
    if (interrupt_)
        KeSynchronizeExecution(interrupt_, routine, this);
    else
        routine(this);
}

BOOLEAN NTAPI InterruptDispatch::enableSynchronized(PVOID context)
{
    static_cast<InterruptDispatch*>(context)->writeEnables(true);
    return TRUE;
}

BOOLEAN NTAPI InterruptDispatch::disableSynchronized(PVOID context)
{
    static_cast<InterruptDispatch*>(context)->writeEnables(false);
    return TRUE;
}

void InterruptDispatch::writeEnables(bool on)
{
    static const ULONG kMasterEnables[kChannels] = {Reg::IntEnable1, Reg::IntEnable2, Reg::IntEnable3, Reg::IntEnable4};
    enabled_ = on ? TRUE : FALSE;
    const ULONG value = on ? 1 : 0;
    window_->writeRegister(Reg::IntMasterEnable, value);
    for (ULONG m = 0; m < kChannels; ++m) window_->writeRegister(kMasterEnables[m], value);
    // A port's enable is set by its pin's run, not here.
    if (!on)
        for (ULONG p = 0; p < kChannels; ++p)
            window_->writeRegister(Reg::IntPortEnable0 + Reg::IntPortEnableStride * p, 0);
}

BOOLEAN NTAPI InterruptDispatch::interruptService(PKINTERRUPT, PVOID context)
{
    return static_cast<InterruptDispatch*>(context)->service();
}

BOOLEAN InterruptDispatch::service()
{
    ULONG status = window_->readRegister(Reg::IntStatus);
    // A card that was pulled out reads all ones: whatever raised the
    // shared line, it was not this card.
    if (status == Reg::CardGone) return FALSE;
    window_->writeRegister(Reg::IntStatus, status);
    if ((status & kCardSources) == 0) {
        if (enabled_) window_->writeRegister(Reg::IntMasterEnable, 1);
        return FALSE;  // the line is shared: not ours
    }
    for (ULONG p = 0; p < kChannels; ++p)
        if (status & (1u << (kPortBit0 + p))) KeInsertQueueDpc(portDpc_[p], NULL, NULL);
    for (int m = kChannels - 1; m >= 0; --m)
        if (status & (1u << (kMasterBit0 + m))) KeInsertQueueDpc(masterDpc_[m], NULL, NULL);
    if (enabled_) window_->writeRegister(Reg::IntMasterEnable, 1);
    return TRUE;
}
