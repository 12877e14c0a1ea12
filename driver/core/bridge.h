// The bridge's register map (offsets inside BAR 0) and the sizes of the
// card's DMA areas.
#pragma once

#include <ntddk.h>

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
const ULONG IntPortEnableStride = 0x4;  // one enable word a port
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

// The card's four channels: four I2C masters, four TS ports, four tuners.
const ULONG kChannels = 4;
