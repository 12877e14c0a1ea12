// The piece cycle, the three transfer primitives with their three-attempt
// wrappers, the mutex-protected operations and the completion DPC.
#include "i2c_masters.h"

#include "register_window.h"
#include "trace.h"

#define VM_SOURCE "device"

namespace {
const ULONG kPieceTimeout100ns = 200000;  // 20 ms
const UCHAR kFirst = 0x80;
const UCHAR kLast = 0x40;
const UCHAR kSub2 = 0x20;
const UCHAR kSub1 = 0x10;
const ULONG kAttempts = 3;
const ULONG kWriteRegStage = 56;

ULONG controlWord(UCHAR b0, UCHAR b1, UCHAR b2, UCHAR b3)
{
    return (ULONG)b0 | ((ULONG)b1 << 8) | ((ULONG)b2 << 16) | ((ULONG)b3 << 24);
}
}  // namespace

I2cMasters::I2cMasters(RegisterWindow* window) : window_(window)
{
    RtlZeroMemory(masters_, sizeof(masters_));
    for (ULONG m = 0; m < kChannels; ++m) {
        masters_[m].owner = this;
        masters_[m].index = m;
    }
}

void I2cMasters::initializeCompletion()
{
    for (ULONG m = 0; m < kChannels; ++m) {
        KeInitializeEvent(&masters_[m].done, NotificationEvent, FALSE);
        initializeDpc(m);
    }
}

void I2cMasters::initializeDpc(ULONG master)
{
    KeInitializeDpc(&masters_[master].dpc, i2cDpc, &masters_[master]);
}

void I2cMasters::i2cComplete(ULONG master)
{
    window_->readRegister(Reg::I2cBus0 + master * 0x1000 + Reg::I2cControl);
    KeSetEvent(&masters_[master].done, 0, FALSE);
}

void NTAPI I2cMasters::i2cDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    Master* master = static_cast<Master*>(context);
    master->owner->i2cComplete(master->index);
}

int I2cMasters::masterIndex(ULONG bus, bool* valid)
{
    *valid = bus == Reg::I2cBus0 || bus == Reg::I2cBus1 || bus == Reg::I2cBus2 || bus == Reg::I2cBus3;
    return *valid ? (int)((bus - Reg::I2cBus0) >> 12) : 0;
}

void I2cMasters::armPiece(ULONG bus, bool* idle)
{
    *idle = true;
    bool valid;
    int m = masterIndex(bus, &valid);
    if (!valid) {
        VM_TRACE(kTraceInfo, "----------i2c0 address error : %x\n", bus);
        return;
    }
    ULONG status = window_->readRegister(bus + Reg::I2cControl);
    KeClearEvent(&masters_[m].done);
    // A piece that timed out may still be on the wire: a new control word
    // would cut into it, so the next piece starts only once it is over.
    while (status & Reg::I2cStatusBusy) {
        if (!waitCompletion(m)) {
            VM_TRACE(kTraceInfo, "i2c%d: the previous piece is still in progress\n", m);
            *idle = !(window_->readRegister(bus + Reg::I2cControl) & Reg::I2cStatusBusy);
            KeClearEvent(&masters_[m].done);
            return;
        }
        KeClearEvent(&masters_[m].done);
        status = window_->readRegister(bus + Reg::I2cControl);
    }
}

bool I2cMasters::waitCompletion(int master)
{
    LARGE_INTEGER timeout;
    timeout.QuadPart = -(LONGLONG)kPieceTimeout100ns;
    return KeWaitForSingleObject(&masters_[master].done, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
}

void I2cMasters::waitPiece(ULONG bus, bool* completed)
{
    bool valid;
    int m = masterIndex(bus, &valid);
    if (!valid) {
        VM_TRACE(kTraceInfo, "----------i2c0 address error : %x\n", bus);
        *completed = true;
        return;
    }
    for (;;) {
        if (!waitCompletion(m)) {
            // The master's own status decides: a piece it reports completed
            // only had its interrupt late. One that never completed fails
            // its transfer; reporting success for it would hand stale data
            // register contents to the caller.
            ULONG status = window_->readRegister(bus + Reg::I2cControl);
            *completed = (status & Reg::I2cStatusDone) && !(status & Reg::I2cStatusBusy);
            if (!*completed) VM_TRACE(kTraceInfo, "i2c%d: piece timed out\n", m);
            return;
        }
        // The completion counts only when the master no longer has a piece
        // in progress: that of an earlier piece which timed out can arrive
        // late, after this one was armed. The event is cleared before the
        // status is read so that this piece's own completion is not missed.
        KeClearEvent(&masters_[m].done);
        if (!(window_->readRegister(bus + Reg::I2cControl) & Reg::I2cStatusBusy)) {
            *completed = true;
            return;
        }
        VM_TRACE(kTraceInfo, "i2c%d: completion of an earlier piece ignored\n", m);
    }
}

bool I2cMasters::runPiece(ULONG bus, ULONG control, ULONG data, bool write, PULONG received)
{
    bool completed = false;
    bool idle = true;
    armPiece(bus, &idle);
    if (!idle) return false;  // nothing started: the attempt fails
    if (write) window_->writeRegister(bus + Reg::I2cData, data);
    window_->writeRegister(bus + Reg::I2cControl, control);
    waitPiece(bus, &completed);
    // The data register holds the piece's bytes once it completed; while a
    // piece that timed out is still running it holds nothing of use.
    if (!write && completed) *received = window_->readRegister(bus + Reg::I2cData);
    return completed;
}

bool I2cMasters::IICReadBurst(ULONG bus, UCHAR address, PUCHAR buffer, ULONG length)
{
    if (length == 0) {
        VM_TRACE(kTraceInfo, " error! read register length is zero !\n");
        return false;
    }
    ULONG first = length % 4;
    if (first == 0) first = 4;
    UCHAR b0 = (UCHAR)(kFirst + first + (length <= 4 ? kLast : 0));
    UCHAR b1 = (UCHAR)((address & 0xFE) + 1);
    ULONG data = 0;
    if (!runPiece(bus, controlWord(b0, b1, 0, 0), 0, false, &data)) return false;
    for (ULONG i = 0; i < first; ++i) buffer[i] = (UCHAR)(data >> (8 * i));
    ULONG done = first;
    while (done < length) {
        b0 = (UCHAR)(0x04 + (done == length - 4 ? kLast : 0));
        if (!runPiece(bus, controlWord(b0, b1, 0, 0), 0, false, &data)) return false;
        for (ULONG i = 0; i < 4; ++i) buffer[done + i] = (UCHAR)(data >> (8 * i));
        done += 4;
    }
    return true;
}

bool I2cMasters::IICReadSub(ULONG bus, UCHAR address, PUCHAR sub, ULONG subLength, PUCHAR buffer, ULONG length)
{
    UCHAR b0 = kFirst | kLast;
    UCHAR b2 = 0, b3 = 0;
    if (subLength == 1) {
        b0 |= kSub1;
        b2 = sub[0];
    } else if (subLength == 2) {
        b0 |= kSub2;
        b2 = sub[0];
        b3 = sub[1];
    }
    UCHAR b1 = (UCHAR)((address & 0xFE) + 1);
    if (length == 0) {
        VM_TRACE(kTraceInfo, " error! read register length is zero !\n");
        return false;
    }
    if (length > 4) {
        VM_TRACE(kTraceInfo, " more than 4 byte read, hardware not support %d !\n", (int)length);
        return false;
    }
    b0 = (UCHAR)(b0 + length);
    ULONG data = 0;
    bool ok = runPiece(bus, controlWord(b0, b1, b2, b3), 0, false, &data);
    if (!ok) return false;
    for (ULONG i = 0; i < length; ++i) buffer[i] = (UCHAR)(data >> (8 * i));
    return true;
}

bool I2cMasters::IICWriteBurst(ULONG bus, UCHAR address, ULONG length, PUCHAR data)
{
    if (length == 0) return false;  // outside the range; never issued
    ULONG first = length % 6;
    if (first == 0) first = 6;
    UCHAR b0 = (UCHAR)(kFirst + first + (length < 7 ? kLast : 0));
    UCHAR b1 = address & 0xFE;
    UCHAR piece[6];
    ULONG sent = 0;
    for (;;) {
        ULONG count = sent == 0 ? first : 6;
        for (ULONG i = 0; i < 6; ++i) piece[i] = i < count ? data[sent + i] : 0;
        ULONG control = controlWord(b0, b1, piece[0], piece[1]);
        ULONG word = controlWord(piece[2], piece[3], piece[4], piece[5]);
        if (!runPiece(bus, control, word, true, NULL)) return false;
        sent += count;
        if (sent >= length) return true;
        b0 = (UCHAR)(0x06 + (sent == length - 6 ? kLast : 0));
    }
}

bool I2cMasters::IICReadBurstRetry(ULONG bus, UCHAR address, PUCHAR buffer, ULONG length)
{
    for (ULONG i = 0; i < kAttempts; ++i)
        if (IICReadBurst(bus, address, buffer, length)) return true;
    return false;
}

bool I2cMasters::IICReadSubRetry(ULONG bus, UCHAR address, PUCHAR sub, ULONG subLength, PUCHAR buffer, ULONG length)
{
    for (ULONG i = 0; i < kAttempts; ++i)
        if (IICReadSub(bus, address, sub, subLength, buffer, length)) return true;
    return false;
}

bool I2cMasters::IICWriteBurstRetry(ULONG bus, UCHAR address, ULONG length, PUCHAR data)
{
    for (ULONG i = 0; i < kAttempts; ++i)
        if (IICWriteBurst(bus, address, length, data)) return true;
    return false;
}

bool I2cMasters::IICRead(ULONG bus, UCHAR address, PUCHAR buffer, UCHAR length)
{
    if (!window_->enterRegisters()) return false;
    bool ok = IICReadBurstRetry(bus, address, buffer, length);
    window_->releaseRegisterLock();
    return ok;
}

NTSTATUS I2cMasters::IICWrite(ULONG bus, UCHAR address, PUCHAR data, UCHAR length)
{
    if (!window_->enterRegisters()) return STATUS_DEVICE_NOT_READY;
    bool ok = IICWriteBurstRetry(bus, address, length, data);
    window_->releaseRegisterLock();
    // A transfer whose pieces never completed is reported, not hidden.
    return ok ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

bool I2cMasters::IICReadReg(ULONG bus, UCHAR address, UCHAR subAddress, PUCHAR buffer, UCHAR length)
{
    if (!window_->enterRegisters()) return false;
    bool ok = IICReadSubRetry(bus, address, &subAddress, 1, buffer, length);
    window_->releaseRegisterLock();
    return ok;
}

bool I2cMasters::IICWriteReg(ULONG bus, UCHAR address, UCHAR subAddress, PUCHAR data, UCHAR length)
{
    // The sub-address and the data are staged in one 56-byte area.
    if ((ULONG)length + 1 > kWriteRegStage) {
        VM_TRACE(kTraceInfo, "IICWriteReg: %d data bytes, at most 55 fit\n", (int)length);
        return false;
    }
    UCHAR stage[kWriteRegStage];
    stage[0] = subAddress;
    for (ULONG i = 0; i < length; ++i) stage[1 + i] = data[i];
    if (!window_->enterRegisters()) return false;
    bool ok = IICWriteBurstRetry(bus, address, (ULONG)length + 1, stage);
    window_->releaseRegisterLock();
    return ok;
}

NTSTATUS I2cMasters::readinterface(ULONG bus, UCHAR address, PUCHAR subAddress, UCHAR subAddressLength, PUCHAR buffer,
                                   UCHAR length)
{
    if (!window_->enterRegisters()) return STATUS_DEVICE_NOT_READY;
    bool ok = IICReadSubRetry(bus, address, subAddress, subAddressLength, buffer, length);
    window_->releaseRegisterLock();
    if (!ok) {
        VM_TRACE(kTraceInfo, " readinterface error !\n");
        return STATUS_TIMEOUT;
    }
    return STATUS_SUCCESS;
}
