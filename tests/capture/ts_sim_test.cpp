// The simulated stream side: the generated transport stream, the stream
// analyser, file replay and the DMA port writing blocks by bus address.
#include <sim/bridge.h>
#include <marlin/ts/analyzer.h>
#include <sim/ts/dma_port.h>

#include "storage/manual_scheduler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace sim::ts;
using marlin::ts::Analyzer;

// The first packets of a fresh source with the given config; the determinism test shows that the
// same config gives the same bytes however they are read.
std::vector<uint8_t> generate(const GeneratorConfig& g, size_t packets)
{
    GeneratedSource s(g);
    std::vector<uint8_t> v(packets * kPacketSize);
    s.fill(v.data(), v.size());
    return v;
}

// The 13-bit PID: the low five bits of byte 1 and all of byte 2, so the bytes 0x01, 0x00 give
// 0x0100.
uint16_t pidOf(const uint8_t* p)
{
    return uint16_t(((p[1] & 0x1F) << 8) | p[2]);
}

// ---------------------------------------------------------------- generator

class Generator : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Generator, ValidSingleProgramStreamWithPcrAtTheBitrate)
{
    GeneratorConfig g;
    g.channel = 'C';
    g.bitrateKbps = GetParam();
    uint64_t bitrate = uint64_t(g.bitrateKbps) * 1000;
    // The packets in one second of stream: at 2000 kbps, 2,000,000 bits / 8 / 188 gives 1329
    // packets.
    size_t packets = size_t(bitrate / 8 / kPacketSize);  // one second
    auto v = generate(g, packets);

    Analyzer a;
    a.feed(v.data(), v.size());
    EXPECT_EQ(a.counts().syncErrors, 0u);
    EXPECT_EQ(a.counts().continuityErrors, 0u);
    EXPECT_GE(a.packetsOn(0x0100), packets / 2 - 50) << "half the rate is the elementary stream";
    // More than a third of the packets are null packets.
    EXPECT_GT(a.packetsOn(kNullPid), packets / 3);

    std::vector<std::pair<uint64_t, uint64_t>> pcrs;  // byte of the PCR's last byte, value
    uint32_t esPackets = 0;
    for (size_t i = 0; i < packets; ++i) {
        const uint8_t* p = &v[i * kPacketSize];
        uint16_t pid = pidOf(p);
        // PID 0 carries the program association section (table id 0x00), and PID 0x1000 carries
        // the program map section (table id 0x02).
        if (pid == 0x0000 || pid == 0x1000) {
            // One section after the pointer field; its CRC makes the CRC of
            // the whole section zero.
            ASSERT_EQ(p[4], 0);
            // The 12-bit section length counts the bytes after the length field; adding the table
            // id and the two length bytes gives the whole section, CRC included.
            size_t len = 3 + (((p[6] & 0x0F) << 8) | p[7]);
            EXPECT_EQ(crc32Mpeg(p + 5, len), 0u) << "section on PID " << pid;
            EXPECT_EQ(p[5], pid == 0 ? 0x00 : 0x02);
        }
        // An adaptation field (bit 0x20 of byte 3) that carries a PCR (flag 0x10): 33 bits of base
        // in bytes 6 to 10, then six reserved bits and a 9-bit extension that ends at byte 11.
        if (pid == 0x0100 && (p[3] & 0x20) && (p[5] & 0x10)) {
            uint64_t base = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) |
                            (uint64_t(p[9]) << 1) | (p[10] >> 7);
            uint64_t ext = (uint64_t(p[10] & 1) << 8) | p[11];
            // The PCR in 27 MHz ticks, base times 300 plus the extension, paired with the offset
            // of its last byte in the stream.
            pcrs.emplace_back(i * kPacketSize + 11, base * 300 + ext);
        }
        if (pid == 0x0100) {
            // The payload follows the adaptation field, which is a length byte plus that many
            // bytes; without one, it follows the 4-byte header directly.
            const uint8_t* pes = p + ((p[3] & 0x20) ? 5 + p[4] : 4);
            // A PES start code for private stream 1 opens the payload of every elementary-stream
            // packet, and the pattern starts 14 bytes into it.
            EXPECT_EQ(std::memcmp(pes, "\x00\x00\x01\xBD", 4), 0);
            EXPECT_EQ(std::memcmp(pes + 14, "VMRLC", 5), 0) << "the pattern names the channel";
            // The PES count, one more each packet, then a byte ramp from it.
            const uint8_t* d = pes + 14;
            // The PES count is big-endian in bytes 5 to 8 of the pattern and goes up by one with
            // each elementary-stream packet.
            uint32_t count = uint32_t(d[5]) << 24 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 8 | d[8];
            EXPECT_EQ(count, esPackets++);
            // Each byte after the count is the count plus its offset from the pattern's start, mod
            // 256: with count 2, the byte at offset 9 is 11.
            for (const uint8_t* b = d + 9; b < p + kPacketSize; ++b)
                if (*b != uint8_t(count + uint32_t(b - d))) {
                    ADD_FAILURE() << "ramp broken in PES packet " << count << " at byte " << (b - d);
                    break;
                }
        }
    }
    // At least 20 PCRs in one second, since they come at most 40 ms apart.
    ASSERT_GE(pcrs.size(), 20u);
    for (size_t i = 1; i < pcrs.size(); ++i) {
        uint64_t bytes = pcrs[i].first - pcrs[i - 1].first;
        // The expected ticks between two PCRs are the bits between them times 27e6 over the
        // bitrate; one packet at 2 Mbit/s is 1504 bits, or 20304 ticks, and the values may differ
        // by at most one tick.
        double expected = double(bytes) * 8 * 27e6 / double(bitrate);
        EXPECT_NEAR(double(pcrs[i].second - pcrs[i - 1].second), expected, 1.0);
        // 27e6 * 0.041 ticks is 41 ms, one more than the 40 ms in the message.
        EXPECT_LE(expected, 27e6 * 0.041) << "PCR at least every 40 ms";
    }
}

// Low, middle and high bitrates, in kbps.
INSTANTIATE_TEST_SUITE_P(Bitrates, Generator, ::testing::Values(2000u, 20000u, 60000u));

// A stream's clock is the bytes so far times a rate over the bitrate; the
// product leaves 64 bits after about six hours of stream at 27 MHz.
TEST(GeneratorSource, TheStreamClockStaysExactPastWhereItsProductWouldOverflow)
{
    // A SteppedQuotient begins at start, adds step on each advance and divides by divisor.
    struct Case {
        uint64_t start, step, divisor;
        unsigned steps;
    };
    const Case cases[] = {
        {11ull * 8 * 27000000, 188ull * 8 * 27000000, 30000000, 100000},  // a PCR at 30 Mbit/s
        {0, 188ull * 8 * 90000, 100000, 100000},                          // a PTS at the lowest bitrate
        {5, (1ull << 62) + 12345, 30000001, 64},                          // past 2^64 within a few steps
        {7, 3, 1, 10},
    };
    // For each case, the quotient after n steps is compared with the same value computed exactly
    // in 128 bits, and the first mismatch ends the case.
    for (const Case& c : cases) {
        sim::ts::SteppedQuotient q(c.start, c.step, c.divisor);
        for (unsigned n = 0; n < c.steps; ++n, q.advance()) {
            unsigned __int128 exact = (c.start + (unsigned __int128)n * c.step) / c.divisor;
            if (q.value() != uint64_t(exact)) {
                ADD_FAILURE() << "step " << n << " of " << c.step << "/" << c.divisor;
                break;
            }
        }
    }
}

TEST(GeneratorSource, DeterministicPerChannelAndIndependentOfHowItIsRead)
{
    GeneratorConfig a;
    // 3000 packets are read whole, then read again in pieces that are neither equal nor aligned to
    // packets.
    auto whole = generate(a, 3000);
    GeneratedSource s(a);
    std::vector<uint8_t> pieces(whole.size());
    for (size_t at = 0; at < pieces.size();) {
        // Pieces of 1000 bytes plus the offset mod 977: 1000 bytes first, then 1023 from offset
        // 1000.
        size_t n = std::min<size_t>(1000 + at % 977, pieces.size() - at);
        s.fill(pieces.data() + at, n);
        at += n;
    }
    EXPECT_EQ(pieces, whole);
    GeneratorConfig b = a;
    b.channel = 'B';
    // Another channel gives other bytes.
    EXPECT_NE(generate(b, 3000), whole);
}

// ---------------------------------------------------------------- analyser

struct Damage {
    // name becomes the test's name, apply damages the clean stream in place, and the two counts
    // are what both analysers must report.
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    uint64_t syncErrors;
    uint64_t continuityErrors;
};

class AnalyzerCases : public ::testing::TestWithParam<Damage> {};

// A stream of 300 packets on the elementary stream PID, the counter running.
std::vector<uint8_t> esOnly()
{
    // 0xFF filler; each header has the sync byte, PID 0x0100 without the unit-start bit, payload
    // only, and the counter at the packet index mod 16.
    std::vector<uint8_t> v(300 * kPacketSize, 0xFF);
    for (size_t i = 0; i < 300; ++i) {
        uint8_t* p = &v[i * kPacketSize];
        p[0] = kSyncByte;
        p[1] = 0x01;
        p[2] = 0x00;
        p[3] = uint8_t(0x10 | (i & 0x0F));
    }
    return v;
}

TEST_P(AnalyzerCases, CountsWhatIsWrong)
{
    auto v = esOnly();
    GetParam().apply(v);
    Analyzer whole, chunked;
    whole.feed(v.data(), v.size());
    // Fed in 1000-byte pieces, which split packets, the analyser must count the same as when it is
    // fed the whole stream.
    for (size_t at = 0; at < v.size(); at += 1000) chunked.feed(v.data() + at, std::min<size_t>(1000, v.size() - at));
    for (auto* a : {&whole, &chunked}) {
        // The packet and byte counts follow the damaged stream's size, one packet fewer after a
        // loss and one more after a repeat.
        EXPECT_EQ(a->counts().packets, v.size() / kPacketSize);
        EXPECT_EQ(a->counts().bytes, v.size());
        EXPECT_EQ(a->counts().syncErrors, GetParam().syncErrors);
        EXPECT_EQ(a->counts().continuityErrors, GetParam().continuityErrors);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AnalyzerCases,
    ::testing::Values(
        Damage{"clean", [](std::vector<uint8_t>&) {}, 0, 0},
        // The packet with a bad sync byte is lost to its PID as well.
        Damage{"bad sync byte", [](std::vector<uint8_t>& v) { v[50 * kPacketSize] = 0x48; }, 1, 1},
        Damage{"packet lost",
               [](std::vector<uint8_t>& v) { v.erase(v.begin() + 10 * kPacketSize, v.begin() + 11 * kPacketSize); }, 0,
               1},
        Damage{"packet repeated",
               [](std::vector<uint8_t>& v) {
                   // A duplicate with the same counter, placed right after the packet it copies,
                   // is not an error.
                   std::vector<uint8_t> p(v.begin() + 10 * kPacketSize, v.begin() + 11 * kPacketSize);
                   v.insert(v.begin() + 11 * kPacketSize, p.begin(), p.end());
               },
               0, 0},
        Damage{"signalled discontinuity",
               [](std::vector<uint8_t>& v) {
                   // From packet 20 on, the counter is 3 ahead, and packet 20 carries a one-byte
                   // adaptation field whose 0x80 flag signals the discontinuity, so the jump is
                   // not counted.
                   for (size_t i = 20; i < 300; ++i) v[i * kPacketSize + 3] = uint8_t(0x10 | ((i + 3) & 0x0F));
                   uint8_t* p = &v[20 * kPacketSize];
                   p[3] |= 0x20;
                   p[4] = 1;
                   p[5] = 0x80;
               },
               0, 0},
        Damage{"counter jump", [](std::vector<uint8_t>& v) { v[20 * kPacketSize + 3] = 0x10 | 0x09; }, 0, 2}),
    [](const ::testing::TestParamInfo<Damage>& i) {
        // Test names may hold only letters, digits and underscores, so "bad sync byte" becomes
        // "bad_sync_byte".
        std::string n = i.param.name;
        for (auto& c : n)
            if (!std::isalnum(uint8_t(c))) c = '_';
        return n;
    });

// ---------------------------------------------------------------- file replay

TEST(FileReplay, LoopsOverTheWholePacketsOfTheFile)
{
    // A path unique to this process, so that parallel runs do not share the file.
    auto path = std::filesystem::temp_directory_path() / ("marlin_replay_" + std::to_string(getpid()) + ".ts");
    auto stream = generate(GeneratorConfig{}, 3);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        out.write("\x47\x00", 2);  // a partial packet at the end is not replayed
    }
    FileSource s(path.string(), 8000);
    EXPECT_EQ(s.bitrateKbps(), 8000u);
    // Seven packets from a three-packet file: 0, 1, 2, 0, 1, 2, 0, and the two trailing bytes are
    // never played.
    std::vector<uint8_t> got(7 * kPacketSize);
    s.fill(got.data(), got.size());
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(std::memcmp(&got[i * kPacketSize], &stream[(i % 3) * kPacketSize], kPacketSize), 0) << i;
    std::filesystem::remove(path);
    // Once the file is gone, a new source refuses it by throwing.
    EXPECT_THROW(FileSource(path.string(), 8000), std::runtime_error);
}

// Packets that carry their own index, so the order they are replayed in
// shows in the bytes.
std::vector<uint8_t> numberedPackets(uint32_t count)
{
    // 0xA5 filler; each packet is on PID 0x0100 with its counter, and its index sits in host byte
    // order at bytes 4 to 7.
    std::vector<uint8_t> v(count * kPacketSize, 0xA5);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* p = &v[i * kPacketSize];
        p[0] = kSyncByte;
        p[1] = 0x01;
        p[2] = 0x00;
        p[3] = uint8_t(0x10 | (i & 0x0F));
        std::memcpy(p + 4, &i, 4);
    }
    return v;
}

std::string writeTempFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    auto path = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()) + ".ts");
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

// The packet indices of what the source gives next, taken in uneven pieces.
std::vector<uint32_t> replayedIndices(FileSource& s, size_t packets)
{
    std::vector<uint8_t> out(packets * kPacketSize);
    // Pieces of 1, 8, 57, 400, 2801 bytes and on (each one times 7 mod 100000, plus 1), so reads
    // start in the middle of packets.
    for (size_t at = 0, piece = 1; at < out.size(); piece = piece * 7 % 100000 + 1) {
        size_t n = std::min(piece, out.size() - at);
        s.fill(out.data() + at, n);
        at += n;
    }
    std::vector<uint32_t> indices;
    for (size_t i = 0; i < packets; ++i) {
        const uint8_t* p = &out[i * kPacketSize];
        EXPECT_EQ(p[0], kSyncByte) << "packet " << i << " is not aligned";
        // Null packets carry no index and count as UINT32_MAX.
        uint32_t index = UINT32_MAX;
        if (pidOf(p) != kNullPid) std::memcpy(&index, p + 4, 4);
        indices.push_back(index);
    }
    return indices;
}

TEST(FileReplay, AFileLongerThanWhatIsReadAtATimeLoopsInOrder)
{
    const uint32_t kPackets = 2000;  // over a megabyte: several reads per pass
    std::string path = writeTempFile("marlin_long", numberedPackets(kPackets));
    FileSource s(path, 8000);
    // The source counts whole packets.
    EXPECT_EQ(s.packets(), kPackets);
    std::remove(path.c_str());  // an open file plays on
    auto got = replayedIndices(s, 2 * kPackets + 333);
    // 4333 packets: two full passes and then the first 333 again, so index i is i mod 2000.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i % kPackets) << "packet " << i;
}

TEST(FileReplay, AFileThatShrinksLoopsOverWhatIsLeftAndAnEmptiedOneGivesNullPackets)
{
    const uint32_t kPackets = 1500;
    std::string path = writeTempFile("marlin_shrink", numberedPackets(kPackets));
    FileSource s(path, 8000);
    auto first = replayedIndices(s, 100);
    EXPECT_EQ(first.back(), 99u);

    // Cut to 300 packets and 50 bytes while the source is partway through the file.
    std::filesystem::resize_file(path, 300 * kPacketSize + 50);  // and a partial packet
    auto after = replayedIndices(s, 3 * kPackets);
    // What was already read plays out; then the stream goes on, packet by
    // packet, from the start of what is left.
    uint32_t previous = first.back();
    for (size_t i = 0; i < after.size(); ++i) {
        // Every index follows the previous one or restarts at 0, so no packet is skipped or played
        // out of order.
        ASSERT_TRUE(after[i] == previous + 1 || after[i] == 0) << "packet " << i << ": " << after[i];
        previous = after[i];
    }
    // By the last 600 packets, only the 300 left in the file are played.
    for (size_t i = after.size() - 600; i < after.size(); ++i) ASSERT_LT(after[i], 300u) << "packet " << i;

    std::filesystem::resize_file(path, 0);
    auto emptied = replayedIndices(s, 3 * kPackets);
    // Once the file is emptied, the source gives null packets and does not fail.
    EXPECT_EQ(emptied.back(), UINT32_MAX) << "null packets once nothing is left";
    std::remove(path.c_str());
}

struct Unplayable {
    std::string name;
    std::function<std::string()> make;  // the path; what is made is removed after
    std::string message;
};

class UnplayableFile : public ::testing::TestWithParam<Unplayable> {};

TEST_P(UnplayableFile, IsRefusedWithTheReasonAtOnce)
{
    std::string path = GetParam().make();
    // Both the check and the constructor must throw, and each message must name the path and the
    // reason.
    for (int how = 0; how < 2; ++how) {
        try {
            if (how == 0)
                FileSource::check(path);
            else
                FileSource(path, 8000);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
        }
    }
    // Paths under /dev/ are not the test's to remove.
    if (path.rfind("/dev/", 0) != 0) std::filesystem::remove(path);
}

std::string tempName(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))).string();
}

INSTANTIATE_TEST_SUITE_P(
    FileReplay, UnplayableFile,
    ::testing::Values(
        Unplayable{"Missing", [] { return tempName("marlin_missing"); }, "No such file"},
        Unplayable{"Directory",
                   [] {
                       std::filesystem::create_directory(tempName("marlin_dir"));
                       return tempName("marlin_dir");
                   },
                   "not a regular file"},
        // Without a writer a FIFO would block the open: refused, not waited for.
        Unplayable{"Fifo",
                   [] {
                       std::string p = tempName("marlin_fifo");
                       ::mkfifo(p.c_str(), 0600);
                       return p;
                   },
                   "not a regular file"},
        Unplayable{"EndlessDevice", [] { return std::string("/dev/zero"); }, "not a regular file"},
        Unplayable{"Empty", [] { return writeTempFile("marlin_empty", {}); }, "not even one transport packet"},
        Unplayable{"PartOfAPacket", [] { return writeTempFile("marlin_short", std::vector<uint8_t>(187, 0x47)); },
                   "not even one transport packet"}),
    [](const ::testing::TestParamInfo<Unplayable>& i) { return i.param.name; });

// ---------------------------------------------------------------- DMA port

class Port : public ::testing::Test {
protected:
    // A bus address above 4 GiB, so both halves written below matter.
    static constexpr uint64_t kBus = 0x123400000000ull + 0x5E000;
    // kArea 0x5E000 is 385024 bytes and kBlock 0xBC00 is 48128, which is 256 packets of 188, so
    // eight blocks fill the area.
    static constexpr uint32_t kArea = 0x5E000, kBlock = 0xBC00;
    void SetUp() override
    {
        memory.assign(kArea, 0);
        GeneratorConfig g;
        g.channel = 'B';
        auto p = std::make_unique<DmaPort>(
            bridge, 1, sched,
            [this](uint64_t bus, size_t n) -> uint8_t* {
                // Maps a bus range to the test's memory; it returns null when the range falls
                // outside the area or backed is false, which the port reports as a problem.
                if (!backed || bus < kBus || bus + n > kBus + memory.size()) return nullptr;
                return memory.data() + (bus - kBus);
            },
            std::make_unique<GeneratedSource>(g));
        port = p.get();
        bridge.setTsPort(1, std::move(p));
        // Gives the port the area size, the bus address as high half then low half, and the block
        // size.
        bridge.write32(0x9004, kArea);
        bridge.write32(0x9008, uint32_t(kBus >> 32));
        bridge.write32(0x900C, uint32_t(kBus));
        bridge.write32(0x9010, kBlock);
    }
    // The stream a channel 'B' generator gives for that many blocks, to compare with what the port
    // wrote.
    std::vector<uint8_t> expected(size_t blocks)
    {
        GeneratorConfig g;
        g.channel = 'B';
        return generate(g, blocks * kBlock / kPacketSize);
    }
    storagetest::ManualScheduler sched;
    sim::Bridge bridge{sched};
    DmaPort* port = nullptr;
    std::vector<uint8_t> memory;
    bool backed = true;
};

TEST_F(Port, WritesBlocksAtTheBitrateIntoItsCircleAndRaisesItsStatusBit)
{
    // Nanoseconds per block: 385024 bits at 20000 kbps is 19251200 ns, and the port's own period
    // must match it.
    const uint64_t period = uint64_t(kBlock) * 8 * 1000000 / 20000;
    EXPECT_EQ(port->blockPeriodNs(), period);
    bridge.write32(0x9000, 1);
    // The register reads the block being filled, which is 0 at the start.
    EXPECT_EQ(bridge.read32(0x9000), 0u) << "filling block 0";
    // Nothing is written until a full period has passed.
    sched.advance(period - 1);
    EXPECT_EQ(port->blocksWritten(), 0u);
    sched.advance(1);
    EXPECT_EQ(port->blocksWritten(), 1u);
    EXPECT_EQ(bridge.read32(0x9000), 1u);
    EXPECT_EQ(bridge.status(), 1u << 5);
    // Eight more periods make nine blocks in all; the ninth wraps to slot 0, so the port is now
    // filling block 1.
    sched.advance(8 * period);
    EXPECT_EQ(bridge.read32(0x9000), 1u) << "after block 7 the port starts over at block 0";
    auto ref = expected(9);
    // Slot 0 holds stream block 8, which replaced block 0, and slots 1 to 7 still hold blocks 1 to
    // 7.
    EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + kBlock, ref.begin() + 8 * kBlock)) << "block 8 in slot 0";
    EXPECT_TRUE(std::equal(memory.begin() + kBlock, memory.end(), ref.begin() + kBlock));
    EXPECT_TRUE(port->problems().empty());
}

TEST_F(Port, StopsWritingWhenStoppedOrNotLive)
{
    bridge.write32(0x9000, 1);
    uint64_t period = port->blockPeriodNs();
    bool live = false;
    // Output is gated on live, while the pacing timer keeps running.
    port->setLiveGate([&] { return live; });
    sched.advance(3 * period);
    EXPECT_EQ(port->blocksWritten(), 0u) << "no output while the channel is not live";
    live = true;
    sched.advance(period);
    // After three gated periods and one live one, blocksWritten is 1, because only the live period
    // wrote.
    EXPECT_EQ(port->blocksWritten(), 1u) << "the pace goes on meanwhile";
    bridge.write32(0x9000, 0);
    EXPECT_FALSE(port->running());
    sched.advance(5 * period);
    // A stopped port pushes nothing on demand either.
    EXPECT_EQ(port->pushBlocks(2), 0u);
    EXPECT_EQ(port->blocksWritten(), 1u);
}

TEST_F(Port, PushedBlocksAndMissingMemory)
{
    // Untimed: blocks are written only by pushBlocks.
    port->setTimed(false);
    bridge.write32(0x9000, 1);
    sched.advance(10 * port->blockPeriodNs());
    EXPECT_EQ(port->blocksWritten(), 0u) << "no timed blocks";
    EXPECT_EQ(port->pushBlocks(3), 3u);
    // Three pushed blocks leave the port filling block 3.
    EXPECT_EQ(port->blockIndex(), 3u);
    backed = false;
    // With the memory unbacked, the push writes nothing and records one problem naming the missing
    // memory.
    EXPECT_EQ(port->pushBlocks(1), 0u);
    ASSERT_EQ(port->problems().size(), 1u);
    EXPECT_NE(port->problems()[0].find("no memory"), std::string::npos);
}

}  // namespace
