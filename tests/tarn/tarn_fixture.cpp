/*
 * Prepares each test of the tool. SetUp resets the host, diverts sleeps and debug output into the
 * fixture's vectors, points the tuning-space store at a file in the test's state directory and
 * installs the headless backend. TearDown removes the backend, resets the host again and then runs
 * the machine fixture's own teardown. runTarn calls the tool's entry point directly and checks
 * that the platform's live-object count ends where it began.
 */
#include "tarn_fixture.h"

int AfxWinMain(struct HINSTANCE__*, struct HINSTANCE__*, char*, int);

namespace tarntest {

void TarnTest::SetUp()
{
    platform::win32::resetHost();
    platform::win32::setSleepHandler([this](uint32_t ms) { sleeps.push_back(ms); });
    platform::win32::setDebugOutput([this](const std::string& s) { traces.push_back(s); });
    tuningSpaceFile = stateDirectory() + "/tuningspaces.json";
    platform::win32::setTuningSpaceStore(tuningSpaceFile);
    platform::ui::setBackend(&ui);
}

void TarnTest::TearDown()
{
    platform::ui::setBackend(nullptr);
    platform::win32::resetHost();
    MachineTest::TearDown();
}

int TarnTest::runTarn(std::function<void(platform::ui::HeadlessDialog&)> user)
{
    ui.user = std::move(user);
    long before = platform::win32::liveObjects();
    int rc = AfxWinMain(nullptr, nullptr, nullptr, 1);
    // Everything the tool made of the platform's objects is released.
    EXPECT_EQ(platform::win32::liveObjects(), before);
    return rc;
}

uint8_t TarnTest::storedMode(size_t card)
{
    return m->storage(card).eeprom().image()[0x94];
}

host::MachineDescription TarnTest::withMode(uint8_t mode)
{
    auto d = host::MachineDescription::defaults();
    d.cards[0].eeprom.demodMode = mode;
    return d;
}

std::vector<std::string> TarnTest::messageTexts() const
{
    std::vector<std::string> out;
    for (auto& m : ui.messages) out.push_back(m.text);
    return out;
}

}  // namespace tarntest
