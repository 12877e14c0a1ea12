// DVB-C2 in the machine description's "rf" section and in the built-in air:
// data slices with their PLPs, the combinations of the standard, and the
// stream of every PLP of every slice.
#include <host/description.h>
#include <sim/rf/streams.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using sim::rf::Environment;
using sim::rf::System;

// The first mux has two data slices with ids 0 and 7 and PLP ids that are not consecutive. The
// checks below can then tell described ids apart from positions in the vectors.
TEST(C2Description, DataSlicesAndPlpsAsDescribed)
{
    auto d = host::MachineDescription::parse(R"({"cards": [{}], "rf": {"muxes": [
      {"frequency_khz": 666000, "system": "dvbc2", "bandwidth_mhz": 8, "level_dbm": -50.0, "snr_db": 30.0,
       "dvbc2": {"data_slices": [
         {"id": 0, "plps": [{"id": 0, "constellation": "256qam", "code_rate": "3/4", "ts": {"bitrate_kbps": 30000}},
                            {"id": 4, "constellation": "16qam", "code_rate": "8/9", "ber": 1e-5}]},
         {"id": 7, "plps": [{"id": 0, "constellation": "4096qam", "code_rate": "9/10", "fec_frame": "64k"},
                            {"id": 1, "constellation": "64qam", "code_rate": "2/3", "fec_frame": "16k"}]}]}},
      {"frequency_khz": 474000, "system": "dvbc2", "bandwidth_mhz": 6, "level_dbm": -60, "snr_db": 25,
       "dvbc2": {"data_slices": [{"id": 0, "plps": [{"id": 0, "constellation": "1024qam", "code_rate": "5/6"}]}]}}
    ]}})");
    ASSERT_EQ(d.rf.muxes.size(), 2u);
    const sim::rf::Mux& m = d.rf.muxes[0];
    EXPECT_EQ(m.system, System::DvbC2);
    // The description gives MHz and the mux keeps kHz, so 8 becomes 8000 here and 6 becomes 6000
    // for the second mux below.
    EXPECT_EQ(m.bandwidthKHz, 8000u);
    ASSERT_EQ(m.dataSlices.size(), 2u);
    struct Want {
        size_t slice, plp;
        uint8_t id, constellation, codeRate, fecFrame;
    };
    // Each row gives the slice and PLP indices, then the expected id and codes. The codes pair
    // with the described strings: 256qam 3, 16qam 1, 64qam 2, 4096qam 5; 3/4 2, 8/9 5, 9/10 6, 2/3
    // 1; 64k 1, 16k 0. Neither PLP of slice 0 names a fec_frame. The 8/9 PLP expects 0, the 16k
    // value its error case below demands, and the 3/4 PLP expects 1.
    const Want want[] = {{0, 0, 0, 3, 2, 1}, {0, 1, 4, 1, 5, 0}, {1, 0, 0, 5, 6, 1}, {1, 1, 1, 2, 1, 0}};
    for (const Want& w : want) {
        const sim::rf::C2Plp& p = m.dataSlices[w.slice].plps[w.plp];
        EXPECT_EQ(p.id, w.id);
        EXPECT_EQ(p.constellation, w.constellation);
        EXPECT_EQ(p.codeRate, w.codeRate);
        EXPECT_EQ(p.fecFrame, w.fecFrame);
    }
    // The second slice keeps its described id 7, not its index 1.
    EXPECT_EQ(m.dataSlices[1].id, 7);
    EXPECT_EQ(m.dataSlices[0].plps[0].ts.bitrateKbps, 30000u);
    // ber is optional. It is dereferenced here only because this PLP sets it.
    EXPECT_DOUBLE_EQ(*m.dataSlices[0].plps[1].ber, 1e-5);
    EXPECT_EQ(d.rf.muxes[1].bandwidthKHz, 6000u);

    // Stream numbers count the PLPs over the slices.
    EXPECT_EQ(m.c2Stream(0, 0), 0);
    // c2Stream takes a slice id and a PLP id and numbers the PLPs in description order across the
    // slices. Slice 0 holds PLPs 0 and 4, which become streams 0 and 1. Slice 7 holds PLPs 0 and
    // 1, which become streams 2 and 3.
    EXPECT_EQ(m.c2Stream(0, 4), 1);
    EXPECT_EQ(m.c2Stream(7, 0), 2);
    EXPECT_EQ(m.c2Stream(7, 1), 3);
    // A pair that is not described gives -1. PLP 4 exists only in slice 0, and 1 is a slice index,
    // not a slice id.
    EXPECT_EQ(m.c2Stream(7, 4), -1);
    EXPECT_EQ(m.c2Stream(1, 0), -1);
    // c2Plp maps the other way, from a stream number to its PLP. Stream 2 is the first PLP of the
    // second slice, and 4, one past the last stream, gives null.
    EXPECT_EQ(m.c2Plp(2), &m.dataSlices[1].plps[0]);
    EXPECT_EQ(m.c2Plp(4), nullptr);
    // The first 188 × 40 bytes of each stream go into a set, so streams whose starts were equal
    // would collapse into fewer than four entries.
    std::set<std::vector<uint8_t>> starts;
    for (int stream = 0; stream < 4; ++stream) {
        auto s = sim::rf::makeStream(d.rf, {0, stream});
        ASSERT_TRUE(s);
        std::vector<uint8_t> bytes(188 * 40);
        s->fill(bytes.data(), bytes.size());
        starts.insert(bytes);
    }
    EXPECT_EQ(starts.size(), 4u) << "each PLP its own stream";
    // Stream 4 has no PLP behind it, so makeStream gives nothing for it.
    EXPECT_FALSE(sim::rf::makeStream(d.rf, {0, 4}));
    // Stream settings come from the PLP's own "ts" object. Stream 0 is slice 0's PLP 0, which asks
    // for 30000 kbps.
    EXPECT_EQ(sim::rf::streamSettings(d.rf, {0, 0})->bitrateKbps, 30000u);
}

// Each parameter pairs the mux fields that follow "system": "dvbc2" with a piece of text that the
// thrown message must contain.
class C2DescriptionErrors : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(C2DescriptionErrors, NameTheField)
{
    // The fields must not end with a comma, because "}]}}" closes the mux, the muxes array, "rf"
    // and the whole object right after them.
    std::string text = std::string(R"({"cards": [{}], "rf": {"muxes": [{"frequency_khz": 666000, "system": "dvbc2", )") +
                       GetParam().first + "}]}}";
    try {
        host::MachineDescription::parse(text);
        // Reached only when parse returns instead of throwing.
        ADD_FAILURE() << "accepted " << text;
    } catch (const host::DescriptionError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().second), std::string::npos) << e.what();
    }
}

// Each macro ends with ", " so that it can be joined ahead of further fields.
#define C2_RF R"("level_dbm": -50, "snr_db": 30, )"
#define C2_8 R"("bandwidth_mhz": 8, )" C2_RF
// Wraps the given PLP fields in one data slice with id 0 holding one PLP with id 0.
#define C2_PLP(fields) R"("dvbc2": {"data_slices": [{"id": 0, "plps": [{"id": 0, )" fields "}]}]}"

INSTANTIATE_TEST_SUITE_P(
    Cases, C2DescriptionErrors,
    ::testing::Values(
        std::make_pair(R"("bandwidth_mhz": 7, )" C2_RF C2_PLP(R"("constellation": "16qam", "code_rate": "4/5")"),
                       "muxes[0].bandwidth_mhz: expected 6 or 8"),
        std::make_pair(C2_8 R"("dvbc2": {"data_slices": []})", "data_slices: expected 1 to 256 data slices"),
        std::make_pair(C2_8 R"("dvbc2": {"slices": []})", "muxes[0].dvbc2: unknown field \"slices\""),
        std::make_pair(C2_8 R"("dvbc2": {"data_slices": [{"id": 0, "plps": []}]})", "expected 1 to 255 PLPs"),
        std::make_pair(C2_8 R"("dvbc2": {"data_slices": [{"plps": []}]})", "data_slices[0]: expected an \"id\""),
        std::make_pair(C2_8 R"("dvbc2": {"data_slices": [{"id": 0, "start": 1}]})",
                       "data_slices[0]: unknown field \"start\""),
        std::make_pair(C2_8 R"("dvbc2": {"data_slices": [
            {"id": 2, "plps": [{"id": 0, "constellation": "16qam", "code_rate": "4/5"}]},
            {"id": 2, "plps": [{"id": 0, "constellation": "16qam", "code_rate": "4/5"}]}]})",
                       "data_slices[1].id: used twice"),
        std::make_pair(C2_8 R"("dvbc2": {"data_slices": [{"id": 0, "plps": [
            {"id": 3, "constellation": "16qam", "code_rate": "4/5"},
            {"id": 3, "constellation": "64qam", "code_rate": "2/3"}]}]})",
                       "data_slices[0].plps[1].id: used twice"),
        std::make_pair(C2_8 C2_PLP(R"("code_rate": "4/5")"), "plps[0]: expected \"constellation\""),
        std::make_pair(C2_8 C2_PLP(R"("constellation": "qpsk", "code_rate": "4/5")"),
                       "constellation: expected one of \"16qam\", \"64qam\", \"256qam\", \"1024qam\", \"4096qam\""),
        std::make_pair(C2_8 C2_PLP(R"("constellation": "16qam", "code_rate": "1/2")"),
                       "code_rate: expected one of \"2/3\", \"3/4\", \"4/5\", \"5/6\", \"8/9\", \"9/10\""),
        std::make_pair(C2_8 C2_PLP(R"("constellation": "16qam", "code_rate": "2/3")"),
                       "plps[0]: 16qam does not come with code rate 2/3"),
        std::make_pair(C2_8 C2_PLP(R"("constellation": "4096qam", "code_rate": "3/4")"),
                       "4096qam does not come with code rate 3/4"),
        std::make_pair(C2_8 C2_PLP(R"("constellation": "256qam", "code_rate": "8/9", "fec_frame": "64k")"),
                       "fec_frame: 8/9 comes on 16k frames"),
        std::make_pair(C2_8 C2_PLP(R"("constellation": "256qam", "code_rate": "9/10", "fec_frame": "16k")"),
                       "fec_frame: 9/10 comes on 64k frames"),
        std::make_pair(C2_8 C2_PLP(R"("constellation": "256qam", "code_rate": "3/4", "hierarchy": 1)"),
                       "plps[0]: unknown field \"hierarchy\""),
        std::make_pair(C2_8 R"("ts": {})", "a DVB-C2 multiplex carries its streams per PLP"),
        std::make_pair(C2_8 R"("dvbt2": {})", "dvbt2: does not go with system \"dvbc2\""),
        std::make_pair(C2_8 R"("ber": 0)", "expected \"dvbc2\" with its data slices")));

TEST(C2BuiltInAir, OneDvbc2MultiplexForTheDemo)
{
    Environment e = Environment::builtIn();
    int c2 = 0;
    // The index i is kept because makeStream addresses a mux by its position in e.muxes.
    for (size_t i = 0; i < e.muxes.size(); ++i) {
        const sim::rf::Mux& m = e.muxes[i];
        if (m.system != System::DvbC2) continue;
        ++c2;
        EXPECT_EQ(m.frequencyKHz, 666000u);
        EXPECT_EQ(m.bandwidthKHz, 8000u);
        ASSERT_EQ(m.c2Stream(0, 0), 0) << "data slice 0, PLP 0: what a card in DVB-C2 mode tunes";
        EXPECT_TRUE(sim::rf::makeStream(e, {i, 0}));
    }
    // Exactly one DVB-C2 multiplex is on the built-in air.
    EXPECT_EQ(c2, 1);
}

}  // namespace
