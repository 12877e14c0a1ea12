// DVB-C2 at the register level: channel A's demodulator in a quiet room,
// the expected writes of the C2 transitions built as their tables read.
#pragma once

#include "dvbt/register_fixture.h"

#include <demod/sony_dvbc2.h>

namespace dvbc2test {

using dvbttest::Seq;

// The band setting of 6 or 8 MHz.
Seq c2Band(ULONG bandwidth);
// Sleep to Active from the system code on.
Seq enterC2(ULONG bandwidth);
// The preset release; old51 and old6F are what the two masked registers
// held before.
Seq releasePreset(ULONG bandwidth, int old51 = 0x00, int old6F = 0x00);
// Active to Sleep.
Seq leaveC2(ULONG bandwidth);

class C2RegisterTest : public dvbttest::RegisterTest {
protected:
    // Active in DVB-C2 at the bandwidth, writes and traffic forgotten.
    void activeC2(ULONG bandwidth = 8);
    // Every read of bank 20h register 10h answers the next of these (the
    // last one from then on), so a test plays the sync states of a tune.
    void playSyncStates(std::vector<uint8_t> states);
    size_t syncReads() const { return syncReads_; }

private:
    std::vector<uint8_t> states_;
    size_t syncReads_ = 0;
};

}  // namespace dvbc2test
