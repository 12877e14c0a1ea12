// The card's own property sets: the vendor set on the RF tuner node and the
// demodulator extension set on the QAM demodulator node.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>

DEFINE_GUID(KSPROPSETID_BdaCtrl, 0xfaa8f3e5, 0x31d4, 0x4e41, 0x88, 0xef, 0xd9, 0xeb, 0x71, 0x6f, 0x6e, 0xc9);
DEFINE_GUID(KSPROPSETID_BdaDemodExtension, 0x0fe4e87a, 0x8e44, 0x4e27, 0xbe, 0x4a, 0x4f, 0x03, 0xfc, 0x7d, 0x85, 0x2b);

typedef enum {
    KSPROPERTY_BDA_DEMOD_FREQUENCY_OFFSET = 0,
    KSPROPERTY_BDA_DEMOD_VITERBI_CODE_RATE = 1,
} KSPROPERTY_BDA_DEMOD_EXTENSION;

typedef enum {
    KSPROPERTY_BDA_CTRL_DiSEqCMessage = 0,
    KSPROPERTY_BDA_CTRL_DiSEqCInit = 1,
    KSPROPERTY_BDA_CTRL_NoOperation = 2,
    KSPROPERTY_BDA_CTRL_SatChannelChange = 3,
    KSPROPERTY_BDA_CTRL_SatDemodInfo = 4,
    KSPROPERTY_BDA_CTRL_SatEffectiveFrequency = 5,
    KSPROPERTY_BDA_CTRL_SNRBER = 6,
    KSPROPERTY_BDA_CTRL_SatLockStatus = 7,
    KSPROPERTY_BDA_CTRL_SatErrorControl = 8,
    KSPROPERTY_BDA_CTRL_SatChannelInfo = 9,
    KSPROPERTY_BDA_CTRL_NBCParams = 10,
    KSPROPERTY_BDA_CTRL_BlindScan = 11,
    KSPROPERTY_BDA_CTRL_MediaInfo = 12,
    KSPROPERTY_BDA_CTRL_StreamType = 13,
    KSPROPERTY_BDA_CTRL_InputStreamID = 14,
    KSPROPERTY_BDA_CTRL_MACAddress = 15,
    KSPROPERTY_BDA_CTRL_Access = 21,
    KSPROPERTY_BDA_CTRL_PLPNumber = 22,
    KSPROPERTY_BDA_CTRL_GoldCode = 23,
    KSPROPERTY_BDA_CTRL_MODCODES = 24,
    KSPROPERTY_BDA_CTRL_RegisterData = 25,
    KSPROPERTY_BDA_CTRL_DemodMode = 60,
    KSPROPERTY_BDA_CTRL_FlashId = 100,
    KSPROPERTY_BDA_CTRL_FlashErase = 101,
    KSPROPERTY_BDA_CTRL_FlashPage = 102,
    KSPROPERTY_BDA_CTRL_FlashWord = 103,
} KSPROPERTY_BDA_CTRL;

// KSPROPERTY_BDA_CTRL_RegisterData: one register access on the first I2C
// master (259 bytes; the get carries it in the request after the KSPROPERTY).
struct RegisterAccessRecord {
    UCHAR address;      // 8-bit I2C device address
    UCHAR data[128];    // get: the sub-address (first one or two bytes); set: the data bytes
    UCHAR nbdata;       // get: sub-address length 1 or 2 (else none); set: number of data bytes
    UCHAR buffer[128];  // get: the bytes read
    UCHAR nlenth;       // get: number of bytes to read, 1 to 4
};
