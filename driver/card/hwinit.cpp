// Hardware bring-up: resources, register window, interrupt, DMA adapter and
// common buffer, rings, TS port areas, board identity and the tuners.
#include "device.h"

#include "../tuner/bdatuner.h"

#define VM_SOURCE "device"

// Each early return leaves its cleanup to Device::init, which calls unInit on any failure here;
// only the two BAR checks below unmap the window themselves.
NTSTATUS Device::InitializeHW(PCM_RESOURCE_LIST translated)
{
    VM_TRACE(kTraceInfo, "enter InitializeHW\n");

    NTSTATUS status = ports_.allocateRings();
    if (status < 0) return status;

    // Fills the register window's BARs and the interrupt's resource from the translated list, so
    // everything after this depends on what the PnP manager assigned.
    status = window_.RetrieveResources(translated, &interrupt_);
    if (status < 0) return status;

    if (window_.barCount() == 0) {
        VM_TRACE(kTraceInfo, "ERROR! No memory (BARs) allocated to hardware!\n");
        window_.UnmapResources();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The registers live in entry 0; an I/O port there leaves them out of
    // reach, and an access would go through a null mapping.
    if (!window_.registersReachable()) {
        VM_TRACE(kTraceInfo, "ERROR! BAR0 is not a memory window: the registers cannot be reached\n");
        window_.UnmapResources();
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }

    ports_.initializePorts();
    if (interrupt_.hasResource()) {
        // The I2C completion is set up before the interrupt is connected.
        i2c_.initializeCompletion();
        VM_TRACE(kTraceInfo, "IoConnectInterrupt interrupt requested.!!!!!!!!!!!\n");
        status = interrupt_.connect();
        if (status < 0) {
            VM_TRACE(kTraceInfo, "ERROR! IoConnectInterrupt failed!\n");
            return status;
        }
    } else {
        VM_TRACE(kTraceInfo, "No interrupt requested.\n");
        // Every I2C piece completes through the interrupt: without one the
        // card could never reach its chips, so the start is refused.
        VM_ERROR("InitializeHW: the card has no interrupt resource\n");
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }

    // The master interrupt enable and every TS port's control register are written to zero before
    // the common buffer is allocated and the ports are programmed; unInit makes the same writes
    // when it stops the card.
    window_.writeRegister(Reg::IntMasterEnable, 0);
    for (ULONG p = 0; p < kChannels; ++p)
        window_.writeRegister(Reg::TsPort0 + p * Reg::TsPortStride + Reg::TsControl, 0);

    // The common buffer is allocated against the physical device object.
    status = ports_.allocateCommonBuffer(ksDevice_->PhysicalDeviceObject);
    if (status < 0) return status;

    ports_.programTSPorts();

    VM_TRACE(kTraceInfo, "Calling ReadWriteConfigSpace to get cfg regs.\n");
    // Reads all 256 bytes of config space; a failure is only traced and the start goes on. The
    // trace prints the first 64 bytes as four lines of four ULONGs, copied out of the byte array
    // first so that no aligned access to it is assumed.
    status = ReadWriteConfigSpace(ksDevice_->PhysicalDeviceObject, 0, pciConfig_, 0, sizeof(pciConfig_));
    if (NT_SUCCESS(status)) {
        static const char* const lines[4] = {"PCICfgRegs 00: %x %x %x %x\n", "PCICfgRegs 10: %x %x %x %x\n",
                                             "PCICfgRegs 20: %x %x %x %x\n", "PCICfgRegs 30: %x %x %x %x\n"};
        for (int l = 0; l < 4; ++l) {
            ULONG w[4];
            RtlCopyMemory(w, pciConfig_ + 16 * l, sizeof(w));
            VM_TRACE(kTraceInfo, lines[l], w[0], w[1], w[2], w[3]);
        }
    } else {
        VM_TRACE(kTraceInfo, "ERROR! reading PCICfgRegs!\n");
    }

    readBusLocation();

    // Every port is halted before interrupts are enabled.
    ports_.haltAll();

    enableInterrupts();

    // The four I2C masters get the same value, after interrupts are on.
    window_.writeRegisterByte(Reg::I2cBus0, 0x27);
    window_.writeRegisterByte(Reg::I2cBus1, 0x27);
    window_.writeRegisterByte(Reg::I2cBus2, 0x27);
    window_.writeRegisterByte(Reg::I2cBus3, 0x27);

    VM_TRACE(kTraceInfo, "exit InitializeHW (%x)\n", 0);
    return STATUS_SUCCESS;
}

void Device::enableInterrupts()
{
    interrupt_.enable();
}

// The card's bus number, device and function, and UI number, traced.
void Device::readBusLocation()
{
    // A property that cannot be read leaves its field as it was, which is zero from the
    // constructor on the first start.
    PDEVICE_OBJECT pdo = ksDevice_->PhysicalDeviceObject;
    ULONG value = 0, retLen = 0;
    VM_TRACE(kTraceInfo, "Calling IoGetDeviceProperty(BusNum).\n");
    if (NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyBusNumber, sizeof(value), &value, &retLen))) {
        VM_TRACE(kTraceInfo, "retLen=%d  BusNum=%x\n", (int)retLen, value);
        busNumber_ = value;
    } else {
        VM_TRACE(kTraceInfo, "FAILED!\n");
    }
    VM_TRACE(kTraceInfo, "Calling IoGetDeviceProperty(Dev/Func)\n");
    // The address property holds the device number in the high word and the function in the low
    // word: 0x00030001 gives device 3, function 1.
    if (NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyAddress, sizeof(value), &value, &retLen))) {
        VM_TRACE(kTraceInfo, "retLen=%d  Dev=%x  Func=%x\n", (int)retLen, value >> 16, value & 0xFFFF);
        deviceNumber_ = (USHORT)(value >> 16);
        functionNumber_ = (USHORT)(value & 0xFFFF);
    } else {
        VM_TRACE(kTraceInfo, "FAILED!\n");
    }
    VM_TRACE(kTraceInfo, "Calling IoGetDeviceProperty(UINumber)\n");
    if (NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyUINumber, sizeof(value), &value, &retLen))) {
        VM_TRACE(kTraceInfo, "retLen=%d  UINum=%x\n", (int)retLen, value);
        uiNumber_ = value;
    } else {
        VM_TRACE(kTraceInfo, "FAILED!\n");
    }
}

// Sends a synchronous read or write config PnP request to the top of the PDO's stack and waits on
// its event when it pends, so the caller must be at passive level; the stack reference is dropped
// on every path.
NTSTATUS ReadWriteConfigSpace(PDEVICE_OBJECT pdo, ULONG write, PVOID buffer, ULONG offset, ULONG length)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PDEVICE_OBJECT target = IoGetAttachedDeviceReference(pdo);
    IO_STATUS_BLOCK ioStatus;
    NTSTATUS status;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, target, NULL, 0, NULL, &event, &ioStatus);
    if (!irp) {
        VM_TRACE(kTraceInfo, "ERROR: IoBuildSyncReq failed\n");
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
        if (write) {
            stack->MinorFunction = IRP_MN_WRITE_CONFIG;
            VM_TRACE(kTraceInfo, "IRP_MN_WRITE_CONFIG\n");
        } else {
            stack->MinorFunction = IRP_MN_READ_CONFIG;
            VM_TRACE(kTraceInfo, "IRP_MN_READ_CONFIG\n");
        }
        stack->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
        stack->Parameters.ReadWriteConfig.Buffer = buffer;
        stack->Parameters.ReadWriteConfig.Offset = offset;
        stack->Parameters.ReadWriteConfig.Length = length;
        // PnP requests must start with STATUS_NOT_SUPPORTED in their status, so a stack that
        // ignores the request reports that.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        status = IoCallDriver(target, irp);
        if (status == STATUS_PENDING) {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
            status = ioStatus.Status;
        }
    }
    ObDereferenceObject(target);
    return status;
}

// Bus number in the high 16 bits, then the UI number or, failing that, the device number ORed into
// the low bits: bus 2 and UI number 5 give 0x00020005; without a UI number and with address
// 0x00030001 it is 0x00020003.
ULONG getBoardId(PDEVICE_OBJECT pdo)
{
    ULONG id = 0, value = 0, retLen = 0;
    NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyBusNumber, sizeof(value), &value, &retLen);
    if (!NT_SUCCESS(status) || value == 0xFFFFFFFF)
        DbgPrint("getBoardId: Error! Failed to get the bus number!\n");
    else
        id = value << 16;

    // Presetting all ones makes a call that leaves the value untouched count as a failure, like a
    // returned all-ones value.
    value = 0xFFFFFFFF;
    status = IoGetDeviceProperty(pdo, DevicePropertyUINumber, sizeof(value), &value, &retLen);
    if (NT_SUCCESS(status) && value != 0xFFFFFFFF) {
        id |= value;
    } else {
        value = 0xFFFFFFFF;
        status = IoGetDeviceProperty(pdo, DevicePropertyAddress, sizeof(value), &value, &retLen);
        if (NT_SUCCESS(status) && value != 0xFFFFFFFF)
            id |= value >> 16;
        else
            DbgPrint("getBoardId: Error! Failed to get slot number\n");
    }
    return id;
}

NTSTATUS Device::initTuners()
{
    // The board id is set before the tuners are made; registerFilterFactories later writes it into
    // each capture medium.
    boardId_ = ::getBoardId(ksDevice_->PhysicalDeviceObject);

    UCHAR stored = 1;
    eeprom_.readStoredDemodMode(&stored);  // a failed read leaves mode 1
    ULONG mode = stored;
    // Only modes 1 and 4 to 8 are used as read; a stored 3, for example, becomes 1.
    if (mode == 0 || mode == 2 || mode == 3 || mode > 8) mode = 1;

    for (ULONG index = 1; index <= 4; ++index) {
        BDATuner* t =
            new (NonPagedPoolNx, kTagDriver) BDATuner(&hardware_, ksDevice_->PhysicalDeviceObject, index, mode);
        tuner_[index - 1] = t;
        // On a failure the tuners already made stay in tuner_, where the unInit that init runs
        // releases them.
        if (!t || !t->createTunerDemodObj(boardId_)) return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Called on a return to D0 under the mode lock, only when the card is started.
void Device::powerUpRestore()
{
    ports_.restoreAfterPowerUp();
    enableInterrupts();
}
