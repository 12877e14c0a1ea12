/*
 * Builds the register writes that a DVB-C2 transition is expected to make, as chained Seq values:
 * each one selects a bank of the T slave and then writes a register or a burst. The bandwidth
 * picks one of two band rows, and that row feeds both the band setting and the preset release.
 * enterC2 and leaveC2 compose the shared wake and shutdown pieces with the C2 writes between them.
 * The fixture methods bring channel A active in C2 and script the answers to sync-state reads.
 */
#include "c2_fixture.h"

namespace dvbc2test {

namespace {
// The vectors are multi-byte bursts written from one start register. The ints are single-byte
// writes.
struct BandRow {
    std::vector<int> trl, coef, ifWord, ec;
    int d7, ef, f1;
};

// 8 MHz and 6 MHz rows of the band setting; the filter coefficients are
// those of DVB-T at the same width.
const BandRow kBand8 = {{0x15, 0x00, 0x00, 0x00, 0x00},
                        {0x2F, 0xBA, 0x28, 0x9B, 0x28, 0x9D, 0x28, 0xA1, 0x29, 0xA5, 0x2A, 0xAC, 0x29, 0xB5},
                        {0x1A, 0x22, 0x22},
                        {0x14, 0xA0},
                        0x00,
                        0x14,
                        0xA0};
const BandRow kBand6 = {{0x1C, 0x00, 0x00, 0x00, 0x00},
                        {0x31, 0xA8, 0x29, 0x9B, 0x27, 0x9C, 0x28, 0x9E, 0x29, 0xA4, 0x29, 0xA2, 0x29, 0xA8},
                        {0x13, 0xBB, 0xBC},
                        {0x1B, 0x70},
                        0x04,
                        0x1B,
                        0x70};

// Any bandwidth other than 6 gets the 8 MHz row, so 7 and 8000 expect the same writes as 8.
const BandRow& row(ULONG bandwidth)
{
    return bandwidth == 6 ? kBand6 : kBand8;
}
}  // namespace

Seq c2Band(ULONG bandwidth)
{
    const BandRow& b = row(bandwidth);
    // The bank switches and writes are listed in the order the driver is expected to make them.
    return Seq()
        .bankT(0x20)
        .t(0x9F, b.trl)
        .bankT(0x27)
        .t(0x7A, {0x00})
        .bankT(0x10)
        .t(0xA6, b.coef)
        .t(0xB6, b.ifWord)
        .t(0xD7, {b.d7})
        .bankT(0x50)
        .t(0xEC, b.ec)
        .t(0xEF, {b.ef})
        .t(0xF1, {b.f1});
}

Seq enterC2(ULONG bandwidth)
{
    return dvbttest::wakeUp(0x05)
        .bankT(0x10)
        .t(0xA5, {0x01})
        .bankT(0x00)
        .t(0xCE, {0x01, 0x01})
        .bankT(0x20)
        .t(0xC2, {0x00})
        .bankT(0x25)
        .t(0x6A, {0x00})
        .t(0x89, {0x0C, 0xD1, 0x40})
        .t(0xCB, {0x01})
        .t(0xDC, {0x7B, 0x00, 0x7B, 0x00})
        .t(0xE2, {0x30})
        .t(0xE5, {0x30})
        .bankT(0x27)
        .t(0x20, {0x01})
        .t(0x35, {0x01})
        .t(0xD9, {0x18})
        .bankT(0x2A)
        .t(0x38, {0x00})
        .t(0x78, {0x00})
        .t(0x86, {0x20})
        .t(0x88, {0x32})
        .bankT(0x2B)
        .t(0x11, {0x00})
        .t(0x2B, {0x10})
        .bankT(0x2D)
        .t(0x24, {0x01, 0x01})
        .bankT(0x11)
        .t(0x33, {0x00, 0x03, 0x3B})
        .then(c2Band(bandwidth))
        .then(dvbttest::enterEnd());
}

// old51 keeps its low four bits and gains bit 0x40, so 0x2A becomes 0x4A. old6F loses bit 0x40, so
// 0xC3 becomes 0x83.
Seq releasePreset(ULONG bandwidth, int old51, int old6F)
{
    return Seq()
        .bankT(0x27)
        .t(0xF4, {0x02, 0x80})
        .t(0x51, {(old51 & 0x0F) | 0x40})
        .t(0x73, {0x07, 0x3F, 0x3F, 0x19})
        .bankT(0x20)
        .t(0x9F, row(bandwidth).trl)
        .bankT(0x27)
        .t(0xC9, {0x07})
        .bankT(0x20)
        .t(0xC2, {0x11})
        .bankT(0x2A)
        .t(0x20, {0x16, 0xF0, 0x2B, 0xD8, 0x16, 0x16, 0xF0, 0x2C, 0xD8, 0x16})
        .bankT(0x50)
        .t(0x6B, {0x00, 0x00, 0x00, 0x00})
        .t(0x6F, {old6F & ~0x40});
}

// The same registers as enterC2 are set to other values, followed by the preset release. Its
// masked registers default to 0x00, so 0x51 expects 0x40 and 0x6F expects 0x00.
Seq leaveC2(ULONG bandwidth)
{
    return dvbttest::leaveBegin()
        .bankT(0x20)
        .t(0xC2, {0x11})
        .bankT(0x25)
        .t(0x6A, {0x02})
        .t(0x89, {0x07, 0x61, 0x36})
        .t(0xCB, {0x05})
        .t(0xDC, {0x2E, 0xE0, 0x2E, 0xE0})
        .t(0xE2, {0x2F})
        .t(0xE5, {0x2F})
        .bankT(0x27)
        .t(0x20, {0x00})
        .t(0x35, {0x00})
        .t(0xD9, {0x19})
        .bankT(0x2A)
        .t(0x38, {0x04})
        .t(0x78, {0x01})
        .t(0x86, {0x08})
        .t(0x88, {0x14})
        .bankT(0x2B)
        .t(0x11, {0x20})
        .t(0x2B, {0x00})
        .bankT(0x2D)
        .t(0x24, {0x89, 0x89})
        .then(releasePreset(bandwidth))
        .then(dvbttest::shutDown());
}

void C2RegisterTest::activeC2(ULONG bandwidth)
{
    // The tune goes through the demod layer alone, at 666 MHz on slice 0 and PLP 0. Afterwards
    // traffic and writes are forgotten, so a test sees only what it causes itself.
    Dvbc2TuneParam p = {666000, bandwidth, 0, 0, 0, 0};
    ASSERT_EQ(sony_demod_dvbc2_Tune(bus(), demod(), &p), DemodResult::Ok);
    clearTraffic();
    clearWrites();
}

void C2RegisterTest::playSyncStates(std::vector<uint8_t> states)
{
    states_ = std::move(states);
    syncReads_ = 0;
    // Only reads of the T slave at bank 20h, register 10h are answered, and only while states are
    // queued. Any other read returns nullopt. The index stops at the last state, so states {1, 2,
    // 6} give 1, 2, 6, 6 and so on, while syncReads_ keeps counting every read.
    demodModel().setReadHook([this](sim::DemodSlave slave, uint8_t bank, uint8_t sub) -> std::optional<uint8_t> {
        if (slave != sim::DemodSlave::T || bank != 0x20 || sub != 0x10 || states_.empty()) return std::nullopt;
        size_t i = std::min(syncReads_++, states_.size() - 1);
        return states_[i];
    });
}

}  // namespace dvbc2test
