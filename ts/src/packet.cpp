/*
 * Computes the section CRC and cuts a section into the transport packets that carry it.
 */
#include <marlin/ts/packet.h>

#include <algorithm>
#include <cstring>

namespace marlin::ts {

uint32_t crc32Mpeg(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        // Bitwise, most significant bit first, with no final inversion; the result is stored
        // big-endian after the bytes it covers.
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

std::vector<uint8_t> packetise(const std::vector<uint8_t>& section, uint16_t pid, uint8_t& cc)
{
    std::vector<uint8_t> out;
    size_t at = 0;
    bool first = true;
    // The first packet holds 183 section bytes after the pointer field and later ones hold 184, so
    // a 200-byte section takes two packets, the second ending in 167 stuffing bytes; an empty
    // section still yields one packet.
    while (first || at < section.size()) {
        uint8_t p[kPacketSize];
        p[0] = kSyncByte;
        p[1] = uint8_t((first ? 0x40 : 0) | (pid >> 8));
        p[2] = uint8_t(pid);
        p[3] = uint8_t(0x10 | (cc & 0x0F));
        cc = uint8_t((cc + 1) & 0x0F);
        size_t used = 4;
        if (first) p[used++] = 0;  // pointer field: the section starts right after it
        size_t n = std::min(kPacketSize - used, section.size() - at);
        std::memcpy(p + used, section.data() + at, n);
        std::memset(p + used + n, 0xFF, kPacketSize - used - n);
        at += n;
        first = false;
        out.insert(out.end(), p, p + kPacketSize);
    }
    return out;
}

}  // namespace marlin::ts
