// DVB-C and ISDB-T multiplexes in the machine description's "rf" section,
// their checks, and the built-in air's cable and ISDB-T signals.
#include <host/description.h>
#include <sim/rf/environment.h>
#include <sim/rf/streams.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using sim::rf::Environment;
using sim::rf::System;

// One DVB-C mux gives all its fields and the other leaves out the constellation. The first ISDB-T
// mux describes three layers and the last has no isdbt section, so explicit values and defaults
// are read side by side.
TEST(CableAndIsdbtDescription, MuxesAsDescribed)
{
    auto d = host::MachineDescription::parse(R"({"cards": [{}], "rf": {"muxes": [
        {"frequency_khz": 346000, "system": "dvbc", "level_dbm": -52, "snr_db": 36,
         "dvbc": {"constellation": "256qam", "symbol_rate_ksps": 6875}, "ts": {"bitrate_kbps": 36000}},
        {"frequency_khz": 330000, "system": "dvbc", "bandwidth_mhz": 6, "level_dbm": -52, "snr_db": 36, "ber": 1e-5,
         "dvbc": {"symbol_rate_ksps": 5200}},
        {"frequency_khz": 593143, "system": "isdbt", "bandwidth_mhz": 6, "level_dbm": -60, "snr_db": 26,
         "isdbt": {"mode": 2, "guard": "1/16", "layers": [
            {"modulation": "dqpsk", "code_rate": "1/2", "segments": 1},
            {"modulation": "16qam", "code_rate": "7/8", "segments": 4},
            {"modulation": "64qam", "code_rate": "5/6", "segments": 8}]},
         "ts": {"bitrate_kbps": 16800}},
        {"frequency_khz": 610000, "system": "isdbt", "bandwidth_mhz": 8, "level_dbm": -60, "snr_db": 26}]}})");
    ASSERT_EQ(d.rf.muxes.size(), 4u);
    const sim::rf::Mux& c = d.rf.muxes[0];
    EXPECT_EQ(c.system, System::DvbC);
    EXPECT_EQ(c.bandwidthKHz, 8000u) << "8 MHz unless told";
    // By these checks "256qam" maps to 4, guard "1/16" to 1, "dqpsk" to 0, "64qam" to 3 and code
    // rate "7/8" to 4.
    EXPECT_EQ(c.dvbc.constellation, 4);
    EXPECT_EQ(c.dvbc.symbolRateKsps, 6875u);
    EXPECT_EQ(c.ts.bitrateKbps, 36000u);
    EXPECT_EQ(d.rf.muxes[1].bandwidthKHz, 6000u);
    EXPECT_EQ(d.rf.muxes[1].dvbc.constellation, 2) << "64-QAM unless told";
    // ber is optional; it holds a value here because mux 1 sets it.
    EXPECT_DOUBLE_EQ(*d.rf.muxes[1].ber, 1e-5);
    const sim::rf::Mux& t = d.rf.muxes[2];
    EXPECT_EQ(t.system, System::IsdbT);
    EXPECT_EQ(t.bandwidthKHz, 6000u);
    EXPECT_EQ(t.isdbt.mode, 2);
    EXPECT_EQ(t.isdbt.guard, 1);
    EXPECT_EQ(t.isdbt.layers[0].modulation, 0);
    EXPECT_EQ(t.isdbt.layers[1].codeRate, 4);
    EXPECT_EQ(t.isdbt.layers[2].modulation, 3);
    EXPECT_EQ(t.isdbt.layers[2].segments, 8);
    EXPECT_EQ(t.ts.bitrateKbps, 16800u);
    // Without an isdbt section, the default layers give layer 1 twelve segments.
    EXPECT_EQ(d.rf.muxes[3].isdbt.layers[1].segments, 12) << "one-seg and 12 segments unless told";
}

// Each parameter pairs a mux body fragment with text that the error message must contain.
class CableAndIsdbtErrors : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(CableAndIsdbtErrors, NameTheField)
{
    // Wraps the fragment in a description with one empty card and a single mux, so every error is
    // reported under muxes[0].
    std::string text = std::string(R"({"cards": [{}], "rf": {"muxes": [{)") + GetParam().first + "}]}}";
    try {
        // A successful parse fails the test. Only host::DescriptionError is caught, so any other
        // exception ends the test as an error.
        host::MachineDescription::parse(text);
        ADD_FAILURE() << "accepted " << text;
    } catch (const host::DescriptionError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().second), std::string::npos) << e.what();
    }
}

// MUX_C gives no bandwidth and takes the 8 MHz default. MUX_I must name bandwidth_mhz, since an
// ISDB-T mux without it is refused below.
#define MUX_C R"("frequency_khz": 346000, "system": "dvbc", "level_dbm": -50, "snr_db": 30)"
#define MUX_I R"("frequency_khz": 593143, "system": "isdbt", "bandwidth_mhz": 6, "level_dbm": -50, "snr_db": 30)"

// The symbol rate must lie between 1000 and 7200 kS/s and fit the channel, so 6900 passes alone
// but fails at 6 MHz. The layers may hold at most 13 segments in all, so 13 + 1 is reported as 14.
// A section for the other system is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CableAndIsdbtErrors,
    ::testing::Values(
        std::make_pair(MUX_C R"(, "dvbc": {"symbolrate": 6900})", "muxes[0].dvbc: unknown field \"symbolrate\""),
        std::make_pair(MUX_C R"(, "dvbc": {"constellation": "512qam"})",
                       "dvbc.constellation: expected one of \"16qam\", \"32qam\""),
        std::make_pair(MUX_C R"(, "dvbc": {"symbol_rate_ksps": 7300})", "symbol_rate_ksps: expected"),
        std::make_pair(MUX_C R"(, "dvbc": {"symbol_rate_ksps": 999})", "symbol_rate_ksps: expected 1000 to 7200"),
        std::make_pair(MUX_C R"(, "bandwidth_mhz": 6, "dvbc": {"symbol_rate_ksps": 6900})",
                       "6900 kS/s does not fit a 6 MHz channel"),
        std::make_pair(MUX_C R"(, "bandwidth_mhz": 5)", "bandwidth_mhz: expected 6, 7 or 8"),
        std::make_pair(MUX_C R"(, "isdbt": {})", "muxes[0].isdbt: does not go with system \"dvbc\""),
        std::make_pair(MUX_I R"(, "dvbc": {})", "muxes[0].dvbc: does not go with system \"isdbt\""),
        std::make_pair(R"("frequency_khz": 593143, "system": "isdbt", "level_dbm": -50, "snr_db": 30)",
                       "muxes[0]: expected \"bandwidth_mhz\""),
        std::make_pair(MUX_I R"(, "isdbt": {"segments": 13})", "muxes[0].isdbt: unknown field \"segments\""),
        std::make_pair(MUX_I R"(, "isdbt": {"mode": 4})", "isdbt.mode: expected"),
        std::make_pair(MUX_I R"(, "isdbt": {"mode": 0})", "isdbt.mode: expected 1, 2 or 3"),
        std::make_pair(MUX_I R"(, "isdbt": {"layers": []})", "isdbt.layers: expected 1 to 3 layers"),
        std::make_pair(MUX_I R"(, "isdbt": {"layers": [{"segments": 13}, {"segments": 1}]})",
                       "expected 1 to 13 segments in all, not 14"),
        std::make_pair(MUX_I R"(, "isdbt": {"layers": [{"modulation": "8psk"}]})",
                       "layers[0].modulation: expected one of \"dqpsk\""),
        std::make_pair(MUX_I R"(, "isdbt": {"layers": [{"code_rate": "3/5"}]})", "layers[0].code_rate"),
        std::make_pair(MUX_I R"(, "isdbt": {"layers": [{"power": 1}]})", "layers[0]: unknown field \"power\"")));

TEST(BuiltInAir, TwoCableMultiplexesAndOneIsdbtEachWithItsOwnStream)
{
    // Only the cable and ISDB-T muxes are checked; muxes of other systems are skipped before any
    // stream is made.
    Environment e = Environment::builtIn();
    std::set<uint8_t> constellations;
    std::set<std::vector<uint8_t>> starts;
    int isdbt = 0;
    for (size_t i = 0; i < e.muxes.size(); ++i) {
        const sim::rf::Mux& m = e.muxes[i];
        if (m.system == System::DvbC) {
            EXPECT_EQ(m.dvbc.symbolRateKsps, 6900u);
            EXPECT_GE(m.frequencyKHz, 110000u) << "in the cable band";
            EXPECT_LE(m.frequencyKHz, 862000u);
            constellations.insert(m.dvbc.constellation);
        } else if (m.system == System::IsdbT) {
            EXPECT_EQ(m.bandwidthKHz, 6000u);
            ++isdbt;
        } else {
            continue;
        }
        // Makes stream 0 of mux i and keeps its first 40 packets of 188 bytes; equal starts
        // collapse into one entry of the set.
        auto s = sim::rf::makeStream(e, {i, 0});
        ASSERT_NE(s, nullptr);
        std::vector<uint8_t> bytes(188 * 40);
        s->fill(bytes.data(), bytes.size());
        starts.insert(bytes);
        // Index 1 gives nullptr, so each multiplex has one stream.
        EXPECT_EQ(sim::rf::makeStream(e, {i, 1}), nullptr) << "one stream per multiplex";
    }
    EXPECT_EQ(constellations, (std::set<uint8_t>{2, 4})) << "64-QAM and 256-QAM";
    EXPECT_EQ(isdbt, 1);
    // Three distinct starts mean the streams of these muxes differ from one another.
    EXPECT_EQ(starts.size(), 3u);
}

TEST(BuiltInAir, DetectorReadsEachSystemAboveItsLevelByItsCrest)
{
    // An empty environment gets three muxes at -50 dBm, one per system, so only the system changes
    // the reading.
    Environment e;
    for (auto [system, f] :
         {std::pair{System::DvbT, 490000u}, std::pair{System::DvbC, 346000u}, std::pair{System::IsdbT, 593143u}}) {
        sim::rf::Mux m;
        m.frequencyKHz = f;
        m.system = system;
        m.levelDbm = -50;
        e.muxes.push_back(m);
    }
    // Readings are in hundredths of a dBm: DVB-T reads 4.00 dB above the level, DVB-C 1.50 dB and
    // ISDB-T 4.50 dB.
    EXPECT_EQ(e.detectorCentiDbm(490000), -4600);
    EXPECT_EQ(e.detectorCentiDbm(346000), -4850);
    EXPECT_EQ(e.detectorCentiDbm(593143), -4550);
}

}  // namespace
