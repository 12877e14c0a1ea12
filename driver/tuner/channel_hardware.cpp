/*
 * Forwards demodulator reset lines and TS channel-change notices to the register window and the
 * capture ports, and keeps one kernel mutex per channel for chip sequences.
 */
#include "channel_hardware.h"

#include "../capture/capture_ports.h"
#include "../core/register_window.h"

ChannelHardware::ChannelHardware(RegisterWindow* window, I2cMasters* i2c, CapturePorts* ports)
    : window_(window), i2c_(i2c), ports_(ports)
{
    // Each mutex starts free. acquireChipLock waits on it with no timeout, and a channel number
    // must be below kChannels.
    for (ULONG i = 0; i < kChannels; ++i) KeInitializeMutex(&chipLock_[i], 0);
}

ULONG ChannelHardware::DVB_SET_DemodReset(UCHAR line)
{
    return window_->DVB_SET_DemodReset(line);
}

void ChannelHardware::acquireChipLock(ULONG channel)
{
    KeWaitForSingleObject(&chipLock_[channel], Executive, KernelMode, FALSE, NULL);
}

void ChannelHardware::releaseChipLock(ULONG channel)
{
    KeReleaseMutex(&chipLock_[channel], FALSE);
}

ULONG ChannelHardware::notifyTSPreChannelChange()
{
    return ports_->notifyTSPreChannelChange();
}

ULONG ChannelHardware::notifyTSPostChannelChange()
{
    return ports_->notifyTSPostChannelChange();
}
