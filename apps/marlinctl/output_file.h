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

// "-", or a name of the file standard output writes to: the output is
// standard output, and status lines go to standard error.
bool isStandardOutput(const std::string& path);
// The two names are one file, existing or still to be created. Devices and
// FIFOs (/dev/null, a pipe) may be named more than once.
bool samePlace(const std::string& a, const std::string& b);

// A file of the run with what it is to the user ("--config", "capture -o").
struct NamedFile {
    std::string role;
    std::string path;
};
// Refuses an output that is one of the inputs or another output, before
// anything is written: "x is both the --config file and capture -o".
void checkFileRoles(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

class OutputFile {
public:
    // Creates the temporary file; throws with the path and the reason. "-"
    // is standard output.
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
