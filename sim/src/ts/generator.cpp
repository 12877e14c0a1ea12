#include <sim/ts/source.h>

#include <algorithm>
#include <cstring>

namespace sim::ts {

namespace {
constexpr uint64_t kPcrHz = 27000000;
constexpr uint64_t kPtsHz = 90000;
constexpr uint64_t kPtsLeadMs = 500;  // presentation time ahead of the clock

void header(uint8_t* p, uint16_t pid, bool unitStart, bool adaptation, uint8_t& cc)
{
    p[0] = kSyncByte;
    p[1] = uint8_t((unitStart ? 0x40 : 0) | (pid >> 8));
    p[2] = uint8_t(pid);
    p[3] = uint8_t((adaptation ? 0x30 : 0x10) | (cc & 0x0F));
    cc = uint8_t((cc + 1) & 0x0F);
}

void put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
}  // namespace

uint32_t crc32Mpeg(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

GeneratedSource::GeneratedSource(const GeneratorConfig& config) : config_(config)
{
    uint64_t packetsPerSecond = uint64_t(config.bitrateKbps) * 1000 / (kPacketSize * 8);
    tableInterval_ = std::max<uint64_t>(8, packetsPerSecond / 25);
}

void GeneratedSource::fill(uint8_t* out, size_t length)
{
    while (length) {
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
    uint64_t slot = n_ % tableInterval_;
    if (slot == 0) {
        std::vector<uint8_t> pat;
        put16(pat, uint16_t(0x5600 + config_.channel));  // transport stream id
        pat.push_back(0xC1);                             // version 0, current
        pat.push_back(0);
        pat.push_back(0);
        put16(pat, config_.programNumber);
        put16(pat, uint16_t(0xE000 | config_.pmtPid));
        section(p, 0x0000, ccPat_, pat);
    } else if (slot == 1) {
        std::vector<uint8_t> pmt;
        put16(pmt, config_.programNumber);
        pmt.push_back(0xC1);
        pmt.push_back(0);
        pmt.push_back(0);
        put16(pmt, uint16_t(0xE000 | config_.esPid));  // PCR PID
        put16(pmt, 0xF000);                            // no program descriptors
        pmt.push_back(0x06);                           // PES packets with private data
        put16(pmt, uint16_t(0xE000 | config_.esPid));
        put16(pmt, 0xF000);
        section(p, uint16_t(config_.pmtPid), ccPmt_, pmt);
    } else if (slot == 2 || n_ % 2 == 0) {
        esPacket(p, slot == 2);
    } else {
        p[0] = kSyncByte;
        p[1] = uint8_t(kNullPid >> 8);
        p[2] = uint8_t(kNullPid);
        p[3] = 0x10;
        std::memset(p + 4, 0xFF, kPacketSize - 4);
    }
    ++n_;
}

// A one-packet PSI section: pointer field, table id (0 for the PAT, 2 for the
// PMT), the body and its CRC, stuffing after it.
void GeneratedSource::section(uint8_t* p, uint16_t pid, uint8_t& cc, const std::vector<uint8_t>& body)
{
    header(p, pid, true, false, cc);
    std::vector<uint8_t> s;
    s.push_back(pid == 0 ? 0x00 : 0x02);
    uint16_t sectionLength = uint16_t(body.size() + 4);
    put16(s, uint16_t(0xB000 | sectionLength));
    s.insert(s.end(), body.begin(), body.end());
    uint32_t crc = crc32Mpeg(s.data(), s.size());
    for (int i = 3; i >= 0; --i) s.push_back(uint8_t(crc >> (8 * i)));
    p[4] = 0;  // pointer field
    std::memcpy(p + 5, s.data(), s.size());
    std::memset(p + 5 + s.size(), 0xFF, kPacketSize - 5 - s.size());
}

// One PES packet per transport packet: header with PTS, then the pattern
// "VMRL", the channel letter, the 32-bit PES count and a byte ramp.
void GeneratedSource::esPacket(uint8_t* p, bool withPcr)
{
    uint64_t bytePos = n_ * kPacketSize;
    uint64_t bitrate = uint64_t(config_.bitrateKbps) * 1000;
    header(p, config_.esPid, true, withPcr, ccEs_);
    size_t at = 4;
    if (withPcr) {
        // The clock as of the PCR's last byte at the stream's bitrate.
        uint64_t pcr = (bytePos + 11) * 8 * kPcrHz / bitrate;
        uint64_t base = (pcr / 300) & 0x1FFFFFFFFull, ext = pcr % 300;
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
    size_t payload = kPacketSize - at - 14;
    uint64_t pts = (bytePos * 8 * kPtsHz / bitrate + kPtsLeadMs * kPtsHz / 1000) & 0x1FFFFFFFFull;
    uint8_t pes[14] = {0x00, 0x00, 0x01, 0xBD, 0, 0, 0x80, 0x80, 0x05, 0, 0, 0, 0, 0};
    uint16_t pesLength = uint16_t(3 + 5 + payload);
    pes[4] = uint8_t(pesLength >> 8);
    pes[5] = uint8_t(pesLength);
    pes[9] = uint8_t(0x21 | ((pts >> 29) & 0x0E));
    pes[10] = uint8_t(pts >> 22);
    pes[11] = uint8_t(0x01 | ((pts >> 14) & 0xFE));
    pes[12] = uint8_t(pts >> 7);
    pes[13] = uint8_t(0x01 | ((pts << 1) & 0xFE));
    std::memcpy(p + at, pes, sizeof pes);
    uint8_t* d = p + at + sizeof pes;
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
    for (size_t i = sizeof mark; i < payload; ++i) d[i] = uint8_t(count + i);
}

}  // namespace sim::ts
