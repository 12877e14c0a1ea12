// Four threads drive transfers on the four masters while a fifth pulses the
// reset lines: every transfer stays whole on its bus and every byte arrives.
#include <support/fixture.h>
#include <support/register_file.h>

#include <thread>

using namespace testsupport;

namespace {

class I2cStress : public MachineTest {};

TEST_F(I2cStress, ConcurrentTransfersNeverInterleave)
{
    up();
    const ULONG bus[4] = {0x4000, 0x5000, 0x6000, 0x7000};
    std::shared_ptr<RegisterFile> dev[4];
    for (int n = 0; n < 4; ++n) {
        dev[n] = std::make_shared<RegisterFile>(0xB0);
        bridge().bus(n).attach(dev[n]);
    }
    bridge().clearPieces();
    const int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([&, n] {
            for (int r = 0; r < kRounds; ++r) {
                UCHAR data[13];
                for (int i = 0; i < 13; ++i) data[i] = UCHAR(n * 50 + r + i);
                UCHAR sub = UCHAR(r % 200);
                if (!device().i2c().IICWriteReg(bus[n], 0xB0, sub, data, 13)) ++failures;
                UCHAR back[13] = {};
                if (device().i2c().IICWrite(bus[n], 0xB0, &sub, 1) != STATUS_SUCCESS) ++failures;
                if (!device().i2c().IICRead(bus[n], 0xB0, back, 13)) ++failures;
                if (std::memcmp(back, data, 13) != 0) ++failures;
            }
        });
    threads.emplace_back([&] {
        for (int r = 0; r < 10; ++r) device().registers().DVB_SET_DemodReset(UCHAR(4 * (r % 4)));
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);

    // Card-wide, pieces of one transfer follow each other with nothing from
    // another master in between: from a first piece to the last piece.
    auto pieces = bridge().pieces();
    EXPECT_EQ(pieces.size(), size_t(4 * kRounds * (3 + 1 + 4)));
    int open = -1;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const auto& p = pieces[i];
        ASSERT_TRUE(p.completed) << i;
        bool first = p.control & 0x80, last = p.control & 0x40;
        if (first) {
            ASSERT_EQ(open, -1) << "piece " << i << " on master " << p.master << " inside another transfer";
            open = p.master;
        } else {
            ASSERT_EQ(open, p.master) << "piece " << i << " continues a transfer of another master";
        }
        if (last) open = -1;
    }
}

}  // namespace
