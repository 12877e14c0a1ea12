// The check a soak makes of one channel's captured stream: every packet
// carries its sync byte, and the continuity counters run on. A change of what
// the channel receives (a tune, a power cycle, a reopened pin) may break each
// PID's counter once while that change's data can still be on its way
// through the ring and the frames; any other break is a fault.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace marlinctl {

struct StreamTally {
    uint64_t bytes = 0;
    uint64_t packets = 0;
    uint64_t syncErrors = 0;
    uint64_t forgivenBreaks = 0;    // at a change
    uint64_t continuityErrors = 0;  // anywhere else: faults
};

class StreamCheck {
public:
    // horizonBytes: how much stream may follow the end of a change and still
    // show its break (what the ring and the frames hold, and the longest
    // gap between two packets of a PID).
    explicit StreamCheck(uint64_t horizonBytes);

    void changeBegins();
    void changeEnds();
    // A frame's contents; frames hold whole packets.
    void feed(const uint8_t* data, size_t length);
    StreamTally tally() const;

private:
    static constexpr unsigned kMaxTokens = 2;  // breaks one PID may show for changes close together

    mutable std::mutex lock_;
    uint64_t horizon_;
    StreamTally tally_;
    unsigned open_ = 0;        // changes in progress
    uint64_t graceUntil_ = 0;  // byte count up to which breaks of the last change may still show
    bool tokensOut_ = false;
    std::array<int8_t, 8192> last_;  // last continuity counter per PID, -1 before the first packet
    std::array<uint8_t, 8192> tokens_{};
};

}  // namespace marlinctl
