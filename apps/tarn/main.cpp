// tarn: the mode tool in a simulated machine. Builds the machine from its
// description (default: one card) as marlinctl does, brings it up, runs Tarn
// in a desktop window and takes the machine down, so that a mode Tarn wrote
// is what the next run reads. It exits nonzero when the run ends on an
// error: a file it cannot read or write, or an error the dialog showed.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>

#include <host/machine.h>
#include <platform/ui_backend.h>
#include <platform/ui_fltk.h>
#include <platform/win32host.h>
#include <sim/storage/state_file.h>

int AfxWinMain(struct HINSTANCE__*, struct HINSTANCE__*, char*, int);

namespace {

// Exit codes (also in the README).
constexpr int kExitDialogError = 1;  // the dialog showed an error (no device, a failed set)
constexpr int kExitError = 2;        // a bad command line, a file that cannot be read or written

// The system's tuning spaces persist per machine, beside its card state.
std::string tuningSpaceStore(host::Machine& m)
{
    std::filesystem::path dir = m.cardCount() ? std::filesystem::path(m.storage(0).path()).parent_path()
                                              : std::filesystem::path(sim::defaultStateDirectory());
    if (dir.empty()) dir = ".";
    std::filesystem::create_directories(dir);
    return (dir / "tuningspaces.json").string();
}

bool samePlace(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !S_ISCHR(sa.st_mode) && !S_ISFIFO(sa.st_mode);
    std::error_code e1, e2;
    return std::filesystem::weakly_canonical(a, e1) == std::filesystem::weakly_canonical(b, e2) && !e1 && !e2;
}

// The debug log: refused when it would overwrite a file the run reads or
// keeps; every write checked, the first failure kept for the end.
class DebugLog {
public:
    DebugLog(const std::string& path, host::Machine& m, const std::string& config) : path_(path)
    {
        if (!config.empty() && samePlace(path, config))
            throw std::runtime_error(path + " is the --config file: give another debug log");
        for (size_t i = 0; i < m.cardCount(); ++i)
            for (const char* suffix : {"", ".lock", ".tmp"})
                if (samePlace(path, m.storage(i).path() + suffix))
                    throw std::runtime_error(path + " is a file of card " + std::to_string(i) +
                                             "'s state: give another debug log");
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd_ < 0) throw std::runtime_error("cannot write debug log " + path + ": " + std::strerror(errno));
    }
    ~DebugLog()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    void write(const std::string& s)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (size_t done = 0; done < s.size() && error_.empty();) {
            ssize_t w = ::write(fd_, s.data() + done, s.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) error_ = "cannot write debug log " + path_ + ": " + std::strerror(w < 0 ? errno : EIO);
            if (w > 0) done += size_t(w);
        }
    }
    std::string error()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return error_;
    }

private:
    std::string path_;
    int fd_ = -1;
    std::mutex lock_;
    std::string error_;
};

// The window system's backend, watched for the errors the dialog shows: a
// box captioned "error" or one of the application's own (no device, a
// property it cannot use).
class WatchedBackend : public platform::ui::Backend {
public:
    explicit WatchedBackend(platform::ui::Backend& inner) : inner_(inner) {}
    std::unique_ptr<platform::ui::DialogWindow> createDialog(const platform::ui::DialogTemplate& t,
                                                             platform::ui::WindowEvents& events) override
    {
        return inner_.createDialog(t, events);
    }
    int messageBox(platform::ui::DialogWindow* owner, const std::string& text, const std::string& caption,
                   unsigned type) override
    {
        if ((caption == "error" || !owner) && error_.empty()) error_ = text;
        return inner_.messageBox(owner, text, caption, type);
    }
    void* loadIcon(unsigned id) override { return inner_.loadIcon(id); }
    const std::string& error() const { return error_; }

private:
    platform::ui::Backend& inner_;
    std::string error_;
};

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"tarn: read and change the Velto Marlin card's demodulator mode"};
    std::string config, debugLog, driverImage;
    app.add_option("--config", config, "machine description (JSON); default: one card at bus 2, device 5")
        ->check(CLI::ExistingFile);
    app.add_option("--debug-log", debugLog, "write the driver's and the tool's debug output to FILE");
    app.add_option("--driver-image", driverImage, "load the driver from FILE (veltomarlin.sys, x64 PE)")
        ->check(CLI::ExistingFile);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    try {
        auto desc = config.empty() ? host::MachineDescription::defaults() : host::MachineDescription::load(config);
        std::unique_ptr<DebugLog> log;  // outlives the machine, which traces until it is gone
        host::Machine machine(desc, platform::ClockMode::Real);
        if (!driverImage.empty()) machine.useDriverImage(driverImage);
        if (!debugLog.empty()) {
            log = std::make_unique<DebugLog>(debugLog, machine, config);
            DebugLog* l = log.get();
            machine.kernel().setDebugSink([l](const std::string& s) { l->write(s); });
            // Each OutputDebugString call is a line of its own.
            platform::win32::setDebugOutput(
                [l](const std::string& s) { l->write(s.empty() || s.back() != '\n' ? s + '\n' : s); });
        }
        platform::win32::setTuningSpaceStore(tuningSpaceStore(machine));

        NTSTATUS st = machine.bringUp();
        if (!NT_SUCCESS(st)) std::cerr << "tarn: starting the cards failed: " << std::hex << uint32_t(st) << '\n';
        // A log that cannot be written ends the run before the window opens.
        if (log && !log->error().empty()) throw std::runtime_error(log->error());
        auto fltk = platform::ui::makeFltkBackend();
        if (!fltk) throw std::runtime_error("no display to show the window on (DISPLAY is not set)");
        WatchedBackend backend(*fltk);
        platform::ui::setBackend(&backend);
        int rc = AfxWinMain(nullptr, nullptr, nullptr, 1);
        machine.tearDown();
        platform::ui::setBackend(nullptr);
        platform::win32::resetHost();
        if (log && !log->error().empty()) throw std::runtime_error(log->error());
        if (!backend.error().empty()) {
            std::cerr << "tarn: the dialog ended on an error: " << backend.error() << '\n';
            return kExitDialogError;
        }
        if (!NT_SUCCESS(st)) return kExitDialogError;
        return rc;
    } catch (const std::exception& e) {
        std::cerr << "tarn: " << e.what() << '\n';
        return kExitError;
    }
}
