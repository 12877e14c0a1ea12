/*
 * Keeps a card's persistent EEPROM and flash contents in its state file. Construction loads the
 * file, or builds a fresh image and writes it at once. attach then turns those bytes into the
 * simulated EEPROM, flash and SPI controller on the bridge, and drops its own copy. save writes
 * the chips' images back only when their generation counters moved since the last save or
 * discardChanges.
 */
#include <host/card_storage.h>

#include <cstdio>
#include <filesystem>

namespace host {

namespace {
constexpr uint8_t kMacOffset[4] = {0x10, 0x20, 0x30, 0x40};
constexpr uint8_t kDemodModeOffset = 0x94;

std::string resolve(const CardDescription& card)
{
    return card.stateFile.empty() ? defaultStateFile(card) : card.stateFile;
}
}  // namespace

// With no state file named, bus 2, device 5, function 0 gives card-02-05-0.state in the default
// state directory.
std::string defaultStateFile(const CardDescription& card)
{
    char name[64];
    std::snprintf(name, sizeof name, "card-%02x-%02x-%x.state", card.bus, card.device, card.function);
    return (std::filesystem::path(sim::defaultStateDirectory()) / name).string();
}

std::vector<uint8_t> CardStorage::initialEeprom(const EepromDescription& d)
{
    // Unwritten bytes stay 0xFF, as erased. At most four MACs are copied, six bytes each, each at
    // its own offset.
    std::vector<uint8_t> image(sim::Eeprom24c02::kSize, 0xFF);
    for (size_t i = 0; i < d.macs.size() && i < 4; ++i)
        std::copy(d.macs[i].begin(), d.macs[i].end(), image.begin() + kMacOffset[i]);
    image[kDemodModeOffset] = d.demodMode;
    return image;
}

CardStorage::CardStorage(const CardDescription& card)
    : file_(resolve(card)), flashPart_(card.flash), eepromSilent_(card.eeprom.silent)
{
    std::optional<sim::CardImage> stored = file_.load();
    if (!stored) {
        stored_ = {initialEeprom(card.eeprom), std::vector<uint8_t>(card.flash.sizeBytes, 0xFF)};
        file_.save(stored_);
        return;
    }
    // A stored image of the wrong size is refused rather than truncated or padded.
    if (stored->eeprom.size() != sim::Eeprom24c02::kSize)
        throw sim::StateFileError("card state file " + path() + " holds an EEPROM of " +
                                  std::to_string(stored->eeprom.size()) + " bytes, not " +
                                  std::to_string(sim::Eeprom24c02::kSize));
    if (stored->flash.size() != card.flash.sizeBytes)
        throw sim::StateFileError("card state file " + path() + " holds a flash of " +
                                  std::to_string(stored->flash.size()) + " bytes; the machine description says " +
                                  std::to_string(card.flash.sizeBytes));
    stored_ = std::move(*stored);
}

void CardStorage::attach(sim::Bridge& bridge, sim::Scheduler& scheduler)
{
    eeprom_ = std::make_shared<sim::Eeprom24c02>(scheduler);
    eeprom_->load(stored_.eeprom);
    eeprom_->setAbsent(eepromSilent_);
    flash_ = std::make_shared<sim::SpiFlash>(scheduler, flashPart_.jedecId, flashPart_.sizeBytes);
    flash_->load(stored_.flash);
    // The chips now hold the contents; save reads them back from there.
    stored_ = {};
    bridge.bus(kEepromMaster).attach(eeprom_);
    auto spi = std::make_unique<sim::SpiFlashController>(scheduler, flash_);
    spi_ = spi.get();
    bridge.setSpiController(std::move(spi));
}

void CardStorage::save()
{
    if (!eeprom_) return;  // never attached: the file holds what was loaded
    uint64_t e = eeprom_->generation(), f = flash_->generation();
    // If nothing changed since the last save or discardChanges, the file is not rewritten.
    if (e == savedEeprom_ && f == savedFlash_) return;
    file_.save({eeprom_->image(), flash_->image()});
    savedEeprom_ = e;
    savedFlash_ = f;
}

void CardStorage::discardChanges()
{
    if (!eeprom_) return;
    savedEeprom_ = eeprom_->generation();
    savedFlash_ = flash_->generation();
}

}  // namespace host
