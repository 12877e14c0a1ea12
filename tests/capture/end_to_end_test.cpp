// Four channels captured at once on the virtual clock, with frames supplied
// all along: every byte the ports wrote arrives in order, and an independent
// transport-stream tool reads the captured file.
#include "capture_fixture.h"

#include <marlin/ts/analyzer.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace capturetest {
namespace {

constexpr uint64_t kSecondNs = 1000000000;
constexpr uint64_t kStreamNs = 3 * kSecondNs;

class EndToEnd : public CaptureTest {};

TEST_F(EndToEnd, FourChannelsArriveWholeAndTheFileIsAValidTransportStream)
{
    up();
    std::array<Capture, 4> c;
    for (int ch = 0; ch < 4; ++ch) {
        openRunning(c[ch], ch, 64);
    }
    uint64_t end = kernel().nowNs() + kStreamNs;
    while (kernel().nowNs() < end) {
        // Waiting on channel A lets the machine's time go on; the others'
        // frames are taken as they come, and every frame goes back.
        platform::ksuser::Frame f;
        for (int ch = 0; ch < 4; ++ch) {
            uint64_t wait = ch == 0 ? end - kernel().nowNs() : 0;
            while (c[ch].pin.take(&f, wait) == STATUS_SUCCESS) {
                ASSERT_EQ(f.status, STATUS_SUCCESS);
                ASSERT_EQ(f.dataUsed, kFrame);
                auto* p = static_cast<uint8_t*>(f.data);
                c[ch].received.insert(c[ch].received.end(), p, p + f.dataUsed);
                ASSERT_EQ(c[ch].pin.submit(f.data, kFrame), STATUS_SUCCESS);
                wait = 0;
            }
        }
    }
    for (auto& cap : c) ASSERT_EQ(cap.pin.setState(KSSTATE_STOP), STATUS_SUCCESS);

    // 20 Mbit/s for three seconds; the ring keeps up to a frame and a block.
    const uint64_t expected = 20000000 / 8 * kStreamNs / kSecondNs;
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE("channel " + std::string(1, char('A' + ch)));
        EXPECT_GE(c[ch].received.size() + kFrame + kBlock, expected);
        EXPECT_LE(c[ch].received.size(), expected + kBlock);
        EXPECT_EQ(c[ch].received.size() % kFrame, 0u);
        EXPECT_TRUE(c[ch].received == reference(ch, c[ch].received.size())) << "bytes lost or out of order";
        marlin::ts::Analyzer a;
        a.feed(c[ch].received.data(), c[ch].received.size());
        EXPECT_EQ(a.counts().syncErrors, 0u);
        EXPECT_EQ(a.counts().continuityErrors, 0u);
        EXPECT_GT(a.packetsOn(0x0000), 0u);
        EXPECT_EQ(m->tsPort(0, ch).problems(), std::vector<std::string>{});
    }

    if (testsupport::commandOutput("command -v tsinfo").empty())
        GTEST_SKIP() << "tsinfo not found: install the Debian package tstools to check the file independently";
    auto path = std::filesystem::temp_directory_path() / ("marlin_e2e_" + std::to_string(getpid()) + ".ts");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c[0].received.data()), std::streamsize(c[0].received.size()));
    std::string report = testsupport::commandOutput("tsinfo " + path.string() + " 2>&1");
    std::filesystem::remove(path);
    EXPECT_NE(report.find("is PAT"), std::string::npos) << report;
    EXPECT_NE(report.find("Program 1 -> PID 1000"), std::string::npos) << report;
    EXPECT_NE(report.find("is PMT with PID 1000"), std::string::npos) << report;
    EXPECT_NE(report.find("PCR PID 0100"), std::string::npos) << report;
}

}  // namespace
}  // namespace capturetest
