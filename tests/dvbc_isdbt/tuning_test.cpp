// DVB-C and ISDB-T cards tuned through the application side on the
// built-in air: the four channels lock, report strength and quality from
// what is on air and deliver the multiplex's stream (checked by tsinfo
// where it is installed); a wrong standard or frequency does not lock.
#include "bdafilter/tuner_fixture.h"

#include <sim/chips/demod_model.h>
#include <sim/rf/environment.h>
#include <marlin/ts/analyzer.h>
#include <tuner/demodlink.h>
#include <tuner/demodtypes.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace bdafilter {
namespace {

namespace bdauser = platform::bdauser;

constexpr uint64_t kSecondNs = 1000000000;
constexpr uint64_t kLockWaitNs = 5 * kSecondNs;
using Channel = GraphChannel;

// The strengths the table gives for a level read within 1 dB of this one.
std::pair<LONG, LONG> strengthAround(double levelDbm)
{
    return {LONG(rfLevelToStrength(LONG((levelDbm - 1) * 1000))), LONG(rfLevelToStrength(LONG((levelDbm + 1) * 1000)))};
}

class AirTuning : public TunerFilterTest {
protected:
    void tune(Channel& c, int channel, const bdauser::TuneRequest& r)
    {
        ASSERT_EQ(c.graph.build(tunerOf(channel)), STATUS_SUCCESS);
        ASSERT_EQ(c.graph.run(), STATUS_SUCCESS);
        c.provider = std::make_unique<bdauser::NetworkProvider>(c.graph);
        ASSERT_EQ(c.provider->tune(r), STATUS_SUCCESS);
        ASSERT_TRUE(NT_SUCCESS(c.provider->waitForLock(kLockWaitNs, kSecondNs / 10, &c.stats)));
    }
    static bdauser::TuneRequest cable(ULONG frequency, ULONG modulation)
    {
        bdauser::TuneRequest r;
        r.frequency = frequency;
        r.symbolRate = 6900;
        r.modulation = modulation;
        return r;
    }
    static bdauser::TuneRequest terrestrial(ULONG frequency, ULONG bandwidth)
    {
        bdauser::TuneRequest r;
        r.frequency = frequency;
        r.bandwidth = bandwidth;
        return r;
    }
    const sim::rf::Mux& onAir(uint32_t frequencyKHz)
    {
        static const sim::rf::Environment air = sim::rf::Environment::builtIn();
        for (const sim::rf::Mux& mux : air.muxes)
            if (mux.frequencyKHz == frequencyKHz) return mux;
        ADD_FAILURE() << frequencyKHz << " kHz is not on the built-in air";
        return air.muxes.front();
    }

    // Captures the four channels together for two seconds of machine time
    // and checks each stream: valid packets, PSI, no continuity errors, and
    // tsinfo finding PAT and PMT.
    void captureAndCheck(std::array<Channel, 4>& c)
    {
        for (auto& ch : c) startCapture(ch);
        collectFor({&c[0], &c[1], &c[2], &c[3]}, 2 * kSecondNs);
        bool haveTsinfo = !testsupport::commandOutput("command -v tsinfo").empty();
        for (int ch = 0; ch < 4; ++ch) {
            SCOPED_TRACE("channel " + std::string(1, char('A' + ch)));
            ASSERT_EQ(c[ch].output.setState(KSSTATE_STOP), STATUS_SUCCESS);
            marlin::ts::Analyzer a;
            a.feed(c[ch].received.data(), c[ch].received.size());
            EXPECT_GT(a.counts().packets, 1000u);
            EXPECT_EQ(a.counts().syncErrors, 0u);
            EXPECT_EQ(a.counts().continuityErrors, 0u);
            EXPECT_GT(a.packetsOn(0x0000), 0u);
            if (!haveTsinfo) continue;
            auto path = std::filesystem::temp_directory_path() /
                        ("marlin_cable_" + std::to_string(getpid()) + "_" + std::to_string(ch) + ".ts");
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(c[ch].received.data()), std::streamsize(c[ch].received.size()));
            std::string report = testsupport::commandOutput("tsinfo " + path.string() + " 2>&1");
            std::filesystem::remove(path);
            EXPECT_NE(report.find("is PAT"), std::string::npos) << report;
            EXPECT_NE(report.find("is PMT"), std::string::npos) << report;
        }
        if (!haveTsinfo) GTEST_SKIP() << "tsinfo not found: install the Debian package tstools to check the files";
    }
};

class Dvbc : public AirTuning {
protected:
    host::MachineDescription description() override { return withMode(4); }
};

class Isdbt : public AirTuning {
protected:
    host::MachineDescription description() override { return withMode(5); }
};

TEST_F(Dvbc, FourChannelsLockTheCableMultiplexesAndCaptureThem)
{
    // A and C on the 64-QAM multiplex, B and D on the 256-QAM one.
    const std::pair<ULONG, ULONG> tunes[2] = {{346000, BDA_MOD_64QAM}, {362000, BDA_MOD_256QAM}};
    std::array<Channel, 4> c;
    for (int ch = 0; ch < 4; ++ch) tune(c[ch], ch, cable(tunes[ch % 2].first, tunes[ch % 2].second));
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE("channel " + std::string(1, char('A' + ch)));
        const sim::rf::Mux& mux = onAir(tunes[ch % 2].first);
        EXPECT_TRUE(c[ch].stats.locked);
        EXPECT_TRUE(c[ch].stats.present);
        auto [low, high] = strengthAround(mux.levelDbm);
        EXPECT_GE(c[ch].stats.strength, low);
        EXPECT_LE(c[ch].stats.strength, high);
        EXPECT_EQ(c[ch].stats.quality, 100) << "well above the reference C/N";
        sim::DemodSetup s = m->demod(0, ch + 1).setup();
        EXPECT_EQ(s.system, 3);
        EXPECT_EQ(s.bandwidthKHz, 8000u) << "cable is always tuned as 8 MHz";
        EXPECT_EQ(m->rfTuner(0, ch + 1).tuning().frequencyKHz, tunes[ch % 2].first);
    }
    std::string text = debugText();
    EXPECT_NE(text.find("The DVBC signal is locked."), std::string::npos);
    EXPECT_EQ(text.find("Can not support this mode."), std::string::npos);
    captureAndCheck(c);
}

TEST_F(Isdbt, FourChannelsLockTheMultiplexAndCaptureIt)
{
    const sim::rf::Mux& mux = onAir(593143);
    std::array<Channel, 4> c;
    for (int ch = 0; ch < 4; ++ch) tune(c[ch], ch, terrestrial(593143, 6));
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE("channel " + std::string(1, char('A' + ch)));
        EXPECT_TRUE(c[ch].stats.locked);
        auto [low, high] = strengthAround(mux.levelDbm);
        EXPECT_GE(c[ch].stats.strength, low);
        EXPECT_LE(c[ch].stats.strength, high);
        // Quality from the SNR the chip reports, within half a dB of the air's.
        double snr = sim::rf::effectiveSnrDb(mux);
        EXPECT_GE(c[ch].stats.quality, LONG(snrToQuality(LONG((snr - 0.5) * 1000))));
        EXPECT_LE(c[ch].stats.quality, LONG(snrToQuality(LONG((snr + 0.5) * 1000))));
        EXPECT_EQ(m->demod(0, ch + 1).setup().system, 7);
        EXPECT_EQ(m->demod(0, ch + 1).setup().bandwidthKHz, 6000u);
    }
    EXPECT_NE(debugText().find("Sony_ISDB_t centerFreqKHz = 593143"), std::string::npos);
    captureAndCheck(c);
}

// Signals of another standard, and a frequency with nothing on it, do not
// lock; strength still follows the level there, quality is the unlocked 20.
TEST_F(Dvbc, AnotherStandardOrAnEmptyFrequencyDoesNotLock)
{
    for (ULONG f : {474000u, 593143u, 650000u}) {
        SCOPED_TRACE(f);
        Channel c;
        tune(c, 0, cable(f, BDA_MOD_64QAM));
        EXPECT_FALSE(c.stats.locked);
        EXPECT_EQ(c.stats.quality, 20);
        EXPECT_EQ(m->demod(0, 1).liveStream(), std::nullopt);
    }
}

TEST_F(Isdbt, AnotherStandardOrAnEmptyFrequencyDoesNotLock)
{
    struct Case {
        ULONG frequency, bandwidth;
    };
    for (const Case& k : {Case{490000, 8}, Case{346000, 8}, Case{593143, 8}, Case{650000, 6}}) {
        SCOPED_TRACE(k.frequency);
        Channel c;
        tune(c, 0, terrestrial(k.frequency, k.bandwidth));
        EXPECT_FALSE(c.stats.locked);
        EXPECT_EQ(c.stats.quality, 20);
    }
}

// Strength follows the level on air and quality the SNR, as the channel
// sees them while it stays tuned.
TEST_F(Isdbt, StrengthFollowsTheLevelAndQualityTheSnr)
{
    Channel c;
    tune(c, 0, terrestrial(593143, 6));
    ASSERT_TRUE(c.stats.locked);
    sim::rf::Mux mux = onAir(593143);
    std::vector<LONG> strengths, qualities;
    for (double level : {-80.0, -70.0, -60.0, -50.0, -40.0, -30.0}) {
        mux.levelDbm = level;
        mux.snrDb = 24.0;
        m->antenna(0, 1).set(sim::rf::Environment{{mux}});
        bdauser::SignalStatistics s;
        ASSERT_EQ(c.provider->statistics(&s), STATUS_SUCCESS);
        auto [low, high] = strengthAround(level);
        EXPECT_GE(s.strength, low) << level;
        EXPECT_LE(s.strength, high) << level;
        strengths.push_back(s.strength);
    }
    for (double snr : {21.0, 24.0, 27.0, 30.0, 35.0}) {
        mux.levelDbm = -40.0;
        mux.snrDb = snr;
        m->antenna(0, 1).set(sim::rf::Environment{{mux}});
        bdauser::SignalStatistics s;
        ASSERT_EQ(c.provider->statistics(&s), STATUS_SUCCESS);
        EXPECT_TRUE(s.locked) << snr;
        qualities.push_back(s.quality);
    }
    EXPECT_TRUE(std::is_sorted(strengths.begin(), strengths.end())) << testing::PrintToString(strengths);
    EXPECT_TRUE(std::is_sorted(qualities.begin(), qualities.end())) << testing::PrintToString(qualities);
    EXPECT_LT(qualities.front(), qualities.back());
}

}  // namespace
}  // namespace bdafilter
