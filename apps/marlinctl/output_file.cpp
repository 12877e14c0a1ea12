// A file written under a temporary name and renamed into place.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace marlinctl {

namespace {

constexpr size_t kBufferBytes = 1 << 16;

std::string uniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

std::string fileError(const std::string& what, const std::string& path, int err)
{
    return what + " " + path + ": " + std::strerror(err);
}

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    namespace fs = std::filesystem;
    if (path_.empty()) throw std::runtime_error("an output file needs a name");
    buffer_.reserve(kBufferBytes);
    struct stat st {};
    bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw std::runtime_error(fileError("cannot write", path_, EISDIR));
    if (exists && !S_ISREG(st.st_mode)) {
        regular_ = false;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) throw std::runtime_error(fileError("cannot write", path_, errno));
        return;
    }
    // A link is followed: the file it points to is replaced, not the link.
    std::error_code ec;
    target_ = path_;
    if (fs::is_symlink(fs::symlink_status(path_, ec))) {
        fs::path target = fs::weakly_canonical(path_, ec);
        if (ec) throw std::runtime_error(fileError("cannot write", path_, ec.value()));
        target_ = target.string();
    }
    temp_ = target_ + uniqueSuffix();
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        int err = errno;
        temp_.clear();
        throw std::runtime_error(fileError("cannot write", path_, err));
    }
    // The new file keeps the permissions of the one it replaces.
    if (exists) (void)::fchmod(fd_, st.st_mode & 07777);
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::write(const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    if (buffer_.size() + n > kBufferBytes) flush();
    if (n >= kBufferBytes) {
        buffer_.assign(p, p + n);
        flush();
        return;
    }
    buffer_.insert(buffer_.end(), p, p + n);
}

void OutputFile::flush()
{
    if (fd_ < 0) throw std::runtime_error(fileError("cannot write", path_, EBADF));
    size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::runtime_error(fileError("cannot write", path_, w < 0 ? errno : EIO));
        done += size_t(w);
    }
    buffer_.clear();
}

void OutputFile::commit()
{
    flush();
    // On the disk before the name points at it: a crash leaves the old file
    // or the whole new one.
    if (regular_ && ::fsync(fd_) != 0) throw std::runtime_error(fileError("cannot write", path_, errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw std::runtime_error(fileError("cannot write", path_, errno));
    if (temp_.empty()) return;
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw std::runtime_error(fileError("cannot write", path_, errno));
    temp_.clear();
}

}  // namespace marlinctl
