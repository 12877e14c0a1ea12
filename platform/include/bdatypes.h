// Broadcast Driver Architecture value types shared by drivers and
// applications: change-set states and the tuning parameter encodings of the
// standard BDA property sets (the subset the driver uses).
#pragma once
#define _BDATYPES_

#ifndef _WDMDDK_
#error "include <wdm.h> or <ntddk.h> before <bdatypes.h>"
#endif

// This is what BdaGetChangeState writes. The two enumerators are 0 and 1, so a zeroed
// BDA_CHANGE_STATE reads as BDA_CHANGES_COMPLETE.
typedef enum { BDA_CHANGES_COMPLETE = 0, BDA_CHANGES_PENDING } BDA_CHANGE_STATE, *PBDA_CHANGE_STATE;

// A connection of the template topology in node and pin types.
typedef struct _BDA_TEMPLATE_CONNECTION {
    // The four members name node and pin types of the template, not node or pin instances. One
    // template connection can therefore stand for several connections once a filter instance has
    // more than one node of a type.
    ULONG FromNodeType;
    ULONG FromNodePinType;
    ULONG ToNodeType;
    ULONG ToNodePinType;
} BDA_TEMPLATE_CONNECTION, *PBDA_TEMPLATE_CONNECTION;

// A template connection is given by its index (uliTemplateConnection) together with a maximum
// instance count.
typedef struct _BDA_TEMPLATE_PIN_JOINT {
    ULONG uliTemplateConnection;
    ULONG ulcInstancesMax;
} BDA_TEMPLATE_PIN_JOINT, *PBDA_TEMPLATE_PIN_JOINT;

// Values that leave a parameter to the device.
#define BDA_FREQUENCY_NOT_SET -1
// Each tuning parameter reserves two values. NOT_SET is -1, which reads as all bits set once it is
// stored in an unsigned field. NOT_DEFINED is 0. A handler that compares a received value must
// compare against these macros.
#define BDA_FREQUENCY_NOT_DEFINED 0
#define BDA_RANGE_NOT_SET -1
#define BDA_RANGE_NOT_DEFINED 0
#define BDA_CHAN_BANDWITH_NOT_SET -1
#define BDA_CHAN_BANDWITH_NOT_DEFINED 0
#define BDA_FREQUENCY_MULTIPLIER_NOT_SET -1
#define BDA_FREQUENCY_MULTIPLIER_NOT_DEFINED 0

// From BDA_MOD_16QAM = 1 the values count up by one, so BDA_MOD_QPSK is 20, BDA_MOD_8PSK is 27 and
// BDA_MOD_MAX is 36. These integers are what the tuning properties carry, so the order of the
// enumerators must not change. BDA_MOD_MAX is one past the last real value, which lets a range
// check test value < BDA_MOD_MAX.
typedef enum ModulationType {
    BDA_MOD_NOT_SET = -1,
    BDA_MOD_NOT_DEFINED = 0,
    BDA_MOD_16QAM = 1,
    BDA_MOD_32QAM,
    BDA_MOD_64QAM,
    BDA_MOD_80QAM,
    BDA_MOD_96QAM,
    BDA_MOD_112QAM,
    BDA_MOD_128QAM,
    BDA_MOD_160QAM,
    BDA_MOD_192QAM,
    BDA_MOD_224QAM,
    BDA_MOD_256QAM,
    BDA_MOD_320QAM,
    BDA_MOD_384QAM,
    BDA_MOD_448QAM,
    BDA_MOD_512QAM,
    BDA_MOD_640QAM,
    BDA_MOD_768QAM,
    BDA_MOD_896QAM,
    BDA_MOD_1024QAM,
    BDA_MOD_QPSK,
    BDA_MOD_BPSK,
    BDA_MOD_OQPSK,
    BDA_MOD_8VSB,
    BDA_MOD_16VSB,
    BDA_MOD_ANALOG_AMPLITUDE,
    BDA_MOD_ANALOG_FREQUENCY,
    BDA_MOD_8PSK,
    BDA_MOD_RF,
    BDA_MOD_16APSK,
    BDA_MOD_32APSK,
    BDA_MOD_NBC_QPSK,
    BDA_MOD_NBC_8PSK,
    BDA_MOD_DIRECTV,
    BDA_MOD_ISDB_T_TMCC,
    BDA_MOD_ISDB_S_TMCC,
    BDA_MOD_MAX
} ModulationType;

// BDA_FEC_VITERBI is 1 and BDA_FEC_RS_147_130 is 5, so BDA_FEC_MAX is 6.
typedef enum FECMethod {
    BDA_FEC_METHOD_NOT_SET = -1,
    BDA_FEC_METHOD_NOT_DEFINED = 0,
    BDA_FEC_VITERBI = 1,
    BDA_FEC_RS_204_188,
    BDA_FEC_LDPC,
    BDA_FEC_BCH,
    BDA_FEC_RS_147_130,
    BDA_FEC_MAX
} FECMethod;

// The numeric order is not the order of the rates. BDA_BCC_RATE_3_4 is 3, BDA_BCC_RATE_3_5 is 4,
// and BDA_BCC_RATE_9_10 is 15. Compare codes by value only for equality, never to rank rates.
typedef enum BinaryConvolutionCodeRate {
    BDA_BCC_RATE_NOT_SET = -1,
    BDA_BCC_RATE_NOT_DEFINED = 0,
    BDA_BCC_RATE_1_2 = 1,
    BDA_BCC_RATE_2_3,
    BDA_BCC_RATE_3_4,
    BDA_BCC_RATE_3_5,
    BDA_BCC_RATE_4_5,
    BDA_BCC_RATE_5_6,
    BDA_BCC_RATE_5_11,
    BDA_BCC_RATE_7_8,
    BDA_BCC_RATE_1_4,
    BDA_BCC_RATE_1_3,
    BDA_BCC_RATE_2_5,
    BDA_BCC_RATE_6_7,
    BDA_BCC_RATE_8_9,
    BDA_BCC_RATE_9_10,
    BDA_BCC_RATE_MAX
} BinaryConvolutionCodeRate;

// BDA_POLARISATION_LINEAR_H is 1 and BDA_POLARISATION_CIRCULAR_R is 4, so BDA_POLARISATION_MAX is
// 5.
typedef enum Polarisation {
    BDA_POLARISATION_NOT_SET = -1,
    BDA_POLARISATION_NOT_DEFINED = 0,
    BDA_POLARISATION_LINEAR_H = 1,
    BDA_POLARISATION_LINEAR_V,
    BDA_POLARISATION_CIRCULAR_L,
    BDA_POLARISATION_CIRCULAR_R,
    BDA_POLARISATION_MAX
} Polarisation;

// BDA_SPECTRAL_INVERSION_AUTOMATIC is 1, NORMAL is 2 and INVERTED is 3.
typedef enum SpectralInversion {
    BDA_SPECTRAL_INVERSION_NOT_SET = -1,
    BDA_SPECTRAL_INVERSION_NOT_DEFINED = 0,
    BDA_SPECTRAL_INVERSION_AUTOMATIC = 1,
    BDA_SPECTRAL_INVERSION_NORMAL,
    BDA_SPECTRAL_INVERSION_INVERTED,
    BDA_SPECTRAL_INVERSION_MAX
} SpectralInversion;

// The values run from BDA_GUARD_1_32 = 1 to BDA_GUARD_19_256 = 8 in declaration order, with
// BDA_GUARD_MAX = 9. BDA_GUARD_1_128 is 6, so the codes do not follow the size of the interval.
typedef enum GuardInterval {
    BDA_GUARD_NOT_SET = -1,
    BDA_GUARD_NOT_DEFINED = 0,
    BDA_GUARD_1_32 = 1,
    BDA_GUARD_1_16,
    BDA_GUARD_1_8,
    BDA_GUARD_1_4,
    BDA_GUARD_XXX,
    BDA_GUARD_1_128,
    BDA_GUARD_19_128,
    BDA_GUARD_19_256,
    BDA_GUARD_MAX
} GuardInterval;

// The codes do not follow the carrier count: BDA_XMIT_MODE_2K is 1, 8K is 2 and 4K is 3.
// BDA_XMIT_MODE_MAX is 9.
typedef enum TransmissionMode {
    BDA_XMIT_MODE_NOT_SET = -1,
    BDA_XMIT_MODE_NOT_DEFINED = 0,
    BDA_XMIT_MODE_2K = 1,
    BDA_XMIT_MODE_8K,
    BDA_XMIT_MODE_4K,
    BDA_XMIT_MODE_2K_INTERLEAVED,
    BDA_XMIT_MODE_4K_INTERLEAVED,
    BDA_XMIT_MODE_1K,
    BDA_XMIT_MODE_16K,
    BDA_XMIT_MODE_32K,
    BDA_XMIT_MODE_MAX
} TransmissionMode;
