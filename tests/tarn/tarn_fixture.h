// Tarn on a simulated machine: the real tool code over the platform's
// DirectShow side, with the headless window backend as its user. Sleeps are
// recorded instead of slept; the system's tuning spaces live in the test's
// own state directory.
#pragma once

#include "support/fixture.h"

#include <platform/ui_headless.h>
#include <platform/win32host.h>

#include <functional>
#include <string>
#include <vector>

namespace tarntest {

// Dialog resource 102's controls.
constexpr int kOk = 1;
constexpr int kCancel = 2;
constexpr int kRead = 1006;
constexpr int kWrite = 1013;
constexpr int kModeEdit = 1014;
constexpr int kSecondModeEdit = 1015;
constexpr int kModeList = 1016;
constexpr int kSecondModeList = 1017;

class TarnTest : public testsupport::MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the program; user acts on the dialog once it is up.
    int runTarn(std::function<void(platform::ui::HeadlessDialog&)> user = nullptr);
    // The card's stored mode byte.
    uint8_t storedMode(size_t card = 0);
    static host::MachineDescription withMode(uint8_t mode);
    std::vector<std::string> messageTexts() const;
    // OutputDebugString lines of the tool.
    std::vector<std::string> traces;
    std::vector<uint32_t> sleeps;
    platform::ui::HeadlessBackend ui;
    std::string tuningSpaceFile;
};

}  // namespace tarntest
