// The per-card object: the KS device dispatch, the bring-up and tear-down,
// the four channels (the current tuner object of each, its factories and
// its generations), the mode change, and the wiring of the hardware services
// and capture ports below it. It owns every layer under it; nothing below
// includes it.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>

#include "../bda/bda_host.h"
#include "../capture/capture_host.h"
#include "../capture/capture_ports.h"
#include "../core/board_eeprom.h"
#include "../core/i2c_masters.h"
#include "../core/interrupts.h"
#include "../core/memory.h"
#include "../core/register_window.h"
#include "../core/spi_flash.h"
#include "../core/trace.h"
#include "../tuner/channel_hardware.h"

class BDATuner;

class Device final : public CaptureHost, public BdaHost {
public:
    explicit Device(PKSDEVICE ksDevice);

    // Device dispatch (the class driver's device dispatch table).
    static NTSTATUS NTAPI dispatchCreate(PKSDEVICE ksDevice);
    static NTSTATUS NTAPI dispatchPnpStart(PKSDEVICE ksDevice, PIRP irp, PCM_RESOURCE_LIST translated,
                                           PCM_RESOURCE_LIST untranslated);
    static void NTAPI dispatchPnpStop(PKSDEVICE ksDevice, PIRP irp);
    static void NTAPI dispatchRemove(PKSDEVICE ksDevice, PIRP irp);
    static void NTAPI dispatchSurpriseRemoval(PKSDEVICE ksDevice, PIRP irp);
    static NTSTATUS NTAPI dispatchQueryPower(PKSDEVICE ksDevice, PIRP irp, DEVICE_POWER_STATE deviceTo,
                                             DEVICE_POWER_STATE deviceFrom, SYSTEM_POWER_STATE systemTo,
                                             SYSTEM_POWER_STATE systemFrom, POWER_ACTION action);
    static void NTAPI dispatchSetPower(PKSDEVICE ksDevice, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);
    static NTSTATUS NTAPI dispatchQueryInterface(PKSDEVICE ksDevice, PIRP irp);

    static Device* fromIrp(PIRP irp);

    // Lifecycle.
    NTSTATUS init(PCM_RESOURCE_LIST translated);
    void unInit();
    NTSTATUS InitializeHW(PCM_RESOURCE_LIST translated);
    NTSTATUS initTuners();
    NTSTATUS registerFilterFactories();
    void powerUpRestore();

    // The channel's (0 to 3) tuner object; null when it has none.
    BDATuner* getTuner(ULONG channel) const { return channel < kChannels ? tuner_[channel] : NULL; }
    BDATuner* referenceCurrentTuner(ULONG channel) override;
    // Started and not stopped since; the caller holds the mode lock where
    // the answer must stay true while it acts on it.
    bool isStarted() const { return initialized_ != 0; }
    // A stop that comes meanwhile is caught again under registerMutex
    // (RegisterWindow::enterRegisters).
    NTSTATUS readyForRequests() override;
    NTSTATUS readyForRequestsLocked() const override
    {
        return initialized_ && window_.isHardwareOpen() ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
    }
    bool isPoweredUp() const override { return powerState_ == PowerDeviceD0; }
    ULONG getBoardId() const override { return boardId_; }
    TSPort& capturePort(ULONG channel) override { return ports_.port(channel); }

    // Serialises mode changes with each other and with start, stop and
    // power changes; outermost of all locks, never taken while a channel's
    // locks are held.
    void acquireModeLock() override;
    void releaseModeLock() override;
    // Refused before anything is stored for a mode without a demodulator
    // type; the caller holds neither the device mutex nor the mode lock.
    bool storeDemodMode(UCHAR mode) override;
    // Rebuilds the four channels for a new mode: all four change or none
    // does. The caller holds the device mutex and then the mode lock.
    NTSTATUS changeDemodMode(ULONG mode);

    // The services below.
    RegisterWindow& registers() { return window_; }
    InterruptDispatch& interrupts() { return interrupt_; }
    I2cMasters& i2c() override { return i2c_; }
    SpiFlash& spi() override { return spi_; }
    BoardEeprom& eeprom() override { return eeprom_; }
    CapturePorts& ports() { return ports_; }
    ChannelHardware& channelHardware() { return hardware_; }

    // What the bring-up found.
    PKSDEVICE getKsDevice() const { return ksDevice_; }
    ULONG getPowerState() const { return powerState_; }
    const UCHAR* pciConfigSpace() const { return pciConfig_; }
    ULONG getBusNumber() const { return busNumber_; }
    USHORT getDeviceNumber() const { return deviceNumber_; }

private:
    void enableInterrupts();
    void readBusLocation();

    PKSDEVICE ksDevice_;
    RegisterWindow window_;
    InterruptDispatch interrupt_;
    I2cMasters i2c_;
    SpiFlash spi_;
    BoardEeprom eeprom_;
    CapturePorts ports_;
    ChannelHardware hardware_;

    ULONG boardId_;
    ULONG initialized_;
    ULONG powerState_;
    BDATuner* tuner_[kChannels];
    UCHAR pciConfig_[256];
    ULONG busNumber_;
    USHORT deviceNumber_;
    USHORT functionNumber_;
    ULONG uiNumber_;
    KMUTEX modeMutex_;
};

// PCI configuration space and board identity (bring-up helpers).
NTSTATUS ReadWriteConfigSpace(PDEVICE_OBJECT pdo, ULONG write, PVOID buffer, ULONG offset, ULONG length);
ULONG getBoardId(PDEVICE_OBJECT pdo);
