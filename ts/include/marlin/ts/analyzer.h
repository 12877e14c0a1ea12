// Counts what a captured transport stream holds: packets, packets whose sync
// byte is not 0x47, and continuity-counter breaks per PID. Fed in pieces of
// any size; the stream is taken to start on a packet boundary.
#pragma once

#include <marlin/ts/packet.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlin::ts {

struct StreamCounts {
    uint64_t bytes = 0;
    uint64_t packets = 0;
    uint64_t syncErrors = 0;
    uint64_t continuityErrors = 0;
};

class Analyzer {
public:
    Analyzer() { last_.fill(-1); }
    void feed(const uint8_t* data, size_t length);
    const StreamCounts& counts() const { return counts_; }
    // Packets seen on a PID.
    uint64_t packetsOn(uint16_t pid) const { return perPid_[pid & kNullPid]; }

private:
    void packet(const uint8_t* p);

    StreamCounts counts_;
    std::array<int8_t, 8192> last_;  // last continuity counter per PID, -1 before the first
    std::array<uint64_t, 8192> perPid_{};
    PacketSplitter splitter_;
};

}  // namespace marlin::ts
