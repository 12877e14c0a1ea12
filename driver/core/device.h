// The per-card device object: hardware resources, the bridge's registers and
// I2C masters, the TS port state and the four tuner channels.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>

#include "memory.h"
#include "trace.h"

class BDATuner;
class TSOutputPin;

// Software ring of one TS port: a four-word header, then the data area.
struct TSRing {
    ULONG capacity;
    ULONG readIndex;
    ULONG writeIndex;
    ULONG reserved;
    UCHAR data[1];
};

// Bridge register map (offsets inside BAR 0).
namespace Reg {
const ULONG DemodReset0 = 0x0;
const ULONG SpiControl = 0x10;
const ULONG SpiTx0 = 0x14;
const ULONG SpiTx1 = 0x18;
const ULONG SpiRx = 0x1C;
const ULONG I2cBus0 = 0x4000;
const ULONG I2cBus1 = 0x5000;
const ULONG I2cBus2 = 0x6000;
const ULONG I2cBus3 = 0x7000;
const ULONG I2cControl = 0x0;  // relative to a master base
const ULONG I2cData = 0x4;
const ULONG I2cConfig = 0x8;
// Status a master's control register reads back (the read acknowledges it).
const ULONG I2cStatusDone = 0x1;  // the last piece completed
const ULONG I2cStatusBusy = 0x2;  // a piece is in progress
const ULONG TsPort0 = 0x8000;
const ULONG TsPortStride = 0x1000;
const ULONG TsControl = 0x00;
const ULONG TsAreaSize = 0x04;
const ULONG TsAddressHigh = 0x08;
const ULONG TsAddressLow = 0x0C;
const ULONG TsBlockSize = 0x10;
const ULONG IntStatus = 0xC000;
const ULONG IntMasterEnable = 0xC004;
const ULONG IntEnable1 = 0xC008;
const ULONG IntEnable2 = 0xC00C;
const ULONG IntEnable3 = 0xC010;
const ULONG IntEnable4 = 0xC014;
const ULONG IntPortEnable0 = 0xC018;
// What every register of a card that is no longer there reads.
const ULONG CardGone = 0xFFFFFFFF;
}  // namespace Reg

const ULONG kCommonBufferSize = 0x400000;
const ULONG kTsBlockSize = 0xBC00;
const ULONG kTsPortArea = 0x5E000;
const ULONG kTsRingCapacity = 0x100000;
const ULONG kTsRingAllocation = 0x100014;
const ULONG kMaxBars = 7;

// The port's circle of blocks, and the next one the block routine copies
// (kNoBlock until the port's start position is known).
const ULONG kTsBlocksPerPort = 8;
const ULONG kNoBlock = kTsBlocksPerPort;

struct TSPortState {
    PKSPIN pin;
    BOOLEAN running;
    ULONG nextBlock;
};

struct BarEntry {
    BOOLEAN inUse;
    BOOLEAN isPort;
    BOOLEAN mapped;
    ULONGLONG portAddress;
    PVOID virtualAddress;
    ULONGLONG physicalStart;
    ULONG length;
    USHORT flags;
    UCHAR type;
};

// The record the MAC address operations exchange (16 bytes).
struct MACRecord {
    ULONG index;  // MAC number 1 to 4
    UCHAR macToWrite[6];
    UCHAR macRead[6];
};

class Device {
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
    NTSTATUS registerFilterFactories();
    NTSTATUS initTuners();
    void powerUpRestore();
    void programTSPorts();

    BDATuner* getTunerA() { return tuner[0]; }
    BDATuner* getTunerB() { return tuner[1]; }
    BDATuner* getTunerC() { return tuner[2]; }
    BDATuner* getTunerD() { return tuner[3]; }
    // The channel's (0 to 3) tuner object as the last mode change left it,
    // with a reference the caller gives back (BDATuner::dereference); null
    // when the card is not started or has none. Filters hold such a
    // reference for as long as they are open, across stops and mode changes.
    BDATuner* referenceCurrentTuner(ULONG channel);
    // Started and not stopped since; the caller holds the mode lock where
    // the answer must stay true while it acts on it.
    bool isStarted() const { return initialized != 0; }
    // STATUS_SUCCESS while the card is started and its hardware is there,
    // else STATUS_DEVICE_NOT_READY: what a request from a filter gets on a
    // stopped or pulled card. A stop that comes meanwhile is caught again
    // under registerMutex (enterRegisters).
    NTSTATUS readyForRequests();
    // The same for a caller that holds the mode lock.
    NTSTATUS readyForRequestsLocked() const
    {
        return initialized && hardwareOpen ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
    }

    // Hardware bring-up.
    NTSTATUS InitializeHW(PCM_RESOURCE_LIST translated);
    NTSTATUS RetrieveResources(PCM_RESOURCE_LIST translated);
    void UnmapResources();

    // Register accessors (any IRQL; BAR 0 must be mapped).
    ULONG readRegister(ULONG address);
    void writeRegister(ULONG address, ULONG value);
    void readRegisterBlock(ULONG address, PULONG destination, ULONG count);
    void writeRegisterByte(ULONG address, UCHAR value);

    // Mutex-protected register and I2C access.
    void acquireRegisterLock();
    void releaseRegisterLock();
    // registerMutex, taken only while the registers may be touched: false
    // (and nothing held) once a stop or a surprise removal closed them.
    // Every path from an application to the hardware comes through here.
    bool enterRegisters();
    void setHardwareOpen(bool open);
    bool isHardwareOpen() const { return hardwareOpen != 0; }
    bool IICRead(ULONG bus, UCHAR address, PUCHAR buffer, UCHAR length);
    NTSTATUS IICWrite(ULONG bus, UCHAR address, PUCHAR data, UCHAR length);
    bool IICReadReg(ULONG bus, UCHAR address, UCHAR subAddress, PUCHAR buffer, UCHAR length);
    bool IICWriteReg(ULONG bus, UCHAR address, UCHAR subAddress, PUCHAR data, UCHAR length);
    NTSTATUS readinterface(ULONG bus, UCHAR address, PUCHAR subAddress, UCHAR subAddressLength, PUCHAR buffer,
                           UCHAR length);
    ULONG DVB_SET_DemodReset(UCHAR line);

    // I2C primitives (the caller holds registerMutex or is the start sequence),
    // each with its three-attempt wrapper.
    bool IICReadBurst(ULONG bus, UCHAR address, PUCHAR buffer, ULONG length);
    bool IICReadSub(ULONG bus, UCHAR address, PUCHAR subAddress, ULONG subAddressLength, PUCHAR buffer, ULONG length);
    bool IICWriteBurst(ULONG bus, UCHAR address, ULONG length, PUCHAR data);
    bool IICReadBurstRetry(ULONG bus, UCHAR address, PUCHAR buffer, ULONG length);
    bool IICReadSubRetry(ULONG bus, UCHAR address, PUCHAR subAddress, ULONG subAddressLength, PUCHAR buffer,
                         ULONG length);
    bool IICWriteBurstRetry(ULONG bus, UCHAR address, ULONG length, PUCHAR data);

    // Delays.
    static void sleepMs(ULONG ms);
    static ULONG sleepMsPassive(ULONG ms);

    // Interrupt service and deferred routines.
    static BOOLEAN NTAPI interruptService(PKINTERRUPT interrupt, PVOID context);
    static KDEFERRED_ROUTINE i2cDpc0;
    static KDEFERRED_ROUTINE i2cDpc1;
    static KDEFERRED_ROUTINE i2cDpc2;
    static KDEFERRED_ROUTINE i2cDpc3;
    static KDEFERRED_ROUTINE tsBlockDpc0;
    static KDEFERRED_ROUTINE tsBlockDpc1;
    static KDEFERRED_ROUTINE tsBlockDpc2;
    static KDEFERRED_ROUTINE tsBlockDpc3;

    // TS DMA ports: start for an output pin, stop by port base (0x8000 ..
    // 0xB000), and the notifications around a channel change.
    void startTS0(TSOutputPin* pin);
    void startTS1(TSOutputPin* pin);
    void startTS2(TSOutputPin* pin);
    void startTS3(TSOutputPin* pin);
    void stopTS(ULONG base);
    // On a card whose registers are gone: the port forgets its pin without
    // touching them, so nothing holds on to a pin that then closes.
    void forgetTSPin(ULONG base);
    // A port asked to run while the card is out of D0 starts once the card
    // is back (startDeferredTS); the caller holds the mode lock.
    bool isPoweredUp() const { return powerState == PowerDeviceD0; }
    void deferStartTS(ULONG base, TSOutputPin* pin);
    bool cancelDeferredStartTS(ULONG base);
    void startDeferredTS();
    // unInit: the ports that stream now start again with the next start.
    void keepRunningPortsForStart();
    ULONG notifyTSPreChannelChange();
    ULONG notifyTSPostChannelChange();

    // Board storage: the EEPROM on master 2 with the MAC addresses and the
    // stored demodulator mode.
    bool IICReadEEPROMN(UCHAR offset, PUCHAR buffer, UCHAR length);
    bool IICWriteEEPROMN(UCHAR offset, PUCHAR data, UCHAR length);
    ULONG MACAddress_get(MACRecord* record);
    ULONG MACAddress_set(MACRecord* record);
    // Whether a MAC record's index names one of the four addresses (1 to 4).
    static bool isMacIndex(ULONG index);
    bool readStoredDemodMode(PUCHAR mode);
    bool storeDemodMode(UCHAR mode);
    // Whether storeDemodMode takes the mode (it has a demodulator type).
    static bool isStorableDemodMode(ULONG mode);
    // Rebuilds the four channels for a new mode: all four change or none
    // does. The caller holds the device mutex and then modeMutex.
    NTSTATUS changeDemodMode(ULONG mode);
    void acquireModeLock();
    void releaseModeLock();
    // The chip sequences of a channel (0 to 3): every tuner generation of
    // the channel takes this one lock, so sequences of an old filter's
    // demodulator type and of the new one never interleave on the chips.
    void acquireChipLock(ULONG channel);
    void releaseChipLock(ULONG channel);

    // SPI flash.
    bool spi_Check(UCHAR mode);
    void spi_WriteEnable();
    void spi_WriteDisable();
    bool spi_GetFlashID(PUCHAR id);
    bool spi_ChipErase();
    bool spi_StatusReady();
    bool spi_read32bit(PUCHAR address, PULONG value);
    bool spi_Write32bit(PUCHAR address, PUCHAR page);

    // ---- fields, in the order of the device object
    TSPortState tsPort[4];
    TSRing* tsRing[4];
    KDPC i2cDpc[4];
    KDPC tsDpc[4];
    KSPIN_LOCK portLock[4];
    KMUTEX registerMutex;
    PKSDEVICE ksDevice;
    ULONG boardId;
    ULONG initialized;
    ULONG powerState;
    BDATuner* tuner[4];

    // resource block
    ULONG barCount;
    BarEntry bar[kMaxBars];
    UCHAR pciConfig[256];
    PDMA_ADAPTER dmaAdapter;
    PHYSICAL_ADDRESS commonBufferPhysical;
    PUCHAR commonBuffer;
    ULONG mapRegisterCount;
    ULONG commonBufferSize;
    ULONG busNumber;
    USHORT deviceNumber;
    USHORT functionNumber;
    ULONG uiNumber;
    BOOLEAN hasInterrupt;
    ULONG interruptVector;
    KIRQL interruptIrql;
    KINTERRUPT_MODE interruptMode;
    KAFFINITY interruptAffinity;
    PKINTERRUPT interrupt;

    KEVENT i2cDone[4];

    // Serialises mode changes with each other and with start and stop;
    // outermost of all locks, never taken while a channel's locks are held.
    KMUTEX modeMutex;
    // One per channel, before each demodulator type's typeLock; several are
    // taken in channel order (channel A's reset pulses take all four).
    KMUTEX chipLock[4];
    // Whether the registers may be touched: changed under the mode lock and
    // registerMutex, read under either (enterRegisters, readyForRequests).
    ULONG hardwareOpen;
    // Per port, the pin whose run waits for D0 (under the mode lock).
    TSOutputPin* deferredStart[4];

private:
    void spiIssue(ULONG command, ULONG tx0);
    void spiIssue(ULONG command, ULONG tx0, ULONG tx1);
    bool spiPoll(ULONG command, ULONG tx0, UCHAR checkMode);
    bool spiPageTransfers(PUCHAR address, PUCHAR page);
    int masterIndex(ULONG bus, bool* valid);
    void armPiece(ULONG bus, bool* idle);
    bool waitCompletion(int master);
    void waitPiece(ULONG bus, bool* completed);
    bool runPiece(ULONG bus, ULONG control, ULONG data, bool write, PULONG received);
    void i2cComplete(int master);
    bool barZeroMapped() const { return barCount > 0 && bar[0].inUse && bar[0].virtualAddress != NULL; }
};

// PCI configuration space and board identity (bring-up helpers).
NTSTATUS ReadWriteConfigSpace(PDEVICE_OBJECT pdo, ULONG write, PVOID buffer, ULONG offset, ULONG length);
ULONG getBoardId(PDEVICE_OBJECT pdo);

// Capture filter descriptors of channels A..D (input pin 0 carries the medium
// that pairs the capture filter with its tuner filter).
extern KSFILTER_DESCRIPTOR* const CaptureFilterDescriptors[4];
