/*
 * Counts each frame's bytes and packets and checks sync bytes and per-PID continuity counters, all
 * under one lock, so frames and change notices may come from different threads. changeBegins gives
 * every PID one more token, at most two, and each token excuses one counter break. changeEnds sets
 * a byte mark one horizon past the stream seen so far. The first feed that starts at or past that
 * mark, with no change still open, takes every token back.
 */
#include "soak_stream.h"

#include <algorithm>

namespace marlinctl {

namespace {
constexpr size_t kPacket = 188;
constexpr uint8_t kSync = 0x47;
constexpr uint16_t kNullPid = 0x1FFF;
}  // namespace

StreamCheck::StreamCheck(uint64_t horizonBytes) : horizon_(horizonBytes)
{
    last_.fill(-1);
}

void StreamCheck::changeBegins()
{
    std::lock_guard<std::mutex> g(lock_);
    ++open_;
    // A PID already holding two tokens keeps two, so changes close together excuse at most two
    // breaks on one PID.
    for (auto& t : tokens_) t = uint8_t(std::min<unsigned>(t + 1u, kMaxTokens));
    tokensOut_ = true;
}

void StreamCheck::changeEnds()
{
    std::lock_guard<std::mutex> g(lock_);
    if (open_) --open_;
    // Example: 1,000,000 bytes seen and a horizon of 500,000; tokens are withdrawn at the first
    // frame that starts at or past 1,500,000.
    graceUntil_ = tally_.bytes + horizon_;
}

void StreamCheck::feed(const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    // Tested before this frame's bytes are counted, so a frame that crosses the mark is still
    // forgiven.
    if (tokensOut_ && !open_ && tally_.bytes >= graceUntil_) {
        tokens_.fill(0);
        tokensOut_ = false;
    }
    tally_.bytes += length;
    for (size_t at = 0; at + kPacket <= length; at += kPacket) {
        const uint8_t* p = data + at;
        ++tally_.packets;
        if (p[0] != kSync) {
            ++tally_.syncErrors;
            continue;
        }
        uint16_t pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
        if (pid == kNullPid) continue;
        bool payload = p[3] & 0x10;
        bool adaptation = p[3] & 0x20;
        int cc = p[3] & 0x0F;
        // The discontinuity flag is read only when the adaptation field has a length above zero.
        bool discontinuity = adaptation && p[4] > 0 && (p[5] & 0x80);
        int last = last_[pid];
        last_[pid] = int8_t(cc);
        if (last < 0 || discontinuity) continue;
        // Without payload the counter stays; one repeated packet is allowed.
        int expected = payload ? (last + 1) & 0x0F : last;
        // Example: last 15 with payload expects 0, and a repeat of 15 also passes.
        if (cc == expected || (payload && cc == last)) continue;
        if (tokens_[pid]) {
            --tokens_[pid];
            ++tally_.forgivenBreaks;
        } else {
            ++tally_.continuityErrors;
        }
    }
    // A frame holds whole packets; a remainder is a fault of its own.
    if (length % kPacket) ++tally_.syncErrors;
}

StreamTally StreamCheck::tally() const
{
    std::lock_guard<std::mutex> g(lock_);
    return tally_;
}

}  // namespace marlinctl
