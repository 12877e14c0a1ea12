// Hardware bring-up: resources, register window, interrupt, DMA adapter and
// common buffer, rings, TS port areas, board identity and the tuners.
#include "device.h"

#include "../tuner/bdatuner.h"

#define VM_SOURCE "device"

// Works in a fixed order: rings, resources, per-port locks and DPCs, interrupt, DMA adapter and
// common buffer, port addresses, identity, and finally interrupt enables. Any failure returns at
// once. Everything set up before the failure stays in the device fields, including the rings and
// any mapped register window.
NTSTATUS Device::InitializeHW(PCM_RESOURCE_LIST translated)
{
    VM_TRACE(kTraceInfo, "enter InitializeHW\n");

    // Each of the four port rings is a single nonpaged block of kTsRingAllocation bytes. Equal
    // read and write indices mean the ring is empty.
    for (int p = 0; p < 4; ++p) {
        TSRing* ring = static_cast<TSRing*>(operator new(kTsRingAllocation, NonPagedPoolNx, kTagRing));
        if (!ring) return STATUS_INSUFFICIENT_RESOURCES;
        ring->capacity = kTsRingCapacity;
        ring->readIndex = 0;
        ring->writeIndex = 0;
        ring->reserved = 0;
        tsRing[p] = ring;
    }

    // An empty or missing resource list still returns success with barCount at 0, so the BAR
    // checks that follow are the only guard against a card with no register window.
    NTSTATUS status = RetrieveResources(translated);
    if (status < 0) return status;

    if (barCount == 0) {
        VM_TRACE(kTraceInfo, "ERROR! No memory (BARs) allocated to hardware!\n");
        UnmapResources();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The registers live in entry 0; an I/O port there leaves them out of
    // reach, and an access would go through a null mapping.
    if (bar[0].isPort || !bar[0].virtualAddress) {
        VM_TRACE(kTraceInfo, "ERROR! BAR0 is not a memory window: the registers cannot be reached\n");
        UnmapResources();
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }

    // Entry p of each table is the routine bound to port or master p. Every DPC gets this device
    // as its context.
    static PKDEFERRED_ROUTINE const tsRoutines[4] = {tsBlockDpc0, tsBlockDpc1, tsBlockDpc2, tsBlockDpc3};
    static PKDEFERRED_ROUTINE const i2cRoutines[4] = {i2cDpc0, i2cDpc1, i2cDpc2, i2cDpc3};
    for (int p = 0; p < 4; ++p) {
        KeInitializeSpinLock(&portLock[p]);
        KeInitializeDpc(&tsDpc[p], tsRoutines[p], this);
    }
    // The I2C events and DPCs are initialised only on this path, so they exist only when an
    // interrupt is connected.
    if (hasInterrupt) {
        for (int m = 0; m < 4; ++m) {
            KeInitializeEvent(&i2cDone[m], NotificationEvent, FALSE);
            KeInitializeDpc(&i2cDpc[m], i2cRoutines[m], this);
        }
        VM_TRACE(kTraceInfo, "IoConnectInterrupt interrupt requested.!!!!!!!!!!!\n");
        // Arguments in order: the service routine with this device as context, no explicit spin
        // lock, and the IRQL taken from the resource for both the level and the synchronize level.
        // The vector is shareable and no floating-point state is saved.
        status = IoConnectInterrupt(&interrupt, interruptService, this, NULL, interruptVector, interruptIrql,
                                    interruptIrql, interruptMode, TRUE, interruptAffinity, FALSE);
        if (status < 0) {
            interrupt = NULL;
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

    // The master interrupt enable and every port's control register are cleared before the DMA
    // area exists. They stay cleared until the enables at the end of this routine, after each port
    // has been given its address.
    writeRegister(Reg::IntMasterEnable, 0);
    for (ULONG p = 0; p < 4; ++p) writeRegister(Reg::TsPort0 + p * Reg::TsPortStride + Reg::TsControl, 0);

    DEVICE_DESCRIPTION description;
    RtlZeroMemory(&description, sizeof(description));
    description.Version = DEVICE_DESCRIPTION_VERSION;
    // The card is a bus master with no scatter-gather and 32-bit addressing, so the common buffer
    // must lie below 4 GB and is used as one contiguous physical range.
    description.Master = TRUE;
    description.ScatterGather = FALSE;
    description.Dma32BitAddresses = TRUE;
    description.InterfaceType = PCIBus;
    description.MaximumLength = kCommonBufferSize;
    // This is an in/out value: the request for 1024 map registers is replaced by the count
    // IoGetDmaAdapter grants.
    mapRegisterCount = 1024;
    VM_TRACE(kTraceInfo, "calling IoGetDmaAdapter()\n");
    dmaAdapter = IoGetDmaAdapter(ksDevice->PhysicalDeviceObject, &description, &mapRegisterCount);
    if (!dmaAdapter) {
        VM_TRACE(kTraceInfo, "ERROR IoGetDmaAdapter\n");
        return STATUS_ADAPTER_HARDWARE_ERROR;
    }

    VM_TRACE(kTraceInfo, "calling AllocateCommonBuffer()\n");
    // The buffer is allocated with caching disabled. Its physical address goes into
    // commonBufferPhysical, which programTSPorts splits into the high and low address registers.
    commonBuffer = static_cast<PUCHAR>(
        dmaAdapter->DmaOperations->AllocateCommonBuffer(dmaAdapter, kCommonBufferSize, &commonBufferPhysical, FALSE));
    if (!commonBuffer) {
        VM_TRACE(kTraceInfo, "ERROR AllocateCommonBuffer\n");
        return STATUS_MEMORY_NOT_ALLOCATED;
    }
    VM_TRACE(kTraceInfo, "DMABuf physAdr=%x  ++  %x   kva=%p dmasize %d\n", (ULONG)commonBufferPhysical.HighPart,
             commonBufferPhysical.LowPart, commonBuffer, (int)kCommonBufferSize);
    commonBufferSize = kCommonBufferSize;
    RtlZeroMemory(commonBuffer, kCommonBufferSize);

    programTSPorts();

    VM_TRACE(kTraceInfo, "Calling ReadWriteConfigSpace to get cfg regs.\n");
    // A failed read is only traced and does not stop the start. The dump below reads 64 bytes as
    // four rows of four ULONGs, so pciConfig must hold at least that many bytes.
    status = ReadWriteConfigSpace(ksDevice->PhysicalDeviceObject, 0, pciConfig, 0, sizeof(pciConfig));
    if (NT_SUCCESS(status)) {
        static const char* const lines[4] = {"PCICfgRegs 00: %x %x %x %x\n", "PCICfgRegs 10: %x %x %x %x\n",
                                             "PCICfgRegs 20: %x %x %x %x\n", "PCICfgRegs 30: %x %x %x %x\n"};
        for (int l = 0; l < 4; ++l) {
            ULONG w[4];
            RtlCopyMemory(w, pciConfig + 16 * l, sizeof(w));
            VM_TRACE(kTraceInfo, lines[l], w[0], w[1], w[2], w[3]);
        }
    } else {
        VM_TRACE(kTraceInfo, "ERROR! reading PCICfgRegs!\n");
    }

    PDEVICE_OBJECT pdo = ksDevice->PhysicalDeviceObject;
    ULONG value = 0, retLen = 0;
    VM_TRACE(kTraceInfo, "Calling IoGetDeviceProperty(BusNum).\n");
    // retLen is shared by the three queries. A failed query leaves the field it would set
    // unchanged.
    if (NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyBusNumber, sizeof(value), &value, &retLen))) {
        VM_TRACE(kTraceInfo, "retLen=%d  BusNum=%x\n", (int)retLen, value);
        busNumber = value;
    } else {
        VM_TRACE(kTraceInfo, "FAILED!\n");
    }
    VM_TRACE(kTraceInfo, "Calling IoGetDeviceProperty(Dev/Func)\n");
    // DevicePropertyAddress packs the device number in the high word and the function in the low
    // word. For example, 0x00050001 gives device 5, function 1.
    if (NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyAddress, sizeof(value), &value, &retLen))) {
        VM_TRACE(kTraceInfo, "retLen=%d  Dev=%x  Func=%x\n", (int)retLen, value >> 16, value & 0xFFFF);
        deviceNumber = (USHORT)(value >> 16);
        functionNumber = (USHORT)(value & 0xFFFF);
    } else {
        VM_TRACE(kTraceInfo, "FAILED!\n");
    }
    VM_TRACE(kTraceInfo, "Calling IoGetDeviceProperty(UINumber)\n");
    if (NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyUINumber, sizeof(value), &value, &retLen))) {
        VM_TRACE(kTraceInfo, "retLen=%d  UINum=%x\n", (int)retLen, value);
        uiNumber = value;
    } else {
        VM_TRACE(kTraceInfo, "FAILED!\n");
    }

    // Every port is marked stopped before the interrupts are enabled, so powerUpRestore later
    // treats all four areas as idle until a port is started.
    for (int p = 0; p < 4; ++p) tsPort[p].running = FALSE;

    writeRegister(Reg::IntMasterEnable, 1);
    writeRegister(Reg::IntEnable1, 1);
    writeRegister(Reg::IntEnable2, 1);
    writeRegister(Reg::IntEnable3, 1);
    writeRegister(Reg::IntEnable4, 1);

    writeRegisterByte(Reg::I2cBus0, 0x27);
    writeRegisterByte(Reg::I2cBus1, 0x27);
    writeRegisterByte(Reg::I2cBus2, 0x27);
    writeRegisterByte(Reg::I2cBus3, 0x27);

    VM_TRACE(kTraceInfo, "exit InitializeHW (%x)\n", 0);
    return STATUS_SUCCESS;
}

// Port p's area starts p*kTsPortArea bytes into the common buffer. All ports share the same high
// address word. For example, port 2 gets the buffer's low address plus 2*kTsPortArea, with size
// kTsPortArea and block size kTsBlockSize. This is called at start and again from powerUpRestore.
void Device::programTSPorts()
{
    for (ULONG p = 0; p < 4; ++p) {
        ULONG base = Reg::TsPort0 + p * Reg::TsPortStride;
        writeRegister(base + Reg::TsAddressHigh, (ULONG)commonBufferPhysical.HighPart);
        writeRegister(base + Reg::TsAddressLow, commonBufferPhysical.LowPart + p * kTsPortArea);
        writeRegister(base + Reg::TsAreaSize, kTsPortArea);
        writeRegister(base + Reg::TsBlockSize, kTsBlockSize);
    }
}

// Only the first resource list is read. Port and memory descriptors fill bar[] in the order they
// appear, so bar[0] is the first one listed. If several interrupt descriptors appear, the last one
// wins. Descriptors beyond kMaxBars are skipped.
NTSTATUS Device::RetrieveResources(PCM_RESOURCE_LIST list)
{
    for (ULONG i = 0; i < kMaxBars; ++i) {
        bar[i].inUse = FALSE;
        bar[i].isPort = FALSE;
        bar[i].mapped = FALSE;
    }
    barCount = 0;
    hasInterrupt = FALSE;

    if (!list || list->Count == 0) {
        VM_TRACE(kTraceInfo, "ERROR! No allocated translated resources\n");
        return STATUS_SUCCESS;
    }

    NTSTATUS result = STATUS_SUCCESS;
    PCM_PARTIAL_RESOURCE_LIST partial = &list->List[0].PartialResourceList;
    VM_TRACE(kTraceInfo, "%d resource lists %d resources\n", (int)list->Count, (int)partial->Count);
    for (ULONG i = 0; i < partial->Count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &partial->PartialDescriptors[i];
        switch (d->Type) {
            case CmResourceTypePort: {
                if (barCount >= kMaxBars) {
                    VM_TRACE(kTraceInfo, "RetrieveResources: no BAR entry left, resource %d skipped\n", (int)i);
                    break;
                }
                BarEntry& b = bar[barCount];
                b.flags = d->Flags;
                b.type = CmResourceTypePort;
                b.inUse = TRUE;
                b.physicalStart = (ULONGLONG)d->u.Port.Start.QuadPart;
                b.portAddress = d->u.Port.Start.LowPart;
                b.length = d->u.Port.Length;
                // A port whose descriptor lacks CM_RESOURCE_PORT_IO lies in memory space and is
                // flagged as needing mapping. It is not mapped here, and isPort still marks it as
                // a port.
                b.mapped = (d->Flags & CM_RESOURCE_PORT_IO) == 0;
                b.isPort = TRUE;
                VM_TRACE(kTraceInfo, "RetrieveResources: BAR%d  Port %x Length %d NeedsMapping %d\n", (int)barCount,
                         d->u.Port.Start.LowPart, (int)b.length, (int)b.mapped);
                ++barCount;
                break;
            }
            case CmResourceTypeInterrupt:
                hasInterrupt = TRUE;
                // The interrupt level is narrowed to its low 8 bits to fit a KIRQL.
                interruptIrql = (KIRQL)(d->u.Interrupt.Level & 0xFF);
                interruptVector = d->u.Interrupt.Vector;
                interruptAffinity = d->u.Interrupt.Affinity;
                interruptMode = (d->Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive;
                VM_TRACE(kTraceInfo, "Interrupt vector %x IRQL %d Affinity %d Mode %d\n", interruptVector,
                         (int)interruptIrql, (int)interruptAffinity, (int)interruptMode);
                break;
            case CmResourceTypeMemory: {
                if (barCount >= kMaxBars) {
                    VM_TRACE(kTraceInfo, "RetrieveResources: no BAR entry left, resource %d skipped\n", (int)i);
                    break;
                }
                PVOID va = MmMapIoSpace(d->u.Memory.Start, d->u.Memory.Length, MmNonCached);
                if (!va) {
                    VM_TRACE(kTraceInfo, "ERROR! MmMapIoSpace failed!\n");
                    // A failed mapping records the error but lets the loop continue. The remaining
                    // descriptors are still recorded, and the error is returned at the end.
                    result = STATUS_INSUFFICIENT_RESOURCES;
                    break;
                }
                VM_TRACE(kTraceInfo, " Memory Mapped Hardware MmMapIoSpace OK!\n");
                BarEntry& b = bar[barCount];
                b.virtualAddress = va;
                b.flags = d->Flags;
                b.type = CmResourceTypeMemory;
                b.inUse = TRUE;
                b.physicalStart = (ULONGLONG)d->u.Memory.Start.QuadPart;
                b.length = d->u.Memory.Length;
                b.mapped = TRUE;
                b.isPort = FALSE;
                VM_TRACE(kTraceInfo, "BAR%d  Memory %x %x Length %d  NeedsMapping %d  Mapped@ %p\n", (int)barCount,
                         (ULONG)d->u.Memory.Start.HighPart, d->u.Memory.Start.LowPart, (int)b.length, (int)b.mapped,
                         va);
                ++barCount;
                break;
            }
            default:
                VM_TRACE(kTraceInfo, "Unsupported resource type %d\n", (int)d->Type);
                break;
        }
    }
    return result;
}

// Only memory entries with a mapping are released. Each released address is cleared, so a second
// call does nothing for entries already unmapped.
void Device::UnmapResources()
{
    VM_TRACE(kTraceInfo, "UnmapResources!\n");
    for (ULONG i = 0; i < barCount && i < kMaxBars; ++i) {
        if (bar[i].inUse && !bar[i].isPort && bar[i].virtualAddress) {
            MmUnmapIoSpace(bar[i].virtualAddress, bar[i].length);
            bar[i].virtualAddress = NULL;
        }
    }
}

NTSTATUS ReadWriteConfigSpace(PDEVICE_OBJECT pdo, ULONG write, PVOID buffer, ULONG offset, ULONG length)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // This takes a reference on the top of the device stack, so the request passes through every
    // attached driver. The reference is dropped on both the success and failure paths.
    PDEVICE_OBJECT target = IoGetAttachedDeviceReference(pdo);
    IO_STATUS_BLOCK ioStatus;
    NTSTATUS status;
    // The caller must be able to wait: the IRP is synchronous, and a pending result is awaited on
    // the local event without a timeout.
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
        // A PnP IRP must start with STATUS_NOT_SUPPORTED, so that a stack where no driver handles
        // the request reports it unhandled.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        status = IoCallDriver(target, irp);
        // A result other than pending is already the final status, so the event is waited on only
        // for the pending case.
        if (status == STATUS_PENDING) {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
            status = ioStatus.Status;
        }
    }
    ObDereferenceObject(target);
    return status;
}

// The bus number goes in the upper 16 bits. The lower bits take the UI number, or the device
// number from the address if the UI number is unavailable. For example, bus 3 with UI number 2
// gives 0x00030002. If the UI number fails and the address is 0x00050001, the result is
// 0x00030005. If every query fails, the result is 0.
ULONG getBoardId(PDEVICE_OBJECT pdo)
{
    ULONG id = 0, value = 0, retLen = 0;
    NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyBusNumber, sizeof(value), &value, &retLen);
    if (!NT_SUCCESS(status) || value == 0xFFFFFFFF)
        DbgPrint("getBoardId: Error! Failed to get the bus number!\n");
    else
        id = value << 16;

    // The value is preset to 0xFFFFFFFF, the marker the code treats as invalid, so a stale bus
    // number cannot pass as a UI number.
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
    boardId = getBoardId(ksDevice->PhysicalDeviceObject);

    UCHAR stored = 1;
    readStoredDemodMode(&stored);  // a failed read leaves mode 1
    ULONG mode = stored;
    // Only modes 1 and 4 through 8 are kept; anything else becomes 1. For example, a stored 3
    // gives 1 and a stored 5 gives 5.
    if (mode == 0 || mode == 2 || mode == 3 || mode > 8) mode = 1;

    // Tuners are numbered 1 to 4 and stored at index minus one. A failed allocation or demodulator
    // creation returns at once, leaving the earlier tuners in place and the failed slot holding
    // the pointer from new.
    for (ULONG index = 1; index <= 4; ++index) {
        BDATuner* t = new (NonPagedPoolNx, kTagDriver) BDATuner(this, ksDevice->PhysicalDeviceObject, index, mode);
        tuner[index - 1] = t;
        if (!t || !t->createTunerDemodObj(boardId)) return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

void Device::powerUpRestore()
{
    // A port that streams on through the low-power state keeps writing into
    // its area while its block routine copies from there: only the areas of
    // the ports that are stopped are cleared, each under its port's lock, so
    // that a start waits until its area is clear.
    for (ULONG p = 0; p < 4; ++p) {
        KIRQL irql;
        KeAcquireSpinLock(&portLock[p], &irql);
        if (!tsPort[p].running) RtlZeroMemory(commonBuffer + p * kTsPortArea, kTsPortArea);
        KeReleaseSpinLock(&portLock[p], irql);
    }
    // The part of the buffer beyond the four port areas is cleared without a lock, whatever the
    // ports' state.
    RtlZeroMemory(commonBuffer + 4 * kTsPortArea, kCommonBufferSize - 4 * kTsPortArea);
    // The port addresses are written again and the interrupt enables repeated, matching the final
    // steps of InitializeHW.
    programTSPorts();
    writeRegister(Reg::IntMasterEnable, 1);
    writeRegister(Reg::IntEnable1, 1);
    writeRegister(Reg::IntEnable2, 1);
    writeRegister(Reg::IntEnable3, 1);
    writeRegister(Reg::IntEnable4, 1);
}
