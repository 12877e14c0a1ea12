/*
 * Synthesises an endless MPEG transport stream from a GeneratorConfig. The constructor builds the
 * table packets once from marlin::ts sections and picks a repeating interval of slots. fill then
 * hands out the stream packet by packet, splitting a packet across calls when the requested length
 * is not a multiple of the packet size. Within the interval, table packets take slot 0 and the odd
 * slots, elementary-stream packets take the even slots from 2, and null packets fill the rest. PTS
 * and PCR follow the packet count through two SteppedQuotient counters that advance once per
 * packet, so the timestamps track the configured bitrate without forming a growing product.
 */
#include <sim/ts/source.h>

#include <marlin/ts/tables.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace sim::ts {

namespace {
constexpr uint64_t kPcrHz = 27000000;
constexpr uint64_t kPtsHz = 90000;
constexpr uint64_t kPtsLeadMs = 500;  // presentation time ahead of the clock

// Writes the 4-byte header and advances that PID's 4-bit continuity counter. The adaptation flag
// selects adaptation-plus-payload (0x30) instead of payload only (0x10).
void header(uint8_t* p, uint16_t pid, bool unitStart, bool adaptation, uint8_t& cc)
{
    p[0] = kSyncByte;
    p[1] = uint8_t((unitStart ? 0x40 : 0) | (pid >> 8));
    p[2] = uint8_t(pid);
    p[3] = uint8_t((adaptation ? 0x30 : 0x10) | (cc & 0x0F));
    cc = uint8_t((cc + 1) & 0x0F);
}

constexpr uint8_t kPrivateStream1 = 0xBD;  // PES stream ids
constexpr uint8_t kVideoStream = 0xE0;
constexpr uint8_t kAudioStream = 0xC0;
// One continuity counter for each possible 13-bit PID.
constexpr size_t kPidCount = 8192;

// Bytes 0, 1, ... 255, 0, 1 ...: any run of a byte ramp is a slice of it.
struct Ramp {
    uint8_t bytes[2 * 256];
    Ramp()
    {
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(i);
    }
};
const Ramp kRamp;

uint64_t bitsPerSecond(const GeneratorConfig& c)
{
    // Floored at 1 bit/s, so the SteppedQuotient divisors are never zero.
    return std::max<uint64_t>(1, uint64_t(c.bitrateKbps) * 1000);
}
}  // namespace

// Keeps start / divisor as a quotient and remainder and adds step / divisor on each advance, so q_
// stays floor((start + k·step) / divisor) after k steps. With start 0, step 7 and divisor 3, (q,
// r) goes (0,0), (2,1), (4,2), (7,0).
SteppedQuotient::SteppedQuotient(uint64_t start, uint64_t step, uint64_t divisor)
    : q_(start / divisor), r_(start % divisor), stepQ_(step / divisor), stepR_(step % divisor), divisor_(divisor)
{
}

void SteppedQuotient::advance()
{
    q_ += stepQ_;
    r_ += stepR_;
    // Both r_ and stepR_ are below divisor_, so a single carry always suffices.
    if (r_ >= divisor_) {
        r_ -= divisor_;
        ++q_;
    }
}

// pcr_ starts 11 bytes' worth of stream time in, the offset of the PCR's last byte within its
// packet. Both clocks then step by one packet (1504 bits) per packet.
GeneratedSource::GeneratedSource(const GeneratorConfig& config)
    : config_(config),
      pts_(0, kPacketSize * 8 * kPtsHz, bitsPerSecond(config)),
      pcr_(11 * 8 * kPcrHz, kPacketSize * 8 * kPcrHz, bitsPerSecond(config)),
      cc_(kPidCount, 0)
{
    namespace mts = marlin::ts;
    // Without a configured id, the transport stream id is 0x5600 plus the channel letter's code.
    uint16_t tsid = config.transportStreamId ? config.transportStreamId : uint16_t(0x5600 + config.channel);
    std::vector<mts::Program> programs;
    std::vector<mts::ServiceDescription> names;
    // With no services configured, one program is made whose single private PES stream carries the
    // PCR.
    if (config.services.empty()) {
        programs.push_back(
            {config.programNumber, config.pmtPid, config.esPid, {{config.esPid, mts::kStreamPrivatePes}}});
        names.push_back({config.programNumber, mts::ServiceType::Tv,
                         std::string("Velto ") + config.channel + std::to_string(config.programNumber), ""});
        components_.push_back({config.esPid, kPrivateStream1, true});
    }
    for (const ServiceConfig& s : config.services) {
        mts::Program p{s.id, s.pmtPid, 0, {}};
        // A radio service, or one without a video PID, gets no video component, so its audio
        // carries the PCR.
        bool video = !s.radio && s.videoPid;
        if (video) {
            p.components.push_back({s.videoPid, mts::kStreamMpeg2Video});
            components_.push_back({s.videoPid, kVideoStream, true});
        }
        if (s.audioPid) {
            p.components.push_back({s.audioPid, mts::kStreamMpeg2Audio});
            components_.push_back({s.audioPid, kAudioStream, !video});
        }
        // The PCR PID is the first component, or the null PID for a program with none.
        p.pcrPid = p.components.empty() ? kNullPid : p.components.front().pid;
        programs.push_back(p);
        names.push_back({s.id, s.radio ? mts::ServiceType::Radio : mts::ServiceType::Tv, s.name, s.provider});
    }
    // Table packets with counters of 0; the right ones go in as they are sent.
    uint8_t cc = 0;
    // cc runs on across all sections, but packet() overwrites each table packet's counter when it
    // is sent.
    auto add = [&](const std::vector<mts::Section>& sections, uint16_t pid) {
        for (const mts::Section& s : sections) {
            std::vector<uint8_t> packets = mts::packetise(s, pid, cc);
            tables_.insert(tables_.end(), packets.begin(), packets.end());
        }
    };
    add(mts::patSections(tsid, programs, mts::kNitPid), mts::kPatPid);
    for (const mts::Program& p : programs) add(mts::pmtSections(p), p.pmtPid);
    add(mts::sdtSections(tsid, config.networkId, names), mts::kSdtPid);
    add(mts::nitSections(config.networkId, config.networkName, tsid, names), mts::kNitPid);

    // For example, 8000 kbps gives 8000000 / 1504 = 5319 packets per second.
    uint64_t packetsPerSecond = uint64_t(config.bitrateKbps) * 1000 / (kPacketSize * 8);
    // The interval is the largest of 8 slots, about 1/25 s of packets, and room for every table
    // packet plus one even slot per component. With 5319 packets/s, 6 table packets and 2
    // components that is max(8, 212, 18) = 212.
    uint64_t tablePackets = tables_.size() / kPacketSize;
    // The first table packet at slot 0, the others on odd slots, the
    // elementary streams on the even ones from slot 2.
    tableInterval_ = std::max<uint64_t>({8, packetsPerSecond / 25, 2 * tablePackets + 2 * components_.size() + 2});
}

void GeneratedSource::fill(uint8_t* out, size_t length)
{
    while (length) {
        // partialUsed_ == kPacketSize means no leftover bytes are pending.
        if (partialUsed_ == kPacketSize && length >= kPacketSize) {
            // Whole packets are made in place.
            packet(out);
            out += kPacketSize;
            length -= kPacketSize;
            continue;
        }
        // Only a tail shorter than a packet is built into partial_. Its unused bytes wait there
        // for the next call.
        if (partialUsed_ == kPacketSize) {
            packet(partial_);
            partialUsed_ = 0;
        }
        size_t n = std::min(length, kPacketSize - partialUsed_);
        std::memcpy(out, partial_ + partialUsed_, n);
        partialUsed_ += n;
        out += n;
        length -= n;
    }
}

void GeneratedSource::packet(uint8_t* p)
{
    const uint64_t slot = slot_;
    // Slot 0 maps to table packet 0 and odd slot s to table packet (s+1)/2, so slot 3 gives 2.
    // Even slots get UINT64_MAX, which never passes the check below.
    uint64_t table = slot == 0 ? 0 : slot % 2 ? (slot + 1) / 2 : UINT64_MAX;
    if (table < tables_.size() / kPacketSize) {
        std::memcpy(p, &tables_[table * kPacketSize], kPacketSize);
        uint8_t& cc = cc_[marlin::ts::pidOf(p)];
        // Stored table packets carry counter 0; the per-PID counter is patched in so repeated
        // tables stay continuous.
        p[3] = uint8_t((p[3] & 0xF0) | cc);
        cc = uint8_t((cc + 1) & 0x0F);
    } else if (slot >= 2 && slot % 2 == 0 && !components_.empty()) {
        // Each program's first packet of the interval carries its PCR.
        uint32_t e = uint32_t(slot - 2) / 2;
        // Even slot s serves component (s−2)/2 round-robin: slot 2 gives component 0 and slot 4
        // gives 1. Only the first pass through the components (e below their count) may carry a
        // PCR.
        const Component& c = components_[e % uint32_t(components_.size())];
        esPacket(p, c, c.carriesPcr && e < components_.size());
    } else {
        p[0] = kSyncByte;
        p[1] = uint8_t(kNullPid >> 8);
        p[2] = uint8_t(kNullPid);
        p[3] = 0x10;
        std::memset(p + 4, 0xFF, kPacketSize - 4);
    }
    ++n_;
    // Restarting the interval brings the tables back to slot 0, and the PCR-carrying packets recur
    // once per interval.
    if (++slot_ == tableInterval_) slot_ = 0;
    // Both clocks advance on every packet, nulls and tables included, so time follows the byte
    // position.
    pts_.advance();
    pcr_.advance();
}

// One PES packet per transport packet: header with PTS, then the pattern
// "VMRL", the channel letter, the 32-bit PES count and a byte ramp.
void GeneratedSource::esPacket(uint8_t* p, const Component& c, bool withPcr)
{
    header(p, c.pid, true, withPcr, cc_[c.pid]);
    size_t at = 4;
    if (withPcr) {
        // The clock as of the PCR's last byte at the stream's bitrate.
        uint64_t pcr = pcr_.value();
        // The PCR splits into a 33-bit base in 90 kHz units and an extension from 0 to 299 in 27
        // MHz units.
        uint64_t base = (pcr / 300) & 0x1FFFFFFFFull, ext = pcr % 300;
        // Adaptation field length 7: a flags byte with only the PCR flag set, then 6 PCR bytes.
        p[4] = 7;
        p[5] = 0x10;
        p[6] = uint8_t(base >> 25);
        p[7] = uint8_t(base >> 17);
        p[8] = uint8_t(base >> 9);
        p[9] = uint8_t(base >> 1);
        p[10] = uint8_t(((base & 1) << 7) | 0x7E | (ext >> 8));
        p[11] = uint8_t(ext);
        at = 12;
    }
    // 14 bytes of PES header, 9 fixed plus a 5-byte PTS. The payload is 170 bytes without a PCR
    // and 162 with one.
    size_t payload = kPacketSize - at - 14;
    uint64_t pts = (pts_.value() + kPtsLeadMs * kPtsHz / 1000) & 0x1FFFFFFFFull;
    // The PES header, written in place.
    uint8_t* pes = p + at;
    // The PES length counts the 3 bytes after the length field, the 5-byte PTS and the payload.
    uint16_t pesLength = uint16_t(3 + 5 + payload);
    pes[0] = 0x00;
    pes[1] = 0x00;
    pes[2] = 0x01;
    pes[3] = c.pesStreamId;
    pes[4] = uint8_t(pesLength >> 8);
    pes[5] = uint8_t(pesLength);
    // The marker bits, PTS only, and a 5-byte header extension.
    pes[6] = 0x80;
    pes[7] = 0x80;
    pes[8] = 0x05;
    // The 33-bit PTS is split into 3, 15 and 15 bits with marker bits, after a 0010 prefix.
    pes[9] = uint8_t(0x21 | ((pts >> 29) & 0x0E));
    pes[10] = uint8_t(pts >> 22);
    pes[11] = uint8_t(0x01 | ((pts >> 14) & 0xFE));
    pes[12] = uint8_t(pts >> 7);
    pes[13] = uint8_t(0x01 | ((pts << 1) & 0xFE));
    uint8_t* d = pes + 14;
    // Only the low 32 bits of esCount_ go into the packet.
    uint32_t count = uint32_t(esCount_++);
    const uint8_t mark[9] = {'V',
                             'M',
                             'R',
                             'L',
                             uint8_t(config_.channel),
                             uint8_t(count >> 24),
                             uint8_t(count >> 16),
                             uint8_t(count >> 8),
                             uint8_t(count)};
    std::memcpy(d, mark, sizeof mark);
    static_assert(kPacketSize <= 256, "a payload's ramp is one slice of kRamp");
    // The slice starts at (count + 9) mod 256, so payload byte i holds (count + i) mod 256.
    // Because kRamp has 512 bytes, any slice of up to 256 bytes from any start fits.
    std::memcpy(d + sizeof mark, &kRamp.bytes[(count + sizeof mark) & 0xFF], payload - sizeof mark);
}

}  // namespace sim::ts
