// J.83B (mode 6, QAM family) and ATSC (mode 3 set at run time, 8VSB family)
// through the application side: tune on the built-in air, lock, signal
// statistics and capture; a stored mode 3 still starts the card as mode 1.
#include "tuner_fixture.h"

#include <sim/chips/demod_model.h>
#include <marlin/ts/analyzer.h>
#include <tuner/bdatuner.h>
#include <tuner/demodlink.h>
#include <tuner/demodtypes.h>

#include <deque>

namespace bdafilter {
namespace {

namespace bdauser = platform::bdauser;
using platform::ksuser::Frame;
using platform::ksuser::Pin;

constexpr uint64_t kSecondNs = 1000000000;
constexpr ULONG kCaptureOutputPin = 1;
constexpr ULONG kFrame = 96256;

// The built-in air's North American multiplexes.
constexpr ULONG kJ83bKHz = 561000;  // 256-QAM, 5361 kS/s, -51 dBm, 34 dB
constexpr ULONG kAtscKHz = 569000;  // -57 dBm, 24 dB

class Tuning6MHz : public TunerFilterTest {
protected:
    // The machine differs between subclasses only in the stored demod mode from mode(), always on
    // one card.
    host::MachineDescription description() override { return withMode(mode()); }
    // StoredAtsc overrides this with 3 and RunTimeAtsc with 1.
    virtual uint8_t mode() { return 6; }

    // Tunes the channel's graph and waits for the lock.
    void tune(bdauser::Graph& g, std::unique_ptr<bdauser::NetworkProvider>& p, const bdauser::TuneRequest& r,
              bdauser::SignalStatistics* stats, int channel = 0)
    {
        // tunerOf is asked for card 0 only, so every test here uses the first card.
        ASSERT_EQ(g.build(tunerOf(channel)), STATUS_SUCCESS);
        ASSERT_EQ(g.run(), STATUS_SUCCESS);
        // The provider is built on the running graph and handed back to the caller, so the graph
        // and provider outlive tune and capture can still use the graph.
        p = std::make_unique<bdauser::NetworkProvider>(g);
        ASSERT_EQ(p->tune(r), STATUS_SUCCESS);
        // The lock is polled every 100 ms for up to 5 s; only the wait call must succeed, so an
        // unlocked result still passes here and is judged from stats.
        ASSERT_TRUE(NT_SUCCESS(p->waitForLock(5 * kSecondNs, kSecondNs / 10, stats)));
    }

    // Captures about a second of the channel's stream.
    marlin::ts::Analyzer capture(bdauser::Graph& g)
    {
        marlin::ts::Analyzer a;
        // Asks the capture filter's output pin for an MPEG-2 transport stream; intersect returns
        // the concrete format the pin is created with.
        KSDATARANGE want{
            sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
            KSDATAFORMAT_SPECIFIER_NONE};
        std::vector<uint8_t> format;
        Pin out;
        EXPECT_EQ(g.capture().intersect(kCaptureOutputPin, {&want}, &format), STATUS_SUCCESS);
        EXPECT_EQ(out.create(g.capture(), kCaptureOutputPin, format), STATUS_SUCCESS);
        EXPECT_EQ(out.setState(KSSTATE_RUN), STATUS_SUCCESS);
        // Eight buffers are queued before reading, so the pin can deliver frames as soon as it
        // runs.
        std::deque<std::vector<uint8_t>> buffers(8, std::vector<uint8_t>(kFrame));
        for (auto& b : buffers) EXPECT_EQ(out.submit(b.data(), kFrame), STATUS_SUCCESS);
        const uint64_t end = kernel().nowNs() + kSecondNs;
        Frame f;
        // Stops after one second of machine time or when no frame arrives within 100 ms; each
        // frame is analysed and then resubmitted so the queue never runs dry.
        while (kernel().nowNs() < end && out.take(&f, kSecondNs / 10) == STATUS_SUCCESS) {
            EXPECT_EQ(f.status, STATUS_SUCCESS);
            a.feed(static_cast<const uint8_t*>(f.data), f.dataUsed);
            EXPECT_EQ(out.submit(f.data, f.size), STATUS_SUCCESS);
        }
        // The pin is stopped before it goes out of scope at return.
        EXPECT_EQ(out.setState(KSSTATE_STOP), STATUS_SUCCESS);
        return a;
    }

    // The level the channel's chip reports now, in dBm x 1000.
    LONG chipLevel(ULONG linkMode, int channel = 0)
    {
        // Channel 0 uses tuner 0; every other channel uses tuner 1.
        BDATuner* t = channel == 0 ? device().getTuner(0) : device().getTuner(1);
        DemodLink& l = *static_cast<CStandardDemod*>(t->getTunerDemod())->link;
        // The bus address is channel+1, the same index m->demod(0, channel+1) uses for that
        // channel's chip.
        DemodBus bus{&device().i2c(), UCHAR(channel + 1)};
        LONG level = 0;
        // LinkModeJ83b selects the J.83B level monitor; any other link mode reads through the ATSC
        // monitor.
        EXPECT_EQ(linkMode == LinkModeJ83b ? sony_integ_j83b_monitor_RFLevel(bus, &l.integ, &level)
                                           : sony_integ_atsc_monitor_RFLevel(bus, &l.integ, &level),
                  DemodResult::Ok);
        return level;
    }
};

TEST_F(Tuning6MHz, J83bTunesLocksAndCapturesThroughTheQamTemplate)
{
    bdauser::Graph g;
    std::unique_ptr<bdauser::NetworkProvider> p;
    bdauser::TuneRequest r;
    r.frequency = kJ83bKHz;
    r.symbolRate = 5361;
    r.modulation = BDA_MOD_256QAM;
    bdauser::SignalStatistics s;
    tune(g, p, r, &s);
    EXPECT_EQ(g.family(), bdauser::Family::Qam);
    EXPECT_TRUE(s.locked);
    EXPECT_TRUE(s.present);
    EXPECT_EQ(s.quality, 100) << "34 dB SNR";
    // Strength must equal the conversion of the level read from the chip now, so driver and chip
    // agree on the same reading.
    EXPECT_EQ(ULONG(s.strength), rfLevelToStrength(chipLevel(LinkModeJ83b)));
    EXPECT_NEAR(chipLevel(LinkModeJ83b) / 1000.0, -51.0, 1.0);
    // Demod index 1 on card 0 is channel 0's chip.
    sim::DemodSetup setup = m->demod(0, 1).setup();
    EXPECT_EQ(setup.system, 9);
    EXPECT_EQ(setup.ifWord, 0x13BBBCu) << "below 5500 kS/s: code 50";
    EXPECT_EQ(m->rfTuner(0, 1).tuning().frequencyKHz, kJ83bKHz);
    // The debug output must show the symbol rate the driver passed on.
    EXPECT_NE(debugText().find("symrate_KSps = 5361"), std::string::npos);

    marlin::ts::Analyzer a = capture(g);
    EXPECT_GT(a.counts().packets, 1000u);
    EXPECT_EQ(a.counts().syncErrors, 0u);
    EXPECT_EQ(a.counts().continuityErrors, 0u);
}

TEST_F(Tuning6MHz, J83bWithoutASignalReadsNotLocked)
{
    bdauser::Graph g;
    std::unique_ptr<bdauser::NetworkProvider> p;
    bdauser::TuneRequest r;
    // The built-in air has no multiplex at 591000 kHz; modulation is left at its default.
    r.frequency = 591000;
    r.symbolRate = 5057;
    bdauser::SignalStatistics s;
    tune(g, p, r, &s);
    EXPECT_FALSE(s.locked);
    // An unlocked channel still reports quality 20, not zero.
    EXPECT_EQ(s.quality, 20);
    EXPECT_NE(debugText().find("The j83b signal unlocked!"), std::string::npos);
}

class StoredAtsc : public Tuning6MHz {
protected:
    uint8_t mode() override { return 3; }
};

TEST_F(StoredAtsc, AStoredModeThreeStartsTheCardAsModeOne)
{
    bdauser::Graph g;
    // The graph is only built, not tuned, which is enough to show that a stored 3 gives the OFDM
    // family that mode 1 gives.
    ASSERT_EQ(g.build(tunerOf(0)), STATUS_SUCCESS);
    EXPECT_EQ(g.family(), bdauser::Family::Ofdm);
}

class RunTimeAtsc : public Tuning6MHz {
protected:
    uint8_t mode() override { return 1; }
};

TEST_F(RunTimeAtsc, ModeThreeSetAtRunTimeTunesLocksAndCapturesThroughThe8VsbTemplate)
{
    // The mode is stored after the machine has started and before any graph is built, so the tuner
    // found next uses the 8VSB template.
    ASSERT_TRUE(device().storeDemodMode(3));
    bdauser::Graph g;
    std::unique_ptr<bdauser::NetworkProvider> p;
    bdauser::TuneRequest r;
    r.frequency = kAtscKHz;
    r.bandwidth = 6;
    bdauser::SignalStatistics s;
    // Channel 1 uses tuner 1 and demod index 2.
    tune(g, p, r, &s, 1);
    EXPECT_EQ(g.family(), bdauser::Family::Vsb8);
    EXPECT_TRUE(s.locked);
    EXPECT_TRUE(s.present);
    EXPECT_NEAR(s.quality, 72, 2) << "24 dB SNR";
    EXPECT_EQ(ULONG(s.strength), rfLevelToStrength(chipLevel(LinkModeAtsc, 1)));
    EXPECT_NEAR(chipLevel(LinkModeAtsc, 1) / 1000.0, -57.0, 1.0);
    EXPECT_EQ(m->demod(0, 2).setup().system, 5);
    EXPECT_TRUE(m->demod(0, 2).setup().atscRunning);

    marlin::ts::Analyzer a = capture(g);
    EXPECT_GT(a.counts().packets, 1000u);
    EXPECT_EQ(a.counts().syncErrors, 0u);
    EXPECT_EQ(a.counts().continuityErrors, 0u);
}

}  // namespace
}  // namespace bdafilter
