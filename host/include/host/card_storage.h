// A card's board storage: the EEPROM on I2C master 2, the SPI flash behind
// the bridge's SPI controller, and the state file that keeps both between
// runs.
#pragma once

#include <host/description.h>
#include <sim/bridge.h>
#include <sim/storage/eeprom.h>
#include <sim/storage/spi_controller.h>
#include <sim/storage/spi_flash.h>
#include <sim/storage/state_file.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

constexpr int kEepromMaster = 2;

class CardStorage {
public:
    // Locks the card's state file and loads it, or creates it from the
    // description's defaults. Throws sim::StateFileError.
    explicit CardStorage(const CardDescription& card);
    CardStorage(const CardStorage&) = delete;
    CardStorage& operator=(const CardStorage&) = delete;

    // Builds the EEPROM and the flash with the stored contents and puts them
    // on the card.
    void attach(sim::Bridge& bridge, sim::Scheduler& scheduler);
    // Writes the state file when anything changed since it was last written.
    // Throws sim::StateFileError; the file then holds what it held before.
    void save();
    // Gives up the changes not yet saved (after a save that failed and was
    // reported): the machine's end does not try to save them again.
    void discardChanges();

    const std::string& path() const { return file_.path(); }
    sim::Eeprom24c02& eeprom() { return *eeprom_; }
    sim::SpiFlash& flash() { return *flash_; }
    sim::SpiFlashController& spi() { return *spi_; }

    // The EEPROM of a new card: erased, with the MAC addresses at 0x10,
    // 0x20, 0x30, 0x40 and the demodulator mode at 0x94.
    static std::vector<uint8_t> initialEeprom(const EepromDescription& d);

private:
    sim::StateFile file_;
    FlashDescription flashPart_;
    bool eepromSilent_;
    sim::CardImage stored_;
    std::shared_ptr<sim::Eeprom24c02> eeprom_;
    std::shared_ptr<sim::SpiFlash> flash_;
    sim::SpiFlashController* spi_ = nullptr;  // owned by the bridge
    uint64_t savedEeprom_ = 0;
    uint64_t savedFlash_ = 0;
};

// The card's state file when the description names none: one per PCI
// address in the default state directory.
std::string defaultStateFile(const CardDescription& card);

}  // namespace host
