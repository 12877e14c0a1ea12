// A completion that arrives late must not end the wait of the next piece: on
// the real clock, the first piece's DPC is held back past its 20 ms (the
// master reports the piece completed, so the transfer goes on) while the
// second piece stays on the wire, then let run.
#include <support/fixture.h>
#include <support/register_file.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace testsupport;

namespace {

constexpr ULONG kBus0 = 0x4000;

class I2cLateCompletion : public MachineTest {
protected:
    void SetUp() override
    {
        clock = platform::ClockMode::Real;
        up();
        dev = std::make_shared<RegisterFile>(0xB0);
        for (int i = 0; i < 256; ++i) dev->regs[size_t(i)] = uint8_t(i * 5 + 3);
        bridge().bus(0).attach(dev);
        bridge().clearPieces();
        kernel().clearDebugText();
    }

    size_t piecesOnMaster0()
    {
        size_t n = 0;
        for (auto& p : bridge().pieces()) n += p.master == 0;
        return n;
    }

    // Polls on the real clock for what another thread does; gives up after
    // a generous bound so that a fault fails the test rather than hanging it.
    template <typename Pred>
    bool eventually(Pred pred)
    {
        for (int i = 0; i < 10000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pred();
    }

    std::shared_ptr<RegisterFile> dev;
};

TEST_F(I2cLateCompletion, ACompletionOfAnEarlierPieceDoesNotEndTheWaitOfTheNext)
{
    const std::string ignored = info("i2c0: completion of an earlier piece ignored\n");
    UCHAR sub = 0x10;
    ASSERT_EQ(device().i2c().IICWrite(kBus0, 0xB0, &sub, 1), STATUS_SUCCESS);
    bridge().clearPieces();
    bridge().holdPiece(0, 2);  // the second piece stays in progress
    kernel().holdDpcs(true);   // the first piece's completion runs late
    UCHAR buf[8] = {};
    std::atomic<bool> returned{false};
    bool ok = false;
    std::thread reader([&] {
        ok = device().i2c().IICRead(kBus0, 0xB0, buf, 8);
        returned = true;
    });
    // The first piece's wait ends after 20 ms and the second piece starts.
    ASSERT_TRUE(eventually([&] { return piecesOnMaster0() >= 2; }));
    kernel().holdDpcs(false);
    ASSERT_TRUE(eventually([&] { return returned.load() || debugText().find(ignored) != std::string::npos; }));
    EXPECT_FALSE(returned.load()) << "the late completion ended the wait while the piece was still on the wire";
    bridge().releaseHeldPiece(0);
    reader.join();
    EXPECT_TRUE(ok);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], dev->regs[size_t(0x10 + i)]) << i;
    EXPECT_EQ(piecesOnMaster0(), 2u) << "the second piece's own completion ends it";
    // TearDown: the data register was never read while a piece ran.
}

}  // namespace
