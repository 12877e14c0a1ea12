// Tuner object of one channel (substitute until the tuner model lands: it
// owns a placeholder for the demodulator type, registers a tuner filter
// factory and pulses the reset lines at power-up as the real one does).
#pragma once

#include "../core/device.h"
#include "../demod/sony_demod.h"

// The channel's demodulator and RF tuner, kept as the link keeps them: bus
// handle first, then the chips.
struct ChipLink {
    DemodBus bus;
    DemodInteg integ;
};

class BDATuner {
public:
    BDATuner(Device* device, PDEVICE_OBJECT pdo, ULONG channel, ULONG mode);
    ~BDATuner();

    bool createTunerDemodObj(ULONG boardId);
    NTSTATUS createFilterFactories(PKSDEVICE ksDevice);
    void powerUpThread();

    ULONG channel() const { return channel_; }
    ULONG mode() const { return mode_; }

private:
    Device* device_;
    PDEVICE_OBJECT pdo_;
    ULONG channel_;
    ULONG mode_;
    ULONG boardId_;
    PUCHAR demodType_;
    ChipLink chips_;
};
