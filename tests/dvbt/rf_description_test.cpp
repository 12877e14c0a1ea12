// The simulated air: the machine description's "rf" section with its
// checks, the built-in environment, and what the environment tells the
// chips (levels, the receiver's noise, the carrier range, the streams).
#include <filesystem>
#include <cstdlib>
#include <host/description.h>
#include <host/machine.h>
#include <sim/rf/streams.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace {

using sim::rf::Environment;
using sim::rf::System;

// Two muxes: a DVB-T2 mux whose transport stream sits inside its single PLP, and a DVB-T mux whose
// stream sits at mux level beside its "dvbt" block. "cards" holds one card with no settings.
const char* kIssueExample = R"({ "rf": { "muxes": [
  { "frequency_khz": 474000, "system": "dvbt2", "bandwidth_mhz": 8, "level_dbm": -45.0, "snr_db": 28.0,
    "dvbt2": { "plps": [ { "id": 0, "constellation": "256qam", "code_rate": "2/3", "fec_frame": "64k",
                           "ts": { "bitrate_kbps": 30000 } } ] } },
  { "frequency_khz": 490000, "system": "dvbt", "bandwidth_mhz": 8, "level_dbm": -55.0, "snr_db": 22.0,
    "dvbt": { "constellation": "64qam", "hierarchy": 0, "code_rate_hp": "2/3", "code_rate_lp": "2/3",
              "guard": "1/4", "fft": "8k", "cell_id": 1 },
    "ts": { "bitrate_kbps": 19900 } } ] },
  "cards": [ {} ] })";

TEST(RfDescription, MuxesAsDescribed)
{
    // parse takes the description text itself, whereas load, used further down, reads it from a
    // file.
    auto d = host::MachineDescription::parse(kIssueExample);
    ASSERT_EQ(d.rf.muxes.size(), 2u);
    const sim::rf::Mux& t2 = d.rf.muxes[0];
    EXPECT_EQ(t2.frequencyKHz, 474000u);
    EXPECT_EQ(t2.system, System::DvbT2);
    // bandwidth_mhz is kept in kHz, so the MHz value need not be whole: 8 becomes 8000 here, and
    // 1.7 becomes 1700 in the second description.
    EXPECT_EQ(t2.bandwidthKHz, 8000u);
    EXPECT_DOUBLE_EQ(t2.levelDbm, -45.0);
    EXPECT_DOUBLE_EQ(t2.snrDb, 28.0);
    ASSERT_EQ(t2.plps.size(), 1u);
    // Names become numeric codes. Here "256qam" gives 3, "2/3" gives 2 and "64k" gives 1; in the
    // second description "1/3" gives 6 and "16k" gives 0.
    EXPECT_EQ(t2.plps[0].modulation, 3);
    EXPECT_EQ(t2.plps[0].codeRate, 2);
    EXPECT_EQ(t2.plps[0].fecFrame, 1);
    EXPECT_EQ(t2.plps[0].ts.bitrateKbps, 30000u);
    // A PLP with no "ber" of its own leaves this optional empty. The mux-level ber is a separate
    // optional, set only in the second description.
    EXPECT_FALSE(t2.plps[0].ber);
    const sim::rf::Mux& t = d.rf.muxes[1];
    EXPECT_EQ(t.system, System::DvbT);
    EXPECT_EQ(t.dvbt.constellation, 2);
    EXPECT_EQ(t.dvbt.rateHp, 1);
    EXPECT_EQ(t.dvbt.guard, 3);
    EXPECT_EQ(t.dvbt.fft, 1);
    EXPECT_EQ(t.dvbt.cellId, 1);
    // For DVB-T the stream settings belong to the mux (t.ts). DVB-T2 keeps them per PLP
    // (plps[i].ts).
    EXPECT_EQ(t.ts.bitrateKbps, 19900u);

    // A second description covers the rarer values. It has a 1.7 MHz DVB-T2 mux with two PLPs, the
    // second given only its id. It sets error rates at both mux and PLP level, and it adds a
    // hierarchical DVB-T mux.
    auto other = host::MachineDescription::parse(R"({"rf": {"muxes": [
        {"frequency_khz": 226500, "system": "dvbt2", "bandwidth_mhz": 1.7, "level_dbm": -60, "snr_db": 20, "ber": 1e-6,
         "dvbt2": {"plps": [{"id": 5, "fec_frame": "16k", "code_rate": "1/3", "ber": 2e-5}, {"id": 9}]}},
        {"frequency_khz": 554000, "system": "dvbt", "bandwidth_mhz": 8, "level_dbm": -60, "snr_db": 20,
         "dvbt": {"constellation": "16qam", "hierarchy": 4}}]}, "cards": [{}]})");
    EXPECT_EQ(other.rf.muxes[0].bandwidthKHz, 1700u);
    EXPECT_DOUBLE_EQ(*other.rf.muxes[0].ber, 1e-6);
    EXPECT_DOUBLE_EQ(*other.rf.muxes[0].plps[0].ber, 2e-5);
    EXPECT_EQ(other.rf.muxes[0].plps[0].codeRate, 6);
    EXPECT_EQ(other.rf.muxes[0].plps[0].fecFrame, 0);
    EXPECT_EQ(other.rf.muxes[1].dvbt.hierarchy, 3) << "alpha 4 is TPS code 3";
}

TEST(RfDescription, WithoutRfTheBuiltInAir)
{
    // Leaving "rf" out falls back to Environment::builtIn(), while an explicit empty object means
    // an air with no muxes at all.
    auto d = host::MachineDescription::parse(R"({"cards": [{}]})");
    EXPECT_EQ(d.rf.muxes.size(), Environment::builtIn().muxes.size());
    EXPECT_TRUE(host::MachineDescription::parse(R"({"rf": {}, "cards": [{}]})").rf.muxes.empty())
        << "an empty section: nothing on air";
}

TEST(RfDescription, AChannelSeesItsOwnAir)
{
    // The override sits under a channel keyed by its letter, so "C" lands in channels[2]. Channels
    // without one keep an empty optional.
    auto d = host::MachineDescription::parse(R"({"cards": [{"channels": {"C": {"rf": {"muxes": [
        {"frequency_khz": 666000, "system": "dvbt", "bandwidth_mhz": 7, "level_dbm": -70, "snr_db": 15}]}}}}]})");
    EXPECT_FALSE(d.cards[0].channels[0].rf);
    ASSERT_TRUE(d.cards[0].channels[2].rf);
    EXPECT_EQ(d.cards[0].channels[2].rf->muxes.at(0).frequencyKHz, 666000u);

    host::Machine m(d);
    // antenna() takes the channel as 1 to 4, so 3 is channel C. Channel A (1) sees the
    // machine-wide air, which is the built-in one here, and C sees only its own 7 MHz mux.
    EXPECT_EQ(m.antenna(0, 1).environment()->muxes.size(), d.rf.muxes.size());
    EXPECT_EQ(m.antenna(0, 3).environment()->muxes.size(), 1u);
    EXPECT_EQ(m.antenna(0, 3).environment()->muxes[0].bandwidthKHz, 7000u);
}

class RfDescriptionErrors : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(RfDescriptionErrors, NameTheField)
{
    // The case's text becomes the value of "rf", and the trailing brace closes the machine object,
    // e.g. {"cards": [{}], "rf": {"signals": []}}.
    std::string text = std::string(R"({"cards": [{}], "rf": )") + GetParam().first + "}";
    try {
        // A DescriptionError passes only if its message contains the expected fragment, which
        // carries the path to the faulty field. Any other exception type escapes and fails the
        // test.
        host::MachineDescription::parse(text);
        ADD_FAILURE() << "accepted " << text;
    } catch (const host::DescriptionError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().second), std::string::npos) << e.what();
    }
}

// MUX_T and MUX_T2 hold every required field of a valid mux, so each case varies only the part
// under test. They are spliced into the cases by adjacent string literal concatenation.
#define MUX_T R"("frequency_khz": 490000, "system": "dvbt", "bandwidth_mhz": 8, "level_dbm": -50, "snr_db": 20)"
#define MUX_T2 R"("frequency_khz": 474000, "system": "dvbt2", "bandwidth_mhz": 8, "level_dbm": -50, "snr_db": 20)"

// Duplicate PLP ids are reported at the second occurrence (plps[1]). Two identical muxes at one
// frequency are reported as overlapping, naming both indices.
INSTANTIATE_TEST_SUITE_P(
    Cases, RfDescriptionErrors,
    ::testing::Values(
        std::make_pair(R"({"signals": []})", "machine.rf: unknown field \"signals\""),
        std::make_pair(R"({"muxes": {}})", "machine.rf.muxes: expected an array"),
        std::make_pair(R"({"muxes": [{)" MUX_T R"(, "power": 1}]})", "muxes[0]: unknown field \"power\""),
        std::make_pair(R"({"muxes": [{"frequency_khz": 490000}]})", "muxes[0]: expected \"system\""),
        std::make_pair(R"({"muxes": [{)" MUX_T R"(, "dvbt": {"mode": "8k"}}]})",
                       "muxes[0].dvbt: unknown field \"mode\""),
        std::make_pair(R"({"muxes": [{)" MUX_T R"(, "ts": {"rate": 1}}]})", "muxes[0].ts: unknown field \"rate\""),
        std::make_pair(R"({"muxes": [{)" MUX_T2 R"(, "dvbt2": {"plps": [{"id": 0, "mod": 1}]}}]})",
                       "muxes[0].dvbt2.plps[0]: unknown field \"mod\""),
        std::make_pair(R"({"muxes": [{)" MUX_T2 R"(, "dvbt2": {"plps": [{"id": 1}, {"id": 1}]}}]})",
                       "plps[1].id: used twice"),
        std::make_pair(R"({"muxes": [{)" MUX_T2 R"(, "dvbt2": {"plps": []}}]})", "expected 1 to 255 PLPs"),
        std::make_pair(R"({"muxes": [{)" MUX_T2 R"(}]})", "expected \"dvbt2\" with its PLPs"),
        std::make_pair(R"({"muxes": [{)" MUX_T2 R"(, "dvbt": {}, "dvbt2": {"plps": [{"id": 0}]}}]})",
                       "dvbt: does not go with system \"dvbt2\""),
        std::make_pair(R"({"muxes": [{)" MUX_T2 R"(, "ts": {}, "dvbt2": {"plps": [{"id": 0}]}}]})",
                       "carries its streams per PLP"),
        std::make_pair(R"({"muxes": [{"frequency_khz": 490000, "system": "dvbs2", "bandwidth_mhz": 8,
            "level_dbm": -50, "snr_db": 20}]})",
                       "system: expected one of \"dvbt\", \"dvbt2\""),
        std::make_pair(R"({"muxes": [{"frequency_khz": 490000, "system": "dvbt", "bandwidth_mhz": 1.7,
            "level_dbm": -50, "snr_db": 20}]})",
                       "bandwidth_mhz: expected 5, 6, 7 or 8"),
        std::make_pair(R"({"muxes": [{"frequency_khz": 490000, "system": "dvbt", "bandwidth_mhz": 8,
            "level_dbm": -50, "snr_db": 20, "ber": 0.7}]})",
                       "muxes[0].ber: expected a number from 0"),
        std::make_pair(R"({"muxes": [{"frequency_khz": 90, "system": "dvbt", "bandwidth_mhz": 8,
            "level_dbm": -50, "snr_db": 20}]})",
                       "frequency_khz: expected at least 1000"),
        std::make_pair(R"({"muxes": [{)" MUX_T R"(, "dvbt": {"constellation": "qpsk", "hierarchy": 1}}]})",
                       "a hierarchical mode needs 16qam or 64qam"),
        std::make_pair(R"({"muxes": [{)" MUX_T R"(, "dvbt": {"hierarchy": 3}}]})", "hierarchy: expected 0"),
        std::make_pair(R"({"muxes": [{)" MUX_T R"(, "dvbt": {"guard": "1/3"}}]})", "guard: expected one of"),
        std::make_pair(R"({"muxes": [{)" MUX_T R"(}, {)" MUX_T R"(}]})", "muxes[0] and muxes[1] overlap")));

TEST(RfDescription, ReplayedStreamsLiveNextToTheDescription)
{
    // The directory name carries the process id, so test programs running side by side never share
    // it.
    auto dir = std::filesystem::temp_directory_path() / ("marlin_rf_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "machine.json") << R"({"cards": [{}], "rf": {"muxes": [
        {"frequency_khz": 474000, "system": "dvbt2", "bandwidth_mhz": 8, "level_dbm": -45, "snr_db": 28,
         "dvbt2": {"plps": [{"id": 0, "ts": {"file": "p0.ts"}}]}},
        {"frequency_khz": 490000, "system": "dvbt", "bandwidth_mhz": 8, "level_dbm": -55, "snr_db": 22,
         "ts": {"file": "/abs/t.ts"}}]}})";
    // load resolves a relative stream file against the directory holding the description and
    // leaves an absolute path as given.
    auto d = host::MachineDescription::load((dir / "machine.json").string());
    // Removing the directory before the machine is built guarantees that neither stream file
    // exists, which the last check relies on.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(d.rf.muxes[0].plps[0].ts.file, (dir / "p0.ts").string());
    EXPECT_EQ(d.rf.muxes[1].ts.file, "/abs/t.ts");
    // The stream paths are only opened when the machine is built, and that throws because neither
    // file is there.
    EXPECT_THROW(host::Machine m(d), std::runtime_error) << "a stream file that is not there stops the machine";
}

TEST(BuiltInAir, DifferentSignalsForTheFourChannels)
{
    Environment e = Environment::builtIn();
    // The built-in air must hold at least one DVB-T and two DVB-T2 muxes, one of them with several
    // PLPs, and every mux must have a distinct level and SNR.
    int dvbt = 0, dvbt2 = 0;
    bool multiPlp = false;
    std::set<double> levels, snrs;
    for (size_t i = 0; i < e.muxes.size(); ++i) {
        const sim::rf::Mux& m = e.muxes[i];
        (m.system == System::DvbT ? dvbt : dvbt2) += 1;
        levels.insert(m.levelDbm);
        snrs.insert(m.snrDb);
        if (m.plps.size() < 2) continue;
        multiPlp = true;
        std::set<std::vector<uint8_t>> starts;
        for (const sim::rf::Plp& p : m.plps) {
            // A stream is chosen by mux index and PLP id. The first 40 packets of 188 bytes from
            // each PLP go into a set, so two equal streams would collapse into one entry.
            auto s = sim::rf::makeStream(e, {i, p.id});
            std::vector<uint8_t> bytes(188 * 40);
            s->fill(bytes.data(), bytes.size());
            starts.insert(bytes);
        }
        EXPECT_EQ(starts.size(), m.plps.size()) << "each PLP its own stream";
    }
    EXPECT_GE(dvbt, 1);
    EXPECT_GE(dvbt2, 2);
    EXPECT_TRUE(multiPlp);
    EXPECT_EQ(levels.size(), e.muxes.size());
    EXPECT_EQ(snrs.size(), e.muxes.size());
}

TEST(Air, LevelsNoiseAndCarrierRange)
{
    sim::rf::Mux m;
    m.frequencyKHz = 490000;
    m.levelDbm = -40;
    m.snrDb = 25;
    Environment e;
    e.muxes.push_back(m);
    // The receiver's noise over 8000 kHz is expected near -100.2 dBm. A signal at -85 dBm is
    // therefore 15.2 dB above it.
    EXPECT_NEAR(sim::rf::noiseFloorDbm(8000), -100.2, 0.1);
    EXPECT_NEAR(sim::rf::effectiveSnrDb(m), 25.0, 0.05) << "strong: the signal's own SNR";
    m.levelDbm = -85;
    // The expected figure matches adding the two noise powers: 10^(-1.52) + 10^(-2.5) ≈ 0.0302 +
    // 0.0032 = 0.0334, about 14.77 dB. At -40 dBm the receiver term is 60.2 dB down and leaves the
    // 25 dB nearly unchanged.
    EXPECT_NEAR(sim::rf::effectiveSnrDb(m), 14.76, 0.01) << "weak: the receiver's noise (15.2 dB below) dominates";
    // Acquisition allows an offset of 200 kHz either way from the mux frequency and no more. So
    // 490200 and 489800 give mux 0, and 490201 gives nothing.
    EXPECT_EQ(e.acquirable(490200), std::optional<size_t>(0));
    EXPECT_EQ(e.acquirable(489800), std::optional<size_t>(0));
    EXPECT_FALSE(e.acquirable(490201));
    // Values are hundredths of a dBm. 493900 lies 3900 kHz off the centre and reads -40 + 4 = -36
    // dBm (-3600). 494000 lies 4000 kHz off and reads -100 dBm (-10000).
    EXPECT_EQ(e.detectorCentiDbm(493900), -3600) << "within the channel, OFDM 4 dB up";
    EXPECT_EQ(e.detectorCentiDbm(494000), -10000) << "outside it: nothing";
}

}  // namespace

namespace {
// Machines built here keep their card state in a directory of this run's own,
// never in the user's (test programs run side by side and lock their files).
class PrivateStateDirectory : public ::testing::Environment {
public:
    // This runs once before any test, because the environment is registered globally below.
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place and creates the directory. The template
        // must therefore be a writable array, not a string literal.
        char tmpl[] = "/tmp/vm-rf-state-XXXXXX";
        dir_ = mkdtemp(tmpl);
        // The third argument 1 overwrites any XDG_STATE_HOME already set, so machines never use
        // the user's own directory.
        setenv("XDG_STATE_HOME", dir_.c_str(), 1);
    }
    // This runs after all tests and deletes the directory with whatever the machines left in it.
    void TearDown() override { std::filesystem::remove_all(dir_); }

private:
    std::string dir_;
};
// AddGlobalTestEnvironment takes ownership of the object. The pointer is kept only so that the
// call runs during static initialisation, before the tests start.
const auto* const kPrivateState = ::testing::AddGlobalTestEnvironment(new PrivateStateDirectory);
}  // namespace
