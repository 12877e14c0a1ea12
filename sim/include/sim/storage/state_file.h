// The file that keeps a card's non-volatile memories (EEPROM and flash)
// between runs. It is replaced atomically (a new image is written to a
// temporary file, flushed, and renamed over the old one), so that a crash at
// any moment leaves the old or the new image, and it is locked for as long as
// a machine uses it, so that a second user is refused with a clear message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

struct StateFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CardImage {
    std::vector<uint8_t> eeprom;
    std::vector<uint8_t> flash;
};

class StateFile {
public:
    // Points in a save where a test may stop the writer.
    enum class SaveStep { TempHalfWritten, TempSynced, Renamed };

    // Takes the lock (creating missing parent directories); throws
    // StateFileError when another user holds it.
    explicit StateFile(std::string path);
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    const std::string& path() const { return path_; }
    // The stored image; nothing when the file does not exist. Throws
    // StateFileError when the file is damaged or unreadable.
    std::optional<CardImage> load() const;
    void save(const CardImage& image);

    // The CRC-32 a state file ends with, over all its bytes before it.
    static uint32_t checksum(const uint8_t* data, size_t length);

    // Called at each step of a save (tests stop a writer there).
    std::function<void(SaveStep)> onSaveStep;

private:
    std::string path_;
    int lockFd_ = -1;
};

// Where card state files live by default: $XDG_STATE_HOME/veltomarlin, or
// ~/.local/state/veltomarlin when that is unset or empty.
std::string defaultStateDirectory();

}  // namespace sim
