// The bridge's SPI controller and the card's NOR flash: identification,
// chip erase, status, word read and page program. The driver never uses the
// flash itself; these serve the board-access properties.
#pragma once

#include <ntddk.h>

class RegisterWindow;

class SpiFlash {
public:
    explicit SpiFlash(RegisterWindow* window) : window_(window) {}

    bool spi_Check(UCHAR mode);
    void spi_WriteEnable();
    void spi_WriteDisable();
    bool spi_GetFlashID(PUCHAR id);
    bool spi_ChipErase();
    bool spi_StatusReady();
    bool spi_read32bit(PUCHAR address, PULONG value);
    bool spi_Write32bit(PUCHAR address, PUCHAR page);

private:
    void spiIssue(ULONG command, ULONG tx0);
    void spiIssue(ULONG command, ULONG tx0, ULONG tx1);
    bool spiPoll(ULONG command, ULONG tx0, UCHAR checkMode);
    bool spiPageTransfers(PUCHAR address, PUCHAR page);

    RegisterWindow* window_;
};
