// A started card with its board storage at hand: the EEPROM on master 2,
// the flash behind the SPI controller.
#pragma once

#include <support/fixture.h>

#include <host/card_storage.h>

#include <tuner/bdatuner.h>

#include <string>
#include <vector>

namespace storagetest {

using Bytes = std::vector<uint8_t>;

class StorageTest : public testsupport::MachineTest {
protected:
    sim::Eeprom24c02& eeprom() { return m->storage(0).eeprom(); }
    sim::SpiFlash& flash() { return m->storage(0).flash(); }
    sim::SpiFlashController& spi() { return m->storage(0).spi(); }

    // Forget what bring-up left in the logs.
    void clearLogs()
    {
        bridge().clearPieces();
        kernel().clearDebugText();
        kernel().clearDelays();
        spi().clearTransactions();
        flash().clearCommands();
    }
    void setEeprom(uint8_t offset, const Bytes& bytes)
    {
        auto image = eeprom().image();
        std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
        eeprom().load(image);
    }
    std::vector<BDATuner*> tuners()
    {
        Device& dev = device();
        return {dev.getTuner(0), dev.getTuner(1), dev.getTuner(2), dev.getTuner(3)};
    }
    // All four channels exist and are set up for the mode.
    void expectChannels(ULONG mode)
    {
        auto t = tuners();
        for (ULONG ch = 1; ch <= 4; ++ch) {
            ASSERT_NE(t[ch - 1], nullptr) << "channel " << ch;
            EXPECT_EQ(t[ch - 1]->channel(), ch);
            EXPECT_EQ(t[ch - 1]->mode(), mode) << "channel " << ch;
        }
    }
    Bytes eepromAt(uint8_t offset, size_t n)
    {
        auto image = eeprom().image();
        return Bytes(image.begin() + offset, image.begin() + offset + long(n));
    }
};

}  // namespace storagetest
