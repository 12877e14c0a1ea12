/*
 * Drives a serial flash through the bridge's SPI registers. Each operation enters the register
 * window, loads one or two transmit words into SpiTx0/SpiTx1, writes a command word to SpiControl,
 * polls SpiControl until it reads 1, and takes replies from SpiRx. Every public method that gets
 * past enterRegisters releases the register lock on each return path. Programming a page takes
 * three steps: write enable, then 33 chained transfers with the flash held selected, then status
 * polling until the busy bit clears.
 */
#include "spi_flash.h"

#include "bridge.h"
#include "delay.h"
#include "register_window.h"
#include "trace.h"

#define VM_SOURCE "device"

namespace {
const UCHAR kSelect = 0x80;
const UCHAR kDeselect = 0x40;
const UCHAR kTransmit = 0x20;
const UCHAR kReceive = 0x10;

const UCHAR kRES = 0xAB;
const UCHAR kRDID = 0x9F;
const UCHAR kWREN = 0x06;
const UCHAR kWRDI = 0x04;
const UCHAR kRDSR = 0x05;
const UCHAR kREAD = 0x03;
const UCHAR kPP = 0x02;
const UCHAR kCE = 0xC7;
const UCHAR kStatusBusy = 0x01;

const UCHAR kCheckOpcode = 1;  // single-byte commands
const UCHAR kCheckData = 2;    // data transfers
const ULONG kBusyPolls = 250;
const ULONG kPageMiddleParts = 31;

// Command word: flags in byte 0, bytes to transmit (high nibble) and to
// receive (low nibble) in byte 1.
constexpr ULONG command(UCHAR flags, ULONG tx, ULONG rx)
{
    // For example, kCmdRead has flags F0h and counts 4 and 4, which gives 44F0h. Each count must
    // stay below 16 to fit its nibble.
    return (ULONG)flags | ((tx << 4 | rx) << 8);
}
const ULONG kCmdOpcode = command(kSelect | kDeselect | kTransmit, 1, 0);
const ULONG kCmdId = command(kSelect | kDeselect | kTransmit | kReceive, 1, 3);
const ULONG kCmdStatus = command(kSelect | kDeselect | kTransmit | kReceive, 1, 1);
const ULONG kCmdRead = command(kSelect | kDeselect | kTransmit | kReceive, 4, 4);
const ULONG kCmdPageFirst = command(kSelect | kTransmit, 8, 0);  // the flash stays selected
const ULONG kCmdPageMiddle = command(kTransmit, 8, 0);
const ULONG kCmdPageLast = command(kDeselect | kTransmit, 4, 0);

// Four bytes as a transmit word, the first sent in bits 0 to 7.
ULONG word(UCHAR b0, UCHAR b1, UCHAR b2, UCHAR b3)
{
    // word(kREAD, a0, a1, a2) puts the opcode in bits 0-7 so it goes out first. The three address
    // bytes follow in the order given.
    return (ULONG)b0 | ((ULONG)b1 << 8) | ((ULONG)b2 << 16) | ((ULONG)b3 << 24);
}
ULONG word(const UCHAR* p)
{
    return word(p[0], p[1], p[2], p[3]);
}
}  // namespace

bool SpiFlash::spi_Check(UCHAR mode)
{
    // Mode 1 allows 200 reads, mode 2 allows 400, and any other value allows 500. Success means
    // the low byte of SpiControl reads exactly 1. On timeout, the last value read is traced.
    ULONG limit = mode == kCheckOpcode ? 200 : mode == kCheckData ? 400 : 500;
    UCHAR last = 0;
    for (ULONG i = 0; i < limit; ++i) {
        last = (UCHAR)window_->readRegister(Reg::SpiControl);
        if (last == 1) return true;
    }
    VM_TRACE(kTraceInfo, "----------spi flash check error! %x\n", last);
    return false;
}

void SpiFlash::spiIssue(ULONG cmd, ULONG tx0)
{
    // SpiControl is written last, so the transmit words are already in place when the command word
    // arrives.
    window_->writeRegister(Reg::SpiTx0, tx0);
    window_->writeRegister(Reg::SpiControl, cmd);
}

void SpiFlash::spiIssue(ULONG cmd, ULONG tx0, ULONG tx1)
{
    window_->writeRegister(Reg::SpiTx0, tx0);
    window_->writeRegister(Reg::SpiTx1, tx1);
    window_->writeRegister(Reg::SpiControl, cmd);
}

bool SpiFlash::spiPoll(ULONG cmd, ULONG tx0, UCHAR checkMode)
{
    spiIssue(cmd, tx0);
    return spi_Check(checkMode);
}

void SpiFlash::spi_WriteEnable()
{
    if (!window_->enterRegisters()) return;
    if (!spiPoll(kCmdOpcode, kWREN, kCheckOpcode)) VM_TRACE(kTraceInfo, " spi_WriteEnable error!\n");
    window_->releaseRegisterLock();
}

void SpiFlash::spi_WriteDisable()
{
    if (!window_->enterRegisters()) return;
    if (!spiPoll(kCmdOpcode, kWRDI, kCheckOpcode)) VM_TRACE(kTraceInfo, " spi_WriteDisable error!\n");
    window_->releaseRegisterLock();
}

bool SpiFlash::spi_GetFlashID(PUCHAR id)
{
    VM_ASSERT(id);
    if (!window_->enterRegisters()) return false;
    bool ok = false;
    window_->writeRegister(Reg::SpiRx, 1);
    // RES goes first as a one-byte command, then RDID with three receive bytes. id[0] takes bits
    // 0-7 of SpiRx, id[1] bits 8-15 and id[2] bits 16-23.
    if (!spiPoll(kCmdOpcode, kRES, kCheckOpcode)) {
        VM_TRACE(kTraceInfo, " spi_GetFlashID error 00 !\n");
    } else if (!spiPoll(kCmdId, kRDID, kCheckOpcode)) {
        VM_TRACE(kTraceInfo, " spi read ID error!\n");
    } else {
        ULONG v = window_->readRegister(Reg::SpiRx);
        id[0] = (UCHAR)v;          // manufacturer
        id[1] = (UCHAR)(v >> 8);   // memory type
        id[2] = (UCHAR)(v >> 16);  // capacity
        ok = true;
    }
    window_->releaseRegisterLock();
    return ok;
}

bool SpiFlash::spi_ChipErase()
{
    if (!window_->enterRegisters()) return false;
    // Only a failed enterRegisters gives false. Otherwise true means just that the CE opcode was
    // issued, not that the erase finished.
    spi_WriteEnable();
    spiIssue(kCmdOpcode, kCE);
    // The erase runs on in the flash; spi_StatusReady tells when it is over.
    Delay::sleepMsPassive(1);
    window_->releaseRegisterLock();
    return true;
}

bool SpiFlash::spi_StatusReady()
{
    if (!window_->enterRegisters()) return false;
    // spi_Check is not run on RDSR here. A fixed 2 ms wait comes before the status byte is read
    // from SpiRx. A false return means either busy or that the window could not be entered.
    spiIssue(kCmdStatus, kRDSR);
    Delay::sleepMsPassive(2);
    UCHAR status = (UCHAR)window_->readRegister(Reg::SpiRx);
    VM_TRACE(kTraceInfo, "read status register: %x\n", status);
    window_->releaseRegisterLock();
    return !(status & kStatusBusy);
}

bool SpiFlash::spi_read32bit(PUCHAR address, PULONG value)
{
    VM_ASSERT(address);
    VM_ASSERT(value);
    if (!window_->enterRegisters()) return false;
    // Transmits READ plus a three-byte address and receives four bytes, which arrive whole in
    // SpiRx. *value is left untouched on failure.
    bool ok = spiPoll(kCmdRead, word(kREAD, address[0], address[1], address[2]), kCheckData);
    if (ok)
        *value = window_->readRegister(Reg::SpiRx);
    else
        VM_TRACE(kTraceInfo, " spi_read32bit error!\n");
    window_->releaseRegisterLock();
    return ok;
}

// The page goes out in 33 transactions with the flash kept selected: the
// opcode, the address and 4 bytes, then 31 times 8 bytes, then the last 4.
bool SpiFlash::spiPageTransfers(PUCHAR address, PUCHAR page)
{
    // The first transfer carries PP and the address in tx0 and page bytes 0-3 in tx1. Middle
    // transfer k sends bytes 4+8k to 11+8k, so k = 0..30 covers bytes 4-251. The last transfer
    // sends 252-255, 256 bytes in all. A failed check returns at once.
    spiIssue(kCmdPageFirst, word(kPP, address[0], address[1], address[2]), word(page));
    if (!spi_Check(kCheckData)) return false;
    for (ULONG k = 0; k < kPageMiddleParts; ++k) {
        spiIssue(kCmdPageMiddle, word(page + 4 + 8 * k), word(page + 8 + 8 * k));
        if (!spi_Check(kCheckData)) return false;
    }
    spiIssue(kCmdPageLast, word(page + 252));
    return spi_Check(kCheckData);
}

bool SpiFlash::spi_Write32bit(PUCHAR address, PUCHAR page)
{
    VM_ASSERT(address);
    VM_ASSERT(page);
    if (!window_->enterRegisters()) return false;
    // Write enable comes before the page transfers, and page must hold 256 bytes.
    spi_WriteEnable();
    bool ok = spiPageTransfers(address, page);
    if (!ok) {
        VM_TRACE(kTraceInfo, " spi_Write32bit 1 error!\n");
        window_->releaseRegisterLock();
        return false;
    }
    UCHAR status = 0;
    // RDSR is polled up to 250 times, each poll bounded by spi_Check. The method succeeds when
    // busy clears on polls 1 to 249. It fails on a failed poll or on reaching poll 250.
    for (ULONG poll = 1;; ++poll) {
        if (!spiPoll(kCmdStatus, kRDSR, kCheckOpcode)) {
            VM_TRACE(kTraceInfo, " spi_Write32bit 2 error!\n");
            ok = false;
            break;
        }
        status = (UCHAR)window_->readRegister(Reg::SpiRx);
        // The last poll fails the program whatever it shows.
        if (poll == kBusyPolls) {
            VM_TRACE(kTraceInfo, "write 16 bit-------------------------------------------------------- register: %x\n",
                     status);
            ok = false;
            break;
        }
        if (!(status & kStatusBusy)) break;
    }
    window_->releaseRegisterLock();
    return ok;
}
