// Register access over the channel's I2C master. Each transfer holds the
// card's register mutex on its own; sequences are serialised by the callers.
#include "demod_registers.h"

#include "../core/bridge.h"
#include "../core/trace.h"

#define VM_SOURCE "demod_registers"

namespace {
// 100 x log2(1 + i/32), rounded.
const UCHAR kLog2Fraction[32] = {0,  4,  9,  13, 17, 21, 25, 29, 32, 36, 39, 43, 46, 49, 52, 55,
                                 58, 61, 64, 67, 70, 73, 75, 78, 81, 83, 86, 88, 91, 93, 95, 98};
// Reads up to 4 bytes go as one combined transfer; reads of 5 to 255 bytes go as a separate
// sub-address write followed by a plain read.
const ULONG kCombinedReadLimit = 4;  // the masters read at most 4 bytes after a sub-address
// The size is passed to the masters as a UCHAR, so 255 is the longest read; larger sizes leave ok
// false and return IoError.
const ULONG kLongReadLimit = 255;
}  // namespace

ULONG demodMaster(DemodBus bus)
{
    // Paths 2 to 4 map to masters 1 to 3; any other value, path 1 included, uses master 0.
    switch (bus.demodPath) {
        case 2:
            return Reg::I2cBus1;
        case 3:
            return Reg::I2cBus2;
        case 4:
            return Reg::I2cBus3;
        default:
            return Reg::I2cBus0;
    }
}

DemodResult ReadRegister(DemodBus bus, UCHAR slave, UCHAR subAddress, PUCHAR buffer, ULONG size)
{
    ULONG master = demodMaster(bus);
    bool ok = false;
    if (size <= kCombinedReadLimit) {
        ok = bus.i2c->IICReadReg(master, slave, subAddress, buffer, (UCHAR)size);
    } else if (size <= kLongReadLimit) {
        // The sub-address write's own result is not looked at: the read
        // decides.
        bus.i2c->IICWrite(master, slave, &subAddress, 1);
        ok = bus.i2c->IICRead(master, slave, buffer, (UCHAR)size);
    }
    if (!ok) {
        DbgPrint("0x%x read register: 0x%x size %d error!!", slave, subAddress, (int)size);
        return DemodResult::IoError;
    }
    return DemodResult::Ok;
}

DemodResult WriteRegister(DemodBus bus, UCHAR slave, UCHAR subAddress, const UCHAR* data, UCHAR size)
{
    if (!bus.i2c->IICWriteReg(demodMaster(bus), slave, subAddress, const_cast<PUCHAR>(data), size)) {
        DbgPrint("write register error!!");
        return DemodResult::IoError;
    }
    return DemodResult::Ok;
}

DemodResult WriteOneRegister(DemodBus bus, UCHAR slave, UCHAR subAddress, UCHAR value)
{
    if (!bus.i2c->IICWriteReg(demodMaster(bus), slave, subAddress, &value, 1)) {
        DbgPrint("WriteOneRegister  error!!");
        return DemodResult::IoError;
    }
    return DemodResult::Ok;
}

// A zero mask touches nothing and 0xFF writes without reading; otherwise old 0xA5, value 0x0F,
// mask 0x3C gives 0x0C | 0x81 = 0x8D.
DemodResult SetRegisterBits(DemodBus bus, UCHAR slave, UCHAR subAddress, UCHAR value, UCHAR mask)
{
    if (mask == 0) return DemodResult::Ok;
    if (mask == 0xFF) return WriteOneRegister(bus, slave, subAddress, value);
    UCHAR old = 0;
    DemodResult r = ReadRegister(bus, slave, subAddress, &old, 1);
    if (r != DemodResult::Ok) return r;
    return WriteOneRegister(bus, slave, subAddress, (UCHAR)((value & mask) | (old & ~mask)));
}

void WaitMs(DemodBus, ULONG ms)
{
    VM_ASSERT_PASSIVE();
    LARGE_INTEGER interval;
    // A negative interval is relative, in 100 ns units: ms = 5 gives -100000, a 10 ms wait.
    interval.QuadPart = -(LONGLONG)ms * 2 * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

ULONG CalcLog2(DemodBus, ULONG x)
{
    ULONG n = 0;
    for (ULONG v = x; v > 1; v >>= 1) ++n;
    if (x <= 1) return 0;
    // Takes the five bits below the leading one as the table index: x = 48 gives n = 5, index 16,
    // 500 + 58 = 558; x = 100 gives n = 6, index 18, 664.
    ULONG i = n <= 5 ? (ULONG)(UCHAR)(x << (5 - n)) & 0x1F : (x >> (n - 5)) & 0x1F;
    return 100 * n + kLog2Fraction[i];
}

ULONG CalcLog10(DemodBus bus, ULONG x)
{
    // Scales 100 x log2 down by 3.32 with rounding: x = 100 gives (66400 + 166) / 332 = 200.
    return (CalcLog2(bus, x) * 100 + 166) / 332;
}

ULONG CalcLn(DemodBus bus, ULONG x)
{
    return (CalcLog2(bus, x) * 100 + 72) / 144;
}
