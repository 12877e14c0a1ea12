// What sets the capture side up: the channels' stream sources in the machine
// description, and the installation file the friendly names come from.
#include "capture_fixture.h"

#include <host/inf.h>

#include <filesystem>
#include <functional>
#include <fstream>

namespace capturetest {
namespace {

TEST(CaptureDescription, ChannelSourcesPerCard)
{
    // Card 0 is an empty object and takes every default. Card 1 sets channel B's bitrate and gives
    // channel D a file. Channel indexes 0 to 3 stand for A to D.
    auto d = host::MachineDescription::parse(R"({"cards": [{}, {"pci": {"bus": 3},
        "channels": {"B": {"ts": {"bitrate_kbps": 8000}}, "D": {"ts": {"file": "/tmp/x.ts"}}}}]})");
    EXPECT_EQ(d.cards[0].channels[1].ts.bitrateKbps, 20000u) << "the default";
    EXPECT_EQ(d.cards[1].channels[1].ts.bitrateKbps, 8000u);
    // Setting only the bitrate leaves the file empty.
    EXPECT_TRUE(d.cards[1].channels[1].ts.file.empty());
    EXPECT_EQ(d.cards[1].channels[3].ts.file, "/tmp/x.ts");
}

// Each parameter pairs a channels fragment with text that the error message must contain.
class CaptureDescriptionErrors : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(CaptureDescriptionErrors, NameTheField)
{
    // The fragment becomes the "channels" value of a single card.
    std::string text = std::string(R"({"cards": [{"channels": )") + GetParam().first + "}]}";
    try {
        host::MachineDescription::parse(text);
        // Reaching this line means parse accepted the text. Any exception other than
        // DescriptionError escapes and fails the test.
        ADD_FAILURE() << "accepted " << text;
    } catch (const host::DescriptionError& e) {
        // Only a substring is checked, so the message may carry more text around the field path.
        EXPECT_NE(std::string(e.what()).find(GetParam().second), std::string::npos) << e.what();
    }
}

// The cases cover an unknown channel letter, unknown keys at the channel and ts levels, bitrates
// of 50 and 300000 (both rejected, while 8000 is accepted), a file that is empty or not a string,
// and a channels value that is not an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureDescriptionErrors,
    ::testing::Values(std::make_pair(R"({"E": {}})", "unknown field \"E\""),
                      std::make_pair(R"({"A": {"tuner": {}}})", "channels.A: unknown field \"tuner\""),
                      std::make_pair(R"({"A": {"ts": {"rate": 1}}})", "channels.A.ts: unknown field \"rate\""),
                      std::make_pair(R"({"B": {"ts": {"bitrate_kbps": 50}}})", "channels.B.ts.bitrate_kbps"),
                      std::make_pair(R"({"B": {"ts": {"bitrate_kbps": 300000}}})", "channels.B.ts.bitrate_kbps"),
                      std::make_pair(R"({"C": {"ts": {"file": ""}}})", "channels.C.ts.file"),
                      std::make_pair(R"({"C": {"ts": {"file": 7}}})", "channels.C.ts.file"),
                      std::make_pair(R"([])", "channels: expected an object")));

class ReplayedFile : public CaptureTest {};

TEST_F(ReplayedFile, AChannelReplaysItsFileNextToTheDescription)
{
    // The process id in the name keeps concurrent runs from sharing a directory.
    auto dir = std::filesystem::temp_directory_path() / ("marlin_replay_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The data is 1000 packets of 188 bytes from channel D's generator, replayed on channel B, so
    // B's capture can match it only through the file.
    auto stream = reference(3, 1000 * 188);
    std::ofstream(dir / "d.ts", std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    std::ofstream(dir / "machine.json") << R"({"cards": [{"channels": {"B": {"ts": {"file": "d.ts"}}}}]})";
    // The file name in the description is relative, and loading resolves it against the
    // description's directory.
    auto d = host::MachineDescription::load((dir / "machine.json").string());
    // The directory is removed before the check because only the resolved path string is compared.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(d.cards[0].channels[1].ts.file, (dir / "d.ts").string());

    std::ofstream(dir.string() + ".ts", std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    d.cards[0].channels[1].ts.file = dir.string() + ".ts";
    // The file is deleted after up and before any capture, so the bytes below can match only if
    // the machine already has the data.
    up(d);
    std::filesystem::remove(dir.string() + ".ts");
    Capture c;
    openRunning(c, 1, 4);
    // kFrame is two kBlock (96256 = 2 × 48128), so 5 blocks complete 2 frames and leave half of a
    // third pending.
    push(1, 5);
    c.collect();
    ASSERT_EQ(c.frames, 2u);
    // Two frames hold 192512 bytes, more than the 188000-byte file, so the replay loops and the
    // tail is compared with the file's start.
    for (size_t i = 0; i < c.received.size(); ++i)
        ASSERT_EQ(c.received[i], stream[i % stream.size()]) << "byte " << i << " of the looped file";
}

// Wherever a description names a file to replay, a file that cannot be
// played stops the machine before it is built, with the path.
struct FilePlace {
    const char* name;
    // This writes the path into one place of the description.
    std::function<void(host::MachineDescription&, const std::string&)> put;
};

class UnplayableInDescription : public ::testing::TestWithParam<FilePlace> {};

TEST_P(UnplayableInDescription, StopsTheMachineBeforeItIsBuilt)
{
    // A copy of the default card on bus 3 gives the per-card places a card 1 to use.
    auto d = host::MachineDescription::defaults();
    d.cards.push_back(d.cards[0]);
    d.cards[1].bus = 3;
    // /dev/zero exists but is a character device, which produces the expected "not a regular file"
    // message.
    std::string path = "/dev/zero";
    GetParam().put(d, path);
    try {
        host::Machine m(d);
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path + ": not a regular file"), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnplayableInDescription,
    ::testing::Values(FilePlace{"AChannelsTestFeed", [](auto& d, auto& f) { d.cards[1].channels[3].ts.file = f; }},
                      FilePlace{"AMultiplexOfTheAir", [](auto& d, auto& f) { d.rf.muxes.at(0).ts.file = f; }},
                      FilePlace{"APlpOfTheAir",
                                [](auto& d, auto& f) {
                                    // This DVB-T2 multiplex has two PLPs, and only the second
                                    // replays the file.
                                    sim::rf::Mux t2;
                                    t2.system = sim::rf::System::DvbT2;
                                    t2.plps.resize(2);
                                    t2.plps[1].ts.file = f;
                                    d.rf.muxes.push_back(t2);
                                }},
                      FilePlace{"ADataSlicePlp",
                                [](auto& d, auto& f) {
                                    // This DVB-C2 multiplex has one data slice holding one PLP,
                                    // and that PLP replays the file.
                                    sim::rf::Mux c2;
                                    c2.system = sim::rf::System::DvbC2;
                                    c2.dataSlices.resize(1);
                                    c2.dataSlices[0].plps.resize(1);
                                    c2.dataSlices[0].plps[0].ts.file = f;
                                    d.rf.muxes.push_back(c2);
                                }},
                      FilePlace{"TheAirOfOneChannel",
                                [](auto& d, auto& f) {
                                    // Channel C of card 1 gets its own copy of the air, whose
                                    // first multiplex replays the file, while the shared air stays
                                    // unchanged.
                                    sim::rf::Environment air = d.rf;
                                    air.muxes.at(0).ts.file = f;
                                    d.cards[1].channels[2].rf = air;
                                }}),
    [](const ::testing::TestParamInfo<FilePlace>& i) { return std::string(i.param.name); });

TEST(DriverInf, InterfacesAndTheirFriendlyNames)
{
    // The text checks that section and directive names match regardless of case, that %key%
    // substitution matches its key regardless of case, that a quoted value may hold a semicolon
    // and a trailing comment is dropped, and that FriendlyName is found in the second of two
    // AddReg sections.
    auto got = host::parseInfInterfaces(R"(
[Version]
Signature = "$Windows NT$"   ; a comment
[Dev.Install.NTamd64.Interfaces]
AddInterface = %CAT%, %Ref0%, If0.Interface
addinterface = %CAT%, "{0000-1}", If1.Interface, 0
AddInterface = %CAT%, %Ref2%, If2.Interface
[If0.Interface]
AddReg = Other.AddReg, If0.AddReg
[If1.interface]
AddReg = If1.AddReg
[If2.Interface]
[Other.AddReg]
HKR,,CLSID,,%Proxy%
[If0.AddReg]
HKR,,FriendlyName,,%Name0%
[IF1.ADDREG]
HKR,,FriendlyName,,"Name; with a semicolon"
[Strings]
cat   = "{FD0A5AF4-B41D-11D2-9C95-00C04F7971E0}"
Ref0  = "{08821E39-5A0D-48D9-A9F8-B87D6EE23622}"
Ref2  = "{AAAA}"
Name0 = "Velto Marlin Capture 0"
Proxy = "{17CCA71B-ECD7-11D0-B908-00A0C9223196}"
)");
    // Three AddInterface lines give three entries, in file order.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].category, "{FD0A5AF4-B41D-11D2-9C95-00C04F7971E0}");
    EXPECT_EQ(got[0].referenceString, "{08821E39-5A0D-48D9-A9F8-B87D6EE23622}");
    EXPECT_EQ(got[0].friendlyName, "Velto Marlin Capture 0");
    EXPECT_EQ(got[1].referenceString, "{0000-1}");
    EXPECT_EQ(got[1].friendlyName, "Name; with a semicolon");
    // If2.Interface has no AddReg, so its name stays empty.
    EXPECT_EQ(got[2].friendlyName, "") << "an interface without a name";
    // A file that cannot be read throws instead of returning an empty list.
    EXPECT_THROW(host::readInfInterfaces("/nonexistent/x.inf"), std::runtime_error);
}

}  // namespace
}  // namespace capturetest
