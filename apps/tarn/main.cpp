// tarn: the mode tool in a simulated machine. Builds the machine from its
// description (default: one card) as marlinctl does, brings it up, runs Tarn
// in a desktop window and takes the machine down, so that a mode Tarn wrote
// is what the next run reads.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>

#include <host/machine.h>
#include <platform/ui_fltk.h>
#include <platform/win32host.h>
#include <sim/storage/state_file.h>

int AfxWinMain(struct HINSTANCE__*, struct HINSTANCE__*, char*, int);

namespace {

// The system's tuning spaces persist per machine, beside its card state.
std::string tuningSpaceStore(host::Machine& m)
{
    std::filesystem::path dir = m.cardCount() ? std::filesystem::path(m.storage(0).path()).parent_path()
                                              : std::filesystem::path(sim::defaultStateDirectory());
    if (dir.empty()) dir = ".";
    std::filesystem::create_directories(dir);
    return (dir / "tuningspaces.json").string();
}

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
        auto backend = platform::ui::makeFltkBackend();
        if (!backend) throw std::runtime_error("no display to show the window on (DISPLAY is not set)");
        platform::ui::setBackend(backend.get());
        auto desc = config.empty() ? host::MachineDescription::defaults() : host::MachineDescription::load(config);
        std::ofstream log;  // outlives the machine, which traces until it is gone
        host::Machine machine(desc, platform::ClockMode::Real);
        if (!driverImage.empty()) machine.useDriverImage(driverImage);
        if (!debugLog.empty()) {
            log.open(debugLog, std::ios::binary | std::ios::trunc);
            if (!log) throw std::runtime_error("cannot write debug log " + debugLog);
            machine.kernel().setDebugSink([&log](const std::string& s) {
                log << s;
                log.flush();
            });
            // Each OutputDebugString call is a line of its own.
            platform::win32::setDebugOutput([&log](const std::string& s) {
                log << s;
                if (s.empty() || s.back() != '\n') log << '\n';
                log.flush();
            });
        }
        platform::win32::setTuningSpaceStore(tuningSpaceStore(machine));

        NTSTATUS st = machine.bringUp();
        if (!NT_SUCCESS(st)) std::cerr << "tarn: starting the cards failed: " << std::hex << uint32_t(st) << '\n';
        int rc = AfxWinMain(nullptr, nullptr, nullptr, 1);
        machine.tearDown();
        platform::ui::setBackend(nullptr);
        platform::win32::resetHost();
        return rc;
    } catch (const std::exception& e) {
        std::cerr << "tarn: " << e.what() << '\n';
        return 2;
    }
}
