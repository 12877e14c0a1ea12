// Tuner object of one channel (substitute until the BDA tuner filters land:
// it owns the channel's demodulator type, registers a tuner filter factory
// and initialises the channel at power-up as the real one does).
#pragma once

#include "../core/device.h"
#include "tunerdemodtype.h"

class BDATuner {
public:
    BDATuner(Device* device, PDEVICE_OBJECT pdo, ULONG channel, ULONG mode);
    ~BDATuner();

    bool createTunerDemodObj(ULONG boardId);
    NTSTATUS createFilterFactories(PKSDEVICE ksDevice);
    void powerUpThread();

    ULONG channel() const { return channel_; }
    ULONG mode() const { return mode_; }
    CTunerDemodType* demodType() const { return _p_tuner_demod; }

private:
    Device* device_;
    PDEVICE_OBJECT pdo_;
    ULONG channel_;
    ULONG mode_;
    ULONG boardId_;
    CTunerDemodType* _p_tuner_demod;
};
