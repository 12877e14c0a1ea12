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

// Writes collect up to 64 KiB before a write call is made.
constexpr size_t kBufferBytes = 1 << 16;

// Process id plus a counter that is atomic, so two OutputFiles made at once in one process get
// different temporary names.
std::string uniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Character devices, FIFOs and sockets: the kinds samePlace lets two names share.
bool isStream(const struct stat& st)
{
    return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace

bool isStandardOutput(const std::string& path)
{
    if (path == "-") return true;
    struct stat out {
    }, named{};
    // Compares device and inode of what standard output has open with the named file; a name that
    // does not exist gives false.
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &named) == 0 && out.st_dev == named.st_dev &&
           out.st_ino == named.st_ino;
}

bool samePlace(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    // An empty name matches nothing; "-" matches only "-".
    if (a.empty() || b.empty()) return false;
    if (a == "-" || b == "-") return a == b;
    struct stat sa {
    }, sb{};
    bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b.c_str(), &sb) == 0;
    // Only sa is tested for a stream, since equal device and inode mean one file.
    if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !isStream(sa);
    // One name exists and the other does not: they cannot be one file.
    if (ea != eb) return false;
    std::error_code e1, e2;
    // Neither exists: the paths are compared after resolving the parts that do, so "out/../a.ts"
    // and "a.ts" match.
    fs::path ca = fs::weakly_canonical(a, e1), cb = fs::weakly_canonical(b, e2);
    return !e1 && !e2 && ca == cb;
}

void checkFileRoles(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs)
{
    for (size_t i = 0; i < outputs.size(); ++i) {
        const NamedFile& out = outputs[i];
        for (const NamedFile& in : inputs)
            if (samePlace(out.path, in.path))
                throw std::runtime_error(out.path + " is both the " + in.role + " file and the " + out.role +
                                         " output: give another file");
        // Each output is compared with every earlier one, so each pair is checked once; the first
        // clash throws.
        for (size_t j = 0; j < i; ++j)
            if (samePlace(out.path, outputs[j].path))
                throw std::runtime_error(out.role == outputs[j].role
                                             ? out.path + " is the " + out.role +
                                                   " output of two commands of the run: give another file"
                                             : out.path + " is both the " + outputs[j].role + " and the " + out.role +
                                                   " output: give another file");
    }
}

std::string fileError(const std::string& what, const std::string& path, int err)
{
    return what + " " + path + ": " + std::strerror(err);
}

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    namespace fs = std::filesystem;
    if (path_.empty()) throw std::runtime_error("an output file needs a name");
    buffer_.reserve(kBufferBytes);
    if (path_ == "-") {
        regular_ = false;
        // A duplicate, so that close in the destructor or commit leaves STDOUT_FILENO open.
        fd_ = ::dup(STDOUT_FILENO);
        if (fd_ < 0) throw std::runtime_error(fileError("cannot write", "standard output", errno));
        return;
    }
    struct stat st {};
    bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw std::runtime_error(fileError("cannot write", path_, EISDIR));
    // A device, FIFO or socket is opened without O_CREAT and temp_ stays empty, so commit closes
    // it and renames nothing.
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
    // O_EXCL makes the open fail rather than reuse or follow anything already at that name.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        int err = errno;
        // Cleared so the destructor does not unlink a file this object did not create.
        temp_.clear();
        throw std::runtime_error(fileError("cannot write", path_, err));
    }
    // The new file keeps the permissions of the one it replaces.
    if (exists) (void)::fchmod(fd_, st.st_mode & 07777);
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0) ::close(fd_);
    // After commit fd_ is -1 and temp_ empty, so nothing is closed or removed.
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::write(const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    // Example: 60000 bytes buffered and n 10000: flushed first, then 10000 buffered; n 70000 is
    // written at once by the branch below.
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
        // EINTR is retried; a write of zero bytes is taken as EIO so the loop cannot spin.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::runtime_error(fileError("cannot write", path_, w < 0 ? errno : EIO));
        done += size_t(w);
    }
    // Cleared only once every byte is out; a throw leaves the buffer as it was.
    buffer_.clear();
}

void OutputFile::commit()
{
    flush();
    // On the disk before the name points at it: a crash leaves the old file
    // or the whole new one.
    if (regular_ && ::fsync(fd_) != 0) throw std::runtime_error(fileError("cannot write", path_, errno));
    int fd = fd_;
    // Set before close so a failing close is not repeated by the destructor, which still unlinks
    // the temporary file.
    fd_ = -1;
    if (::close(fd) != 0) throw std::runtime_error(fileError("cannot write", path_, errno));
    // Standard output and devices end here: nothing to rename.
    if (temp_.empty()) return;
    // The temporary name is target_ plus a suffix, so it sits in the same directory and rename
    // replaces the target in one step; on failure temp_ is kept and the destructor removes it.
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw std::runtime_error(fileError("cannot write", path_, errno));
    // The file now lives under target_, so the destructor must not unlink it.
    temp_.clear();
}

}  // namespace marlinctl
