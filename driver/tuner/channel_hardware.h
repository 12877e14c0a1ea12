// What the tuner objects of the four channels use of the hardware services
// below them: the I2C masters their chips hang on, the demodulator reset
// lines, the per-channel chip locks every tuner generation of a channel
// shares, and the TS ports' channel-change notifications.
#pragma once

#include <ntddk.h>

#include "../core/bridge.h"

class CapturePorts;
class I2cMasters;
class RegisterWindow;

class ChannelHardware {
public:
    ChannelHardware(RegisterWindow* window, I2cMasters* i2c, CapturePorts* ports);

    I2cMasters* i2c() const { return i2c_; }
    ULONG DVB_SET_DemodReset(UCHAR line);
    // The chip sequences of a channel (0 to 3): every tuner generation of
    // the channel takes this one lock, so sequences of an old filter's
    // demodulator type and of the new one never interleave on the chips.
    // Several are taken in channel order (channel A's reset pulses take all
    // four).
    void acquireChipLock(ULONG channel);
    void releaseChipLock(ULONG channel);
    // The thread that holds a channel's chip lock; null when none does.
    PVOID chipLockOwner(ULONG channel) const { return chipLock_[channel].OwnerThread; }
    ULONG notifyTSPreChannelChange();
    ULONG notifyTSPostChannelChange();

private:
    RegisterWindow* window_;
    I2cMasters* i2c_;
    CapturePorts* ports_;
    KMUTEX chipLock_[kChannels];
};
