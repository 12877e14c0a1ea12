// The 6 MHz systems in the simulated air: J.83B, ATSC and ISDB-C in the
// machine description's "rf" section with their checks, their place in the
// built-in air, the tuner's detector per system and their streams.
#include <host/description.h>
#include <sim/rf/streams.h>

#include <gtest/gtest.h>

namespace {

using sim::rf::Environment;
using sim::rf::System;

// Multiplex indices are 0 for J.83B, 1 for ATSC and 2 for ISDB-C, and the stream keys below use
// these indices. The J.83B entry omits bandwidth_mhz to test its default.
const char* kExample = R"({"cards": [{}], "rf": { "muxes": [
  { "frequency_khz": 561000, "system": "j83b", "level_dbm": -52.0, "snr_db": 36.0,
    "j83b": { "constellation": "64qam", "symbol_rate_ksps": 5057 }, "ts": { "bitrate_kbps": 26970 } },
  { "frequency_khz": 569000, "system": "atsc", "bandwidth_mhz": 6, "level_dbm": -58.0, "snr_db": 24.0 },
  { "frequency_khz": 603000, "system": "isdbc", "level_dbm": -50.0, "snr_db": 36.0,
    "isdbc": { "constellation": "256qam", "network_id": 4, "ts_ids": [16385, 16386] } } ] } })";

TEST(Rf6MHz, DescriptionFillsEachSystem)
{
    host::MachineDescription d = host::MachineDescription::parse(kExample);
    ASSERT_EQ(d.rf.muxes.size(), 3u);
    const sim::rf::Mux& j = d.rf.muxes[0];
    EXPECT_EQ(j.system, System::J83b);
    EXPECT_EQ(j.bandwidthKHz, 6000u) << "6 MHz when left out";
    // "64qam" parses to constellation 0; "256qam" gives 1 for ISDB-C below.
    EXPECT_EQ(j.j83b.constellation, 0);
    EXPECT_EQ(j.j83b.symbolRateKsps, 5057u);
    EXPECT_EQ(j.ts.bitrateKbps, 26970u);
    EXPECT_EQ(d.rf.muxes[1].system, System::Atsc);
    EXPECT_EQ(d.rf.muxes[1].bandwidthKHz, 6000u);
    const sim::rf::Mux& c = d.rf.muxes[2];
    EXPECT_EQ(c.system, System::IsdbC);
    EXPECT_EQ(c.isdbc.constellation, 1);
    EXPECT_EQ(c.isdbc.networkId, 4);
    EXPECT_EQ(c.isdbc.tsIds, (std::vector<uint16_t>{16385, 16386}));
}

class Rf6MHzErrors : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(Rf6MHzErrors, NameTheField)
{
    // Every parameter completes one multiplex with system-specific fields, and the closing "}]}}"
    // ends the muxes array, rf and the root object.
    std::string text = std::string(R"({"cards": [{}], "rf": {"muxes": [{"frequency_khz": 561000, "level_dbm": -50,
        "snr_db": 30, )") +
                       GetParam().first + "}]}}";
    try {
        host::MachineDescription::parse(text);
        ADD_FAILURE() << "accepted " << text;
    } catch (const host::DescriptionError& e) {
        // Only the given substring must appear in the message, so the message may say more around
        // it.
        EXPECT_NE(std::string(e.what()).find(GetParam().second), std::string::npos) << e.what();
    }
}

// The "dvbt" case shows that bandwidth_mhz may be left out only for the 6 MHz systems. Fifteen TS
// ids are the most allowed, and a repeated id is reported at its second place, index 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rf6MHzErrors,
    ::testing::Values(
        std::make_pair(R"("system": "j83b", "bandwidth_mhz": 8)", "muxes[0].bandwidth_mhz: expected 6"),
        std::make_pair(R"("system": "dvbt")", "muxes[0]: expected \"bandwidth_mhz\""),
        std::make_pair(R"("system": "atsc", "j83b": {})", "muxes[0].j83b: does not go with system \"atsc\""),
        std::make_pair(R"("system": "j83b", "isdbc": {})", "muxes[0].isdbc: does not go with system \"j83b\""),
        std::make_pair(R"("system": "j83b", "j83b": {"constellation": "16qam"})",
                       "j83b.constellation: expected one of \"64qam\", \"256qam\""),
        std::make_pair(R"("system": "j83b", "j83b": {"symbol_rate_ksps": 500})",
                       "j83b.symbol_rate_ksps: expected at least 1000"),
        std::make_pair(R"("system": "j83b", "j83b": {"rate": 1})", "j83b: unknown field \"rate\""),
        std::make_pair(R"("system": "isdbc", "isdbc": {"ts_ids": [1, 2, 1]})", "isdbc.ts_ids[2]: used twice"),
        std::make_pair(R"("system": "isdbc", "isdbc": {"ts_ids": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]})",
                       "isdbc.ts_ids: expected at most 15 TS ids"),
        std::make_pair(R"("system": "isdbc", "isdbc": {"network_id": 70000})", "isdbc.network_id"),
        std::make_pair(R"("system": "dvbs")", "\"j83b\", \"atsc\", \"isdbc\"")));

TEST(Rf6MHz, DetectorReadsEachSystemAboveItsRmsLevel)
{
    Environment e = host::MachineDescription::parse(kExample).rf;
    // Readings are in hundredths of a dBm. For example, the J.83B multiplex at -52 dBm plus 1.5 dB
    // reads -50.5 dBm, so -5050.
    EXPECT_EQ(e.detectorCentiDbm(561000), -5050) << "QAM 1.5 dB up";
    EXPECT_EQ(e.detectorCentiDbm(569000), -5300) << "8-VSB 5 dB up";
    // 605900 kHz is 2900 kHz above the ISDB-C centre at 603000 kHz, inside its channel, and reads
    // -50 + 1.5 dBm. 606000 kHz, 3000 kHz away, is already outside and reads the floor of -10000.
    EXPECT_EQ(e.detectorCentiDbm(605900), -4850);
    EXPECT_EQ(e.detectorCentiDbm(606000), -10000) << "outside the 6 MHz channel";
}

TEST(Rf6MHz, BuiltInAirHasOneJ83bAndOneAtscMultiplexApart)
{
    Environment e = Environment::builtIn();
    int j83b = 0, atsc = 0;
    for (const sim::rf::Mux& m : e.muxes) {
        if (m.system != System::J83b && m.system != System::Atsc) continue;
        (m.system == System::J83b ? j83b : atsc) += 1;
        EXPECT_EQ(m.bandwidthKHz, 6000u);
        for (const sim::rf::Mux& o : e.muxes) {
            if (&o == &m) continue;
            int64_t distance = std::llabs(int64_t(o.frequencyKHz) - int64_t(m.frequencyKHz));
            // Twice the distance between centres must reach the sum of the bandwidths, which
            // avoids halving odd widths. Edges may touch: at 561000 and 567000 kHz, both 6000
            // wide, 12000 >= 12000 holds.
            EXPECT_GE(distance * 2, int64_t(o.bandwidthKHz + m.bandwidthKHz)) << m.frequencyKHz << " overlaps";
        }
    }
    EXPECT_EQ(j83b, 1);
    EXPECT_EQ(atsc, 1);
}

TEST(Rf6MHz, EachTsIdOfAnIsdbcMultiplexIsItsOwnStream)
{
    Environment e = host::MachineDescription::parse(kExample).rf;
    // Twenty 188-byte packets per stream.
    std::vector<uint8_t> a(188 * 20), b(188 * 20);
    // Keys are {multiplex index, stream index}; the ISDB-C multiplex's two TS ids are streams 0
    // and 1.
    auto s0 = sim::rf::makeStream(e, {2, 0});
    auto s1 = sim::rf::makeStream(e, {2, 1});
    ASSERT_TRUE(s0 && s1);
    s0->fill(a.data(), a.size());
    s1->fill(b.data(), b.size());
    EXPECT_NE(a, b);
    // A third stream does not exist, since kExample lists only two TS ids.
    EXPECT_EQ(sim::rf::makeStream(e, {2, 2}), nullptr);
    EXPECT_NE(sim::rf::makeStream(e, {0, 0}), nullptr);
    EXPECT_EQ(sim::rf::makeStream(e, {0, 1}), nullptr) << "J.83B carries one stream";
    EXPECT_NE(sim::rf::makeStream(e, {1, 0}), nullptr);
}

}  // namespace
