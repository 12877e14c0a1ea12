// Node automation tables per family, the pins per channel and the twelve
// filter descriptors.
#include "tunerdescriptors.h"

#include "antennapin.h"
#include "bdaprops.h"
#include "demodfilter.h"
#include "transportpin.h"

namespace {

// ---------------------------------------------------------------- filter automation
DEFINE_KSMETHOD_TABLE(changeSyncMethods){
    // The change set methods belong to the filter, not to a node. Each goes to a CFilter static
    // handler, and NULL means there is no separate support handler.
    DEFINE_KSMETHOD_ITEM_BDA_START_CHANGES(CFilter::Static_StartChanges, NULL),
    DEFINE_KSMETHOD_ITEM_BDA_CHECK_CHANGES(CFilter::Static_CheckChanges, NULL),
    DEFINE_KSMETHOD_ITEM_BDA_COMMIT_CHANGES(CFilter::Static_CommitChanges, NULL),
    DEFINE_KSMETHOD_ITEM_BDA_GET_CHANGE_STATE(CFilter::Static_GetChangeState, NULL),
};
// Device configuration offers only topology creation, so the filter's topology is not changed in
// any other way.
DEFINE_KSMETHOD_TABLE(configurationMethods){
    DEFINE_KSMETHOD_ITEM_BDA_CREATE_TOPOLOGY(CFilter::Static_CreateTopology, NULL),
};
// Both method sets use 0 and NULL for the fast I/O items.
DEFINE_KSMETHOD_SET_TABLE(filterMethodSets){
    DEFINE_KSMETHOD_SET(&KSMETHODSETID_BdaChangeSync, SIZEOF_ARRAY(changeSyncMethods), changeSyncMethods, 0, NULL),
    DEFINE_KSMETHOD_SET(&KSMETHODSETID_BdaDeviceConfiguration, SIZEOF_ARRAY(configurationMethods), configurationMethods,
                        0, NULL),
};
// The filter answers methods only. Node properties come from the node tables below and from the
// pins' tables built from them.
DEFINE_KSAUTOMATION_TABLE(filterAutomation){
    DEFINE_KSAUTOMATION_PROPERTIES_NULL,
    DEFINE_KSAUTOMATION_METHODS(filterMethodSets),
    DEFINE_KSAUTOMATION_EVENTS_NULL,
};

// ---------------------------------------------------------------- node 0: RF tuner
DEFINE_KSPROPERTY_TABLE(frequencyTerrestrial){
    // Frequency, multiplier and bandwidth for the terrestrial families (OFDM and 8VSB). These
    // nodes offer no range or polarity item.
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY(CAntennaPin::tunerGetFrequency, CAntennaPin::tunerSetFrequency),
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY_MULTIPLIER(CAntennaPin::tunerGetFrequencyMultiplier,
                                                             CAntennaPin::tunerSetFrequencyMultiplier),
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_BANDWIDTH(CAntennaPin::tunerGetChannelBandwidth,
                                                  CAntennaPin::tunerSetChannelBandwidth),
};
// The QAM frequency set has no bandwidth item. It adds polarity, whose put the filter refuses, and
// range, which putParameter forwards.
DEFINE_KSPROPERTY_TABLE(frequencyQam){
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY(CAntennaPin::tunerGetFrequency, CAntennaPin::tunerSetFrequency),
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY_MULTIPLIER(CAntennaPin::tunerGetFrequencyMultiplier,
                                                             CAntennaPin::tunerSetFrequencyMultiplier),
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_POLARITY(CAntennaPin::tunerGetPolarity, CAntennaPin::tunerSetPolarity),
    DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_RANGE(CAntennaPin::tunerGetRange, CAntennaPin::tunerSetRange),
};
// Offered only to the QAM family. All three puts are refused by the filter, though they still mark
// its change set.
DEFINE_KSPROPERTY_TABLE(lnbInfo){
    DEFINE_KSPROPERTY_ITEM_BDA_LNB_LOF_LOW_BAND(CAntennaPin::tunerGetLNBLowOscillator,
                                                CAntennaPin::tunerSetLNBLowOscillator),
    DEFINE_KSPROPERTY_ITEM_BDA_LNB_LOF_HIGH_BAND(CAntennaPin::tunerGetLNBHighOscillator,
                                                 CAntennaPin::tunerSetLNBHighOscillator),
    DEFINE_KSPROPERTY_ITEM_BDA_LNB_SWITCH_FREQUENCY(CAntennaPin::tunerGetLNBSwitchFrequency,
                                                    CAntennaPin::tunerSetLNBSwitchFrequency),
};
// Strength and presence come from the antenna pin's handlers, quality and lock from the transport
// pin's. demodStatistics lists the same four handlers in a different order.
DEFINE_KSPROPERTY_TABLE(tunerStatistics){
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_STRENGTH(CAntennaPin::tunerGetSignalStrength, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_PRESENT(CAntennaPin::tunerGetSignalPresent, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_QUALITY(CTransportPin::demodGetSignalQuality, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_LOCKED(CTransportPin::demodGetSignalLocked, NULL),
};
// The send item has only a set handler and the response item has only a get handler; the other
// four have both.
DEFINE_KSPROPERTY_TABLE(diseqc){
    DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_ENABLE(CAntennaPin::GetDiseqCProperty, CAntennaPin::PutDiseqCProperty),
    DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_LNB_SOURCE(CAntennaPin::GetDiseqCProperty, CAntennaPin::PutDiseqCProperty),
    DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_USETONEBURST(CAntennaPin::GetDiseqCProperty, CAntennaPin::PutDiseqCProperty),
    DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_REPEATS(CAntennaPin::GetDiseqCProperty, CAntennaPin::PutDiseqCProperty),
    DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_SEND(NULL, CAntennaPin::PutDiseqCProperty),
    DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_RESPONSE(CAntennaPin::GetDiseqCProperty, NULL),
};

// The vendor set, in the order the items are listed: the extension items,
// the board access of every channel, on channel A the flash between them.
#define VM_CTRL_ITEM(id, get, set, minProperty, minData) \
    DEFINE_KSPROPERTY_ITEM((id), (get), (minProperty), (minData), (set), NULL, 0, NULL, NULL, 0)
// VM_CTRL_ITEM puts the columns in the order id, get, set, minimum property size, minimum data
// size. The sizes 24 and 32 equal sizeof(KSPROPERTY) and sizeof(KSP_NODE), so items of 32 take a
// node-addressed request. The extension items declare 0 data bytes, and runExtension checks the
// sizes itself. For example, an SNR/BER get needs 12 bytes there, and a PLP list get needs 260.
#define VM_CTRL_LEADING_ITEMS                                                                                          \
    VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_DiSEqCMessage, CAntennaPin::tunerSetDiSEqCMessage, NULL, 188, 188),               \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_DiSEqCInit, NULL, CAntennaPin::tunerInitDiSEqC, 32, 16),                      \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_NoOperation, CAntennaPin::tunerNoOperation, CAntennaPin::tunerNoOperation,    \
                     32, 16),                                                                                          \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_SatChannelChange, CAntennaPin::tunerGetSatChannelChange,                      \
                     CAntennaPin::tunerSetSatChannelChange, 32, 48),                                                   \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_SatDemodInfo, CAntennaPin::tunerGetSatDemodInfo, NULL, 32, 24),               \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_SatEffectiveFrequency, CAntennaPin::tunerGetSatEffectiveFrequency, NULL, 32,  \
                     4),                                                                                               \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_SNRBER, CFilter::Static_GetSNRBER, NULL, 32, 0),                              \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_BlindScan, CFilter::Static_GetBlindScan, CFilter::Static_SetBlindScan, 24,    \
                     0),                                                                                               \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_PLPNumber, CFilter::Static_GetVeltoPLPNumber,                                 \
                     CFilter::Static_SetVeltoPLPNumber, 24, 0),                                                        \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_GoldCode, NULL, CFilter::Static_SetVeltoGoldCode, 24, 0),                     \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_MODCODES, NULL, CFilter::Static_SetMODCODES, 24, 0),                          \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_MediaInfo, CFilter::Static_GetMediaInfo, NULL, 24, 0),                        \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_StreamType, CFilter::Static_GetStreamType, CFilter::Static_SetStreamType, 24, \
                     0),                                                                                               \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_InputStreamID, NULL, CFilter::Static_SetInputStreamID, 24, 0),                \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_SatLockStatus, CAntennaPin::tunerGetSatLockStatus, NULL, 32, 28),             \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_SatErrorControl, NULL, CAntennaPin::tunerSetSatErrorControl, 32, 12),         \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_SatChannelInfo, CAntennaPin::tunerGetSatChannelInfo, NULL, 32, 28),           \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_NBCParams, NULL, CAntennaPin::tunerSetNBCParams, 32, 20),                     \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_Access, NULL, CAntennaPin::Static_SetVeltoAccess, 8, 0),                      \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_MACAddress, CAntennaPin::Static_ReadMAC, CAntennaPin::Static_WriteMAC, 24, 0)
// Register data and demodulator mode come last in both vendor tables, after the flash items on
// channel A.
#define VM_CTRL_TRAILING_ITEMS                                                                                      \
    VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_RegisterData, CAntennaPin::Static_ReadRegData, CAntennaPin::Static_SetRegData, \
                 24, 0),                                                                                            \
        VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_DemodMode, CAntennaPin::GetDemodMode, CAntennaPin::SetDemodMode, 24, 0)
// Channel A's table is the leading items, four flash items, then the trailing items. The flash
// page item requires 261 data bytes, the flash id item 40.
DEFINE_KSPROPERTY_TABLE(vendorChannelA){
    VM_CTRL_LEADING_ITEMS,
    VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_FlashId, CAntennaPin::tunerGetRDID, NULL, 32, 40),
    VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_FlashErase, CAntennaPin::tunerGetEraseStatus, CAntennaPin::tunerSetChipErase, 32,
                 12),
    VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_FlashPage, CAntennaPin::tunerGetFlashWriteOnePage,
                 CAntennaPin::tunerSetFlashWriteOnePage, 32, 261),
    VM_CTRL_ITEM(KSPROPERTY_BDA_CTRL_FlashWord, CAntennaPin::tunerGetFlashData, CAntennaPin::tunerSetFlashWriteEnable,
                 32, 12),
    VM_CTRL_TRAILING_ITEMS,
};
// Channels B to D have the same items without the flash ones, so a flash request there finds no
// item in the vendor set.
DEFINE_KSPROPERTY_TABLE(vendorOtherChannels){VM_CTRL_LEADING_ITEMS, VM_CTRL_TRAILING_ITEMS};
#undef VM_CTRL_LEADING_ITEMS
#undef VM_CTRL_TRAILING_ITEMS
#undef VM_CTRL_ITEM

// Node 0 property sets: [family group][A or B-D].
#define VM_TERRESTRIAL_TUNER_SETS(vendor)                                                                            \
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaFrequencyFilter, SIZEOF_ARRAY(frequencyTerrestrial), frequencyTerrestrial, \
                          0, NULL),                                                                                  \
        DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaSignalStats, SIZEOF_ARRAY(tunerStatistics), tunerStatistics, 0, NULL), \
        DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaCtrl, SIZEOF_ARRAY(vendor), vendor, 0, NULL)
// The QAM family adds the LNB set in front and the DiSEqC set at the end. The terrestrial group
// has frequency, statistics and vendor only.
#define VM_QAM_TUNER_SETS(vendor)                                                                                    \
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaLNBInfo, SIZEOF_ARRAY(lnbInfo), lnbInfo, 0, NULL),                         \
        DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaFrequencyFilter, SIZEOF_ARRAY(frequencyQam), frequencyQam, 0, NULL),   \
        DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaSignalStats, SIZEOF_ARRAY(tunerStatistics), tunerStatistics, 0, NULL), \
        DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaCtrl, SIZEOF_ARRAY(vendor), vendor, 0, NULL),                          \
        DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaDiseqCommand, SIZEOF_ARRAY(diseqc), diseqc, 0, NULL)
// Four tables: the family group (terrestrial or QAM) crossed with channel A or B to D. 8VSB uses
// the terrestrial tables.
DEFINE_KSPROPERTY_SET_TABLE(terrestrialTunerSetsA){VM_TERRESTRIAL_TUNER_SETS(vendorChannelA)};
DEFINE_KSPROPERTY_SET_TABLE(terrestrialTunerSetsBD){VM_TERRESTRIAL_TUNER_SETS(vendorOtherChannels)};
DEFINE_KSPROPERTY_SET_TABLE(qamTunerSetsA){VM_QAM_TUNER_SETS(vendorChannelA)};
DEFINE_KSPROPERTY_SET_TABLE(qamTunerSetsBD){VM_QAM_TUNER_SETS(vendorOtherChannels)};
#undef VM_TERRESTRIAL_TUNER_SETS
#undef VM_QAM_TUNER_SETS

// The RF tuner node's automation tables carry properties only; the methods stay on the filter.
DEFINE_KSAUTOMATION_TABLE(terrestrialTunerA){DEFINE_KSAUTOMATION_PROPERTIES(terrestrialTunerSetsA),
                                             DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};
DEFINE_KSAUTOMATION_TABLE(terrestrialTunerBD){DEFINE_KSAUTOMATION_PROPERTIES(terrestrialTunerSetsBD),
                                              DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};
DEFINE_KSAUTOMATION_TABLE(qamTunerA){DEFINE_KSAUTOMATION_PROPERTIES(qamTunerSetsA), DEFINE_KSAUTOMATION_METHODS_NULL,
                                     DEFINE_KSAUTOMATION_EVENTS_NULL};
DEFINE_KSAUTOMATION_TABLE(qamTunerBD){DEFINE_KSAUTOMATION_PROPERTIES(qamTunerSetsBD), DEFINE_KSAUTOMATION_METHODS_NULL,
                                      DEFINE_KSAUTOMATION_EVENTS_NULL};

// ---------------------------------------------------------------- node 1: demodulator
DEFINE_KSPROPERTY_TABLE(demodTerrestrial){
    // Every terrestrial demodulator item is declared with a NULL get and a NULL set, so no code in
    // this driver runs for them.
    DEFINE_KSPROPERTY_ITEM_BDA_MODULATION_TYPE(NULL, NULL), DEFINE_KSPROPERTY_ITEM_BDA_INNER_FEC_TYPE(NULL, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_INNER_FEC_RATE(NULL, NULL),  DEFINE_KSPROPERTY_ITEM_BDA_OUTER_FEC_TYPE(NULL, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_OUTER_FEC_RATE(NULL, NULL),  DEFINE_KSPROPERTY_ITEM_BDA_SYMBOL_RATE(NULL, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_GUARD_INTERVAL(NULL, NULL),  DEFINE_KSPROPERTY_ITEM_BDA_TRANSMISSION_MODE(NULL, NULL),
};
// Modulation, FEC type, FEC rate and symbol rate puts reach CFilter::putParameter through
// VM_NODE_PUT. Spectral inversion goes to a put that is refused, and outer FEC is declared without
// handlers.
DEFINE_KSPROPERTY_TABLE(demodQam){
    DEFINE_KSPROPERTY_ITEM_BDA_MODULATION_TYPE(CTransportPin::demodGetModulationType,
                                               CTransportPin::demodSetModulationType),
    DEFINE_KSPROPERTY_ITEM_BDA_INNER_FEC_TYPE(CTransportPin::demodGetInnerFECType, CTransportPin::demodSetInnerFECType),
    DEFINE_KSPROPERTY_ITEM_BDA_INNER_FEC_RATE(CTransportPin::demodGetInnerFECRate, CTransportPin::demodSetInnerFECRate),
    DEFINE_KSPROPERTY_ITEM_BDA_OUTER_FEC_TYPE(NULL, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_OUTER_FEC_RATE(NULL, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SYMBOL_RATE(CTransportPin::demodGetSymbolRate, CTransportPin::demodSetSymbolRate),
    DEFINE_KSPROPERTY_ITEM_BDA_SPECTRAL_INVERSION(CTransportPin::demodGetSpectralInversion,
                                                  CTransportPin::demodSetSpectralInversion),
};
// The same handlers as tunerStatistics, so either node answers all four statistics.
DEFINE_KSPROPERTY_TABLE(demodStatistics){
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_QUALITY(CTransportPin::demodGetSignalQuality, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_LOCKED(CTransportPin::demodGetSignalLocked, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_STRENGTH(CAntennaPin::tunerGetSignalStrength, NULL),
    DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_PRESENT(CAntennaPin::tunerGetSignalPresent, NULL),
};
// Both extension items are get-only and take a node property (KSP_NODE) with a ULONG of data. The
// filter answers both with STATUS_NOT_SUPPORTED.
DEFINE_KSPROPERTY_TABLE(demodExtension){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_DEMOD_FREQUENCY_OFFSET, CTransportPin::demodGetFrequencyOffset,
                           sizeof(KSP_NODE), sizeof(ULONG), NULL, NULL, 0, NULL, NULL, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_DEMOD_VITERBI_CODE_RATE, CTransportPin::demodGetViterbiCodeRate,
                           sizeof(KSP_NODE), sizeof(ULONG), NULL, NULL, 0, NULL, NULL, 0),
};
// The terrestrial demodulator has the digital demodulator and statistics sets; it has no extension
// set.
DEFINE_KSPROPERTY_SET_TABLE(terrestrialDemodSets){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaDigitalDemodulator, SIZEOF_ARRAY(demodTerrestrial), demodTerrestrial, 0,
                          NULL),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaSignalStats, SIZEOF_ARRAY(demodStatistics), demodStatistics, 0, NULL),
};
// Only the QAM demodulator adds the extension set, after the same two sets the terrestrial one
// has.
DEFINE_KSPROPERTY_SET_TABLE(qamDemodSets){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaDigitalDemodulator, SIZEOF_ARRAY(demodQam), demodQam, 0, NULL),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaSignalStats, SIZEOF_ARRAY(demodStatistics), demodStatistics, 0, NULL),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaDemodExtension, SIZEOF_ARRAY(demodExtension), demodExtension, 0, NULL),
};
// Shared by the OFDM and 8VSB nodes; the node type GUID in familyNodes is what tells them apart.
DEFINE_KSAUTOMATION_TABLE(terrestrialDemod){DEFINE_KSAUTOMATION_PROPERTIES(terrestrialDemodSets),
                                            DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};
// One table serves all four QAM channels, because no demodulator item differs by channel.
DEFINE_KSAUTOMATION_TABLE(qamDemod){DEFINE_KSAUTOMATION_PROPERTIES(qamDemodSets), DEFINE_KSAUTOMATION_METHODS_NULL,
                                    DEFINE_KSAUTOMATION_EVENTS_NULL};

// Nodes per family, for channel A and for B to D (the vendor set differs).
const KSNODE_DESCRIPTOR familyNodes[3][2][2] = {
    {{DEFINE_NODE_DESCRIPTOR(&terrestrialTunerA, &KSNODE_BDA_RF_TUNER, NULL),
      DEFINE_NODE_DESCRIPTOR(&terrestrialDemod, &KSNODE_BDA_COFDM_DEMODULATOR, NULL)},
     {DEFINE_NODE_DESCRIPTOR(&terrestrialTunerBD, &KSNODE_BDA_RF_TUNER, NULL),
      DEFINE_NODE_DESCRIPTOR(&terrestrialDemod, &KSNODE_BDA_COFDM_DEMODULATOR, NULL)}},
    {{DEFINE_NODE_DESCRIPTOR(&qamTunerA, &KSNODE_BDA_RF_TUNER, NULL),
      DEFINE_NODE_DESCRIPTOR(&qamDemod, &KSNODE_BDA_QAM_DEMODULATOR, NULL)},
     {DEFINE_NODE_DESCRIPTOR(&qamTunerBD, &KSNODE_BDA_RF_TUNER, NULL),
      DEFINE_NODE_DESCRIPTOR(&qamDemod, &KSNODE_BDA_QAM_DEMODULATOR, NULL)}},
    {{DEFINE_NODE_DESCRIPTOR(&terrestrialTunerA, &KSNODE_BDA_RF_TUNER, NULL),
      DEFINE_NODE_DESCRIPTOR(&terrestrialDemod, &KSNODE_BDA_8VSB_DEMODULATOR, NULL)},
     {DEFINE_NODE_DESCRIPTOR(&terrestrialTunerBD, &KSNODE_BDA_RF_TUNER, NULL),
      DEFINE_NODE_DESCRIPTOR(&terrestrialDemod, &KSNODE_BDA_8VSB_DEMODULATOR, NULL)}},
};

// Antenna pin -> RF tuner -> demodulator -> transport pin.
const KSTOPOLOGY_CONNECTION connections[] = {
    {KSFILTER_NODE, kAntennaPinId, 0, 0},
    {0, 1, 1, 0},
    {1, 1, KSFILTER_NODE, kTransportPinId},
};
// The single joint is index 1 into connections, the link from the RF tuner node to the
// demodulator. The pairing gives the node before it to the antenna pin and the node after it to
// the transport pin, which matches how the pins' tables are chosen.
const ULONG joints[] = {1};

// ---------------------------------------------------------------- pins
const KS_DATARANGE_BDA_ANTENNA antennaRange = {
    {sizeof(KS_DATARANGE_BDA_ANTENNA), 0, 0, 0, STATICGUIDOF(KSDATAFORMAT_TYPE_BDA_ANTENNA),
     STATICGUIDOF(KSDATAFORMAT_SUBTYPE_NONE), STATICGUIDOF(KSDATAFORMAT_SPECIFIER_NONE)}};
// MPEG-2 transport with 188-byte packets and frames of 188 × 512 = 96256 bytes, with no alignment
// and no frame time.
const KS_DATARANGE_BDA_TRANSPORT transportRange = {
    {sizeof(KS_DATARANGE_BDA_TRANSPORT), 0, 0, 0, STATICGUIDOF(KSDATAFORMAT_TYPE_STREAM),
     STATICGUIDOF(KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT), STATICGUIDOF(KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT)},
    {188, 188 * 512, 0, 0}};
// The cast is needed because the pin descriptor holds non-const range pointers; the ranges
// themselves are never written.
const PKSDATARANGE antennaRanges[] = {const_cast<PKSDATARANGE>(&antennaRange.DataRange)};
const PKSDATARANGE transportRanges[] = {const_cast<PKSDATARANGE>(&transportRange.DataRange)};
// Both pins use these flags: no standard transport, a fixed format, and processing that does not
// wait for frames.
const ULONG kPinFlags =
    KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING | KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FIXED_FORMAT;

// Each pin's automation table carries the property sets of the node it
// controls ("Defining Automation Tables", BdaValidateNodeProperty): the
// antenna pin those of the RF tuner node, the transport pin those of the
// demodulator node. Nothing documents that AVStream or the BDA library
// copies a node's table into its pin, or answers a pin's request from a
// node's table. The nodes keep their tables for requests sent to the filter.
// The same tables as familyNodes gives the nodes.
constexpr const KSAUTOMATION_TABLE* tunerNodeAutomation(ULONG family, ULONG channel)
{
    // OFDM and 8VSB both fall through to the terrestrial tables. For example, QAM on channel 2
    // gets qamTunerBD, and 8VSB on channel 0 gets terrestrialTunerA.
    if (family == TunerFamilyQam) return channel == 0 ? &qamTunerA : &qamTunerBD;
    return channel == 0 ? &terrestrialTunerA : &terrestrialTunerBD;
}
constexpr const KSAUTOMATION_TABLE* demodNodeAutomation(ULONG family)
{
    // Only the family matters here, because no demodulator table differs by channel.
    return family == TunerFamilyQam ? &qamDemod : &terrestrialDemod;
}

// Each channel's transport pin carries its own medium set, with id 0 and flags 0. A channel's
// tuner filter therefore connects only to the capture filter that uses the same medium.
const KSPIN_MEDIUM transportMediums[4] = {
    {STATICGUIDOF(TransportMediumSetA), 0, 0},
    {STATICGUIDOF(TransportMediumSetB), 0, 0},
    {STATICGUIDOF(TransportMediumSetC), 0, 0},
    {STATICGUIDOF(TransportMediumSetD), 0, 0},
};

// An input pin with default interfaces and mediums, one range, no category or name, and no
// allocator framing. One instance is possible and one is necessary.
constexpr KSPIN_DESCRIPTOR_EX antennaPin(const KSAUTOMATION_TABLE* automation)
{
    return {&CAntennaPin::dispatch,
            automation,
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
            CAntennaPin::intersectDataFormat};
}

// The caller passes the channel's medium and the demodulator node's table, so each pin answers
// that node's properties.
constexpr KSPIN_DESCRIPTOR_EX transportPin(const KSPIN_MEDIUM* medium, const KSAUTOMATION_TABLE* automation)
{
    // One instance is possible and none is necessary, so the filter can run with its transport pin
    // unconnected. Name and category are both the BDA transport pin name.
    return {&CTransportPin::dispatch,
            automation,
            {DEFINE_KSPIN_DEFAULT_INTERFACES,
             1,
             medium,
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
            CTransportPin::intersectDataFormat};
}

// The pins of a family and channel: the tables differ by family (and the
// vendor set of the RF tuner node by channel A or B to D), the medium by
// channel.
#define VM_CHANNEL_PINS(family, channel)                                          \
    {                                                                             \
        antennaPin(tunerNodeAutomation(family, channel)),                         \
            transportPin(&transportMediums[channel], demodNodeAutomation(family)) \
    }
// The four channels in order, so a channel index indexes each family row directly.
#define VM_FAMILY_PINS(family)                                                                                         \
    {                                                                                                                  \
        VM_CHANNEL_PINS(family, 0), VM_CHANNEL_PINS(family, 1), VM_CHANNEL_PINS(family, 2), VM_CHANNEL_PINS(family, 3) \
    }
// Pin ids are positions in each innermost pair (antenna first, transport second), which the
// connections and the pairing name through kAntennaPinId and kTransportPinId. Rows follow the
// order Ofdm, Qam, 8Vsb and are read back by family value, so those values must be 0 to 2 in this
// order.
constexpr KSPIN_DESCRIPTOR_EX tunerPins[3][4][2] = {
    VM_FAMILY_PINS(TunerFamilyOfdm),
    VM_FAMILY_PINS(TunerFamilyQam),
    VM_FAMILY_PINS(TunerFamily8Vsb),
};
#undef VM_FAMILY_PINS
#undef VM_CHANNEL_PINS

// Every filter registers only under the BDA network tuner category.
const GUID categories[] = {STATICGUIDOF(KSCATEGORY_BDA_NETWORK_TUNER)};

// ---------------------------------------------------------------- filters
constexpr KSFILTER_DESCRIPTOR tunerFilter(ULONG family, ULONG channel)
{
    // The dispatch and the reference GUID come from the channel, the pins from the family and
    // channel, and the node pair from the family plus channel A or B to D. The node count is 2.
    return {&kFilterDispatch[channel],
            &filterAutomation,
            KSFILTER_DESCRIPTOR_VERSION,
            0,
            kTunerChannels[channel].referenceGuid,
            DEFINE_KSFILTER_PIN_DESCRIPTORS(tunerPins[family][channel]),
            DEFINE_KSFILTER_CATEGORIES(categories),
            2,
            sizeof(KSNODE_DESCRIPTOR),
            familyNodes[family][channel == 0 ? 0 : 1],
            DEFINE_KSFILTER_CONNECTIONS(connections),
            NULL};
}

// The filters of one family, in channel order, as with the pins.
#define VM_FAMILY_FILTERS(family)                                                                      \
    {                                                                                                  \
        tunerFilter(family, 0), tunerFilter(family, 1), tunerFilter(family, 2), tunerFilter(family, 3) \
    }
// Indexed by family then channel, in the same order as tunerPins; tunerFilterDescriptor depends on
// that order.
constexpr KSFILTER_DESCRIPTOR tunerFilters[3][4] = {
    VM_FAMILY_FILTERS(TunerFamilyOfdm),
    VM_FAMILY_FILTERS(TunerFamilyQam),
    VM_FAMILY_FILTERS(TunerFamily8Vsb),
};
#undef VM_FAMILY_FILTERS

}  // namespace

// Antenna pin to transport pin, with exactly one input per output and one output per input, and
// one topology joint.
const BDA_PIN_PAIRING kTunerPinPairing = {kAntennaPinId, kTransportPinId, 1, 1, 1, 1, SIZEOF_ARRAY(joints), joints};

const KSFILTER_DESCRIPTOR* tunerFilterDescriptor(TunerFamily family, ULONG channelIndex)
{
    // Out-of-range requests return NULL; for example (TunerFamilyQam, 4) is refused. The ULONG
    // cast turns a negative family value into a large one, so that is refused too.
    if (channelIndex > 3 || ULONG(family) > 2) return NULL;
    return &tunerFilters[family][channelIndex];
}

// Packs the descriptor lookup and the pin pairing so the filter's creator can reach both through
// one object.
const TunerFilterTemplates kTunerFilterTemplates = {tunerFilterDescriptor, &kTunerPinPairing};
