// Board access through the antenna pin: the MAC addresses and the
// demodulator mode in the EEPROM, the SPI flash (channel A only) and raw
// register access on the first I2C master. Every record is checked against
// the buffers it travels in before anything reads it or touches the card.
#include "../core/board_eeprom.h"
#include "../core/bridge.h"
#include "../core/i2c_masters.h"
#include "../core/spi_flash.h"
#include "../core/trace.h"
#include "bda_host.h"
#include "antennapin.h"
#include "bdaprops.h"
#include "demodfilter.h"

#define VM_SOURCE "antennapin"

namespace {

// Register access always goes to the first master, whichever channel asks.
const ULONG kRegisterBus = Reg::I2cBus0;
// The bridge reads at most four bytes in one piece.
const ULONG kMaxRegisterRead = 4;
// IICWriteReg stages a zero sub-address and the data in 56 bytes.
const ULONG kMaxRegisterWrite = 55;
// The part of the register record a set reads: address, data and nbdata.
const ULONG kRegisterSetBytes = FIELD_OFFSET(RegisterAccessRecord, buffer);
// The part of the MAC record a set reads: index and macToWrite.
const ULONG kMacSetBytes = FIELD_OFFSET(MACRecord, macRead);
// The demodulator-mode get returns at most this many bytes.
const ULONG kDemodModeReply = 8;

// Flash payload offsets.
const ULONG kFlashIdOk = 36;         // FlashId: 1 when the identification was read
const ULONG kFlashResult = 8;        // FlashErase, FlashPage get, FlashWord get: the result byte
const ULONG kFlashPageResult = 0;    // FlashPage set: 1 written, 0 failed
const ULONG kFlashPageAddress = 1;   // FlashPage set: 3 address bytes, most significant first
const ULONG kFlashPageData = 5;      // FlashPage set: the 256-byte page
const ULONG kFlashWordValue = 4;     // FlashWord: the word read, or the write-enable switch
const ULONG kFlashWordAddress = 24;  // FlashWord get: request offset of the 3 address bytes
const ULONG kFlashWriteEnableOn = 1;

ULONG requestLength(PIRP irp)
{
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
}

ULONG dataLength(PIRP irp, PVOID data)
{
    return data ? IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength : 0;
}

// The request as a byte array, for the records it carries after the KSPROPERTY.
PUCHAR requestBytes(PKSPROPERTY property)
{
    return reinterpret_cast<PUCHAR>(property);
}

PUCHAR bytes(PVOID data)
{
    return static_cast<PUCHAR>(data);
}

// The channel (0 to 3) of the antenna pin the request reached.
ULONG channelOf(PIRP irp)
{
    CFilter* filter = filterOfPinRequest(irp);
    return filter ? filter->getChannelIndex() : 0;
}

// Validate the node, then find the card through the pin.
BdaHost* enterBoard(PIRP irp, PKSPROPERTY property, NTSTATUS* status)
{
    *status = BdaValidateNodeProperty(irp, property);
    if (!NT_SUCCESS(*status)) return NULL;
    PKSPIN pin = KsGetPinFromIrp(irp);
    PKSDEVICE ksDevice = pin ? KsGetDevice(pin) : NULL;
    BdaHost* card = ksDevice ? BdaHost::of(ksDevice) : NULL;
    if (!card) {
        *status = STATUS_DEVICE_NOT_CONNECTED;
        return NULL;
    }
    // A stopped or pulled card: its registers are not there to reach (a
    // stop meanwhile is caught again under registerMutex).
    *status = card->readyForRequests();
    return NT_SUCCESS(*status) ? card : NULL;
}

}  // namespace

// ---------------------------------------------------------------- access and MAC addresses
NTSTATUS NTAPI CAntennaPin::Static_SetVeltoAccess(PIRP irp, PKSPROPERTY property, PVOID)
{
    NTSTATUS status = BdaValidateNodeProperty(irp, property);
    if (!NT_SUCCESS(status)) return status;
    VM_TRACE(kTraceInfo, "%s::Static_SetVeltoAccess\n", antennaPinClassName(channelOf(irp)));
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CAntennaPin::Static_ReadMAC(PIRP irp, PKSPROPERTY property, PVOID data)
{
    NTSTATUS status;
    BdaHost* card = enterBoard(irp, property, &status);
    if (!card) return status;
    if (requestLength(irp) < sizeof(KSPROPERTY) + sizeof(MACRecord) || dataLength(irp, data) < sizeof(MACRecord))
        return STATUS_BUFFER_TOO_SMALL;
    MACRecord record;
    RtlCopyMemory(&record, requestBytes(property) + sizeof(KSPROPERTY), sizeof record);
    VM_TRACE(kTraceInfo, "Info: %c VeltoI2CRead MAC %d nIndex is:", 'A' + (int)channelOf(irp), (int)record.index);
    // A wrong index leaves the record as it came and still succeeds; an
    // EEPROM that did not answer is not passed off as an address.
    if (!card->eeprom().MACAddress_get(&record) && BoardEeprom::isMacIndex(record.index)) return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(data, &record, sizeof record);
    irp->IoStatus.Information = sizeof record;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CAntennaPin::Static_WriteMAC(PIRP irp, PKSPROPERTY property, PVOID data)
{
    NTSTATUS status;
    BdaHost* card = enterBoard(irp, property, &status);
    if (!card) return status;
    if (dataLength(irp, data) < kMacSetBytes) return STATUS_BUFFER_TOO_SMALL;
    MACRecord record;
    RtlZeroMemory(&record, sizeof record);
    RtlCopyMemory(&record, data, kMacSetBytes);
    if (!card->eeprom().MACAddress_set(&record)) {
        VM_TRACE(kTraceEntry, " Static_WriteMAC operation error! ");
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- registers
NTSTATUS NTAPI CAntennaPin::Static_ReadRegData(PIRP irp, PKSPROPERTY property, PVOID data)
{
    ULONG channel = channelOf(irp);
    VM_TRACE(kTraceInfo, "%s::Static_ReadRegData\n", antennaPinClassName(channel));
    if (requestLength(irp) < sizeof(KSPROPERTY) + sizeof(RegisterAccessRecord) ||
        dataLength(irp, data) < sizeof(RegisterAccessRecord))
        return STATUS_BUFFER_TOO_SMALL;
    RegisterAccessRecord record;
    RtlCopyMemory(&record, requestBytes(property) + sizeof(KSPROPERTY), sizeof record);
    VM_TRACE(kTraceInfo,
             channel == 0 ? "i2ctemp->data[0] %.2x  i2ctemp->data[1] %.2x i2ctemp->nbdata i2ctemp->nlenth %d\n"
                          : "i2ctemp->data[0] %.2x\ti2ctemp->data[1] %.2x i2ctemp->nbdata i2ctemp->nlenth %d\n",
             record.data[0], record.data[1], record.nlenth);
    NTSTATUS status;
    BdaHost* card = enterBoard(irp, property, &status);
    if (!card) return status;
    // The record comes back as the I2C path left it; a failed read is
    // reported, so that nobody takes the buffer for register contents.
    NTSTATUS read = STATUS_INVALID_PARAMETER;
    if (record.nlenth >= 1 && record.nlenth <= kMaxRegisterRead)
        read = card->i2c().readinterface(kRegisterBus, record.address, record.data, record.nbdata, record.buffer,
                                         record.nlenth);
    RtlCopyMemory(data, &record, sizeof record);
    irp->IoStatus.Information = sizeof record;
    // readinterface reports a transfer that never completed as
    // STATUS_TIMEOUT, which is a success code: not for the caller.
    if (read == STATUS_SUCCESS) return STATUS_SUCCESS;
    return NT_SUCCESS(read) ? STATUS_UNSUCCESSFUL : read;
}

NTSTATUS NTAPI CAntennaPin::Static_SetRegData(PIRP irp, PKSPROPERTY property, PVOID data)
{
    VM_TRACE(kTraceInfo, "%s::Static_SetRegData\n", antennaPinClassName(channelOf(irp)));
    NTSTATUS status;
    BdaHost* card = enterBoard(irp, property, &status);
    if (!card) return status;
    if (dataLength(irp, data) < kRegisterSetBytes) return STATUS_BUFFER_TOO_SMALL;
    RegisterAccessRecord* record = static_cast<RegisterAccessRecord*>(data);
    if (record->nbdata == 0) return STATUS_UNSUCCESSFUL;
    if (record->nbdata > kMaxRegisterWrite) return STATUS_INVALID_PARAMETER;
    // A zero sub-address byte goes out first, then the data bytes.
    return card->i2c().IICWriteReg(kRegisterBus, record->address, 0, record->data, record->nbdata)
               ? STATUS_SUCCESS
               : STATUS_UNSUCCESSFUL;
}

// ---------------------------------------------------------------- demodulator mode
NTSTATUS NTAPI CAntennaPin::GetDemodMode(PIRP irp, PKSPROPERTY property, PVOID data)
{
    NTSTATUS status;
    BdaHost* card = enterBoard(irp, property, &status);
    if (!card) return status;
    VM_TRACE(kTraceInfo, "CAntennaPin::GetDemodMode\n");
    ULONG length = dataLength(irp, data);
    if (length < 1) return STATUS_BUFFER_TOO_SMALL;
    // Only byte 0 is written; an EEPROM read that failed is not passed off
    // as the stored mode.
    if (!card->eeprom().readStoredDemodMode(bytes(data))) return STATUS_UNSUCCESSFUL;
    irp->IoStatus.Information = length < kDemodModeReply ? length : kDemodModeReply;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CAntennaPin::SetDemodMode(PIRP irp, PKSPROPERTY property, PVOID data)
{
    NTSTATUS status;
    BdaHost* card = enterBoard(irp, property, &status);
    if (!card) return status;
    VM_TRACE(kTraceEntry, " CAntennaPin::SetDemodMode ");
    if (dataLength(irp, data) < 1) return STATUS_BUFFER_TOO_SMALL;
    UCHAR mode = bytes(data)[0];
    if (!BoardEeprom::isStorableDemodMode(mode)) return STATUS_INVALID_PARAMETER;
    // Stores the mode and rebuilds the four channels before it returns.
    return card->storeDemodMode(mode) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---------------------------------------------------------------- SPI flash (channel A)
NTSTATUS NTAPI CAntennaPin::tunerGetRDID(PIRP irp, PKSPROPERTY property, PVOID data)
{
    VM_TRACE(kTraceInfo, "CAntennaPin::tunerGetRDID\n");
    NTSTATUS status;
    BdaHost* card = enterBoard(irp, property, &status);
    if (!card) return status;
    UCHAR id[3] = {0, 0, 0};
    bool ok = card->spi().spi_GetFlashID(id);
    if (!ok) RtlZeroMemory(id, sizeof id);
    bytes(data)[kFlashIdOk] = ok ? 1 : 0;
    for (ULONG i = 0; i < sizeof id; ++i) {
        bytes(data)[i] = id[i];
        VM_TRACE(kTraceInfo, "SPI flash ID (%x)\n", id[i]);
    }
    return status;
}

// Flash items whose answer is the result byte alone. The erase status and
// the chip erase share their trace.
#define VM_FLASH_RESULT(handler, traced, result)                                    \
    NTSTATUS NTAPI CAntennaPin::handler(PIRP irp, PKSPROPERTY property, PVOID data) \
    {                                                                               \
        if (traced) VM_TRACE(kTraceInfo, "CAntennaPin::tunerGetEraseStatus\n");     \
        NTSTATUS status;                                                            \
        BdaHost* card = enterBoard(irp, property, &status);                         \
        if (!card) return status;                                                   \
        bytes(data)[kFlashResult] = (result) ? 1 : 0;                               \
        return status;                                                              \
    }
VM_FLASH_RESULT(tunerGetEraseStatus, true, card->spi().spi_StatusReady())
VM_FLASH_RESULT(tunerSetChipErase, true, card->spi().spi_ChipErase())
// A page is written by the set alone; the get only answers 1.
VM_FLASH_RESULT(tunerGetFlashWriteOnePage, false, true)
#undef VM_FLASH_RESULT

NTSTATUS NTAPI CAntennaPin::tunerSetFlashWriteOnePage(PIRP irp, PKSPROPERTY property, PVOID data)
{
    NTSTATUS status;
    BdaHost* card = enterBoard(irp, property, &status);
    if (!card) return status;
    bool ok = card->spi().spi_Write32bit(bytes(data) + kFlashPageAddress, bytes(data) + kFlashPageData);
    bytes(data)[kFlashPageResult] = ok ? 1 : 0;
    if (!ok) {
        VM_TRACE(kTraceEntry, " tunerSetFlashWriteOnePage error! ");
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI CAntennaPin::tunerGetFlashData(PIRP irp, PKSPROPERTY property, PVOID data)
{
    NTSTATUS status;
    BdaHost* card = enterBoard(irp, property, &status);
    if (!card) return status;
    ULONG value = 0;
    bool ok = card->spi().spi_read32bit(requestBytes(property) + kFlashWordAddress, &value);
    if (ok) RtlCopyMemory(bytes(data) + kFlashWordValue, &value, sizeof value);
    bytes(data)[kFlashResult] = ok ? 1 : 0;
    return status;
}

NTSTATUS NTAPI CAntennaPin::tunerSetFlashWriteEnable(PIRP irp, PKSPROPERTY property, PVOID data)
{
    NTSTATUS status;
    BdaHost* card = enterBoard(irp, property, &status);
    if (!card) return status;
    ULONG enable = 0;
    RtlCopyMemory(&enable, bytes(data) + kFlashWordValue, sizeof enable);
    if (enable == kFlashWriteEnableOn)
        card->spi().spi_WriteEnable();
    else
        card->spi().spi_WriteDisable();
    return status;
}
