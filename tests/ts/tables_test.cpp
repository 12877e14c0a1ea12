// The transport-stream library: the tables the generator writes read back
// with the service reader, one service cut out of a multiplex, and DVB text.
#include <marlin/ts/analyzer.h>
#include <marlin/ts/service_filter.h>
#include <marlin/ts/services.h>
#include <marlin/ts/tables.h>
#include <sim/ts/source.h>

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <string>
#include <vector>

namespace {

using namespace marlin::ts;

// Fills exactly `packets` whole transport packets from the simulated generator, so the buffer
// length is always a multiple of kPacketSize.
std::vector<uint8_t> generate(const sim::ts::GeneratorConfig& g, size_t packets)
{
    sim::ts::GeneratedSource s(g);
    std::vector<uint8_t> v(packets * kPacketSize);
    s.fill(v.data(), v.size());
    return v;
}

sim::ts::ServiceConfig service(uint16_t id, std::string name, bool radio = false)
{
    sim::ts::ServiceConfig s;
    s.id = id;
    s.name = std::move(name);
    s.provider = "Prov " + std::to_string(id);
    s.radio = radio;
    s.pmtPid = uint16_t(0x1000 + id);
    s.videoPid = uint16_t(0x0100 + id);
    s.audioPid = uint16_t(0x0200 + id);
    return s;
}

// Feeds the stream in slices of `piece` bytes, with the last slice shorter when the size is not a
// multiple. EXPECT_TRUE is used because gtest's ASSERT macros need a function returning void.
MultiplexInfo read(const std::vector<uint8_t>& stream, size_t piece)
{
    ServiceReader r;
    for (size_t at = 0; at < stream.size(); at += piece)
        r.feed(stream.data() + at, std::min(piece, stream.size() - at));
    EXPECT_TRUE(r.complete());
    return r.result();
}

// ---------------------------------------------------------------- generator and reader
struct Mux {
    const char* what;
    sim::ts::GeneratorConfig config;
    std::vector<std::string> names;
};

std::vector<Mux> muxes()
{
    // Left with no services, so the generator writes its single private-data program, named after
    // the channel letter.
    sim::ts::GeneratorConfig legacy;
    legacy.channel = 'C';
    sim::ts::GeneratorConfig three;
    three.transportStreamId = 0x0401;
    three.services = {service(1, "One"), service(2, "Télé Sud"), service(3, "Radio Three", true)};
    sim::ts::GeneratorConfig many;  // an SDT over several packets
    many.bitrateKbps = 2000;
    for (uint16_t i = 1; i <= 16; ++i)
        many.services.push_back(service(i, "Service " + std::string(150, 'x') + std::to_string(i)));
    std::vector<std::string> manyNames;
    for (uint16_t i = 1; i <= 16; ++i) manyNames.push_back("Service " + std::string(112, 'x'));
    return {{"one program of private data", legacy, {"Velto C1"}},
            {"three services, one radio, one UTF-8 name", three, {"One", "Télé Sud", "Radio Three"}},
            {"sixteen services with names cut to fit", many, manyNames}};
}

class Generated : public ::testing::TestWithParam<Mux> {};

TEST_P(Generated, TheReaderFindsEveryServiceWithItsNameAndPids)
{
    const Mux& mux = GetParam();
    std::vector<uint8_t> stream = generate(mux.config, 3000);
    Analyzer a;
    a.feed(stream.data(), stream.size());
    EXPECT_EQ(a.counts().continuityErrors, 0u);
    // A slice of 100 bytes is not a multiple of the packet size. This makes the reader join
    // packets and sections split across calls; the whole stream in one call is the other extreme.
    for (size_t piece : {size_t(100), stream.size()}) {
        SCOPED_TRACE(piece);
        MultiplexInfo m = read(stream, piece);
        uint16_t tsid =
            mux.config.transportStreamId ? mux.config.transportStreamId : uint16_t(0x5600 + mux.config.channel);
        EXPECT_EQ(m.transportStreamId, tsid);
        EXPECT_EQ(m.networkId, mux.config.networkId);
        EXPECT_EQ(m.networkName, mux.config.networkName);
        ASSERT_EQ(m.services.size(), mux.names.size());
        for (size_t i = 0; i < m.services.size(); ++i) {
            const ServiceInfo& s = m.services[i];
            EXPECT_EQ(s.name, mux.names[i]);
            // The private-data program has its own PIDs in the generator config, not in a
            // ServiceConfig, so it is checked separately.
            if (mux.config.services.empty()) {
                EXPECT_EQ(s.pmtPid, mux.config.pmtPid);
                EXPECT_EQ(s.pcrPid, mux.config.esPid);
                EXPECT_TRUE(s.videoPids.empty() && s.audioPids.empty()) << "private data is neither";
                continue;
            }
            const sim::ts::ServiceConfig& c = mux.config.services[i];
            EXPECT_EQ(s.id, c.id);
            EXPECT_EQ(s.provider, c.provider);
            EXPECT_EQ(s.type, c.radio ? 2 : 1);
            EXPECT_EQ(s.pmtPid, c.pmtPid);
            EXPECT_EQ(s.audioPids, std::vector<uint16_t>{c.audioPid});
            // A radio service has no video PID, so its PCR is expected on the audio PID.
            EXPECT_EQ(s.videoPids, c.radio ? std::vector<uint16_t>{} : std::vector<uint16_t>{c.videoPid});
            EXPECT_EQ(s.pcrPid, c.radio ? c.audioPid : c.videoPid);
            // The analyzer fed the same stream must also have counted packets on that audio PID.
            EXPECT_GT(a.packetsOn(c.audioPid), 0u);
        }
    }
}

// gtest test names allow only letters, digits and underscores, so the suffix is the index rather
// than the label.
INSTANTIATE_TEST_SUITE_P(Muxes, Generated, ::testing::ValuesIn(muxes()),
                         [](const auto& info) { return "mux" + std::to_string(info.index); });

TEST(ServiceReader, IsNotCompleteWithoutTheNames)
{
    // The PAT and PMTs alone: the first packets of a stream hold no SDT yet.
    sim::ts::GeneratorConfig g;
    g.services = {service(1, "A"), service(2, "B")};
    // Three packets hold only the PAT and the PMTs. The reader sees the PAT but stays incomplete.
    std::vector<uint8_t> stream = generate(g, 3);
    ServiceReader r;
    r.feed(stream.data(), stream.size());
    EXPECT_TRUE(r.patSeen());
    EXPECT_FALSE(r.complete());
}

// An ATSC terrestrial virtual channel table with one channel: its short
// name, major and minor number, program number and service type.
Section tvct(uint16_t tsid, const std::string& name, uint16_t program, uint8_t serviceType)
{
    // Length bytes 1 and 2 start at zero and are patched once the whole body is known.
    Section s = {0xC8, 0, 0, uint8_t(tsid >> 8), uint8_t(tsid), 0xC1, 0, 0, 0, 1};  // protocol 0, one channel
    // The short name is written as seven two-byte characters, each with a zero high byte. A
    // shorter name is padded with zeros, and a longer one is cut at seven.
    for (size_t i = 0; i < 7; ++i) {
        s.push_back(0);
        s.push_back(i < name.size() ? uint8_t(name[i]) : 0);
    }
    uint32_t numbers = (0xFu << 28) | (30u << 18) | (1u << 8) | 0x04;  // 30-1, 8VSB
    for (int b = 3; b >= 0; --b) s.push_back(uint8_t(numbers >> (8 * b)));
    for (uint8_t b : std::initializer_list<uint8_t>{0, 0, 0, 0, uint8_t(tsid >> 8), uint8_t(tsid),
                                                    uint8_t(program >> 8), uint8_t(program)})
        s.push_back(b);
    s.push_back(0x0D);  // ETM none, not hidden
    s.push_back(uint8_t(0xC0 | serviceType));
    for (uint8_t b : std::initializer_list<uint8_t>{0x00, 0x01, 0xFC, 0x00, 0xFC, 0x00})
        s.push_back(b);  // source 1, no descriptors
    // The section length counts the bytes after the three-byte header, plus the four CRC bytes
    // that are appended below. The CRC is computed over everything before it.
    size_t length = s.size() - 3 + 4;
    // The upper four bits of byte 1 are set, and the high bits of the length share that byte.
    s[1] = uint8_t(0xF0 | (length >> 8));
    s[2] = uint8_t(length);
    uint32_t crc = crc32Mpeg(s.data(), s.size());
    for (int b = 3; b >= 0; --b) s.push_back(uint8_t(crc >> (8 * b)));
    return s;
}

TEST(ServiceReader, NamesAtscChannelsFromTheVirtualChannelTable)
{
    // Program number 3 is the one the TVCT entry below refers to.
    Program p{3, 0x0030, 0x0031, {{0x0031, kStreamMpeg2Video}, {0x0034, 0x81}}};
    std::vector<uint8_t> stream;
    // One continuity counter per PID, indexed by the third element of each tuple, so every PID's
    // packets count on their own.
    uint8_t cc[3] = {};
    for (auto [sections, pid, i] :
         {std::tuple{patSections(0x0101, {p}), kPatPid, 0}, std::tuple{pmtSections(p), uint16_t(0x0030), 1},
          std::tuple{std::vector<Section>{tvct(0x0101, "KVMR-DT", 3, 0x02)}, kAtscBasePid, 2}})
        for (const Section& s : sections) {
            std::vector<uint8_t> packets = packetise(s, pid, cc[i]);
            stream.insert(stream.end(), packets.begin(), packets.end());
        }
    ServiceReader r;
    r.feed(stream.data(), stream.size());
    ASSERT_TRUE(r.complete()) << "the VCT names the services as an SDT would";
    MultiplexInfo m = r.result();
    ASSERT_EQ(m.services.size(), 1u);
    EXPECT_EQ(m.services[0].name, "KVMR-DT");
    EXPECT_EQ(m.services[0].type, 1) << "ATSC digital television";
    EXPECT_EQ(m.services[0].videoPids, std::vector<uint16_t>{0x0031});
    EXPECT_EQ(m.services[0].audioPids, std::vector<uint16_t>{0x0034}) << "AC-3 audio";
}

// ---------------------------------------------------------------- one service out of a multiplex
TEST(ServiceFilter, KeepsTheServiceAloneWithAPatOfItsOwn)
{
    sim::ts::GeneratorConfig g;
    g.transportStreamId = 77;
    g.services = {service(1, "One"), service(2, "Two"), service(3, "Three", true)};
    std::vector<uint8_t> stream = generate(g, 4000);
    struct Case {
        uint16_t id;
        std::set<uint16_t> pids;
    } cases[] = {{2, {0x0000, 0x1002, 0x0102, 0x0202}}, {3, {0x0000, 0x1003, 0x0203}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ServiceFilter f(c.id);
        std::vector<uint8_t> out;
        // Slices of 1000 bytes are not packet-aligned, so the filter must carry partial packets
        // between calls.
        for (size_t at = 0; at < stream.size(); at += 1000)
            f.feed(stream.data() + at, std::min<size_t>(1000, stream.size() - at), out);
        EXPECT_TRUE(f.found());
        EXPECT_EQ(f.pids(), c.pids);
        std::set<uint16_t> seen;
        for (size_t at = 0; at < out.size(); at += kPacketSize) seen.insert(pidOf(&out[at]));
        EXPECT_EQ(seen, c.pids);
        Analyzer a;
        a.feed(out.data(), out.size());
        EXPECT_EQ(a.counts().continuityErrors, 0u) << "the new PAT counts on its own";
        ServiceReader r;
        r.feed(out.data(), out.size());
        // The filtered output must read as a complete one-service multiplex that keeps the
        // original transport stream id.
        MultiplexInfo m = r.result();
        ASSERT_EQ(m.services.size(), 1u);
        EXPECT_EQ(m.services[0].id, c.id);
        EXPECT_EQ(m.transportStreamId, 77);
    }
}

TEST(ServiceFilter, AServiceNotInThePatIsMissingAndAllPidsKeepsEverything)
{
    sim::ts::GeneratorConfig g;
    g.services = {service(1, "One")};
    std::vector<uint8_t> stream = generate(g, 500);
    ServiceFilter absent(9);
    std::vector<uint8_t> out;
    // Service 9 is not in the PAT, so once the PAT is read the filter reports it missing and
    // writes nothing.
    absent.feed(stream.data(), stream.size(), out);
    EXPECT_TRUE(absent.missing());
    EXPECT_FALSE(absent.found());
    EXPECT_TRUE(out.empty());

    // With every PID kept the tables are still read: the absence shows.
    ServiceFilter all(9, true);
    out.clear();
    all.feed(stream.data(), stream.size(), out);
    // With every PID kept, the output is byte-for-byte the input.
    EXPECT_EQ(out, stream);
    EXPECT_TRUE(all.missing());
    ServiceFilter present(1, true);
    out.clear();
    present.feed(stream.data(), stream.size(), out);
    EXPECT_EQ(out, stream);
    EXPECT_TRUE(present.found());
    EXPECT_FALSE(present.missing());
}

// ---------------------------------------------------------------- DVB text
TEST(DvbText, ReadInEachCharacterTable)
{
    struct Case {
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {{'A', 'B', 'C'}, "ABC"},
        {{0x15, 0xC3, 0xA9, 't', 0xC3, 0xA9}, "été"},      // UTF-8
        {{'C', 'a', 'f', 0xE9}, "Café"},                   // the default table, read as Latin-1
        {{0x05, 'Z', 0xFC, 'r', 'i'}, "Züri"},             // one table byte
        {{0x10, 0x00, 0x02, 'X'}, "X"},                    // a table named in three bytes
        {{0x86, 'B', 'i', 'g', 0x87, ' ', 'S'}, "Big S"},  // emphasis on and off
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The last case covers empty input, which yields an empty string.
        EXPECT_EQ(fromDvbText(c.bytes.data(), c.bytes.size()), c.text);
    }
}

TEST(DvbText, WrittenAsAsciiOrMarkedUtf8AndNeverCutInACharacter)
{
    EXPECT_EQ(dvbText("News", 10), (std::vector<uint8_t>{'N', 'e', 'w', 's'}));
    EXPECT_EQ(dvbText("é", 10), (std::vector<uint8_t>{0x15, 0xC3, 0xA9}));
    // The marker and 'a' take two bytes, and é needs two more, making four. That is over the limit
    // of 3, so é is dropped whole instead of cut.
    EXPECT_EQ(dvbText("aé", 3), (std::vector<uint8_t>{0x15, 'a'})) << "the é does not fit whole";
    // Plain ASCII needs no marker byte, so 300 characters fill the limit of 120 exactly.
    std::vector<uint8_t> t = dvbText(std::string(300, 'x'), 120);
    EXPECT_EQ(t.size(), 120u);
}

}  // namespace
