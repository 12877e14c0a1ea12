// One TS DMA port: its ring, its block DPC, its port lock and the output pin
// it fills. The block routine moves each finished block from the port's area
// of the common buffer into the ring and on into the pin's frames.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>

#include "../core/bridge.h"
#include "tsring.h"

class RegisterWindow;
class TSOutputPin;

class TSPort {
public:
    TSPort();
    void attach(RegisterWindow* window, ULONG index);

    NTSTATUS allocateRing();
    void freeRing();
    TSRing* ring() const { return ring_; }
    // The port lock and the DPC, before the interrupt is connected.
    void initialize();
    void initializeDpc();
    PKDPC dpc() { return &dpc_; }
    // The port's area of the common buffer (null while there is none).
    void setArea(PUCHAR area) { area_ = area; }
    void program(PHYSICAL_ADDRESS commonBuffer);

    // Runs the port into the pin's frames (the pin is in run).
    void start(TSOutputPin* pin);
    void stop();
    // On a card whose registers are gone: the port forgets its pin without
    // touching them, so nothing holds on to a pin that then closes.
    void forgetPin();
    // The flag alone, under the lock: a queued block routine copies nothing.
    void halt();
    bool isRunning() const { return running_ != 0; }
    // Back to "start position unknown", as between the two halves of a start.
    void forgetStartBlock() { nextBlock_ = kNoBlock; }

    // A run asked for while the card is out of D0 waits for it (under the
    // card's mode lock).
    void deferStart(TSOutputPin* pin) { deferred_ = pin; }
    bool cancelDeferredStart();
    // A stop of the card: a port that streams now starts again with the
    // next start.
    void keepRunningForStart();
    void startDeferred();
    // Back in D0: the area of a stopped port is cleared under the lock, so
    // that a start waits until it is clear.
    void clearAreaIfStopped();
    // Back in D0: a port that streamed on through the low-power state has
    // its interrupt enable again (the low-power state cleared it).
    void enableInterruptIfRunning();

    static KDEFERRED_ROUTINE tsBlockDpc;

private:
    ULONG base() const { return Reg::TsPort0 + index_ * Reg::TsPortStride; }
    void blockDone();

    RegisterWindow* window_;
    ULONG index_;
    TSRing* ring_;
    PUCHAR area_;
    KDPC dpc_;
    KSPIN_LOCK lock_;
    PKSPIN pin_;
    BOOLEAN running_;
    ULONG nextBlock_;
    TSOutputPin* deferred_;
};
