// The layouts of the structures the driver exchanges with the kernel, the
// kernel-streaming class driver, the BDA support library and applications,
// as the x64 platform has them. Compiled in the hosted build and in the
// cross-build alike, so our platform headers and the real ones must both
// agree with them.
#include <ntddk.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>

#include "../bda/bdaprops.h"

// Fails the build when a type's size differs from the given byte count; the message names the
// type, so a header that disagrees shows which structure moved.
#define VM_SIZE(type, size) static_assert(sizeof(type) == (size), "size of " #type)
// Size alone does not pin a layout: a type can keep its size and still change alignment, which
// moves it inside any structure or array that holds it.
#define VM_ALIGN(type, align) static_assert(alignof(type) == (align), "alignment of " #type)
#define VM_AT(type, field, offset) static_assert(FIELD_OFFSET(type, field) == (offset), "offset of " #type "::" #field)

// Every size and offset below assumes 8-byte pointers, so a 32-bit build stops here rather than at
// the first mismatched offset.
static_assert(sizeof(void*) == 8, "the driver is a 64-bit image");

// ---------------------------------------------------------------- kernel
VM_SIZE(GUID, 16);
VM_SIZE(LARGE_INTEGER, 8);
// Two USHORT lengths take 4 bytes and are padded to 8 for the pointer, so Buffer sits at 8 and the
// whole is 16.
VM_SIZE(UNICODE_STRING, 16);
VM_AT(UNICODE_STRING, Buffer, 8);
// The 64-bit Start at 4, not 8, shows the descriptor is 4-byte packed: Type, ShareDisposition and
// the Flags USHORT fill 4 bytes, then the 16-byte union follows, 4 + 16 = 20.
VM_SIZE(CM_PARTIAL_RESOURCE_DESCRIPTOR, 20);
VM_AT(CM_PARTIAL_RESOURCE_DESCRIPTOR, Flags, 2);
VM_AT(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Memory.Start, 4);
VM_AT(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Memory.Length, 12);
// These are the members takeResource reads from the interrupt arm of the union; the 8-byte
// Affinity at 12 ends exactly at 20.
VM_AT(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Interrupt.Level, 4);
VM_AT(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Interrupt.Vector, 8);
VM_AT(CM_PARTIAL_RESOURCE_DESCRIPTOR, u.Interrupt.Affinity, 12);
// Version and Revision take the first 4 bytes; the descriptor array starts at 8 because each
// descriptor is 4-byte aligned.
VM_AT(CM_PARTIAL_RESOURCE_LIST, Count, 4);
VM_AT(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors, 8);
VM_AT(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList, 8);
VM_AT(CM_RESOURCE_LIST, List, 4);
VM_AT(DEVICE_DESCRIPTION, Master, 4);
VM_AT(DEVICE_DESCRIPTION, Dma64BitAddresses, 11);
VM_AT(DEVICE_DESCRIPTION, BusNumber, 12);
VM_AT(DEVICE_DESCRIPTION, InterfaceType, 20);
VM_AT(DEVICE_DESCRIPTION, MaximumLength, 32);
// The DMA calls go through this table of function pointers, 8 bytes apart, so PutDmaAdapter,
// AllocateCommonBuffer and FreeCommonBuffer sit at 8, 16 and 24.
VM_AT(DMA_ADAPTER, DmaOperations, 8);
VM_AT(DMA_OPERATIONS, PutDmaAdapter, 8);
VM_AT(DMA_OPERATIONS, AllocateCommonBuffer, 16);
VM_AT(DMA_OPERATIONS, FreeCommonBuffer, 24);

// ---------------------------------------------------------------- I/O requests
// The real headers reach the stack locations inline, by these fields.
VM_SIZE(IO_STATUS_BLOCK, 16);
VM_AT(IRP, IoStatus, 0x30);
VM_AT(IRP, StackCount, 0x42);
VM_AT(IRP, CurrentLocation, 0x43);
VM_AT(IRP, UserIosb, 0x48);
VM_AT(IRP, UserEvent, 0x50);
VM_AT(IRP, Tail.Overlay.DriverContext, 0x78);
// Inline helpers compiled into the driver read and move this pointer directly, so its offset must
// be the kernel's.
VM_AT(IRP, Tail.Overlay.CurrentStackLocation, 0xB8);
VM_SIZE(IRP, 0xD0);
// The next stack location is found by pointer arithmetic on this pointer, so a wrong size lands
// every lower driver's parameters in the wrong place.
VM_SIZE(IO_STACK_LOCATION, 0x48);
VM_AT(IO_STACK_LOCATION, Control, 3);
VM_AT(IO_STACK_LOCATION, Parameters, 8);
// OutputBufferLength takes the union's first 8-byte slot, so InputBufferLength is at 0x10 and
// IoControlCode at 0x18; ReadWriteConfig overlays the same bytes.
VM_AT(IO_STACK_LOCATION, Parameters.DeviceIoControl.InputBufferLength, 0x10);
VM_AT(IO_STACK_LOCATION, Parameters.DeviceIoControl.IoControlCode, 0x18);
VM_AT(IO_STACK_LOCATION, Parameters.DeviceIoControl.Type3InputBuffer, 0x20);
VM_AT(IO_STACK_LOCATION, Parameters.ReadWriteConfig.Buffer, 0x10);
VM_AT(IO_STACK_LOCATION, Parameters.ReadWriteConfig.Offset, 0x18);
VM_AT(IO_STACK_LOCATION, Parameters.ReadWriteConfig.Length, 0x20);
VM_AT(IO_STACK_LOCATION, DeviceObject, 0x28);
VM_AT(IO_STACK_LOCATION, FileObject, 0x30);
// Each I2C master entry embeds one KDPC and one KEVENT, so their sizes decide the layout of that
// array.
VM_SIZE(KDPC, 0x40);
VM_SIZE(KEVENT, 0x18);

// ---------------------------------------------------------------- objects the driver embeds
// The kernel initialises them in place, so they have its sizes.
VM_SIZE(KSPIN_LOCK, 8);
// A KEVENT is just this header, which is why both are 0x18.
VM_SIZE(DISPATCHER_HEADER, 0x18);
VM_AT(DISPATCHER_HEADER, SignalState, 4);
// The register mutex is an embedded KMUTEX that KeInitializeMutex fills in place; the list entry,
// owner thread and the two flag bytes follow the 0x18-byte header.
VM_SIZE(KMUTEX, 0x38);
VM_AT(KMUTEX, MutantListEntry, 0x18);
VM_AT(KMUTEX, OwnerThread, 0x28);
VM_AT(KMUTEX, Abandoned, 0x30);
VM_AT(KMUTEX, ApcDisable, 0x31);

// ---------------------------------------------------------------- driver and device objects
// KsDeleteFilterFactory reads the functional device object's DeviceExtension
// inline; the rest as the kernel lays them out.
VM_AT(DEVICE_OBJECT, ReferenceCount, 4);
VM_AT(DEVICE_OBJECT, DriverObject, 8);
VM_AT(DEVICE_OBJECT, AttachedDevice, 0x18);
VM_AT(DEVICE_OBJECT, CurrentIrp, 0x20);
VM_AT(DEVICE_OBJECT, Flags, 0x30);
VM_AT(DEVICE_OBJECT, Vpb, 0x38);
VM_AT(DEVICE_OBJECT, DeviceExtension, 0x40);
VM_AT(DEVICE_OBJECT, DeviceType, 0x48);
VM_AT(DEVICE_OBJECT, StackSize, 0x4C);
VM_AT(DEVICE_OBJECT, Queue, 0x50);
VM_AT(DEVICE_OBJECT, AlignmentRequirement, 0x98);
VM_AT(DEVICE_OBJECT, DeviceQueue, 0xA0);
VM_AT(DEVICE_OBJECT, Dpc, 0xC8);
VM_AT(DEVICE_OBJECT, ActiveThreadCount, 0x108);
VM_AT(DEVICE_OBJECT, SecurityDescriptor, 0x110);
VM_AT(DEVICE_OBJECT, DeviceLock, 0x118);
VM_AT(DEVICE_OBJECT, SectorSize, 0x130);
VM_AT(DEVICE_OBJECT, DeviceObjectExtension, 0x138);
VM_AT(DEVICE_OBJECT, Reserved, 0x140);
// 0x150 with the real header's 16-byte alignment; mingw-w64 leaves the
// alignment out (0x148). The driver never makes one.
static_assert(sizeof(DEVICE_OBJECT) == 0x148 || sizeof(DEVICE_OBJECT) == 0x150, "size of DEVICE_OBJECT");
VM_SIZE(DRIVER_EXTENSION, 0x28);
VM_AT(DRIVER_EXTENSION, AddDevice, 8);
// MajorFunction holds 28 entries of 8 bytes (IRP_MJ_MAXIMUM_FUNCTION is 0x1B), so 0x70 + 0xE0 =
// 0x150 ends the object.
VM_SIZE(DRIVER_OBJECT, 0x150);
VM_AT(DRIVER_OBJECT, DriverExtension, 0x30);
VM_AT(DRIVER_OBJECT, DriverUnload, 0x68);
VM_AT(DRIVER_OBJECT, MajorFunction, 0x70);

// The device properties the driver asks the bus driver for.
static_assert(DevicePropertyBusNumber == 14 && DevicePropertyAddress == 16 && DevicePropertyUINumber == 17,
              "device property numbers");

// ---------------------------------------------------------------- requests
VM_SIZE(KSIDENTIFIER, 24);
VM_ALIGN(KSIDENTIFIER, 8);
VM_AT(KSIDENTIFIER, Id, 16);
VM_AT(KSIDENTIFIER, Flags, 20);
// The node and pin forms add two ULONGs (the id and a reserved one) to the 24-byte identifier, 24
// + 8 = 32.
VM_SIZE(KSP_NODE, 32);
VM_AT(KSP_NODE, NodeId, 24);
VM_SIZE(KSM_NODE, 32);
VM_AT(KSM_NODE, NodeId, 24);
VM_SIZE(KSP_PIN, 32);
VM_AT(KSP_PIN, PinId, 24);
// Three ULONG ids after the identifier end at 36; the 8-byte alignment pads the size to 40.
VM_SIZE(KSP_BDA_NODE_PIN, 40);
VM_AT(KSP_BDA_NODE_PIN, ulNodeType, 24);
VM_AT(KSP_BDA_NODE_PIN, ulInputPinId, 28);
VM_AT(KSP_BDA_NODE_PIN, ulOutputPinId, 32);
VM_SIZE(KSM_BDA_PIN, 32);
VM_AT(KSM_BDA_PIN, PinId, 24);
VM_SIZE(KSM_BDA_PIN_PAIR, 32);
VM_AT(KSM_BDA_PIN_PAIR, InputPinId, 24);
VM_AT(KSM_BDA_PIN_PAIR, OutputPinId, 28);
VM_SIZE(KSPROPERTY_DESCRIPTION, 40);
VM_AT(KSPROPERTY_DESCRIPTION, PropTypeSet, 8);
VM_AT(KSPROPERTY_DESCRIPTION, MembersListCount, 32);
VM_SIZE(KSMULTIPLE_ITEM, 8);
VM_SIZE(KSPIN_CINSTANCES, 8);
VM_SIZE(KSTOPOLOGY_CONNECTION, 16);
VM_SIZE(BDA_TEMPLATE_CONNECTION, 16);
// A ULONG type and two GUIDs, 4 + 16 + 16 = 36; GUIDs are 4-byte aligned, so there is no padding.
VM_SIZE(BDANODE_DESCRIPTOR, 36);
VM_AT(BDANODE_DESCRIPTOR, guidFunction, 4);
VM_AT(BDANODE_DESCRIPTOR, guidName, 20);
VM_SIZE(BDA_DISEQC_SEND, 16);
VM_SIZE(BDA_DISEQC_RESPONSE, 16);

// ---------------------------------------------------------------- formats and mediums
VM_SIZE(KSPIN_MEDIUM, 24);
// Four ULONGs fill 16 bytes, then three GUIDs of 16 each: MajorFormat at 16, SubFormat at 32,
// Specifier at 48, 64 in all.
VM_SIZE(KSDATAFORMAT, 64);
VM_ALIGN(KSDATAFORMAT, 8);
VM_AT(KSDATAFORMAT, SampleSize, 8);
VM_AT(KSDATAFORMAT, MajorFormat, 16);
VM_AT(KSDATAFORMAT, SubFormat, 32);
VM_AT(KSDATAFORMAT, Specifier, 48);
// Three ULONGs end at 12; the 8-byte REFERENCE_TIME is aligned to 16, giving 24.
VM_SIZE(BDA_TRANSPORT_INFO, 24);
VM_AT(BDA_TRANSPORT_INFO, AvgTimePerFrame, 16);
// The 64-byte data range header followed by the 24-byte transport info, 64 + 24 = 88.
VM_SIZE(KS_DATARANGE_BDA_TRANSPORT, 88);
VM_AT(KS_DATARANGE_BDA_TRANSPORT, BdaTransportInfo, 64);
VM_SIZE(KS_DATARANGE_BDA_ANTENNA, 64);
VM_SIZE(KS_FRAMING_ITEM, 88);
VM_AT(KS_FRAMING_ITEM, BusType, 16);
VM_AT(KS_FRAMING_ITEM, Frames, 44);
VM_AT(KS_FRAMING_ITEM, FileAlignment, 48);
VM_AT(KS_FRAMING_ITEM, PhysicalRange, 56);
VM_AT(KS_FRAMING_ITEM, FramingRange, 68);
VM_SIZE(KSALLOCATOR_FRAMING_EX, 112);
VM_AT(KSALLOCATOR_FRAMING_EX, FramingItem, 24);

// ---------------------------------------------------------------- streaming
VM_SIZE(KSTIME, 16);
// After Size and TypeSpecificFlags the 16-byte PresentationTime sits at 8 and the 8-byte Duration
// at 24, so FrameExtent is at 32, DataUsed 36, Data 40, OptionsFlags 48, and a reserved ULONG ends
// it at 56.
VM_SIZE(KSSTREAM_HEADER, 56);
VM_AT(KSSTREAM_HEADER, PresentationTime, 8);
VM_AT(KSSTREAM_HEADER, FrameExtent, 32);
VM_AT(KSSTREAM_HEADER, DataUsed, 36);
VM_AT(KSSTREAM_HEADER, Data, 40);
VM_AT(KSSTREAM_HEADER, OptionsFlags, 48);
// An 8-byte data pointer, then Count at 8 and Remaining at 12.
VM_SIZE(KSSTREAM_POINTER_OFFSET, 16);
VM_AT(KSSTREAM_POINTER_OFFSET, Remaining, 12);
VM_SIZE(KSSTREAM_POINTER, 64);
VM_AT(KSSTREAM_POINTER, StreamHeader, 16);
VM_AT(KSSTREAM_POINTER, OffsetOut, 48);

// ---------------------------------------------------------------- automation tables
VM_SIZE(KSPROPERTY_ITEM, 72);
VM_AT(KSPROPERTY_ITEM, GetPropertyHandler, 8);
VM_AT(KSPROPERTY_ITEM, MinProperty, 16);
VM_AT(KSPROPERTY_ITEM, MinData, 20);
VM_AT(KSPROPERTY_ITEM, SetPropertyHandler, 24);
VM_AT(KSPROPERTY_ITEM, SupportHandler, 56);
VM_AT(KSPROPERTY_ITEM, SerializedSize, 64);
VM_SIZE(KSPROPERTY_SET, 40);
VM_AT(KSPROPERTY_SET, PropertyItem, 16);
VM_SIZE(KSMETHOD_ITEM, 40);
VM_AT(KSMETHOD_ITEM, MinMethod, 16);
VM_AT(KSMETHOD_ITEM, Flags, 32);
VM_SIZE(KSMETHOD_SET, 40);
VM_SIZE(KSEVENT_ITEM, 40);
VM_SIZE(KSEVENT_SET, 24);
VM_SIZE(KSAUTOMATION_TABLE, 48);
VM_AT(KSAUTOMATION_TABLE, MethodSetsCount, 16);
VM_AT(KSAUTOMATION_TABLE, EventSets, 40);

// ---------------------------------------------------------------- descriptors and dispatch tables
VM_SIZE(KSDEVICE_DISPATCH, 14 * 8);
VM_AT(KSDEVICE_DISPATCH, Stop, 40);
VM_AT(KSDEVICE_DISPATCH, QueryInterface, 104);
VM_SIZE(KSDEVICE_DESCRIPTOR, 32);
VM_AT(KSDEVICE_DESCRIPTOR, FilterDescriptorsCount, 8);
VM_AT(KSDEVICE_DESCRIPTOR, FilterDescriptors, 16);
VM_AT(KSDEVICE_DESCRIPTOR, Version, 24);
VM_SIZE(KSFILTER_DISPATCH, 32);
VM_SIZE(KSPIN_DISPATCH, 80);
VM_AT(KSPIN_DISPATCH, SetDeviceState, 40);
VM_SIZE(KSNODE_DESCRIPTOR, 24);
VM_SIZE(KSPIN_DESCRIPTOR, 88);
VM_AT(KSPIN_DESCRIPTOR, Mediums, 24);
VM_AT(KSPIN_DESCRIPTOR, DataRanges, 40);
VM_AT(KSPIN_DESCRIPTOR, DataFlow, 48);
VM_AT(KSPIN_DESCRIPTOR, Category, 56);
VM_AT(KSPIN_DESCRIPTOR, Name, 64);
VM_SIZE(KSPIN_DESCRIPTOR_EX, 136);
VM_AT(KSPIN_DESCRIPTOR_EX, PinDescriptor, 16);
VM_AT(KSPIN_DESCRIPTOR_EX, Flags, 104);
VM_AT(KSPIN_DESCRIPTOR_EX, AllocatorFraming, 120);
VM_AT(KSPIN_DESCRIPTOR_EX, IntersectHandler, 128);
VM_SIZE(KSFILTER_DESCRIPTOR, 104);
VM_AT(KSFILTER_DESCRIPTOR, ReferenceGuid, 24);
VM_AT(KSFILTER_DESCRIPTOR, PinDescriptors, 40);
VM_AT(KSFILTER_DESCRIPTOR, Categories, 56);
VM_AT(KSFILTER_DESCRIPTOR, NodeDescriptors, 72);
VM_AT(KSFILTER_DESCRIPTOR, Connections, 88);
VM_AT(KSFILTER_DESCRIPTOR, ComponentId, 96);
VM_SIZE(BDA_PIN_PAIRING, 40);
VM_AT(BDA_PIN_PAIRING, pTopologyJoints, 32);
VM_SIZE(BDA_FILTER_TEMPLATE, 24);
VM_AT(BDA_FILTER_TEMPLATE, pPinPairs, 16);

// ---------------------------------------------------------------- objects of the class driver
VM_AT(KSDEVICE, Bag, 8);
VM_AT(KSDEVICE, Context, 16);
VM_AT(KSDEVICE, FunctionalDeviceObject, 24);
VM_AT(KSDEVICE, PhysicalDeviceObject, 32);
VM_AT(KSDEVICE, NextDeviceObject, 40);
VM_AT(KSDEVICE, Started, 48);
VM_SIZE(KSDEVICE, 64);
VM_AT(KSFILTERFACTORY, Bag, 8);
VM_AT(KSFILTER, Descriptor, 0);
VM_AT(KSFILTER, Bag, 8);
VM_AT(KSFILTER, Context, 16);
VM_AT(KSPIN, Bag, 8);
VM_AT(KSPIN, Context, 16);
VM_AT(KSPIN, Id, 24);
VM_AT(KSPIN, ConnectionMedium, 64);
VM_AT(KSPIN, ConnectionFormat, 96);
VM_AT(KSPIN, DataFlow, 116);
VM_AT(KSPIN, DeviceState, 120);

// ---------------------------------------------------------------- the card's vendor property set
// KSPROPERTY_BDA_CTRL_RegisterData: byte-packed as the applications send it.
VM_SIZE(RegisterAccessRecord, 259);
// No padding anywhere: a 1-byte address, 128 data bytes from 1 to 128, the 1-byte nbdata at 129,
// 128 buffer bytes from 130 to 257 and the last byte at 258, 1 + 128 + 1 + 128 + 1 = 259.
VM_AT(RegisterAccessRecord, address, 0);
VM_AT(RegisterAccessRecord, data, 1);
VM_AT(RegisterAccessRecord, nbdata, 129);
VM_AT(RegisterAccessRecord, buffer, 130);
VM_AT(RegisterAccessRecord, nlenth, 258);
