// MPEG-2 transport packets: their size and sync byte, the header fields a
// reader needs, and PSI sections cut into packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace marlin::ts {

constexpr size_t kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
constexpr uint16_t kNullPid = 0x1FFF;
constexpr uint16_t kPatPid = 0x0000;
constexpr uint16_t kNitPid = 0x0010;
constexpr uint16_t kSdtPid = 0x0011;
constexpr uint16_t kAtscBasePid = 0x1FFB;  // ATSC PSIP: the virtual channel table

inline uint16_t pidOf(const uint8_t* p)
{
    return uint16_t(((p[1] & 0x1F) << 8) | p[2]);
}
inline bool unitStart(const uint8_t* p)
{
    return p[1] & 0x40;
}
inline bool hasPayload(const uint8_t* p)
{
    return p[3] & 0x10;
}

// Cuts a stream fed in pieces of any size into whole packets; the stream
// is taken to start on a packet boundary.
class PacketSplitter {
public:
    template <typename OnPacket>
    void feed(const uint8_t* data, size_t length, OnPacket onPacket)
    {
        while (length) {
            if (used_ == 0 && length >= kPacketSize) {
                onPacket(data);
                data += kPacketSize;
                length -= kPacketSize;
                continue;
            }
            size_t n = length < kPacketSize - used_ ? length : kPacketSize - used_;
            std::memcpy(partial_ + used_, data, n);
            used_ += n;
            data += n;
            length -= n;
            if (used_ == kPacketSize) {
                used_ = 0;
                onPacket(partial_);
            }
        }
    }

private:
    uint8_t partial_[kPacketSize];
    size_t used_ = 0;
};

// MPEG-2 section CRC (polynomial 0x04C11DB7, initial value all ones).
uint32_t crc32Mpeg(const uint8_t* data, size_t length);

// A complete section (table id to CRC) in transport packets of the PID: the
// first starts with a pointer field of 0, the last is stuffed with 0xFF.
// Continuity counters go on from cc, which is left at the next value.
std::vector<uint8_t> packetise(const std::vector<uint8_t>& section, uint16_t pid, uint8_t& cc);

}  // namespace marlin::ts
