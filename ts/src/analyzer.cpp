/*
 * Counts each fed byte at once and each whole packet as the splitter completes it, keeping the
 * last continuity counter per PID to spot breaks.
 */
#include <marlin/ts/analyzer.h>

#include <algorithm>
#include <cstring>

namespace marlin::ts {

void Analyzer::feed(const uint8_t* data, size_t length)
{
    counts_.bytes += length;
    splitter_.feed(data, length, [this](const uint8_t* p) { packet(p); });
}

void Analyzer::packet(const uint8_t* p)
{
    ++counts_.packets;
    if (p[0] != kSyncByte) {
        ++counts_.syncErrors;
        return;
    }
    uint16_t pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
    ++perPid_[pid];
    if (pid == kNullPid) return;
    bool payload = p[3] & 0x10;
    bool adaptation = p[3] & 0x20;
    int cc = p[3] & 0x0F;
    bool discontinuity = adaptation && p[4] > 0 && (p[5] & 0x80);
    int last = last_[pid];
    // Without payload the counter stays; one repeated packet is allowed.
    if (last >= 0 && !discontinuity) {
        // Example: after 15 a payload packet expects 0, and 15 again passes as a repeat; a packet
        // without payload must keep 15.
        int expected = payload ? (last + 1) & 0x0F : last;
        if (cc != expected && !(payload && cc == last)) ++counts_.continuityErrors;
    }
    last_[pid] = int8_t(cc);
}

}  // namespace marlin::ts
