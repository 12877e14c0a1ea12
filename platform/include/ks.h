// Kernel-streaming class driver API of the hosted platform: the subset the
// driver uses, under the class driver's own names and documented semantics.
#pragma once
#define _KS_

#if !defined(_WDMDDK_) || !defined(_WINDEF_)
#error "include <wdm.h> or <ntddk.h>, then <windef.h>, before <ks.h>"
#endif

// Named GUIDs: STATIC_name is the value (for static data, which must not copy
// a GUID object: nothing runs constructors in a kernel image), the object is
// declared here and defined once in the kernel-streaming GUID library.
#ifndef DEFINE_GUIDEX
#define DEFINE_GUIDEX(name) EXTERN_C const GUID name
#endif
#ifndef STATICGUIDOF
// Pasting STATIC_ onto the name yields the brace-less value list. For example,
// {STATICGUIDOF(KSMEDIUMSETID_Standard)} initialises a GUID member of static data without reading
// the declared object.
#define STATICGUIDOF(guid) STATIC_##guid
#endif
// The string argument g is dropped, so DEFINE_GUIDSTRUCT only declares the object n.
// DEFINE_GUIDNAMED then names that declared object.
#define DEFINE_GUIDSTRUCT(g, n) DEFINE_GUIDEX(n)
#define DEFINE_GUIDNAMED(n) n

#define STATIC_GUID_NULL 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
DEFINE_GUIDEX(GUID_NULL);

// Each class-driver object is passed around as a pointer to one of these types. The structures a
// minidriver reads are completed further down, and the rest stay opaque.
typedef struct _KSDEVICE KSDEVICE, *PKSDEVICE;
typedef struct _KSFILTERFACTORY KSFILTERFACTORY, *PKSFILTERFACTORY;
typedef struct _KSFILTER KSFILTER, *PKSFILTER;
typedef struct _KSPIN KSPIN, *PKSPIN;
// A bag is an untyped pointer. Pass the Bag member of a device, factory, filter or pin.
typedef PVOID KSOBJECT_BAG;
typedef struct _KSFILTER_DESCRIPTOR KSFILTER_DESCRIPTOR, *PKSFILTER_DESCRIPTOR;
typedef struct _KSPIN_DESCRIPTOR_EX KSPIN_DESCRIPTOR_EX, *PKSPIN_DESCRIPTOR_EX;
typedef struct _SECURITY_DESCRIPTOR* PSECURITY_DESCRIPTOR;
typedef struct _DEVICE_CAPABILITIES DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;

// ---------------------------------------------------------------- identifiers
typedef struct {
    // The LONGLONG member gives the union 8-byte alignment, so the identifier is 24 bytes: a
    // 16-byte GUID, Id and Flags. A request that embeds it as its first member starts its own
    // fields at offset 24.
    union {
        struct {
            GUID Set;
            ULONG Id;
            ULONG Flags;
        };
        LONGLONG Alignment;
    };
} KSIDENTIFIER, *PKSIDENTIFIER;
// Properties, methods, events, mediums and interfaces all share the Set/Id/Flags layout. For a
// medium, Flags carries the instance number, and KSMEDIUM_TYPE_ANYINSTANCE in that field matches
// any instance.
typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY, KSMETHOD, *PKSMETHOD, KSEVENT, *PKSEVENT;
typedef KSIDENTIFIER KSPIN_MEDIUM, *PKSPIN_MEDIUM;
typedef KSIDENTIFIER KSPIN_INTERFACE, *PKSPIN_INTERFACE;

#define KSMEDIUM_TYPE_ANYINSTANCE 0

// Pin property requests for one pin factory are sent in this form, with PinId naming the factory.
// The structure is 32 bytes: 24 of property, then PinId and the flags word.
typedef struct {
    KSPROPERTY Property;
    ULONG PinId;
    union {
        ULONG Reserved;
        ULONG Flags;
    };
} KSP_PIN, *PKSP_PIN;

// Requests that name a node of the filter's topology (with the TOPOLOGY flag).
typedef struct {
    // The node form applies only when Property.Flags includes KSPROPERTY_TYPE_TOPOLOGY. NodeId
    // then indexes the filter's node descriptors, and a handler reads the rest of the request from
    // offset 32.
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSP_NODE, *PKSP_NODE;

// This is the same arrangement for methods: KSMETHOD_TYPE_TOPOLOGY in Method.Flags selects this
// 32-byte form.
typedef struct {
    KSMETHOD Method;
    ULONG NodeId;
    ULONG Reserved;
} KSM_NODE, *PKSM_NODE;

// These are the control codes of the three requests. The first two carry a KSPROPERTY- or
// KSMETHOD-led request as input and a separate data buffer.
#define IOCTL_KS_PROPERTY 0x002F0003
#define IOCTL_KS_METHOD 0x002F000F
#define IOCTL_KS_READ_STREAM 0x002F4017

// Flags holds exactly one operation: GET, SET, or one of the support and relations queries.
// KSPROPERTY_TYPE_TOPOLOGY is ORed in on top, so a node get is 0x10000001.
#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_SETSUPPORT 0x00000100
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_RELATIONS 0x00000400
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000
// KSMETHOD_TYPE_SEND and KSMETHOD_TYPE_READ (further down) have the same value, 1. Method flags
// are read from the request, so the method item's Flags decides how its data buffer is used.
#define KSMETHOD_TYPE_NONE 0x00000000
#define KSMETHOD_TYPE_SEND 0x00000001
#define KSMETHOD_TYPE_SETSUPPORT 0x00000100
#define KSMETHOD_TYPE_BASICSUPPORT 0x00000200
#define KSMETHOD_TYPE_TOPOLOGY 0x10000000

// The answer to a basic-support request on a property.
#define STATIC_KSPROPTYPESETID_General 0x97E99BA0, 0xBDEA, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00
DEFINE_GUIDEX(KSPROPTYPESETID_General);
// This is the header of a basic-support answer. DescriptionSize is the total length including the
// MembersListCount lists that follow it, each a members header and its members. On the 64-bit
// target, one stepped LONG range takes 40 + 16 + 16 = 72 bytes.
typedef struct {
    ULONG AccessFlags;
    ULONG DescriptionSize;
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
} KSPROPERTY_DESCRIPTION, *PKSPROPERTY_DESCRIPTION;

// These values go in MembersFlags and are not bits to combine: KSPROPERTY_MEMBER_VALUES is 3, the
// sum of the other two. KSPROPERTY_MEMBER_FLAG_DEFAULT goes in the header's Flags.
#define KSPROPERTY_MEMBER_RANGES 0x00000001
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002
#define KSPROPERTY_MEMBER_VALUES 0x00000003
#define KSPROPERTY_MEMBER_FLAG_DEFAULT 0x00000001

typedef struct {
    ULONG MembersFlags;
    ULONG MembersSize;  // of one member
    ULONG MembersCount;
    ULONG Flags;
} KSPROPERTY_MEMBERSHEADER, *PKSPROPERTY_MEMBERSHEADER;

typedef struct {
    LONG SignedMinimum;
    LONG SignedMaximum;
} KSPROPERTY_BOUNDS_LONG, *PKSPROPERTY_BOUNDS_LONG;

// This is one member of a KSPROPERTY_MEMBER_STEPPEDRANGES list. It is 16 bytes, and that is the
// MembersSize to give.
typedef struct {
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
} KSPROPERTY_STEPPING_LONG, *PKSPROPERTY_STEPPING_LONG;

// In a driver's table, Members points at MembersCount members of MembersSize bytes each. The
// answer to a basic-support request copies the header and those bytes in sequence.
typedef struct {
    KSPROPERTY_MEMBERSHEADER MembersHeader;
    const VOID* Members;
} KSPROPERTY_MEMBERSLIST, *PKSPROPERTY_MEMBERSLIST;

// A property item's Values points here. It lists MembersListCount members lists under the type set
// PropTypeSet.
typedef struct _KSPROPERTY_VALUES {
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    const KSPROPERTY_MEMBERSLIST* MembersList;
} KSPROPERTY_VALUES, *PKSPROPERTY_VALUES;

#if !defined(SIZEOF_ARRAY)
// The macro is only meaningful on a true array. Applied to a pointer it divides the pointer's size
// by the element's, so tables passed to the DEFINE_* macros below must be arrays in scope.
#define SIZEOF_ARRAY(ar) (sizeof(ar) / sizeof((ar)[0]))
#endif

// A pin descriptor with no mediums or interfaces stands for the standard ones.
// KSINTERFACE_STANDARD_STREAMING is the Id within the standard interface set that Pin::create
// connects with.
#define STATIC_KSMEDIUMSETID_Standard 0x4747B320, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00
DEFINE_GUIDEX(KSMEDIUMSETID_Standard);
#define STATIC_KSINTERFACESETID_Standard 0x1A8766A0, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00
DEFINE_GUIDEX(KSINTERFACESETID_Standard);
#define KSINTERFACE_STANDARD_STREAMING 0

// The Ids count from 0: KSPROPERTY_PIN_DATAFLOW is 2, DATARANGES is 3, DATAINTERSECTION is 4,
// MEDIUMS is 6 and NAME is 12. KSPROPERTY_PIN_CTYPES asks for the number of pin factories and is
// sent as a plain KSPROPERTY without a pin. The per-factory Ids are sent as KSP_PIN.
#define STATIC_KSPROPSETID_Pin 0x8C134960, 0x51AD, 0x11CF, 0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00
DEFINE_GUIDEX(KSPROPSETID_Pin);
typedef enum {
    KSPROPERTY_PIN_CINSTANCES,
    KSPROPERTY_PIN_CTYPES,
    KSPROPERTY_PIN_DATAFLOW,
    KSPROPERTY_PIN_DATARANGES,
    KSPROPERTY_PIN_DATAINTERSECTION,
    KSPROPERTY_PIN_INTERFACES,
    KSPROPERTY_PIN_MEDIUMS,
    KSPROPERTY_PIN_COMMUNICATION,
    KSPROPERTY_PIN_GLOBALCINSTANCES,
    KSPROPERTY_PIN_NECESSARYINSTANCES,
    KSPROPERTY_PIN_PHYSICALCONNECTION,
    KSPROPERTY_PIN_CATEGORY,
    KSPROPERTY_PIN_NAME,
} KSPROPERTY_PIN;

// KSPROPERTY_CONNECTION_STATE (0) carries one KSSTATE. KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX
// (6) returns a KSALLOCATOR_FRAMING_EX. Pin::setState, Pin::state and Pin::framing use these on a
// pin handle.
#define STATIC_KSPROPSETID_Connection 0x1D58C920, 0xAC9B, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00
DEFINE_GUIDEX(KSPROPSETID_Connection);
typedef enum {
    KSPROPERTY_CONNECTION_STATE,
    KSPROPERTY_CONNECTION_PRIORITY,
    KSPROPERTY_CONNECTION_DATAFORMAT,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
    KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT,
    KSPROPERTY_CONNECTION_ACQUIREORDERING,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
} KSPROPERTY_CONNECTION;

// This is the answer to KSPROPERTY_PIN_CINSTANCES. PossibleCount is how many instances of the
// factory may exist at once, and CurrentCount is how many do.
typedef struct {
    ULONG PossibleCount;
    ULONG CurrentCount;
} KSPIN_CINSTANCES, *PKSPIN_CINSTANCES;

typedef struct {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
} KSPRIORITY, *PKSPRIORITY;
#define KSPRIORITY_NORMAL 0x40000000

// This is the pin creation request. The data format follows it immediately, and that format's
// FormatSize gives its length. On the 64-bit target, PinId ends at offset 52, the handle is padded
// to 56, and the structure is 72 bytes, so the format starts at offset 72.
typedef struct {
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    HANDLE PinToHandle;
    KSPRIORITY Priority;
} KSPIN_CONNECT, *PKSPIN_CONNECT;

// ---------------------------------------------------------------- device
typedef NTSTATUS(NTAPI* PFNKSDEVICECREATE)(PKSDEVICE Device);
// The minidriver receives both the translated and the untranslated resource list of the same start
// request.
typedef NTSTATUS(NTAPI* PFNKSDEVICEPNPSTART)(PKSDEVICE Device, PIRP Irp, PCM_RESOURCE_LIST TranslatedResourceList,
                                             PCM_RESOURCE_LIST UntranslatedResourceList);
typedef NTSTATUS(NTAPI* PFNKSDEVICE)(PKSDEVICE Device);
typedef NTSTATUS(NTAPI* PFNKSDEVICEIRP)(PKSDEVICE Device, PIRP Irp);
typedef void(NTAPI* PFNKSDEVICEIRPVOID)(PKSDEVICE Device, PIRP Irp);
typedef NTSTATUS(NTAPI* PFNKSDEVICEQUERYCAPABILITIES)(PKSDEVICE Device, PIRP Irp, PDEVICE_CAPABILITIES Capabilities);
typedef NTSTATUS(NTAPI* PFNKSDEVICEQUERYPOWER)(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE DeviceTo,
                                               DEVICE_POWER_STATE DeviceFrom, SYSTEM_POWER_STATE SystemTo,
                                               SYSTEM_POWER_STATE SystemFrom, POWER_ACTION Action);
typedef void(NTAPI* PFNKSDEVICESETPOWER)(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE To, DEVICE_POWER_STATE From);

// The class driver calls these entries on PnP and power requests. Any entry may be null, and a
// null entry is skipped. Query entries return a status, and a failure vetoes the stop or remove.
// Cancel and completion entries return nothing.
typedef struct _KSDEVICE_DISPATCH {
    PFNKSDEVICECREATE Add;
    PFNKSDEVICEPNPSTART Start;
    PFNKSDEVICE PostStart;
    PFNKSDEVICEIRP QueryStop;
    PFNKSDEVICEIRPVOID CancelStop;
    PFNKSDEVICEIRPVOID Stop;
    PFNKSDEVICEIRP QueryRemove;
    PFNKSDEVICEIRPVOID CancelRemove;
    PFNKSDEVICEIRPVOID Remove;
    PFNKSDEVICEQUERYCAPABILITIES QueryCapabilities;
    PFNKSDEVICEIRPVOID SurpriseRemoval;
    PFNKSDEVICEQUERYPOWER QueryPower;
    PFNKSDEVICESETPOWER SetPower;
    PFNKSDEVICEIRP QueryInterface;
} KSDEVICE_DISPATCH, *PKSDEVICE_DISPATCH;

// KsInitializeDriver takes this descriptor. Each of the FilterDescriptorsCount descriptors gives
// the device one filter factory.
typedef struct _KSDEVICE_DESCRIPTOR {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
    ULONG Flags;
} KSDEVICE_DESCRIPTOR, *PKSDEVICE_DESCRIPTOR;

// A minidriver keeps its own state in Context. KsDeleteFilterFactory reaches the device header
// through FunctionalDeviceObject.
struct _KSDEVICE {
    const KSDEVICE_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;
    BOOLEAN Started;
    SYSTEM_POWER_STATE SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
};

// ---------------------------------------------------------------- filters and pins
typedef enum { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT } KSPIN_DATAFLOW;
// The values count from 0, so NONE is 0 and BRIDGE is 4. An application connects its own pin
// handle to a factory that can act as a sink.
typedef enum {
    KSPIN_COMMUNICATION_NONE,
    KSPIN_COMMUNICATION_SINK,
    KSPIN_COMMUNICATION_SOURCE,
    KSPIN_COMMUNICATION_BOTH,
    KSPIN_COMMUNICATION_BRIDGE
} KSPIN_COMMUNICATION;

// The LONGLONG member aligns the format to 8 bytes, and the named part is 64 bytes: four ULONGs
// and three GUIDs. FormatSize gives the whole length including any type-specific trailer. The same
// layout serves as a range, in which a format GUID may be a wildcard.
typedef union {
    struct {
        ULONG FormatSize;
        ULONG Flags;
        ULONG SampleSize;
        ULONG Reserved;
        GUID MajorFormat;
        GUID SubFormat;
        GUID Specifier;
    };
    LONGLONG Alignment;
} KSDATAFORMAT, *PKSDATAFORMAT, KSDATARANGE, *PKSDATARANGE;

// In a data range, a wildcard GUID matches any value of the corresponding format GUID.
#define STATIC_KSDATAFORMAT_TYPE_WILDCARD 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
DEFINE_GUIDEX(KSDATAFORMAT_TYPE_WILDCARD);
#define STATIC_KSDATAFORMAT_SUBTYPE_WILDCARD 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
DEFINE_GUIDEX(KSDATAFORMAT_SUBTYPE_WILDCARD);
#define STATIC_KSDATAFORMAT_SPECIFIER_WILDCARD 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
DEFINE_GUIDEX(KSDATAFORMAT_SPECIFIER_WILDCARD);
#define STATIC_KSDATAFORMAT_TYPE_STREAM 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70
DEFINE_GUIDEX(KSDATAFORMAT_TYPE_STREAM);
#define STATIC_KSDATAFORMAT_SPECIFIER_NONE 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
DEFINE_GUIDEX(KSDATAFORMAT_SPECIFIER_NONE);
#define STATIC_KSDATAFORMAT_SUBTYPE_NONE 0xE436EB8E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70
DEFINE_GUIDEX(KSDATAFORMAT_SUBTYPE_NONE);

typedef struct _KSATTRIBUTE_LIST KSATTRIBUTE_LIST;

// Size counts the 8-byte header itself plus everything after it, and Count gives the number of
// items. For example, a data range answer holding two 88-byte ranges has Count 2 and Size 8 + 88 +
// 88 = 184.
typedef struct {
    ULONG Size;
    ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;

// Each count is paired with the array after it. A count of 0 with a null array is what the
// DEFINE_KSPIN_DEFAULT_* macros produce. DataRanges is an array of pointers to ranges, each sized
// by its own FormatSize.
typedef struct {
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    const PKSDATARANGE* DataRanges;
    // KSPIN_DATAFLOW counts from 1 (IN = 1, OUT = 2), so a zeroed descriptor names neither
    // direction.
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    union {
        LONGLONG Reserved;
        struct {
            ULONG ConstrainedDataRangesCount;
            PKSMULTIPLE_ITEM* ConstrainedDataRanges;
        };
    };
} KSPIN_DESCRIPTOR, *PKSPIN_DESCRIPTOR;

typedef void(NTAPI* PFNKSFREE)(PVOID Data);
typedef NTSTATUS(NTAPI* PFNKSHANDLER)(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
// DataRange is the range the caller offered and MatchingDataRange is the pin's own range. When
// DataBufferSize is 0, the handler writes the size it needs to DataSize and returns
// STATUS_BUFFER_OVERFLOW, which is the size Filter::intersect learns first.
typedef NTSTATUS(NTAPI* PFNKSINTERSECTHANDLEREX)(PVOID Context, PIRP Irp, PKSP_PIN Pin, PKSDATARANGE DataRange,
                                                 PKSDATARANGE MatchingDataRange, ULONG DataBufferSize, PVOID Data,
                                                 PULONG DataSize);

// Enumerations are int-sized on the target: a state value outside the
// enumerators must still be representable so that it can be refused.
typedef enum : int { KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN } KSSTATE, *PKSSTATE;
// KSRESET_BEGIN is 0 and KSRESET_END is 1.
typedef enum { KSRESET_BEGIN, KSRESET_END } KSRESET;

// ---------------------------------------------------------------- automation tables
// The structures have their 64-bit layout (no alignment padding members).

typedef struct {
    // Each handler union is initialised through its first member, the function pointer.
    // MinProperty and MinData are the least request and data lengths. A request with a shorter
    // buffer is refused before the handler runs.
    ULONG PropertyId;
    union {
        PFNKSHANDLER GetPropertyHandler;
        BOOLEAN GetSupported;
    };
    ULONG MinProperty;
    ULONG MinData;
    union {
        PFNKSHANDLER SetPropertyHandler;
        BOOLEAN SetSupported;
    };
    const KSPROPERTY_VALUES* Values;
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
} KSPROPERTY_ITEM, *PKSPROPERTY_ITEM;

// Set points at the GUID object rather than holding a copy, so the table stays constant data.
typedef struct {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const void* FastIoTable;
} KSPROPERTY_SET, *PKSPROPERTY_SET;

// These flags say how a method's data buffer is used. READ shares the value 1 with
// KSMETHOD_TYPE_SEND above.
#define KSMETHOD_TYPE_READ 0x00000001
#define KSMETHOD_TYPE_WRITE 0x00000002

// Flags comes last in the item, while DEFINE_KSMETHOD_ITEM takes it as its second argument.
typedef struct {
    ULONG MethodId;
    union {
        PFNKSHANDLER MethodHandler;
        BOOLEAN MethodSupported;
    };
    ULONG MinMethod;
    ULONG MinData;
    PFNKSHANDLER SupportHandler;
    ULONG Flags;
} KSMETHOD_ITEM, *PKSMETHOD_ITEM;

typedef struct {
    const GUID* Set;
    ULONG MethodsCount;
    const KSMETHOD_ITEM* MethodItem;
    ULONG FastIoCount;
    const void* FastIoTable;
} KSMETHOD_SET, *PKSMETHOD_SET;

typedef struct _FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;
typedef struct _KSEVENTDATA KSEVENTDATA, *PKSEVENTDATA;
typedef struct _KSEVENT_ENTRY KSEVENT_ENTRY, *PKSEVENT_ENTRY;
typedef NTSTATUS(NTAPI* PFNKSADDEVENT)(PIRP Irp, PKSEVENTDATA EventData, PKSEVENT_ENTRY EventEntry);
typedef void(NTAPI* PFNKSREMOVEEVENT)(PFILE_OBJECT FileObject, PKSEVENT_ENTRY EventEntry);

typedef struct {
    ULONG EventId;
    ULONG DataInput;
    ULONG ExtraEntryData;
    PFNKSADDEVENT AddHandler;
    PFNKSREMOVEEVENT RemoveHandler;
    PFNKSHANDLER SupportHandler;
} KSEVENT_ITEM, *PKSEVENT_ITEM;

typedef struct _KSEVENT_SET {
    const GUID* Set;
    ULONG EventsCount;
    const KSEVENT_ITEM* EventItem;
} KSEVENT_SET, *PKSEVENT_SET;

// The item-size members let the class driver step through the item arrays by stride. The
// DEFINE_KSAUTOMATION_* macros below fill them with the sizeof of this header's item types.
typedef struct _KSAUTOMATION_TABLE {
    ULONG PropertySetsCount;
    ULONG PropertyItemSize;
    const KSPROPERTY_SET* PropertySets;
    ULONG MethodSetsCount;
    ULONG MethodItemSize;
    const KSMETHOD_SET* MethodSets;
    ULONG EventSetsCount;
    ULONG EventItemSize;
    const KSEVENT_SET* EventSets;
} KSAUTOMATION_TABLE, *PKSAUTOMATION_TABLE;

// Declaring automation tables. A handler is declared with its own request
// and data types and stored as the generic handler type; the cast may change
// those, never the calling convention (checked here, at compile time).
template <class Request, class Data>
char KsHandlerCallingConvention(NTSTATUS(NTAPI*)(PIRP, Request*, Data*));
// A null pointer constant given for a missing handler selects this overload, so KS_HANDLER also
// accepts table entries with no handler.
char KsHandlerCallingConvention(decltype(nullptr));
// sizeof leaves the call unevaluated, so nothing is called. Any handler that is not an NTAPI
// function taking (PIRP, pointer, pointer) matches no overload and fails to compile. The comma
// operator then yields the cast pointer as the value.
#define KS_HANDLER(Handler) ((void)sizeof(KsHandlerCallingConvention(Handler)), (PFNKSHANDLER)(Handler))
#define DEFINE_KSPROPERTY_TABLE(tablename) const KSPROPERTY_ITEM tablename[] =
// The arguments follow the item's member order. MinProperty and MinData sit between the get and
// set handlers, and SerializedSize is cast to ULONG.
#define DEFINE_KSPROPERTY_ITEM(PropertyId, GetHandler, MinProperty, MinData, SetHandler, Values, RelationsCount, \
                               Relations, SupportHandler, SerializedSize)                                        \
    {                                                                                                            \
        (PropertyId), {KS_HANDLER(GetHandler)}, (MinProperty), (MinData), {KS_HANDLER(SetHandler)},              \
            (const KSPROPERTY_VALUES*)(Values), (RelationsCount), (const KSPROPERTY*)(Relations),                \
            KS_HANDLER(SupportHandler), (ULONG)(SerializedSize)                                                  \
    }
#define DEFINE_KSPROPERTY_SET(Set, PropertiesCount, PropertyItem, FastIoCount, FastIoTable) \
    {                                                                                       \
        (Set), (PropertiesCount), (PropertyItem), (FastIoCount), (FastIoTable)              \
    }
#define DEFINE_KSPROPERTY_SET_TABLE(tablename) const KSPROPERTY_SET tablename[] =

#define DEFINE_KSMETHOD_TABLE(tablename) const KSMETHOD_ITEM tablename[] =
// Flags is the second argument here but is stored last, matching the method item layout.
#define DEFINE_KSMETHOD_ITEM(MethodId, Flags, MethodHandler, MinMethod, MinData, SupportHandler)             \
    {                                                                                                        \
        (MethodId), {KS_HANDLER(MethodHandler)}, (MinMethod), (MinData), KS_HANDLER(SupportHandler), (Flags) \
    }
#define DEFINE_KSMETHOD_SET(Set, MethodsCount, MethodItem, FastIoCount, FastIoTable) \
    {                                                                                \
        (Set), (MethodsCount), (MethodItem), (FastIoCount), (FastIoTable)            \
    }
#define DEFINE_KSMETHOD_SET_TABLE(tablename) const KSMETHOD_SET tablename[] =

#define DEFINE_KSAUTOMATION_TABLE(table) const KSAUTOMATION_TABLE table =
// Each macro expands to three initialisers: count, item size and table. A table initialiser must
// therefore list them in member order: properties, methods, events. For example:
// {DEFINE_KSAUTOMATION_PROPERTIES(p), DEFINE_KSAUTOMATION_METHODS_NULL,
// DEFINE_KSAUTOMATION_EVENTS_NULL}.
#define DEFINE_KSAUTOMATION_PROPERTIES(table) SIZEOF_ARRAY(table), sizeof(KSPROPERTY_ITEM), table
#define DEFINE_KSAUTOMATION_METHODS(table) SIZEOF_ARRAY(table), sizeof(KSMETHOD_ITEM), table
#define DEFINE_KSAUTOMATION_EVENTS(table) SIZEOF_ARRAY(table), sizeof(KSEVENT_ITEM), table
// The _NULL forms give a count of 0 and a null table while still giving the item size.
#define DEFINE_KSAUTOMATION_PROPERTIES_NULL 0, sizeof(KSPROPERTY_ITEM), NULL
#define DEFINE_KSAUTOMATION_METHODS_NULL 0, sizeof(KSMETHOD_ITEM), NULL
#define DEFINE_KSAUTOMATION_EVENTS_NULL 0, sizeof(KSEVENT_ITEM), NULL

// ---------------------------------------------------------------- allocator framing
#define STATIC_KSMEMORY_TYPE_KERNEL_NONPAGED 0x4A6D5FC4, 0x7895, 0x11D1, 0xB0, 0x69, 0x00, 0xA0, 0xC9, 0x06, 0x28, 0x02
DEFINE_GUIDEX(KSMEMORY_TYPE_KERNEL_NONPAGED);

// These are bits of a framing item's Flags and may be combined.
#define KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER 0x00000001
#define KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY 0x00000002
#define KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY 0x00000004
#define KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE 0x00000008

// The framing macro below sets a ratio of 1/1 with a margin of 0.
typedef struct {
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
} KS_COMPRESSION;

typedef struct {
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
} KS_FRAMING_RANGE;

typedef struct {
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
} KS_FRAMING_RANGE_WEIGHTED;

// Alignment goes into FileAlignment, the first member of the union, when the item is initialised
// positionally. PhysicalRange bounds the memory as a whole, and FramingRange bounds each frame.
typedef struct {
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    union {
        ULONG FileAlignment;
        LONG FramePitch;
    };
    ULONG MemoryTypeWeight;
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
} KS_FRAMING_ITEM, *PKS_FRAMING_ITEM;

// FramingItem is declared with one element but holds CountItems items. On the 64-bit target a
// framing item is 88 bytes and the header before it 24, so a one-item answer, as Pin::framing asks
// for, is 112 bytes.
typedef struct _KSALLOCATOR_FRAMING_EX {
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    KS_FRAMING_ITEM FramingItem[1];
} KSALLOCATOR_FRAMING_EX, *PKSALLOCATOR_FRAMING_EX;

// One framing item: kernel memory of the given type (its STATIC_ value), any
// bus, frames of MinFrameSize to MaxFrameSize bytes.
#define STATIC_KS_TYPE_DONT_CARE STATIC_GUID_NULL
// MemoryType must be a brace-less value list, such as STATICGUIDOF(KSMEMORY_TYPE_KERNEL_NONPAGED),
// because the result is constant data. The macro fixes one item, any bus, a physical range of 0 to
// (ULONG)-1 step 1, and frames from MinFrameSize to MaxFrameSize in steps of 1.
#define DECLARE_SIMPLE_FRAMING_EX(FramingExName, MemoryType, Flags, Frames, Alignment, MinFrameSize, MaxFrameSize) \
    const KSALLOCATOR_FRAMING_EX FramingExName = {1,                                                               \
                                                  0,                                                               \
                                                  {1, 1, 0},                                                       \
                                                  0,                                                               \
                                                  {{MemoryType,                                                    \
                                                    STATIC_KS_TYPE_DONT_CARE,                                      \
                                                    0,                                                             \
                                                    0,                                                             \
                                                    Flags,                                                         \
                                                    Frames,                                                        \
                                                    Alignment,                                                     \
                                                    0,                                                             \
                                                    {0, (ULONG)-1, 1},                                             \
                                                    {{MinFrameSize, MaxFrameSize, 1}, 0, 0}}}}

// ---------------------------------------------------------------- topology
#define KSFILTER_NODE ((ULONG)-1)

// Type and Name point at GUID objects. The automation table supplies the node's properties and
// methods for requests that carry KSPROPERTY_TYPE_TOPOLOGY with this node's index.
typedef struct _KSNODE_DESCRIPTOR {
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
} KSNODE_DESCRIPTOR, *PKSNODE_DESCRIPTOR;
#define DEFINE_NODE_DESCRIPTOR(automation, type, name) \
    {                                                  \
        (automation), (type), (name)                   \
    }

// A node of KSFILTER_NODE stands for the filter itself. Its pin member then holds a pin factory id
// rather than a node pin.
typedef struct _KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
} KSTOPOLOGY_CONNECTION, *PKSTOPOLOGY_CONNECTION;

typedef struct _KSCOMPONENTID KSCOMPONENTID;

// ---------------------------------------------------------------- dispatch tables
typedef struct _KSPROCESSPIN_INDEXENTRY KSPROCESSPIN_INDEXENTRY, *PKSPROCESSPIN_INDEXENTRY;
// Create and Close run once for each filter instance opened and closed. Process receives the index
// of the filter's process pins.
typedef NTSTATUS(NTAPI* PFNKSFILTERIRP)(PKSFILTER Filter, PIRP Irp);
typedef NTSTATUS(NTAPI* PFNKSFILTERPROCESS)(PKSFILTER Filter, PKSPROCESSPIN_INDEXENTRY Index);
typedef NTSTATUS(NTAPI* PFNKSFILTERVOID)(PKSFILTER Filter);

typedef struct _KSFILTER_DISPATCH {
    PFNKSFILTERIRP Create;
    PFNKSFILTERIRP Close;
    PFNKSFILTERPROCESS Process;
    PFNKSFILTERVOID Reset;
} KSFILTER_DISPATCH, *PKSFILTER_DISPATCH;

typedef NTSTATUS(NTAPI* PFNKSPINIRP)(PKSPIN Pin, PIRP Irp);
typedef NTSTATUS(NTAPI* PFNKSPIN)(PKSPIN Pin);
typedef void(NTAPI* PFNKSPINVOID)(PKSPIN Pin);
typedef NTSTATUS(NTAPI* PFNKSPINSETDATAFORMAT)(PKSPIN Pin, PKSDATAFORMAT OldFormat, PKSMULTIPLE_ITEM OldAttributeList,
                                               const KSDATARANGE* DataRange, const KSATTRIBUTE_LIST* AttributeRange);
// The class driver passes one step at a time. For example, STOP to RUN arrives as STOP to ACQUIRE,
// ACQUIRE to PAUSE, then PAUSE to RUN. A handle closed while running gets the same steps in
// reverse.
typedef NTSTATUS(NTAPI* PFNKSPINSETDEVICESTATE)(PKSPIN Pin, KSSTATE ToState, KSSTATE FromState);
typedef struct _KSCLOCK_DISPATCH KSCLOCK_DISPATCH;
typedef struct _KSALLOCATOR_DISPATCH KSALLOCATOR_DISPATCH;

typedef struct _KSPIN_DISPATCH {
    PFNKSPINIRP Create;
    PFNKSPINIRP Close;
    PFNKSPIN Process;
    PFNKSPINVOID Reset;
    PFNKSPINSETDATAFORMAT SetDataFormat;
    PFNKSPINSETDEVICESTATE SetDeviceState;
    PFNKSPIN Connect;
    PFNKSPINVOID Disconnect;
    const KSCLOCK_DISPATCH* Clock;
    const KSALLOCATOR_DISPATCH* Allocator;
} KSPIN_DISPATCH, *PKSPIN_DISPATCH;

// These are bits of KSPIN_DESCRIPTOR_EX.Flags. USE_STANDARD_TRANSPORT and
// DO_NOT_USE_STANDARD_TRANSPORT select opposite behaviours.
#define KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING 0x00000002
#define KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING 0x00000010
#define KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL 0x00000020
#define KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING 0x00000040
#define KSPIN_FLAG_ENFORCE_FIFO 0x00000080
#define KSPIN_FLAG_GENERATE_MAPPINGS 0x00000100
#define KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY 0x00010000
#define KSPIN_FLAG_USE_STANDARD_TRANSPORT 0x00040000
#define KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT 0x00080000
#define KSPIN_FLAG_FIXED_FORMAT 0x00100000

// Goes in KSFILTER_DESCRIPTOR.Version.
#define KSFILTER_DESCRIPTOR_VERSION ((ULONG)-1)

// InstancesPossible caps how many pins of this factory may exist at once.
// KSPROPERTY_PIN_CINSTANCES reports it as PossibleCount.
struct _KSPIN_DESCRIPTOR_EX {
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    PFNKSINTERSECTHANDLEREX IntersectHandler;
};

// PinDescriptorSize and NodeDescriptorSize are strides through their arrays. ReferenceGuid and
// Categories determine the device interfaces through which enumerateFilters and Filter::open find
// the factory.
struct _KSFILTER_DESCRIPTOR {
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
};

// Declaring filter descriptors.
#define DEFINE_KSFILTER_DESCRIPTOR(descriptor) const KSFILTER_DESCRIPTOR descriptor =
// Each macro expands to consecutive members in the descriptor's order: count, element size, table.
// DEFINE_KSFILTER_CATEGORY takes the address of its argument, so that argument must be a GUID
// object, not a STATIC_ value list.
#define DEFINE_KSFILTER_PIN_DESCRIPTORS(table) SIZEOF_ARRAY(table), sizeof(table[0]), table
#define DEFINE_KSFILTER_CATEGORIES(table) SIZEOF_ARRAY(table), table
#define DEFINE_KSFILTER_CATEGORY(category) 1, &(category)
#define DEFINE_KSFILTER_CATEGORIES_NULL 0, NULL
#define DEFINE_KSFILTER_NODE_DESCRIPTORS(table) SIZEOF_ARRAY(table), sizeof(table[0]), table
// Even with no nodes, the descriptor size is still given, because the node stride member is filled
// regardless.
#define DEFINE_KSFILTER_NODE_DESCRIPTORS_NULL 0, sizeof(KSNODE_DESCRIPTOR), NULL
#define DEFINE_KSFILTER_CONNECTIONS(table) SIZEOF_ARRAY(table), table
#define DEFINE_KSFILTER_DEFAULT_CONNECTIONS 0, NULL
#define DEFINE_KSPIN_DEFAULT_INTERFACES 0, NULL
#define DEFINE_KSPIN_DEFAULT_MEDIUMS 0, NULL

// Memory added to Bag is freed together with the object. Context belongs to the minidriver.
struct _KSFILTERFACTORY {
    const KSFILTER_DESCRIPTOR* FilterDescriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct _KSFILTER {
    const KSFILTER_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

// ClientState is the state the client last requested, and DeviceState the state the pin's
// SetDeviceState steps have reached. ConnectionFormat points at the format the pin was created
// with.
struct _KSPIN {
    const KSPIN_DESCRIPTOR_EX* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    BOOLEAN ConnectionIsExternal;
    KSPIN_INTERFACE ConnectionInterface;
    KSPIN_MEDIUM ConnectionMedium;
    KSPRIORITY ConnectionPriority;
    PKSDATAFORMAT ConnectionFormat;
    PKSMULTIPLE_ITEM AttributeList;
    ULONG StreamHeaderSize;
    KSPIN_DATAFLOW DataFlow;
    KSSTATE DeviceState;
    KSRESET ResetState;
    KSSTATE ClientState;
};

// ---------------------------------------------------------------- streaming
typedef struct {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
} KSTIME, *PKSTIME;

// On the 64-bit target the header is 56 bytes. FrameExtent is the size of the buffer at Data, and
// DataUsed is how many of those bytes hold data, which become Frame::size and Frame::dataUsed on
// the application's side.
typedef struct {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
} KSSTREAM_HEADER, *PKSSTREAM_HEADER;

typedef struct _KSMAPPING KSMAPPING, *PKSMAPPING;

// Data points at the next unprocessed byte. Remaining of the Count bytes are left, and advancing a
// stream pointer moves Data forward and lowers Remaining.
typedef struct {
    union {
        PUCHAR Data;
        PKSMAPPING Mappings;
    };
    ULONG Count;
    ULONG Remaining;
} KSSTREAM_POINTER_OFFSET, *PKSSTREAM_POINTER_OFFSET;

// Offset points at OffsetIn or OffsetOut, whichever belongs to the pin's direction.
typedef struct _KSSTREAM_POINTER {
    PVOID Context;
    PKSPIN Pin;
    PKSSTREAM_HEADER StreamHeader;
    PKSSTREAM_POINTER_OFFSET Offset;
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
} KSSTREAM_POINTER, *PKSSTREAM_POINTER;

typedef enum { KSSTREAM_POINTER_STATE_UNLOCKED = 0, KSSTREAM_POINTER_STATE_LOCKED } KSSTREAM_POINTER_STATE;

// These are bits of the CreateItemFlags argument of KsCreateFilterFactory.
#define KSCREATE_ITEM_SECURITYCHANGED 0x00000001
#define KSCREATE_ITEM_WILDCARD 0x00000002
#define KSCREATE_ITEM_NOPARAMETERS 0x00000004
#define KSCREATE_ITEM_FREEONSTOP 0x00000008

typedef void(NTAPI* PFNKSFILTERFACTORYPOWER)(PKSFILTERFACTORY FilterFactory, DEVICE_POWER_STATE State);

// Called from the driver's entry point. The class driver then handles the driver's dispatch, and
// the device descriptor's callbacks reach the minidriver.
EXTERN_C NTSTATUS NTAPI KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                           const KSDEVICE_DESCRIPTOR* Descriptor);
EXTERN_C NTSTATUS NTAPI KsCreateFilterFactory(PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor,
                                              PWSTR RefString, PSECURITY_DESCRIPTOR SecurityDescriptor,
                                              ULONG CreateItemFlags, PFNKSFILTERFACTORYPOWER SleepCallback,
                                              PFNKSFILTERFACTORYPOWER WakeCallback, PKSFILTERFACTORY* FilterFactory);
EXTERN_C NTSTATUS NTAPI KsFilterFactoryUpdateCacheData(PKSFILTERFACTORY FilterFactory,
                                                       const KSFILTER_DESCRIPTOR* FilterDescriptor);
// Enables or disables the device interfaces of a factory: applications no
// longer find (or open) a factory whose interfaces are disabled; filters
// already open stay.
EXTERN_C NTSTATUS NTAPI KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY FilterFactory, BOOLEAN NewState);
// The device mutex: the class driver holds it during start, post-start,
// query-stop, power changes and filter creation; it is not recursive. A
// minidriver holds it to create a filter factory or add to the device's
// object bag at any other time.
EXTERN_C void NTAPI KsAcquireDevice(PKSDEVICE Device);
// Every KsAcquireDevice must be matched by this call. Because the mutex is not recursive, a
// minidriver must not acquire it from within the callbacks listed above, which already hold it.
EXTERN_C void NTAPI KsReleaseDevice(PKSDEVICE Device);
// The device header is untyped. KsDeleteFilterFactory reads it as the first pointer in the
// functional device object's extension.
typedef PVOID KSDEVICE_HEADER;
EXTERN_C PVOID NTAPI KsGetParent(PVOID Object);
inline PKSDEVICE KsFilterFactoryGetParentDevice(PKSFILTERFACTORY FilterFactory)
{
    return (PKSDEVICE)KsGetParent((PVOID)FilterFactory);
}
// Frees the create items whose context is the given one: for a filter
// factory, the factory itself (KsDeleteFilterFactory).
EXTERN_C NTSTATUS NTAPI KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER Header, PVOID Context);
// The macro uses FilterFactory twice, so its argument must not have side effects.
#define KsDeleteFilterFactory(FilterFactory)                                                                         \
    KsFreeObjectCreateItemsByContext(                                                                                \
        *(KSDEVICE_HEADER*)(KsFilterFactoryGetParentDevice(FilterFactory)->FunctionalDeviceObject->DeviceExtension), \
        FilterFactory)
// Registers the pins (direction TRUE = output, and medium) of a filter in the
// given interface class of a device, for graph builders that pair filters by
// medium without instantiating their pins.
EXTERN_C NTSTATUS NTAPI KsRegisterFilterWithNoKSPins(PDEVICE_OBJECT DeviceObject, const GUID* InterfaceClassGUID,
                                                     ULONG PinCount, BOOL* PinDirection, KSPIN_MEDIUM* MediumList,
                                                     GUID* CategoryList);
// One table with the sets and items of both; an item of A wins over the
// item of B with the same set and id. The result is put into the bag when
// one is given (else the caller frees it with ExFreePool).
EXTERN_C NTSTATUS NTAPI KsMergeAutomationTables(PKSAUTOMATION_TABLE* AutomationTableAB,
                                                PKSAUTOMATION_TABLE AutomationTableA,
                                                PKSAUTOMATION_TABLE AutomationTableB, KSOBJECT_BAG Bag);
// These return the filter, pin or device that a request was sent to, so handlers in automation
// tables find their object from the Irp.
EXTERN_C PKSFILTER NTAPI KsGetFilterFromIrp(PIRP Irp);
EXTERN_C PKSPIN NTAPI KsGetPinFromIrp(PIRP Irp);
EXTERN_C PKSDEVICE NTAPI KsGetDevice(PVOID Object);
EXTERN_C PKSDEVICE NTAPI KsGetDeviceForDeviceObject(PDEVICE_OBJECT FunctionalDeviceObject);
EXTERN_C PKSFILTER NTAPI KsPinGetParentFilter(PKSPIN Pin);

// Object bags: items freed with their object, by the free callback or, when
// there is none, as pool.
EXTERN_C NTSTATUS NTAPI KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free);
EXTERN_C ULONG NTAPI KsRemoveItemFromObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free);
EXTERN_C NTSTATUS NTAPI _KsEdit(KSOBJECT_BAG ObjectBag, PVOID* PointerToPointerToItem, ULONG NewSize, ULONG OldSize,
                                ULONG Tag);
// NewSize equal to OldSize gives an editable copy of the object in the bag, and KsEdit passes the
// pointee's size for both. KsEditSized grows an item instead. For example, going from two pin
// descriptors to three passes three times and two times the descriptor size.
#define KsEdit(Object, PointerToPointer, Tag)                                                                      \
    _KsEdit((Object)->Bag, (PVOID*)(PointerToPointer), sizeof(**(PointerToPointer)), sizeof(**(PointerToPointer)), \
            (Tag))
#define KsEditSized(Object, PointerToPointer, NewSize, OldSize, Tag) \
    _KsEdit((Object)->Bag, (PVOID*)(PointerToPointer), (NewSize), (OldSize), (Tag))

// The control mutex of a filter (and of its pins) that serialises their
// dispatch routines.
EXTERN_C void NTAPI KsAcquireControl(PVOID Object);
// These serialise against the object's dispatch routines. The KsFilter* wrappers below are the
// same calls typed for a filter.
EXTERN_C void NTAPI KsReleaseControl(PVOID Object);
static inline void KsFilterAcquireControl(PKSFILTER Filter)
{
    KsAcquireControl(Filter);
}
static inline void KsFilterReleaseControl(PKSFILTER Filter)
{
    KsReleaseControl(Filter);
}

// Stream pointers over the frames queued on a pin.
EXTERN_C PKSSTREAM_POINTER NTAPI KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State);
// KSSTREAM_POINTER_STATE_LOCKED returns the pointer locked on the leading frame, ready to fill.
// When no frame is queued the result is null, and Process must handle that case.
EXTERN_C void NTAPI KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject);
// InUsed and OutUsed are the bytes consumed through OffsetIn and OffsetOut. When Eject is TRUE the
// frame leaves the queue and completes back to the application, and Pin::take later returns it.
EXTERN_C void NTAPI KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed,
                                                           BOOLEAN Eject);
