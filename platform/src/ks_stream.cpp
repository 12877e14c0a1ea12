// The frame queue of a pin and its leading-edge stream pointer: frames the
// application supplies wait in order; the minidriver fills the leading one
// and advancing past its end completes it.
#include "ks_objects.h"

using namespace platform;

namespace {

KsPinRec* openPin(const void* pin, const char* caller)
{
    {
        auto& o = ksObjects();
        std::lock_guard<std::mutex> g(o.lock);
        auto it = o.pins.find(pin);
        if (it != o.pins.end()) return it->second;
    }
    assertionFailed(std::string(caller) + " on a pin that is not open");
    return nullptr;
}

// Moves the leading frame to the completed ones; the caller holds the queue
// lock and signals the pin's completion event once it has let go of it.
void completeFront(KsPinRec& p, NTSTATUS status)
{
    KsFrame f = p.queue.front();
    p.queue.pop_front();
    f.status = status;
    p.done.push_back(f);
    p.locked = false;
    p.cancelLocked = false;
}

void checkLevel(const char* caller)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) assertionFailed(std::string(caller) + " above DISPATCH_LEVEL");
}

}  // namespace

namespace platform {

NTSTATUS ksSubmitFrame(KsPinRec& pin, PVOID data, ULONG size, uint64_t* id)
{
    if (!pin.open || pin.ks.DeviceState == KSSTATE_STOP) return STATUS_INVALID_DEVICE_STATE;
    // The pin's allocator framing is a request an upstream allocator may
    // ignore: frames of any size and number are queued.
    std::lock_guard<std::mutex> g(pin.queueLock);
    KsFrame f{};
    f.header.Size = sizeof(KSSTREAM_HEADER);
    f.header.FrameExtent = size;
    f.header.Data = data;
    f.id = pin.nextFrameId++;
    f.status = STATUS_PENDING;
    pin.queue.push_back(f);
    if (id) *id = f.id;
    return STATUS_SUCCESS;
}

void ksCancelFrames(KsPinRec& pin)
{
    bool any = false;
    {
        std::lock_guard<std::mutex> g(pin.queueLock);
        // A frame the minidriver holds locked goes once it lets go of it.
        size_t keep = pin.locked ? 1 : 0;
        pin.cancelLocked = pin.locked;
        while (pin.queue.size() > keep) {
            KsFrame f = pin.queue.back();
            pin.queue.pop_back();
            f.status = STATUS_CANCELLED;
            pin.done.push_back(f);
            any = true;
        }
    }
    if (any) KeSetEvent(&pin.completed, IO_NO_INCREMENT, FALSE);
}

}  // namespace platform

EXTERN_C PKSSTREAM_POINTER NTAPI KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State)
{
    checkLevel("KsPinGetLeadingEdgeStreamPointer");
    KsPinRec* p = openPin(Pin, "KsPinGetLeadingEdgeStreamPointer");
    if (!p) return nullptr;
    std::lock_guard<std::mutex> g(p->queueLock);
    if (p->locked) {
        assertionFailed("KsPinGetLeadingEdgeStreamPointer while the leading edge is locked");
        return nullptr;
    }
    if (p->queue.empty()) return nullptr;
    KsFrame& f = p->queue.front();
    KSSTREAM_POINTER& sp = p->leading;
    sp.Pin = Pin;
    sp.StreamHeader = &f.header;
    ULONG left = f.header.FrameExtent - f.offset;
    KSSTREAM_POINTER_OFFSET at{};
    at.Data = static_cast<PUCHAR>(f.header.Data) + f.offset;
    at.Count = left;
    at.Remaining = left;
    bool out = Pin->DataFlow == KSPIN_DATAFLOW_OUT;
    sp.OffsetOut = out ? at : KSSTREAM_POINTER_OFFSET{};
    sp.OffsetIn = out ? KSSTREAM_POINTER_OFFSET{} : at;
    sp.Offset = out ? &sp.OffsetOut : &sp.OffsetIn;
    p->locked = State == KSSTREAM_POINTER_STATE_LOCKED;
    return &sp;
}

EXTERN_C void NTAPI KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed,
                                                           BOOLEAN Eject)
{
    checkLevel("KsStreamPointerAdvanceOffsetsAndUnlock");
    KsPinRec* p = openPin(StreamPointer->Pin, "KsStreamPointerAdvanceOffsetsAndUnlock");
    if (!p) return;
    bool completed = false;
    {
        std::lock_guard<std::mutex> g(p->queueLock);
        if (!p->locked || p->queue.empty() || StreamPointer != &p->leading) {
            assertionFailed("KsStreamPointerAdvanceOffsetsAndUnlock on a stream pointer that is not locked");
            return;
        }
        KsFrame& f = p->queue.front();
        bool out = StreamPointer->Pin->DataFlow == KSPIN_DATAFLOW_OUT;
        ULONG used = out ? OutUsed : InUsed;
        ULONG left = f.header.FrameExtent - f.offset;
        if (used > left) {
            assertionFailed("KsStreamPointerAdvanceOffsetsAndUnlock past the end of the frame");
            used = left;
        }
        f.offset += used;
        // Only with generated mappings does the class driver count what was
        // filled; otherwise DataUsed is the minidriver's to set.
        if (out && (p->ks.Descriptor->Flags & KSPIN_FLAG_GENERATE_MAPPINGS)) f.header.DataUsed += used;
        if (f.offset == f.header.FrameExtent || Eject || p->cancelLocked) {
            completeFront(*p, p->cancelLocked ? STATUS_CANCELLED : STATUS_SUCCESS);
            completed = true;
        }
        p->locked = false;
    }
    if (completed) KeSetEvent(&p->completed, IO_NO_INCREMENT, FALSE);
}

EXTERN_C void NTAPI KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject)
{
    checkLevel("KsStreamPointerUnlock");
    KsPinRec* p = openPin(StreamPointer->Pin, "KsStreamPointerUnlock");
    if (!p) return;
    bool completed = false;
    {
        std::lock_guard<std::mutex> g(p->queueLock);
        if (!p->locked || p->queue.empty()) return;
        if (Eject || p->cancelLocked) {
            completeFront(*p, p->cancelLocked ? STATUS_CANCELLED : STATUS_SUCCESS);
            completed = true;
        }
        p->locked = false;
    }
    if (completed) KeSetEvent(&p->completed, IO_NO_INCREMENT, FALSE);
}
