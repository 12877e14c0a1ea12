// Tuning through the application side on the machine's built-in RF
// environment: the four channels tuned and captured at once, a frequency
// without a signal, and a mode change while a filter of the previous mode is
// open.
#include "tuner_fixture.h"

#include <capture/capture_channels.h>
#include <tuner/bdatuner.h>
#include <sim/chips/demod_model.h>
#include <marlin/ts/analyzer.h>

#include <array>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace bdafilter {
namespace {

namespace bdauser = platform::bdauser;
using platform::ksuser::Frame;
using platform::ksuser::Pin;

constexpr uint64_t kSecondNs = 1000000000;
constexpr uint64_t kLockWaitNs = 5 * kSecondNs;

using Channel = GraphChannel;

class Tuning : public TunerFilterTest {
protected:
    void tune(Channel& c, int channel, ULONG frequency)
    {
        ASSERT_EQ(c.graph.build(tunerOf(channel)), STATUS_SUCCESS);
        ASSERT_EQ(c.graph.run(), STATUS_SUCCESS);
        c.provider = std::make_unique<bdauser::NetworkProvider>(c.graph);
        bdauser::TuneRequest r;
        r.frequency = frequency;
        r.bandwidth = 8;
        ASSERT_EQ(c.provider->tune(r), STATUS_SUCCESS);
        ASSERT_TRUE(NT_SUCCESS(c.provider->waitForLock(kLockWaitNs, kSecondNs / 10, &c.stats)));
    }
};

struct SignalCase {
    ULONG frequency;
    int system;  // what the demodulator settles on
};

TEST_F(Tuning, FourChannelsLockToTheirOwnSignalsAndDeliverValidStreamsAtOnce)
{
    // Levels -45, -55, -62 and -74 dBm; A and C carry DVB-T2, B and D DVB-T.
    const SignalCase cases[4] = {{474000, 2}, {490000, 1}, {506000, 2}, {538000, 1}};
    std::array<Channel, 4> c;
    for (int ch = 0; ch < 4; ++ch) tune(c[ch], ch, cases[ch].frequency);
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE("channel " + std::string(1, char('A' + ch)));
        EXPECT_TRUE(c[ch].stats.locked);
        EXPECT_TRUE(c[ch].stats.present);
        EXPECT_GT(c[ch].stats.quality, 20);
        EXPECT_EQ(m->demod(0, ch + 1).setup().system, cases[ch].system);
        EXPECT_EQ(m->rfTuner(0, ch + 1).tuning().frequencyKHz, cases[ch].frequency);
        if (ch > 0) {
            EXPECT_LT(c[ch].stats.strength, c[ch - 1].stats.strength) << "a weaker signal reads lower";
        }
    }

    for (auto& ch : c) startCapture(ch);
    collectFor({&c[0], &c[1], &c[2], &c[3]}, 2 * kSecondNs);
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE("channel " + std::string(1, char('A' + ch)));
        ASSERT_EQ(c[ch].output.setState(KSSTATE_STOP), STATUS_SUCCESS);
        marlin::ts::Analyzer a;
        a.feed(c[ch].received.data(), c[ch].received.size());
        EXPECT_GT(a.counts().packets, 1000u);
        EXPECT_EQ(a.counts().syncErrors, 0u);
        EXPECT_EQ(a.counts().continuityErrors, 0u);
        EXPECT_GT(a.packetsOn(0x0000), 0u);
    }

    if (testsupport::commandOutput("command -v tsinfo").empty())
        GTEST_SKIP() << "tsinfo not found: install the Debian package tstools to check the files independently";
    for (int ch = 0; ch < 4; ++ch) {
        auto path = std::filesystem::temp_directory_path() /
                    ("marlin_tuned_" + std::to_string(getpid()) + "_" + std::to_string(ch) + ".ts");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c[ch].received.data()), std::streamsize(c[ch].received.size()));
        std::string report = testsupport::commandOutput("tsinfo " + path.string() + " 2>&1");
        std::filesystem::remove(path);
        EXPECT_NE(report.find("is PAT"), std::string::npos) << report;
        EXPECT_NE(report.find("is PMT"), std::string::npos) << report;
    }
}

TEST_F(Tuning, AFrequencyWithoutASignalReadsNotLockedAtTheFloor)
{
    Channel c;
    tune(c, 0, 650000);
    EXPECT_FALSE(c.stats.locked);
    EXPECT_FALSE(c.stats.present);
    EXPECT_EQ(c.stats.quality, 20);
    Channel weak;
    tune(weak, 1, 538000);
    ASSERT_TRUE(weak.stats.locked);
    EXPECT_LT(c.stats.strength, weak.stats.strength);
    EXPECT_NE(debugText().find("Sending post-channel change"), std::string::npos)
        << "the notifications bracket a tune that found nothing too";
}

TEST_F(Tuning, NotificationsBracketEveryTuneAndAPutOfZeroKeepsThePreviousFrequency)
{
    Channel c;
    tune(c, 0, 474000);
    std::string trace = debugText();
    size_t pre = trace.find(testsupport::info("Sending pre-channel change\n"));
    size_t post = trace.find(testsupport::info("Sending post-channel change\n"));
    ASSERT_NE(pre, std::string::npos);
    ASSERT_NE(post, std::string::npos);
    EXPECT_LT(pre, post);

    // Frequency 0 is committed as received, but the channel stays where it was.
    ASSERT_EQ(c.provider->startChanges(), STATUS_SUCCESS);
    ASSERT_EQ(c.provider->putTuner(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 0),
              STATUS_SUCCESS);
    ASSERT_EQ(c.provider->commitChanges(), STATUS_SUCCESS);
    ULONG f = 1;
    EXPECT_EQ(c.provider->getTuner(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, &f),
              STATUS_SUCCESS);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(m->rfTuner(0, 1).tuning().frequencyKHz, 474000u);
    EXPECT_EQ(testsupport::count(debugText(), testsupport::info("Sending pre-channel change\n")), 2u);
}

// ---------------------------------------------------------------- mode change
TEST_F(Tuning, StoringModeFourRebuildsQamChannelsWhileAnOpenFilterKeepsItsTuner)
{
    Channel old;
    tune(old, 0, 474000);
    ASSERT_TRUE(old.stats.locked);

    ASSERT_TRUE(device().storeDemodMode(4));

    auto tuners = platform::ksuser::enumerateFilters(KSCATEGORY_BDA_NETWORK_TUNER);
    ASSERT_EQ(tuners.size(), 4u) << "only the new generation is found";
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE("channel " + std::string(1, char('A' + ch)));
        bdauser::Graph g;
        ASSERT_EQ(g.build(tunerOf(ch)), STATUS_SUCCESS);
        EXPECT_EQ(g.family(), bdauser::Family::Qam);
        EXPECT_TRUE(IsEqualGUID(g.medium().Set, *kCaptureChannels[ch].mediumSet));
        EXPECT_EQ(g.medium().Id, device().getBoardId());
    }

    // The filter opened before works on with its own tuner object.
    bdauser::SignalStatistics s;
    EXPECT_EQ(old.provider->statistics(&s), STATUS_SUCCESS);
    ULONG f = 0;
    EXPECT_EQ(old.provider->getTuner(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, &f),
              STATUS_SUCCESS);
    EXPECT_EQ(f, 474000u);
    EXPECT_EQ(old.provider->putTuner(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, 7),
              STATUS_SUCCESS);
    EXPECT_EQ(old.graph.stop(), STATUS_SUCCESS);
    old.graph.close();
    // The fixture checks that nothing is left allocated after removal.
}

// ---------------------------------------------------------------- a stop and start
// The card is stopped and started again (a rebalance) while an application
// keeps its graph: the filter's next tune reaches the chips as the new start
// set them up, and locks.
TEST_F(Tuning, AFilterOpenAcrossAStopAndStartTunesAgainToALock)
{
    Channel c;
    tune(c, 0, 474000);
    ASSERT_TRUE(c.stats.locked);
    ASSERT_EQ(m->queryStop(0), STATUS_SUCCESS);
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    ASSERT_EQ(m->start(0), STATUS_SUCCESS);

    bdauser::TuneRequest r;
    r.frequency = 474000;
    r.bandwidth = 8;
    ASSERT_EQ(c.provider->tune(r), STATUS_SUCCESS);
    bdauser::SignalStatistics s;
    EXPECT_TRUE(NT_SUCCESS(c.provider->waitForLock(kLockWaitNs, kSecondNs / 10, &s)));
    EXPECT_TRUE(s.locked);
    EXPECT_EQ(c.graph.stop(), STATUS_SUCCESS);
    c.graph.close();
}

// ---------------------------------------------------------------- an old generation's antenna pin
class QamCard : public TunerFilterTest {
protected:
    host::MachineDescription description() override { return withMode(4); }
};

// After a mode change a filter of the previous mode keeps its own tuner
// object: its antenna pin, run again, clears the record of the last tune in
// that object's type and leaves the new generation's alone.
TEST_F(QamCard, AnOldFiltersAntennaPinResetsItsOwnTypesLastTune)
{
    OpenTuner t;
    open(t);
    BDATuner* own = device().getTuner(0);
    ASSERT_EQ(t.antennaState(KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(t.tuneTo(474000), STATUS_SUCCESS);
    ASSERT_EQ(own->getTunerDemod()->currentFrequency, 474000u);
    ASSERT_TRUE(device().storeDemodMode(6));
    CTunerDemodType* current = device().getTuner(0)->getTunerDemod();
    current->currentFrequency = 610000;  // as a tune through the new generation left it

    ASSERT_EQ(t.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(t.antennaState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(own->getTunerDemod()->currentFrequency, 0u) << "its own type's";
    EXPECT_EQ(current->currentFrequency, 610000u) << "not the new generation's";
    EXPECT_EQ(t.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
}

}  // namespace
}  // namespace bdafilter
