// The linked driver and a driver image (the checked one: the path in
// MARLIN_TEST_DRIVER_IMAGE; skipped without it) through the same runs with
// faults injected: failing hardware and a mode change that fails at each of
// its allocations in turn and must roll back. Each run happens on a fresh
// machine per driver; what the application sees, the channels' filters
// afterwards and the I2C log must be the same on both, and neither may raise
// a platform assertion (the checked image asserts as the linked driver does)
// or leave anything behind (the fixture checks).
#include "bdafilter/tuner_fixture.h"

#include <sim/chips/demod_model.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

namespace imagetest {
namespace {

namespace bdauser = platform::bdauser;
using bdafilter::kBdaCtrlSet;

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecondNs = 1000 * kMs;
constexpr uint64_t kLockWaitNs = 5 * kSecondNs;
constexpr ULONG kDemodModeId = 60;  // KSPROPERTY_BDA_CTRL_DemodMode
constexpr ULONG kModeDvbt = 1;
constexpr ULONG kModeDvbc = 4;
// More than a mode change allocates: a loop that reaches it has missed its end.
constexpr uint64_t kMostAllocations = 400;
constexpr int kChannels = 4;
// What each channel tunes to in the built-in air; each locks on a sound card.
constexpr ULONG kFrequency[kChannels] = {474000, 490000, 506000, 538000};

// What one side did, line by line.
class Record {
public:
    template <typename T>
    Record& operator<<(const T& v)
    {
        line_ << v;
        return *this;
    }
    void end()
    {
        lines.push_back(line_.str());
        line_.str("");
    }
    std::vector<std::string> lines;

private:
    std::ostringstream line_;
};

class LinkedVsImage : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        const char* p = std::getenv("MARLIN_TEST_DRIVER_IMAGE");
        if (!p || !std::filesystem::exists(p)) GTEST_SKIP() << "no driver image (scripts/cross-build.sh makes it)";
        image_ = p;
    }
    void built() override
    {
        if (onImage_) m->useDriverImage(image_);
    }

    // The scenario on the linked driver, then on the image, each on a fresh
    // machine that the fixture's checks close; the records and I2C logs must
    // be the same.
    void compare(const std::function<void(Record&)>& scenario)
    {
        std::vector<std::string> sides[2];
        for (bool image : {false, true}) {
            SCOPED_TRACE(image ? "the image" : "the linked driver");
            onImage_ = image;
            up();
            ASSERT_EQ(m->usesDriverImage(), image);
            Record r;
            scenario(r);
            m->tearDown();
            kernel().waitIdle();
            for (const std::string& l : m->i2cLog()) r.lines.push_back("i2c " + l);
            TearDown();
            sides[image] = std::move(r.lines);
        }
        const std::vector<std::string>&linked = sides[0], &image = sides[1];
        size_t same = 0;
        while (same < linked.size() && same < image.size() && linked[same] == image[same]) ++same;
        if (same < linked.size() || same < image.size())
            ADD_FAILURE() << "line " << same
                          << " differs:\n  linked: " << (same < linked.size() ? linked[same] : "(ends)")
                          << "\n  image:  " << (same < image.size() ? image[same] : "(ends)");
    }

    platform::ksuser::FilterInterface tunerOf(int channel)
    {
        platform::ksuser::FilterInterface f{};
        EXPECT_TRUE(platform::ksuser::findFilter(KSCATEGORY_BDA_NETWORK_TUNER,
                                                 "Velto Marlin Tuner " + std::to_string(channel), &f, m->pdo(0)));
        return f;
    }
    // Tunes the channel through a graph of its own and notes what came back;
    // whether it locked.
    bool tune(Record& r, int channel, ULONG frequency)
    {
        bdauser::SignalStatistics s;
        bdauser::Graph g;
        NTSTATUS st = g.build(tunerOf(channel));
        r << "channel " << channel << " graph " << std::hex << st;
        if (NT_SUCCESS(st)) st = g.run();
        r << " run " << st;
        if (NT_SUCCESS(st)) {
            bdauser::NetworkProvider p(g);
            bdauser::TuneRequest request;
            request.frequency = frequency;
            request.bandwidth = 8;
            r << " tune " << p.tune(request);
            r << " lock " << p.waitForLock(kLockWaitNs, kSecondNs / 10, &s) << std::dec << " locked " << s.locked
              << " strength " << s.strength << " quality " << s.quality;
        }
        r.end();
        return s.locked;
    }
    // Each channel's filter family, as a graph builder finds it.
    void families(Record& r)
    {
        for (int ch = 0; ch < kChannels; ++ch) {
            bdauser::Graph g;
            NTSTATUS st = g.build(tunerOf(ch));
            r << "channel " << ch << " graph " << std::hex << st << " family " << int(g.family());
            r.end();
        }
    }

    std::string image_;
    bool onImage_ = false;
};

// A demodulator that does not answer, one channel at a time: the faulty
// channel fails the same way on both, the others lock.
TEST_F(LinkedVsImage, ASilentDemodulatorFailsAlike)
{
    for (int silent = 1; silent <= kChannels; ++silent) {
        SCOPED_TRACE("channel " + std::to_string(silent) + " silent");
        compare([&](Record& r) {
            m->card(0).bridge().bus(silent - 1).detach(&m->demod(0, silent));
            for (int ch = 0; ch < kChannels; ++ch)
                EXPECT_EQ(tune(r, ch, kFrequency[ch]), ch != silent - 1) << "channel " << ch;
        });
        if (HasFailure()) return;
    }
}

// A mode change with its nth allocation failing, for every n it reaches:
// the change reports the failure and leaves every channel in the old mode,
// or succeeds with every channel in the new one, the same on both; the next
// change without the fault puts every channel in the mode.
TEST_F(LinkedVsImage, AModeChangeThatFailsAtEachAllocationRollsBackAlike)
{
    compare([&](Record& r) {
        bdauser::Graph control;
        ASSERT_EQ(control.build(tunerOf(0)), STATUS_SUCCESS);
        auto setMode = [&](ULONG mode) {
            return bdauser::setNodeProperty(control.antennaPin(), 0, kBdaCtrlSet, kDemodModeId, &mode, sizeof mode);
        };
        ULONG mode = kModeDvbc;
        unsigned failed = 0;
        for (uint64_t n = 1;; ++n) {
            if (n > kMostAllocations) {
                ADD_FAILURE() << "more than " << kMostAllocations << " allocations";
                break;
            }
            auto [st, reached] = withNthAllocationFailing(n, [&] { return setMode(mode); });
            r << "allocation " << n << " fails: mode " << mode << " status " << std::hex << st;
            r.end();
            if (!reached) break;
            failed += !NT_SUCCESS(st);
            families(r);
            r << "again: " << std::hex << setMode(mode);
            r.end();
            families(r);
            mode = mode == kModeDvbc ? kModeDvbt : kModeDvbc;
        }
        EXPECT_GT(failed, 0u) << "no change failed: nothing was rolled back";
    });
}

}  // namespace
}  // namespace imagetest
