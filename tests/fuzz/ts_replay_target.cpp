// The replayed .ts reader: any file of at least one packet replays its whole
// packets in a loop, in pieces of any length; a shorter one is refused.
#include "fuzz_targets.h"

#include <sim/ts/source.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fuzz {

int tsReplay(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // The first two bytes give the lengths of the pieces the port asks for.
    const size_t pieceA = size_t(data[0]) * 97 + 1, pieceB = size_t(data[1]) * 389 + 1;
    const uint8_t* body = data + 2;
    const size_t length = size - 2;
    const std::string path = std::string(scratchDirectory()) + "/replay.ts";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(body), std::streamsize(length));

    const size_t whole = length / sim::ts::kPacketSize * sim::ts::kPacketSize;
    try {
        sim::ts::FileSource::check(path);
        sim::ts::FileSource source(path, 8000);
        if (whole == 0) fail("ts_replay", "a file without a whole packet was accepted");
        if (source.packets() * sim::ts::kPacketSize != whole) fail("ts_replay", "wrong packet count");
        // Two passes over the file and a bit, in alternating pieces.
        const size_t total = 2 * whole + sim::ts::kPacketSize + 1;
        std::vector<uint8_t> out(total);
        for (size_t at = 0, i = 0; at < total; ++i) {
            size_t n = std::min(i % 2 ? pieceB : pieceA, total - at);
            std::vector<uint8_t> piece(n);  // exactly as long as asked: an overrun shows
            source.fill(piece.data(), n);
            std::memcpy(out.data() + at, piece.data(), n);
            at += n;
        }
        for (size_t i = 0; i < total; ++i)
            if (out[i] != body[i % whole]) fail("ts_replay", "the replay differs from the file's packets");
    } catch (const std::runtime_error& e) {
        if (whole != 0) fail("ts_replay", "a file with whole packets was refused", e.what());
    }
    std::remove(path.c_str());
    return 0;
}

}  // namespace fuzz
