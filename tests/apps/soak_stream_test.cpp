// The soak's stream check: which continuity breaks a change of the channel
// excuses and which are faults.
#include "soak_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using marlinctl::StreamCheck;
using marlinctl::StreamTally;

// The size of an MPEG transport stream packet.
constexpr size_t kPacket = 188;
// The bytes after a change during which a break is still excused. In the cases, a break right
// after the change is forgiven. A break after five more whole packets (940 bytes, more than 4 ×
// 188 = 752) counts as a fault.
constexpr uint64_t kHorizon = 4 * kPacket;

// One step of a case: packets of a PID with the counters given, or a change
// beginning ('b') or ending ('e'), or raw bytes.
struct Step {
    // The defaults give PID 0x100 and no counters, so {'b'} and {'e'} alone make a change step.
    Step(char k, uint16_t p = 0x100, std::vector<int> c = {}) : kind(k), pid(p), ccs(std::move(c)) {}
    char kind;  // 'p' packets, 'b', 'e', 'x' a packet without its sync byte, 'h' half a packet
    uint16_t pid;
    // For -1, play() reuses the last payload counter of the same step, or 0 if none came yet in
    // that step.
    std::vector<int> ccs;  // -1: a packet without payload carrying the previous counter
};

// Builds a packet with sync byte 0x47 and the PID in the low bits of bytes 1 and 2. Byte 3 holds
// the adaptation field control in its top nibble, 0x10 for payload only or 0x20 for adaptation
// only, and the 4-bit counter below it. For example, pid 0x100 with cc 5 and payload gives bytes
// 47 01 00 15.
std::vector<uint8_t> packet(uint16_t pid, int cc, bool payload)
{
    std::vector<uint8_t> p(kPacket, 0xFF);
    p[0] = 0x47;
    p[1] = uint8_t(pid >> 8);
    p[2] = uint8_t(pid);
    p[3] = uint8_t((payload ? 0x10 : 0x20) | (cc & 0x0F));
    // An adaptation field of length 183 fills the packet: 4 header bytes, 1 length byte and 183
    // field bytes make 188. Its flags byte is zero and the rest stays 0xFF.
    if (!payload) {
        p[4] = 183;
        p[5] = 0;
    }
    return p;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    uint64_t forgiven;
    uint64_t errors;
    uint64_t syncErrors;
};

// Replays a case on one StreamCheck with the fixed horizon. 'x' feeds a whole packet whose sync
// byte is zeroed, and 'h' feeds only its first 94 bytes. Each counter of a 'p' step is fed as a
// packet of its own.
StreamTally play(const std::vector<Step>& steps)
{
    StreamCheck check(kHorizon);
    for (const Step& s : steps) {
        if (s.kind == 'b') check.changeBegins();
        if (s.kind == 'e') check.changeEnds();
        if (s.kind == 'x') {
            std::vector<uint8_t> p = packet(s.pid, 0, true);
            p[0] = 0;
            check.feed(p.data(), p.size());
        }
        if (s.kind == 'h') {
            std::vector<uint8_t> p = packet(s.pid, 0, true);
            check.feed(p.data(), kPacket / 2);
        }
        if (s.kind != 'p') continue;
        int last = 0;
        for (int cc : s.ccs) {
            std::vector<uint8_t> p = cc < 0 ? packet(s.pid, last, false) : packet(s.pid, cc, true);
            if (cc >= 0) last = cc;
            check.feed(p.data(), p.size());
        }
    }
    return check.tally();
}

// The cases show the rules: a wrap from 15 to 0 is continuous, and so are a repeated counter and a
// packet without payload. Each change forgives one break per PID. Two changes close together
// forgive two breaks, but nested changes still forgive no more than two. A bad sync byte and a
// half packet each count one sync error.
TEST(SoakStreamCheck, ABreakIsExcusedOncePerPidAndChangeWhileItsDataCanStillArrive)
{
    const Case cases[] = {
        {"counters running on, wrapping", {{'p', 0x100, {13, 14, 15, 0, 1}}}, 0, 0, 0},
        {"a repeated packet and one without payload", {{'p', 0x100, {1, 2, 2, -1, 3}}}, 0, 0, 0},
        {"a break with no change", {{'p', 0x100, {1, 2, 7, 8}}}, 0, 1, 0},
        {"a break during a change", {{'p', 0x100, {1}}, {'b'}, {'p', 0x100, {9}}, {'e'}}, 1, 0, 0},
        {"a break soon after the change", {{'p', 0x100, {1}}, {'b'}, {'e'}, {'p', 0x100, {5, 6}}}, 1, 0, 0},
        {"a second break after one change", {{'p', 0x100, {1}}, {'b'}, {'e'}, {'p', 0x100, {5, 6, 11}}}, 1, 1, 0},
        {"every PID breaks once",
         {{'p', 0x100, {1}}, {'p', 0x200, {4}}, {'b'}, {'e'}, {'p', 0x100, {9}}, {'p', 0x200, {0}}},
         2,
         0,
         0},
        {"a break once the change's data is through",
         {{'p', 0x100, {1}}, {'b'}, {'e'}, {'p', 0x100, {2, 3, 4, 5, 6}}, {'p', 0x100, {12}}},
         0,
         1,
         0},
        {"two changes close together",
         {{'p', 0x100, {1}}, {'b'}, {'e'}, {'b'}, {'e'}, {'p', 0x100, {5, 9, 13}}},
         2,
         1,
         0},
        {"many changes excuse no more than two breaks",
         {{'p', 0x100, {1}}, {'b'}, {'b'}, {'b'}, {'e'}, {'e'}, {'e'}, {'p', 0x100, {5, 9, 13}}},
         2,
         1,
         0},
        {"a packet without its sync byte and half a packet", {{'x'}, {'h'}}, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamTally t = play(c.steps);
        EXPECT_EQ(t.forgivenBreaks, c.forgiven);
        EXPECT_EQ(t.continuityErrors, c.errors);
        EXPECT_EQ(t.syncErrors, c.syncErrors);
    }
}

}  // namespace
