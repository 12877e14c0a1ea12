#include <sim/ts/source.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::ts {

namespace {

// What is read at a time: a few DMA blocks' worth, whole packets.
constexpr size_t kChunkBytes = 512 * kPacketSize;

// Opens a file to replay and returns its descriptor and its whole packets in
// bytes. Non-blocking, so that a FIFO without a writer is refused rather than
// waited for.
int openReplay(const std::string& path, uint64_t* wholeBytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read transport stream file " + path + ": " + std::strerror(errno));
    struct stat st {};
    std::string problem;
    if (::fstat(fd, &st) != 0)
        problem = std::string("cannot read transport stream file ") + path + ": " + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = path + ": not a regular file (a FIFO or a device cannot be replayed in a loop)";
    else if (uint64_t(st.st_size) < kPacketSize)
        problem = path + ": not even one transport packet";
    if (!problem.empty()) {
        ::close(fd);
        throw std::runtime_error(problem);
    }
    *wholeBytes = uint64_t(st.st_size) / kPacketSize * kPacketSize;
    return fd;
}

// Reads up to length bytes at offset; fewer at the end of the file or on an
// error.
size_t readAt(int fd, uint8_t* out, size_t length, uint64_t offset)
{
    size_t got = 0;
    while (got < length) {
        ssize_t n = ::pread(fd, out + got, length - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}

}  // namespace

FileSource::FileSource(const std::string& path, uint32_t bitrateKbps) : bitrate_(bitrateKbps)
{
    fd_ = openReplay(path, &size_);
}

FileSource::~FileSource()
{
    if (fd_ >= 0) ::close(fd_);
}

void FileSource::check(const std::string& path)
{
    uint64_t size = 0;
    ::close(openReplay(path, &size));
}

void FileSource::refill()
{
    chunk_.resize(kChunkBytes);
    used_ = 0;
    // Twice at most: the second time from the start, when the file ended
    // early at the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (next_ >= size_) next_ = 0;
        size_t want = size_t(std::min<uint64_t>(kChunkBytes, size_ - next_));
        size_t got = readAt(fd_, chunk_.data(), want, next_) / kPacketSize * kPacketSize;
        if (got < want) size_ = next_ + got;  // the file shrank: loop over what is left
        if (got) {
            chunk_.resize(got);
            next_ += got;
            return;
        }
        if (size_ == 0) break;
    }
    size_ = 0;
    chunk_.clear();
}

void FileSource::nullPackets(uint8_t* out, size_t length)
{
    static const uint8_t header[4] = {kSyncByte, uint8_t(kNullPid >> 8), uint8_t(kNullPid), 0x10};
    for (size_t i = 0; i < length; ++i) {
        *out++ = nullAt_ < 4 ? header[nullAt_] : 0xFF;
        nullAt_ = (nullAt_ + 1) % kPacketSize;
    }
}

void FileSource::fill(uint8_t* out, size_t length)
{
    while (length) {
        if (used_ == chunk_.size() && size_) refill();
        if (!size_ && used_ == chunk_.size()) return nullPackets(out, length);
        size_t n = std::min(length, chunk_.size() - used_);
        std::memcpy(out, chunk_.data() + used_, n);
        used_ += n;
        out += n;
        length -= n;
    }
}

}  // namespace sim::ts
