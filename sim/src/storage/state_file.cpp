#include <sim/storage/state_file.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace sim {

namespace {

// Layout: magic, version, EEPROM length, flash length, the two images, and a
// CRC-32 over everything before it (all numbers little-endian).
const char kMagic[8] = {'V', 'M', 'C', 'A', 'R', 'D', 'S', 'T'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeader = 8 + 3 * 4;

// zlib's CRC-32 (the reflected one, as in zip and PNG): the state file holds
// the whole flash and is checked on every start.
uint32_t crc32(const uint8_t* p, size_t n)
{
    uLong c = ::crc32(0L, Z_NULL, 0);
    while (n > 0) {
        uInt chunk = uInt(std::min<size_t>(n, 1u << 30));
        c = ::crc32(c, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return uint32_t(c);
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string sysError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

void writeAll(int fd, const uint8_t* p, size_t n, const std::string& path)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw StateFileError(sysError("cannot write", path));
        p += w;
        n -= size_t(w);
    }
}

// What a path that is not a regular file is, in words.
const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

void syncDirectory(const std::string& path)
{
    std::string dir = std::filesystem::path(path).parent_path().string();
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

StateFile::StateFile(std::string path) : path_(std::move(path))
{
    // A device, a FIFO or a directory would hang the load or eat memory,
    // and no lock file belongs next to one.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw StateFileError("card state file " + path_ + " is " + kindOf(st.st_mode) + ", not a regular file");
    std::error_code ec;
    auto parent = std::filesystem::path(path_).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // The lock lives on a file of its own: the state file itself is replaced
    // by every save, and a lock on a replaced file protects nothing.
    std::string lockPath = path_ + ".lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0) throw StateFileError(sysError("cannot open the lock file", lockPath));
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(lockFd_);
        lockFd_ = -1;
        if (err == EWOULDBLOCK) throw StateFileError("card state file " + path_ + " is in use by another machine");
        errno = err;
        throw StateFileError(sysError("cannot lock", lockPath));
    }
}

StateFile::~StateFile()
{
    if (lockFd_ >= 0) ::close(lockFd_);  // closing drops the lock
}

uint32_t StateFile::checksum(const uint8_t* data, size_t length)
{
    return crc32(data, length);
}

std::optional<CardImage> StateFile::load() const
{
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        if (!std::filesystem::exists(path_)) return std::nullopt;
        throw StateFileError("cannot read card state file " + path_);
    }
    // One read of the whole file: it holds the flash, megabytes.
    std::vector<uint8_t> b;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        b.resize(size_t(size));
        in.read(reinterpret_cast<char*>(b.data()), size);
        if (in.gcount() != size) throw StateFileError("cannot read card state file " + path_);
    }
    auto damaged = [&](const std::string& why) {
        return StateFileError("card state file " + path_ + " is damaged: " + why);
    };
    if (b.size() < kHeader + 4 || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0)
        throw damaged("not a card state file");
    if (get32(b, 8) != kVersion) throw damaged("unknown version " + std::to_string(get32(b, 8)));
    uint64_t eepromLen = get32(b, 12), flashLen = get32(b, 16);
    if (kHeader + eepromLen + flashLen + 4 != b.size()) throw damaged("length does not match its contents");
    if (crc32(b.data(), b.size() - 4) != get32(b, b.size() - 4)) throw damaged("checksum mismatch");
    CardImage image;
    auto p = b.begin() + kHeader;
    image.eeprom.assign(p, p + long(eepromLen));
    image.flash.assign(p + long(eepromLen), p + long(eepromLen + flashLen));
    return image;
}

void StateFile::save(const CardImage& image)
{
    std::vector<uint8_t> b(kMagic, kMagic + sizeof kMagic);
    put32(b, kVersion);
    put32(b, uint32_t(image.eeprom.size()));
    put32(b, uint32_t(image.flash.size()));
    b.insert(b.end(), image.eeprom.begin(), image.eeprom.end());
    b.insert(b.end(), image.flash.begin(), image.flash.end());
    put32(b, crc32(b.data(), b.size()));

    // Only the lock holder writes, so a fixed temporary name is safe; a
    // leftover from a writer that died is simply overwritten.
    std::string tmp = path_ + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw StateFileError(sysError("cannot create", tmp));
    try {
        size_t half = b.size() / 2;
        writeAll(fd, b.data(), half, tmp);
        if (onSaveStep) onSaveStep(SaveStep::TempHalfWritten);
        writeAll(fd, b.data() + half, b.size() - half, tmp);
        if (::fsync(fd) != 0) throw StateFileError(sysError("cannot flush", tmp));
        int closed = ::close(fd);
        fd = -1;
        if (closed != 0) throw StateFileError(sysError("cannot close", tmp));
        if (onSaveStep) onSaveStep(SaveStep::TempSynced);
        if (::rename(tmp.c_str(), path_.c_str()) != 0) throw StateFileError(sysError("cannot replace", path_));
    } catch (...) {
        // A save that failed leaves the old file and no half-written new one.
        int err = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        errno = err;
        throw;
    }
    syncDirectory(path_);
    if (onSaveStep) onSaveStep(SaveStep::Renamed);
}

std::string defaultStateDirectory()
{
    // A relative XDG_STATE_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg == '/') return (std::filesystem::path(xdg) / "veltomarlin").string();
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw StateFileError("neither XDG_STATE_HOME nor HOME is set: no place for card state files");
    return (std::filesystem::path(home) / ".local" / "state" / "veltomarlin").string();
}

}  // namespace sim
