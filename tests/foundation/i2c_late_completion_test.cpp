// A completion that arrives after its piece timed out must not end the wait
// of the next piece: on the real clock, the first piece's DPC is held back
// past its 20 ms while the retry's piece stays on the wire, then let run.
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
    bridge().holdPiece(0, 2);  // the retry's piece stays in progress
    kernel().holdDpcs(true);   // the first piece's completion runs late
    UCHAR buf[2] = {};
    std::atomic<bool> returned{false};
    bool ok = false;
    std::thread reader([&] {
        ok = device().IICReadReg(kBus0, 0xB0, 0x10, buf, 2);
        returned = true;
    });
    // The first attempt times out after 20 ms and the second one starts.
    ASSERT_TRUE(eventually([&] { return piecesOnMaster0() >= 2; }));
    kernel().holdDpcs(false);
    ASSERT_TRUE(eventually([&] { return returned.load() || debugText().find(ignored) != std::string::npos; }));
    EXPECT_FALSE(returned.load()) << "the late completion ended the wait while the piece was still on the wire";
    bridge().releaseHeldPiece(0);
    reader.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(buf[0], dev->regs[0x10]);
    EXPECT_EQ(buf[1], dev->regs[0x11]);
    EXPECT_EQ(piecesOnMaster0(), 2u) << "the second attempt's own completion ends it";
    // TearDown: the data register was never read while a piece ran.
}

}  // namespace
