// The card state file loader: any file is loaded into a card's EEPROM and
// flash or refused with a StateFileError. The first byte steers the input
// past the checks it cannot guess: whether its checksum is made right, and
// which flash size the card expects.
#include "fuzz_targets.h"

#include <host/card_storage.h>
#include <sim/card.h>
#include <sim/scheduler.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fuzz {

namespace {

// Time that never moves: attaching the storage starts nothing.
class StillScheduler final : public sim::Scheduler {
public:
    uint64_t nowNs() const override { return 0; }
    uint64_t after(uint64_t, std::function<void()>) override { return ++id_; }
    void cancel(uint64_t) override {}

private:
    uint64_t id_ = 0;
};

}  // namespace

int cardStateFile(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t steer = data[0];
    std::vector<uint8_t> file(data + 1, data + size);
    if ((steer & 1) && file.size() >= 4) {
        uint32_t c = sim::StateFile::checksum(file.data(), file.size() - 4);
        for (int i = 0; i < 4; ++i) file[file.size() - 4 + size_t(i)] = uint8_t(c >> (8 * i));
    }
    const std::string path = std::string(scratchDirectory()) + "/card.state";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

    host::CardDescription card;
    card.stateFile = path;
    card.flash.sizeBytes = 256u << (steer >> 4 & 7);
    try {
        host::CardStorage storage(card);
        StillScheduler scheduler;
        sim::Card board(sim::CardConfig{}, scheduler);
        storage.attach(board.bridge(), scheduler);
        if (storage.eeprom().image().size() != sim::Eeprom24c02::kSize)
            fail("card_state_file", "an EEPROM of the wrong size was loaded");
        if (storage.flash().image().size() != card.flash.sizeBytes)
            fail("card_state_file", "a flash of the wrong size was loaded");
    } catch (const sim::StateFileError& e) {
        if (!*e.what()) fail("card_state_file", "an error without a message");
    } catch (const std::exception& e) {
        fail("card_state_file", "an error other than StateFileError escaped", e.what());
    }
    std::remove(path.c_str());
    return 0;
}

}  // namespace fuzz
