// Compatibility header of the mingw-w64 cross-build, force-included into
// every driver source there and never seen by the hosted build. It includes
// the kernel, kernel-streaming and BDA headers in the order the real platform
// wants them (mingw-w64's headers pull in their prerequisites themselves, so
// it is the hosted build whose headers check a source's includes), then adds
// the few names the platform documents and mingw-w64's headers lack, with the
// platform's values.
#pragma once

// mingw-w64's wdm.h defines these two itself; keep intrin.h from declaring
// them a second time.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset

#include <ntddk.h>
#include <windef.h>
#include <tchar.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>

// ---------------------------------------------------------------- kernel
// A full barrier: neither the compiler nor the processor moves a memory
// access across it (mingw-w64 has it for x86 only).
#if defined(__x86_64__)
FORCEINLINE VOID KeMemoryBarrier(VOID)
{
    // A sequentially consistent fence, which GCC treats as a compiler barrier and emits as a
    // hardware fence on x86-64; other targets get no definition from this header.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
#endif

// ---------------------------------------------------------------- GUIDs
// Defined in every source that includes this header; the linker keeps one.
#define VM_COMPAT_GUID(name) EXTERN_C const GUID DECLSPEC_SELECTANY name = {STATICGUIDOF(name)}

// The subtype reuses the type's STATIC_ value list, so the two names define equal GUIDs.
#define STATIC_KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT STATIC_KSDATAFORMAT_TYPE_MPEG2_TRANSPORT
// STATICGUIDOF pastes STATIC_ onto the name, so each STATIC_ macro must be defined before the
// VM_COMPAT_GUID line that uses it.
VM_COMPAT_GUID(KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT);

#include "bda_categories.h"

// Pin names and node types.
#define STATIC_PINNAME_BDA_TRANSPORT 0x78216A81, 0xCFA8, 0x493E, 0x97, 0x11, 0x36, 0xA6, 0x1C, 0x08, 0xBD, 0x9D
// Each STATIC_ macro serves static initializers that need the bare values. The object defined from
// it serves code that compares or passes the GUID at run time.
VM_COMPAT_GUID(PINNAME_BDA_TRANSPORT);
#define STATIC_KSNODE_BDA_RF_TUNER 0x71985F4C, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0
// The tuner and demodulator node types follow the same pattern of a value list first, then the
// object built from it.
VM_COMPAT_GUID(KSNODE_BDA_RF_TUNER);
#define STATIC_KSNODE_BDA_QAM_DEMODULATOR 0x71985F4D, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0
VM_COMPAT_GUID(KSNODE_BDA_QAM_DEMODULATOR);
#define STATIC_KSNODE_BDA_QPSK_DEMODULATOR 0x6390C905, 0x27C1, 0x4D67, 0xBD, 0xB7, 0x77, 0xC5, 0x0D, 0x07, 0x93, 0x00
VM_COMPAT_GUID(KSNODE_BDA_QPSK_DEMODULATOR);
#define STATIC_KSNODE_BDA_8VSB_DEMODULATOR 0x71985F4F, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0
VM_COMPAT_GUID(KSNODE_BDA_8VSB_DEMODULATOR);
#define STATIC_KSNODE_BDA_COFDM_DEMODULATOR 0x2DAC6E05, 0xEDBE, 0x4B9C, 0xB3, 0x87, 0x1B, 0x6F, 0xAD, 0x7D, 0x64, 0x95
VM_COMPAT_GUID(KSNODE_BDA_COFDM_DEMODULATOR);

// ---------------------------------------------------------------- antenna input
typedef struct tagKS_DATARANGE_BDA_ANTENNA {
    // A data range with nothing after its KSDATARANGE. The antenna pin's intersection handler
    // demands and copies exactly sizeof this struct, so adding a field changes what callers must
    // supply.
    KSDATARANGE DataRange;
} KS_DATARANGE_BDA_ANTENNA, *PKS_DATARANGE_BDA_ANTENNA;

// ---------------------------------------------------------------- DiSEqC commands
#define STATIC_KSPROPSETID_BdaDiseqCommand 0xF84E2AB0, 0x3C6B, 0x45E3, 0xA0, 0xFC, 0x86, 0x69, 0xD4, 0xB8, 0x1F, 0x11
// The property set whose property Ids are the enumerators below.
VM_COMPAT_GUID(KSPROPSETID_BdaDiseqCommand);
// Ids run from 0 in this order. The antenna pin's get handler refuses any Id above
// KSPROPERTY_BDA_DISEQC_RESPONSE, so that value must stay last.
typedef enum {
    KSPROPERTY_BDA_DISEQC_ENABLE = 0,
    KSPROPERTY_BDA_DISEQC_LNB_SOURCE,
    KSPROPERTY_BDA_DISEQC_USETONEBURST,
    KSPROPERTY_BDA_DISEQC_REPEATS,
    KSPROPERTY_BDA_DISEQC_SEND,
    KSPROPERTY_BDA_DISEQC_RESPONSE
} KSPROPERTY_BDA_DISEQC_COMMAND;

#undef VM_COMPAT_GUID

// ---------------------------------------------------------------- node property items
// Every item takes a KSP_NODE; the data is one value of the given type.
#define VM_COMPAT_NODE_ITEM(Id, GetHandler, SetHandler, Type) \
    DEFINE_KSPROPERTY_ITEM((Id), (GetHandler), sizeof(KSP_NODE), sizeof(Type), (SetHandler), NULL, 0, NULL, NULL, 0)

// Kernel streaming refuses a request whose property buffer is smaller than a KSP_NODE, or whose
// data buffer is smaller than the type, before calling the handler. Handlers can therefore read or
// write one value without checking sizes.
#define DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_FREQUENCY, GetHandler, SetHandler, ULONG)
#define DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_POLARITY(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_POLARITY, GetHandler, SetHandler, Polarisation)
#define DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_RANGE(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_RANGE, GetHandler, SetHandler, ULONG)
#define DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_TRANSPONDER(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_TRANSPONDER, GetHandler, SetHandler, ULONG)
#define DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_BANDWIDTH(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, GetHandler, SetHandler, ULONG)
#define DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY_MULTIPLIER(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, GetHandler, SetHandler, ULONG)

// Every signal item carries a LONG or a BOOL, each four bytes on this platform, so the minimum
// data size is four bytes for all of them.
#define DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_STRENGTH(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_SIGNAL_STRENGTH, GetHandler, SetHandler, LONG)
#define DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_QUALITY(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_SIGNAL_QUALITY, GetHandler, SetHandler, LONG)
// BOOL, not BOOLEAN: the antenna pin writes a whole BOOL into the data, so the minimum must cover
// four bytes, not one.
#define DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_PRESENT(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_SIGNAL_PRESENT, GetHandler, SetHandler, BOOL)
#define DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_LOCKED(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_SIGNAL_LOCKED, GetHandler, SetHandler, BOOL)
#define DEFINE_KSPROPERTY_ITEM_BDA_SAMPLE_TIME(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_SAMPLE_TIME, GetHandler, SetHandler, LONG)

// No item lists allowed values (its Values pointer is NULL), so any value of the right size
// reaches the set handler and range checks are the handler's job.
#define DEFINE_KSPROPERTY_ITEM_BDA_MODULATION_TYPE(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_MODULATION_TYPE, GetHandler, SetHandler, ModulationType)
#define DEFINE_KSPROPERTY_ITEM_BDA_INNER_FEC_TYPE(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_INNER_FEC_TYPE, GetHandler, SetHandler, FECMethod)
#define DEFINE_KSPROPERTY_ITEM_BDA_INNER_FEC_RATE(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_INNER_FEC_RATE, GetHandler, SetHandler, BinaryConvolutionCodeRate)
#define DEFINE_KSPROPERTY_ITEM_BDA_OUTER_FEC_TYPE(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_OUTER_FEC_TYPE, GetHandler, SetHandler, FECMethod)
#define DEFINE_KSPROPERTY_ITEM_BDA_OUTER_FEC_RATE(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_OUTER_FEC_RATE, GetHandler, SetHandler, BinaryConvolutionCodeRate)
#define DEFINE_KSPROPERTY_ITEM_BDA_SYMBOL_RATE(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_SYMBOL_RATE, GetHandler, SetHandler, ULONG)
#define DEFINE_KSPROPERTY_ITEM_BDA_SPECTRAL_INVERSION(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_SPECTRAL_INVERSION, GetHandler, SetHandler, SpectralInversion)
#define DEFINE_KSPROPERTY_ITEM_BDA_GUARD_INTERVAL(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_GUARD_INTERVAL, GetHandler, SetHandler, GuardInterval)
#define DEFINE_KSPROPERTY_ITEM_BDA_TRANSMISSION_MODE(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_TRANSMISSION_MODE, GetHandler, SetHandler, TransmissionMode)

// The three LNB frequency items use ULONG data, as the RF tuner's frequency, range and bandwidth
// items above do.
#define DEFINE_KSPROPERTY_ITEM_BDA_LNB_LOF_LOW_BAND(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_LNB_LOF_LOW_BAND, GetHandler, SetHandler, ULONG)
#define DEFINE_KSPROPERTY_ITEM_BDA_LNB_LOF_HIGH_BAND(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_LNB_LOF_HIGH_BAND, GetHandler, SetHandler, ULONG)
#define DEFINE_KSPROPERTY_ITEM_BDA_LNB_SWITCH_FREQUENCY(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, GetHandler, SetHandler, ULONG)

// ENABLE and USETONEBURST carry a BOOL, and LNB_SOURCE and REPEATS a ULONG. The antenna pin's put
// handler reads each as a LONG, which the four-byte minimum covers.
#define DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_ENABLE(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_DISEQC_ENABLE, GetHandler, SetHandler, BOOL)
#define DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_LNB_SOURCE(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_DISEQC_LNB_SOURCE, GetHandler, SetHandler, ULONG)
#define DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_USETONEBURST(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_DISEQC_USETONEBURST, GetHandler, SetHandler, BOOL)
#define DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_REPEATS(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_DISEQC_REPEATS, GetHandler, SetHandler, ULONG)
// SEND and RESPONSE require the whole BDA_DISEQC_SEND or BDA_DISEQC_RESPONSE structure as data, so
// a caller must pass at least that much even for a short message.
#define DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_SEND(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_DISEQC_SEND, GetHandler, SetHandler, BDA_DISEQC_SEND)
#define DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_RESPONSE(GetHandler, SetHandler) \
    VM_COMPAT_NODE_ITEM(KSPROPERTY_BDA_DISEQC_RESPONSE, GetHandler, SetHandler, BDA_DISEQC_RESPONSE)
