/*
 * Creates a fresh temporary directory to hold card 0's state file, then brings up the default
 * machine on a virtual clock with the given demod mode in the card's EEPROM. The destructor tears
 * the machine down and destroys it before deleting that directory.
 */
#include "dshow_machine.h"

#include <host/machine.h>
#include <sim/chips/tuner_model.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace dshowtest {

struct CardMachine::Impl {
    std::filesystem::path dir;
    std::unique_ptr<host::Machine> machine;
};

CardMachine::CardMachine(uint8_t mode) : impl_(std::make_unique<Impl>())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vm-dshow-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then names the directory it created; a null
    // return means no directory was made.
    EXPECT_TRUE(mkdtemp(pattern.data()));
    impl_->dir = pattern;
    auto d = host::MachineDescription::defaults();
    d.cards[0].eeprom.demodMode = mode;
    d.cards[0].stateFile = (impl_->dir / "card0.state").string();
    impl_->machine = std::make_unique<host::Machine>(d, platform::ClockMode::Virtual);
    EXPECT_EQ(impl_->machine->bringUp(), STATUS_SUCCESS);
}

CardMachine::~CardMachine()
{
    impl_->machine->tearDown();
    impl_->machine.reset();
    std::filesystem::remove_all(impl_->dir);
}

uint32_t CardMachine::tunedFrequencyKHz(int channel)
{
    return impl_->machine->rfTuner(0, channel).tuning().frequencyKHz;
}

}  // namespace dshowtest
