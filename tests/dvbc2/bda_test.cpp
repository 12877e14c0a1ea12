// A card in DVB-C2 mode through the application side: the OFDM tuner
// filters tune C2 multiplexes by frequency and bandwidth, lock, report
// strength and quality after the level and SNR on air, and deliver the
// stream of data slice 0, PLP 0.
#include "bdafilter/tuner_fixture.h"
#include "c2_mux.h"

#include <sim/chips/demod_model.h>
#include <sim/rf/streams.h>
#include <marlin/ts/analyzer.h>
#include <tuner/demodlink.h>


namespace {

namespace bdauser = platform::bdauser;
using sim::rf::Mux;

constexpr uint64_t kSecondNs = 1000000000;
constexpr uint8_t kModeDvbc2 = 7;

// One data slice 0 with PLPs 0 and 1 (the second never chosen by a tune).
Mux twoPlps(uint32_t frequencyKHz, uint32_t bandwidthKHz, double levelDbm, double snrDb, uint8_t constellation,
            uint8_t codeRate, uint32_t kbps)
{
    return dvbc2test::c2Mux(frequencyKHz, levelDbm, snrDb,
                            {{0, 0, constellation, codeRate, 1, kbps}, {0, 1, constellation, codeRate, 1, kbps}},
                            bandwidthKHz);
}

// What is on air: 1024-QAM 3/4 (reference C/N 27.3 dB) at 666 MHz,
// 256-QAM 3/4 (22.2 dB) at 474 MHz in 6 MHz, 64-QAM 2/3 (15.6 dB) at
// 306 MHz, and a signal too noisy for its 4096-QAM 9/10 at 858 MHz.
const Mux kMuxes[] = {
    twoPlps(666000, 8000, -45.0, 28.5, 4, 2, 24000),
    twoPlps(474000, 6000, -58.0, 23.0, 3, 2, 16000),
    twoPlps(306000, 8000, -70.0, 30.0, 2, 1, 12000),
    twoPlps(858000, 8000, -40.0, 30.0, 5, 6, 40000),
};

using Channel = bdafilter::GraphChannel;

class Dvbc2Card : public bdafilter::TunerFilterTest {
protected:
    host::MachineDescription description() override
    {
        host::MachineDescription d = withMode(kModeDvbc2);
        d.rf.muxes.assign(std::begin(kMuxes), std::end(kMuxes));
        return d;
    }

    void tune(Channel& c, int channel, ULONG frequencyKHz, ULONG bandwidth)
    {
        if (!c.provider) {
            ASSERT_EQ(c.graph.build(tunerOf(channel)), STATUS_SUCCESS);
            ASSERT_EQ(c.graph.family(), bdauser::Family::Ofdm);
            ASSERT_EQ(c.graph.run(), STATUS_SUCCESS);
            c.provider = std::make_unique<bdauser::NetworkProvider>(c.graph);
        }
        bdauser::TuneRequest r;
        r.frequency = frequencyKHz;
        r.bandwidth = bandwidth;
        ASSERT_EQ(c.provider->tune(r), STATUS_SUCCESS);
        NTSTATUS st = c.provider->waitForLock(2 * kSecondNs, kSecondNs / 10, &c.stats);
        ASSERT_TRUE(NT_SUCCESS(st) || st == STATUS_TIMEOUT) << std::hex << st;
    }

    // Whether a strength is what the table gives for a level within 1 dB of
    // the one on air.
    static bool strengthFor(LONG strength, double dbm)
    {
        for (double d = dbm - 1.0; d <= dbm + 1.0; d += 0.1)
            if (strength == LONG(rfLevelToStrength(LONG(d * 1000)))) return true;
        return false;
    }
};

TEST_F(Dvbc2Card, ChannelsLockReportTheAirAndDeliverTheirStreams)
{
    struct Case {
        ULONG frequencyKHz, bandwidthMHz;
        LONG quality;  // from the SNR the chip sees against the reference C/N
    };
    // 666 MHz: 1.2 dB above 27.3: 70. 474 MHz: SNR 22.96 dB (the receiver's
    // own noise at -58 dBm takes a little), 0.76 above 22.2: 63. 306 MHz: SNR
    // 27.1 dB at -70 dBm, far above 15.6: 100.
    const Case cases[3] = {{666000, 8, 70}, {474000, 6, 63}, {306000, 8, 100}};
    std::array<Channel, 3> c;
    for (int ch = 0; ch < 3; ++ch) tune(c[ch], ch, cases[ch].frequencyKHz, cases[ch].bandwidthMHz);
    for (int ch = 0; ch < 3; ++ch) {
        SCOPED_TRACE("channel " + std::string(1, char('A' + ch)));
        EXPECT_TRUE(c[ch].stats.locked);
        EXPECT_TRUE(c[ch].stats.present);
        EXPECT_TRUE(strengthFor(c[ch].stats.strength, kMuxes[ch].levelDbm)) << c[ch].stats.strength;
        EXPECT_NEAR(c[ch].stats.quality, cases[ch].quality, 1);
        sim::DemodSetup s = m->demod(0, ch + 1).setup();
        EXPECT_EQ(s.system, 4);
        EXPECT_EQ(s.bandwidthKHz, cases[ch].bandwidthMHz * 1000);
        EXPECT_EQ(s.c2DataSlice, 0);
        EXPECT_EQ(s.plpId, 0);
        EXPECT_EQ(m->rfTuner(0, ch + 1).tuning().frequencyKHz, cases[ch].frequencyKHz);
    }
    EXPECT_NE(debugText().find("CDVBC2Demod::commitChanges\n"), std::string::npos);

    for (auto& ch : c) startCapture(ch);
    collectFor({&c[0], &c[1], &c[2]}, kSecondNs);
    for (int ch = 0; ch < 3; ++ch) {
        SCOPED_TRACE("channel " + std::string(1, char('A' + ch)));
        ASSERT_EQ(c[ch].output.setState(KSSTATE_STOP), STATUS_SUCCESS);
        marlin::ts::Analyzer a;
        a.feed(c[ch].received.data(), c[ch].received.size());
        const auto& n = a.counts();
        // About a second of the PLP's bitrate.
        EXPECT_GT(n.packets, kMuxes[ch].dataSlices[0].plps[0].ts.bitrateKbps * 1000 / 8 / 188 / 2);
        EXPECT_EQ(n.syncErrors, 0u);
        EXPECT_EQ(n.continuityErrors, 0u);
        sim::ts::GeneratorConfig own = sim::rf::streamConfig({size_t(ch), 0}, 0);
        EXPECT_GT(a.packetsOn(own.pmtPid), 0u) << "the stream of data slice 0, PLP 0";
        EXPECT_EQ(a.packetsOn(sim::rf::streamConfig({size_t(ch), 1}, 0).pmtPid), 0u);
    }
}

// A bandwidth the chip driver refuses changes nothing on the chips: the
// channel stays where the tune before put it.
TEST_F(Dvbc2Card, BandwidthInMHzKHzOrHzAndWhatDoesNotTune)
{
    struct Case {
        const char* name;
        ULONG frequencyKHz, bandwidth;
        bool locked;
        uint32_t tunerKHz;  // where the RF tuner is afterwards
    };
    const Case cases[] = {
        {"6 MHz", 474000, 6, true, 474000},
        {"6000 kHz", 474000, 6000, true, 474000},
        {"6000000 Hz", 474000, 6000000, true, 474000},
        {"8000 kHz", 666000, 8000, true, 666000},
        {"7 MHz is refused", 474000, 7, true, 666000},
        {"10 MHz is out of range: 0 MHz, refused", 474000, 10, true, 666000},
        {"8 MHz on a 6 MHz signal", 474000, 8, false, 474000},
        {"no signal there", 650000, 8, false, 650000},
        {"too noisy for its 4096-QAM 9/10", 858000, 8, false, 858000},
    };
    Channel c;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tune(c, 0, k.frequencyKHz, k.bandwidth);
        EXPECT_EQ(c.stats.locked, k.locked);
        EXPECT_EQ(m->rfTuner(0, 1).tuning().frequencyKHz, k.tunerKHz);
        if (!k.locked) {
            EXPECT_EQ(c.stats.quality, 20);
        }
    }
    EXPECT_NE(debugText().find("CDVBC2Demod::_bandwidth= 7000000\n"), std::string::npos);
    EXPECT_NE(debugText().find("bandwith = 0,"), std::string::npos) << "10 MHz stays 10 Hz";
    ASSERT_EQ(c.graph.stop(), STATUS_SUCCESS);
}

TEST_F(Dvbc2Card, StrengthFollowsTheLevelOnAir)
{
    Channel c;
    tune(c, 0, 666000, 8);
    ASSERT_TRUE(c.stats.locked);
    for (double dbm : {-20.0, -30.0, -40.0, -50.0, -60.0, -68.5, -71.5}) {
        SCOPED_TRACE(dbm);
        Mux mux = kMuxes[0];
        mux.levelDbm = dbm;
        m->antenna(0, 1).set(sim::rf::Environment{{mux}});
        ASSERT_EQ(c.provider->statistics(&c.stats), STATUS_SUCCESS);
        EXPECT_TRUE(strengthFor(c.stats.strength, dbm)) << c.stats.strength;
    }
    ASSERT_EQ(c.graph.stop(), STATUS_SUCCESS);
}

}  // namespace
