// The test minidriver's GUIDs are defined in this source.
#include <wdm.h>
#include <initguid.h>

#include "test_tuner.h"

#include <cstdio>

namespace bdatest {
namespace {

// The same tag is passed to every allocation and free in this file, and the frees must match it.
const ULONG kTag = 'tseT';

// Tuning values by slot: frequency, multiplier, bandwidth, modulation,
// symbol rate.
struct TunerContext {
    // Committed values, the only ones getValue reads. filterCreate zeroes them and then sets slot
    // 1 to 1000.
    ULONG current[5];
    // Values written by putValue. commitChanges copies them into current, and startChanges
    // overwrites them from current.
    ULONG pending[5];
    // Set by any successful put and cleared by both start and commit. getChangeState reports
    // pending if this flag or the library says so.
    BOOLEAN changesPending;
};

// The context hangs off the filter, so requests arriving on either pin share one TunerContext. It
// is valid only between filterCreate and filterClose.
TunerContext* contextOf(PIRP irp)
{
    return static_cast<TunerContext*>(KsGetFilterFromIrp(irp)->Context);
}

// A request made on the filter rather than a pin yields ULONG(-1), which record prints as -1
// through its int cast.
ULONG pinOf(PIRP irp)
{
    PKSPIN pin = KsGetPinFromIrp(irp);
    return pin ? pin->Id : ULONG(-1);
}

// Any set other than these three BDA sets, the test vendor set included, is labelled "vendor".
const char* setName(const GUID& set)
{
    if (IsEqualGUID(set, KSPROPSETID_BdaFrequencyFilter)) return "freq";
    if (IsEqualGUID(set, KSPROPSETID_BdaDigitalDemodulator)) return "demod";
    if (IsEqualGUID(set, KSPROPSETID_BdaSignalStats)) return "stats";
    return "vendor";
}

// A put of 474000 to frequency id 0 through pin 0 gives "put freq:0=474000@0". snprintf cuts
// anything past 95 characters.
void record(const char* what, PIRP irp, PKSPROPERTY p, const char* value = "")
{
    char line[96];
    std::snprintf(line, sizeof line, "%s %s:%u%s@%d", what, setName(p->Set), p->Id, value, int(pinOf(irp)));
    recorder().calls.push_back(line);
}

// Within the frequency set, frequency maps to 0, multiplier to 1 and any other id (bandwidth) to
// 2. Outside it, modulation type maps to 3 and anything else to 4. Only the symbol rate reaches 4,
// because the other ids with handlers are mapped explicitly.
int slotOf(PKSPROPERTY p)
{
    if (IsEqualGUID(p->Set, KSPROPSETID_BdaFrequencyFilter))
        return p->Id == KSPROPERTY_BDA_RF_TUNER_FREQUENCY              ? 0
               : p->Id == KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER ? 1
                                                                       : 2;
    return p->Id == KSPROPERTY_BDA_MODULATION_TYPE ? 3 : 4;
}

// Every node handler checks first that its node belongs to the pin.
bool validated(PIRP irp, PKSPROPERTY p, NTSTATUS* st)
{
    *st = BdaValidateNodeProperty(irp, p);
    // A refused request is still logged, without a value, before its failing status is returned.
    if (!NT_SUCCESS(*st)) record("refused", irp, p);
    return NT_SUCCESS(*st);
}

// Writes only the pending copy and raises changesPending, so a get before commit still returns the
// old value. Putting 474000 to the frequency sets pending[0] to 474000.
NTSTATUS NTAPI putValue(PIRP irp, PKSPROPERTY p, PULONG data)
{
    NTSTATUS st;
    if (!validated(irp, p, &st)) return st;
    TunerContext* c = contextOf(irp);
    c->pending[slotOf(p)] = *data;
    c->changesPending = TRUE;
    char value[16];
    std::snprintf(value, sizeof value, "=%u", *data);
    record("put", irp, p, value);
    return STATUS_SUCCESS;
}

// Returns the committed slot, so values put since the last commit are not visible here.
NTSTATUS NTAPI getValue(PIRP irp, PKSPROPERTY p, PULONG data)
{
    NTSTATUS st;
    if (!validated(irp, p, &st)) return st;
    *data = contextOf(irp)->current[slotOf(p)];
    record("get", irp, p);
    return STATUS_SUCCESS;
}

// Indexes the array by property id, so the array order must follow the signal-stats enumeration
// (strength, quality, present, locked). The statistics table lists only these four ids.
NTSTATUS NTAPI getStat(PIRP irp, PKSPROPERTY p, PLONG data)
{
    NTSTATUS st;
    if (!validated(irp, p, &st)) return st;
    const Signal& s = recorder().signal;
    const LONG values[] = {s.strength, s.quality, s.present, s.locked};
    *data = values[p->Id];
    record("stat", irp, p);
    return STATUS_SUCCESS;
}

// Vendor requests also keep the size of the request (with instance data).
bool vendorValidated(PIRP irp, PKSPROPERTY p, NTSTATUS* st)
{
    // InputBufferLength is the whole request, instance data included, for example sizeof(KSP_NODE)
    // for a node request. It is stored before validation, so refused requests update it too.
    recorder().lastRequestSize = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
    return validated(irp, p, st);
}

// The block id fills 16 bytes, which its table entry requires as minimum data, and every other id
// fills one byte. Information reports how many bytes were returned.
NTSTATUS NTAPI getVendor(PIRP irp, PKSPROPERTY p, PUCHAR data)
{
    NTSTATUS st;
    if (!vendorValidated(irp, p, &st)) return st;
    ULONG size = p->Id == kVendorBlock ? 16 : 1;
    for (ULONG i = 0; i < size; ++i) data[i] = recorder().vendorByte;
    irp->IoStatus.Information = size;
    record("get", irp, p);
    return STATUS_SUCCESS;
}

// Keeps only the first data byte, which later gets return.
NTSTATUS NTAPI setVendor(PIRP irp, PKSPROPERTY p, PUCHAR data)
{
    NTSTATUS st;
    if (!vendorValidated(irp, p, &st)) return st;
    recorder().vendorByte = data[0];
    record("put", irp, p);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- change-set methods
NTSTATUS NTAPI startChanges(PIRP irp, PKSMETHOD, PVOID)
{
    // Logged before the library call, so "start" appears even when BdaStartChanges fails. On
    // success the pending copy is reset to current, which discards uncommitted puts.
    recorder().calls.push_back("start");
    NTSTATUS st = BdaStartChanges(irp);
    if (!NT_SUCCESS(st)) return st;
    TunerContext* c = contextOf(irp);
    for (int i = 0; i < 5; ++i) c->pending[i] = c->current[i];
    c->changesPending = FALSE;
    return st;
}

// Only logs the call and forwards it to the library; the local pending values are not checked
// here.
NTSTATUS NTAPI checkChanges(PIRP irp, PKSMETHOD, PVOID)
{
    recorder().calls.push_back("check");
    return BdaCheckChanges(irp);
}

// The local values are committed before BdaCommitChanges runs and whatever it returns, so they
// change even when the library commit fails.
NTSTATUS NTAPI commitChanges(PIRP irp, PKSMETHOD, PVOID)
{
    recorder().calls.push_back("commit");
    TunerContext* c = contextOf(irp);
    for (int i = 0; i < 5; ++i) c->current[i] = c->pending[i];
    c->changesPending = FALSE;
    return BdaCommitChanges(irp);
}

// Information is set first so that a size query with no output buffer learns it needs a ULONG.
// That case returns STATUS_MORE_ENTRIES.
NTSTATUS NTAPI getChangeState(PIRP irp, PKSMETHOD, PULONG state)
{
    irp->IoStatus.Information = sizeof(ULONG);
    if (!state) return STATUS_MORE_ENTRIES;
    // Reported as pending if either side is pending. After a put with no library change pending,
    // only changesPending is TRUE and the result is BDA_CHANGES_PENDING.
    BDA_CHANGE_STATE library = BDA_CHANGES_COMPLETE;
    NTSTATUS st = BdaGetChangeState(irp, &library);
    if (!NT_SUCCESS(st)) return st;
    *state =
        library == BDA_CHANGES_PENDING || contextOf(irp)->changesPending ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE;
    return st;
}

// Logs "topology" and leaves topology creation entirely to the BDA library.
NTSTATUS NTAPI createTopology(PIRP irp, PKSMETHOD method, PVOID data)
{
    recorder().calls.push_back("topology");
    return BdaMethodCreateTopology(irp, method, data);
}

// ---------------------------------------------------------------- dispatch
void editDeviceBag(PKSFILTER filter)
{
    // Runs only when the test asks for it. Removing with TRUE frees the item, so the bag ends as
    // it began.
    if (!recorder().editDeviceBag) return;
    PVOID item = ExAllocatePoolWithTag(NonPagedPoolNx, 8, kTag);
    KSOBJECT_BAG bag = KsGetDevice(filter)->Bag;
    if (item && NT_SUCCESS(KsAddItemToObjectBag(bag, item, NULL))) KsRemoveItemFromObjectBag(bag, item, TRUE);
}

// recorder().filter is set before anything can fail. The context is zeroed and given a multiplier
// of 1000 before BdaInitFilter, which gets no template here. On failure the context is freed and
// cleared so close finds nothing.
NTSTATUS NTAPI filterCreate(PKSFILTER filter, PIRP)
{
    recorder().filter = filter;
    editDeviceBag(filter);
    auto* c = static_cast<TunerContext*>(ExAllocatePoolWithTag(PagedPool, sizeof(TunerContext), kTag));
    if (!c) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(c, sizeof *c);
    c->current[1] = 1000;
    filter->Context = c;
    NTSTATUS st = BdaInitFilter(filter, NULL);
    if (!NT_SUCCESS(st)) {
        ExFreePoolWithTag(c, kTag);
        filter->Context = NULL;
    }
    return st;
}

// Frees the context that filterCreate stored. The device-bag edit happens first, while the filter
// is still whole.
NTSTATUS NTAPI filterClose(PKSFILTER filter, PIRP)
{
    editDeviceBag(filter);
    ExFreePoolWithTag(filter->Context, kTag);
    return STATUS_SUCCESS;
}

// Logs the pin id, then the old and new state as numbers. A transport pin going from stop to
// acquire logs "state 1:0>1".
NTSTATUS NTAPI pinState(PKSPIN pin, KSSTATE to, KSSTATE from)
{
    char line[32];
    std::snprintf(line, sizeof line, "state %u:%d>%d", pin->Id, int(from), int(to));
    recorder().calls.push_back(line);
    return STATUS_SUCCESS;
}

// Only create and close are handled at filter level.
const KSFILTER_DISPATCH filterDispatch = {filterCreate, filterClose, NULL, NULL};
// Keeps the most recent pin. Both pins share this dispatch, so a later pin replaces an earlier
// one.
NTSTATUS NTAPI pinCreate(PKSPIN pin, PIRP)
{
    recorder().pin = pin;
    return STATUS_SUCCESS;
}

// Apart from create, only the device-state slot has a handler.
const KSPIN_DISPATCH pinDispatch = {pinCreate, NULL, NULL, NULL, NULL, pinState, NULL, NULL, NULL, NULL};

// ---------------------------------------------------------------- automation
DEFINE_KSMETHOD_TABLE(changeSyncMethods){
    // The four change-sync methods, each logging or merging local state around the library call.
    DEFINE_KSMETHOD_ITEM_BDA_START_CHANGES(startChanges, NULL),
    DEFINE_KSMETHOD_ITEM_BDA_CHECK_CHANGES(checkChanges, NULL),
    DEFINE_KSMETHOD_ITEM_BDA_COMMIT_CHANGES(commitChanges, NULL),
    DEFINE_KSMETHOD_ITEM_BDA_GET_CHANGE_STATE(getChangeState, NULL),
};
// Topology creation is the only configuration method.
DEFINE_KSMETHOD_TABLE(configurationMethods){
    DEFINE_KSMETHOD_ITEM_BDA_CREATE_TOPOLOGY(createTopology, NULL),
};
// Methods live only at filter level, while properties come from the node and pin tables.
DEFINE_KSMETHOD_SET_TABLE(filterMethodSets){
    DEFINE_KSMETHOD_SET(&KSMETHODSETID_BdaChangeSync, SIZEOF_ARRAY(changeSyncMethods), changeSyncMethods, 0, NULL),
    DEFINE_KSMETHOD_SET(&KSMETHODSETID_BdaDeviceConfiguration, SIZEOF_ARRAY(configurationMethods), configurationMethods,
                        0, NULL),
};
// The filter table itself has no properties or events.
DEFINE_KSAUTOMATION_TABLE(filterAutomation){
    DEFINE_KSAUTOMATION_PROPERTIES_NULL,
    DEFINE_KSAUTOMATION_METHODS(filterMethodSets),
    DEFINE_KSAUTOMATION_EVENTS_NULL,
};

// The OFDM tuner adds bandwidth, so slot 2 is reachable only in the OFDM family.
DEFINE_KSPROPERTY_TABLE(frequencyOfdm){
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY(getValue, putValue),
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY_MULTIPLIER(getValue, putValue),
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_BANDWIDTH(getValue, putValue),
};
// The QAM tuner has no bandwidth item.
DEFINE_KSPROPERTY_TABLE(frequencyQam){
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY(getValue, putValue),
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY_MULTIPLIER(getValue, putValue),
};
// Shared by the tuner and demodulator nodes of both families; getStat answers for all four ids.
DEFINE_KSPROPERTY_TABLE(statistics){
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_STRENGTH(getStat, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_QUALITY(getStat, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_PRESENT(getStat, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_LOCKED(getStat, NULL),
};
// The byte id accepts a bare KSPROPERTY with no data minimum. The block id requires a KSP_NODE and
// 16 bytes. The declared id has no handlers at all.
DEFINE_KSPROPERTY_TABLE(vendor){
    DEFINE_KSPROPERTY_ITEM(kVendorByte, getVendor, sizeof(KSPROPERTY), 0, setVendor, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(kVendorDeclared, NULL, sizeof(KSPROPERTY), 0, NULL, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(kVendorBlock, getVendor, sizeof(KSP_NODE), 16, NULL, NULL, 0, NULL, NULL, 0),
};
// Declared without handlers, so slots 3 and 4 are never reached in the OFDM family.
DEFINE_KSPROPERTY_TABLE(demodulatorOfdm){
    DEFINE_KSPROPERTY_ITEM_BDA_MODULATION_TYPE(NULL, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SYMBOL_RATE(NULL, NULL),
};
// In the QAM family, modulation and symbol rate use slots 3 and 4, while inner FEC is declared
// without handlers.
DEFINE_KSPROPERTY_TABLE(demodulatorQam){
    DEFINE_KSPROPERTY_ITEM_BDA_MODULATION_TYPE(getValue, putValue),
    DEFINE_KSPROPERTY_ITEM_BDA_INNER_FEC_TYPE(NULL, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SYMBOL_RATE(getValue, putValue),
};

// The tuner-node sets for OFDM, including the vendor set.
DEFINE_KSPROPERTY_SET_TABLE(tunerSetsOfdm){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaFrequencyFilter, SIZEOF_ARRAY(frequencyOfdm), frequencyOfdm, 0, NULL),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaSignalStats, SIZEOF_ARRAY(statistics), statistics, 0, NULL),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_TestVendor, SIZEOF_ARRAY(vendor), vendor, 0, NULL),
};
// The same sets for QAM, with the shorter frequency table.
DEFINE_KSPROPERTY_SET_TABLE(tunerSetsQam){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaFrequencyFilter, SIZEOF_ARRAY(frequencyQam), frequencyQam, 0, NULL),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaSignalStats, SIZEOF_ARRAY(statistics), statistics, 0, NULL),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_TestVendor, SIZEOF_ARRAY(vendor), vendor, 0, NULL),
};
// The demodulator nodes carry no vendor set.
DEFINE_KSPROPERTY_SET_TABLE(demodSetsOfdm){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaDigitalDemodulator, SIZEOF_ARRAY(demodulatorOfdm), demodulatorOfdm, 0, NULL),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaSignalStats, SIZEOF_ARRAY(statistics), statistics, 0, NULL),
};
// The QAM demodulator sets, whose demodulator table has live handlers.
DEFINE_KSPROPERTY_SET_TABLE(demodSetsQam){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaDigitalDemodulator, SIZEOF_ARRAY(demodulatorQam), demodulatorQam, 0, NULL),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaSignalStats, SIZEOF_ARRAY(statistics), statistics, 0, NULL),
};

// Each table serves as a node's automation and, with nodeSetsOnPins, as a pin's too.
DEFINE_KSAUTOMATION_TABLE(tunerOfdm){DEFINE_KSAUTOMATION_PROPERTIES(tunerSetsOfdm), DEFINE_KSAUTOMATION_METHODS_NULL,
                                     DEFINE_KSAUTOMATION_EVENTS_NULL};
DEFINE_KSAUTOMATION_TABLE(tunerQam){DEFINE_KSAUTOMATION_PROPERTIES(tunerSetsQam), DEFINE_KSAUTOMATION_METHODS_NULL,
                                    DEFINE_KSAUTOMATION_EVENTS_NULL};
DEFINE_KSAUTOMATION_TABLE(demodOfdm){DEFINE_KSAUTOMATION_PROPERTIES(demodSetsOfdm), DEFINE_KSAUTOMATION_METHODS_NULL,
                                     DEFINE_KSAUTOMATION_EVENTS_NULL};
DEFINE_KSAUTOMATION_TABLE(demodQam){DEFINE_KSAUTOMATION_PROPERTIES(demodSetsQam), DEFINE_KSAUTOMATION_METHODS_NULL,
                                    DEFINE_KSAUTOMATION_EVENTS_NULL};

// The array order must match kTunerNode (0) and kDemodNode (1), which the connections use.
const KSNODE_DESCRIPTOR nodesOfdm[] = {
    DEFINE_NODE_DESCRIPTOR(&tunerOfdm, &KSNODE_BDA_RF_TUNER, NULL),
    DEFINE_NODE_DESCRIPTOR(&demodOfdm, &KSNODE_BDA_COFDM_DEMODULATOR, NULL),
};
// The same layout as nodesOfdm, so describeTuner can take its node count from either.
const KSNODE_DESCRIPTOR nodesQam[] = {
    DEFINE_NODE_DESCRIPTOR(&tunerQam, &KSNODE_BDA_RF_TUNER, NULL),
    DEFINE_NODE_DESCRIPTOR(&demodQam, &KSNODE_BDA_QAM_DEMODULATOR, NULL),
};

// Antenna pin -> tuner node -> demodulator node -> transport pin; the
// joint is the tuner-to-demodulator connection.
const KSTOPOLOGY_CONNECTION connections[] = {
    {KSFILTER_NODE, 0, kTunerNode, 0},
    {kTunerNode, 1, kDemodNode, 0},
    {kDemodNode, 1, KSFILTER_NODE, 1},
};
// Index 1 in connections is the tuner-to-demodulator link.
const ULONG joints[] = {1};
// Pairs the antenna pin with the transport pin one-to-one (all four counts are 1), with one
// topology joint.
const BDA_PIN_PAIRING pairing[] = {{kAntennaPin, kTransportPin, 1, 1, 1, 1, SIZEOF_ARRAY(joints), joints}};

// The antenna range carries only major format, subformat and specifier.
const KS_DATARANGE_BDA_ANTENNA antennaRange = {{sizeof(KS_DATARANGE_BDA_ANTENNA), 0, 0, 0,
                                                KSDATAFORMAT_TYPE_BDA_ANTENNA, KSDATAFORMAT_SUBTYPE_NONE,
                                                KSDATAFORMAT_SPECIFIER_NONE}};
// 188-byte packets in frames of 512 packets, so each frame is 188 * 512 = 96256 bytes.
const KS_DATARANGE_BDA_TRANSPORT transportRange = {
    {sizeof(KS_DATARANGE_BDA_TRANSPORT), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
     KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT},
    {188, 188 * 512, 0, 0}};
// Each pin accepts exactly one range.
const PKSDATARANGE antennaRanges[] = {const_cast<PKSDATARANGE>(&antennaRange.DataRange)};
const PKSDATARANGE transportRanges[] = {const_cast<PKSDATARANGE>(&transportRange.DataRange)};
// Both pins use the same flags.
const ULONG kPinFlags =
    KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING | KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FIXED_FORMAT;

// The antenna pin is an input with default mediums, one instance possible and one needed. The
// transport pin is an output with one medium whose pointer describeTuner fills in, and no instance
// needed.
const KSPIN_DESCRIPTOR_EX pinsTemplate[2] = {
    {&pinDispatch,
     NULL,
     {DEFINE_KSPIN_DEFAULT_INTERFACES,
      DEFINE_KSPIN_DEFAULT_MEDIUMS,
      1,
      antennaRanges,
      KSPIN_DATAFLOW_IN,
      KSPIN_COMMUNICATION_BOTH,
      NULL,
      NULL,
      {0}},
     kPinFlags,
     1,
     1,
     NULL,
     NULL},
    {&pinDispatch,
     NULL,
     {DEFINE_KSPIN_DEFAULT_INTERFACES,
      1,
      NULL,
      1,
      transportRanges,
      KSPIN_DATAFLOW_OUT,
      KSPIN_COMMUNICATION_BOTH,
      &PINNAME_BDA_TRANSPORT,
      &PINNAME_BDA_TRANSPORT,
      {0}},
     kPinFlags,
     1,
     0,
     NULL,
     NULL},
};
// The filter registers under the network tuner category only.
const GUID categories[] = {KSCATEGORY_BDA_NETWORK_TUNER};

}  // namespace

// One function-local static serves every filter and pin, so tests share and must reset it.
Recorder& recorder()
{
    static Recorder r;
    return r;
}

// The descriptors point into r: pin mediums at r.medium, the filter at r.pins, and tmpl at
// r.filter. r must therefore stay in place and outlive the registration. The reference pointer is
// stored as given, not copied.
void describeTuner(TunerRegistration& r, Family family, const GUID* reference, const KSPIN_MEDIUM& medium,
                   bool nodeSetsOnPins)
{
    r.medium = medium;
    r.pins[0] = pinsTemplate[0];
    r.pins[1] = pinsTemplate[1];
    if (nodeSetsOnPins) {
        r.pins[kAntennaPin].AutomationTable = family == Family::Ofdm ? &tunerOfdm : &tunerQam;
        r.pins[kTransportPin].AutomationTable = family == Family::Ofdm ? &demodOfdm : &demodQam;
    }
    // Points at this registration's own copy of the medium so each channel keeps a distinct
    // medium.
    r.pins[1].PinDescriptor.Mediums = &r.medium;
    r.filter = KSFILTER_DESCRIPTOR{&filterDispatch,
                                   &filterAutomation,
                                   KSFILTER_DESCRIPTOR_VERSION,
                                   0,
                                   reference,
                                   DEFINE_KSFILTER_PIN_DESCRIPTORS(r.pins),
                                   DEFINE_KSFILTER_CATEGORIES(categories),
                                   SIZEOF_ARRAY(nodesOfdm),
                                   sizeof(KSNODE_DESCRIPTOR),
                                   family == Family::Ofdm ? nodesOfdm : nodesQam,
                                   DEFINE_KSFILTER_CONNECTIONS(connections),
                                   NULL};
    // The pairing is static and shared by every registration.
    r.tmpl = BDA_FILTER_TEMPLATE{&r.filter, SIZEOF_ARRAY(pairing), pairing};
}

}  // namespace bdatest
