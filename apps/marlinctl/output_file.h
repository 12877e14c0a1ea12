// A file a command writes. The bytes go to a new file next to the final name
// and replace it only when the command commits, so that a command that fails
// leaves an existing file as it was; every write is checked, the last
// buffered one at commit too. A device or a FIFO (/dev/null, a pipe) is
// written in place: it cannot be replaced.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace marlinctl {

// "cannot write PATH: REASON", from an errno value.
std::string fileError(const std::string& what, const std::string& path, int err);

class OutputFile {
public:
    // Creates the temporary file; throws with the path and the reason.
    explicit OutputFile(std::string path);
    ~OutputFile();  // an uncommitted temporary file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, size_t n);
    // Writes what is buffered, flushes it to the disk and puts the file in
    // place. Throws with the path and the reason.
    void commit();
    const std::string& path() const { return path_; }

private:
    void flush();

    std::string path_;    // as given
    std::string target_;  // where it lands, symbolic links followed
    std::string temp_;    // empty: written in place
    int fd_ = -1;
    bool regular_ = true;
    std::vector<char> buffer_;
};

}  // namespace marlinctl
