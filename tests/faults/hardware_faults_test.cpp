// Failing hardware, one fault at a time, through the application side: the
// faulty channel (or the card's storage) answers with its defined result
// within a bounded time, the other channels tune and lock as if nothing
// happened, and nothing is left behind after remove (the fixture checks).
#include "bdafilter/tuner_fixture.h"

#include <sim/chips/demod_model.h>
#include <sim/chips/tuner_model.h>

#include <array>
#include <atomic>
#include <functional>

namespace faults {
namespace {

namespace bdauser = platform::bdauser;
using bdafilter::kBdaCtrlSet;

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecondNs = 1000 * kMs;
// The longest a tune's change set or a board request may take on a faulty
// card, in machine time: every piece of a silent chip ends by its timeout,
// so a whole tune is long but bounded.
constexpr uint64_t kBoundNs = 60 * kSecondNs;

// What each channel tunes to in the built-in air; each locks on a sound card.
constexpr ULONG kFrequency[4] = {474000, 490000, 506000, 538000};

// Forwards to the channel's chips until a number of bytes have crossed the
// bus, then acknowledges nothing more: a chip that stops answering in the
// middle of a sequence.
class FallsSilent final : public sim::I2cDevice {
public:
    FallsSilent(sim::I2cDevice& chip, long bytes) : chip_(chip), left_(bytes) {}
    bool start(uint8_t a) override { return spend() && chip_.start(a); }
    bool write(uint8_t b) override { return spend() && chip_.write(b); }
    uint8_t read() override { return spend() ? chip_.read() : 0xFF; }
    void stop() override { chip_.stop(); }

private:
    bool spend() { return left_.fetch_sub(1) > 0; }
    sim::I2cDevice& chip_;
    std::atomic<long> left_;
};

struct HardwareFault {
    const char* name;
    int channel;   // the channel (1 to 4) the fault is on; 0 when it is the card's storage
    bool atStart;  // in place before the card starts, else once it runs
    std::function<void(host::Machine&, int channel)> inject;
    // The storage faults' own results, through channel A's antenna pin.
    std::function<void(host::Machine&, platform::ksuser::Pin& antennaA)> check;
};

void silenceDemodulator(host::Machine& m, int channel)
{
    m.card(0).bridge().bus(channel - 1).detach(&m.demod(0, channel));
}

void fallSilentAfter(host::Machine& m, int channel, long bytes)
{
    sim::I2cBus& bus = m.card(0).bridge().bus(channel - 1);
    bus.detach(&m.demod(0, channel));
    bus.attach(std::make_shared<FallsSilent>(m.demod(0, channel), bytes));
}

struct Reply {
    NTSTATUS status;
    std::vector<uint8_t> data;
};

Reply ctrlGet(platform::ksuser::Pin& pin, ULONG id, size_t size)
{
    Reply r{STATUS_PENDING, std::vector<uint8_t>(size, 0xEE)};
    ULONG returned = 0;
    r.status = bdauser::getNodeProperty(pin, 0, kBdaCtrlSet, id, r.data.data(), ULONG(size), &returned);
    return r;
}

const HardwareFault kHardwareFaults[] = {
    {"DemodulatorAbsent", 2, true, silenceDemodulator, nullptr},
    {"DemodulatorGoneWhileRunning", 4, false, silenceDemodulator, nullptr},
    {"RfTunerAbsentBehindTheRepeater", 1, true, [](host::Machine& m, int ch) { m.rfTuner(0, ch).setAbsent(true); },
     nullptr},
    {"RfTunerGoneWhileRunning", 3, false, [](host::Machine& m, int ch) { m.rfTuner(0, ch).setAbsent(true); },
     nullptr},
    {"I2cMasterNeverCompletes", 2, true,
     [](host::Machine& m, int ch) { m.card(0).bridge().setMasterStuck(ch - 1, true); }, nullptr},
    {"I2cMasterHangsWhileRunning", 4, false,
     [](host::Machine& m, int ch) { m.card(0).bridge().setMasterStuck(ch - 1, true); }, nullptr},
    {"ChipFallsSilentDuringInitialisation", 3, true, [](host::Machine& m, int ch) { fallSilentAfter(m, ch, 300); },
     nullptr},
    {"ChipFallsSilentDuringATune", 1, false, [](host::Machine& m, int ch) { fallSilentAfter(m, ch, 60); }, nullptr},
    // The mode cannot be read: the card comes up in DVB-T/T2 and says it
    // has no stored mode.
    {"EepromNotAcknowledging", 0, true, [](host::Machine& m, int) { m.storage(0).eeprom().setAbsent(true); },
     [](host::Machine& m, platform::ksuser::Pin& antennaA) {
         EXPECT_EQ(ctrlGet(antennaA, 60, 8).status, STATUS_UNSUCCESSFUL);
         std::vector<uint8_t> mode = {4, 1};
         EXPECT_EQ(bdauser::setNodeProperty(antennaA, 0, kBdaCtrlSet, 60, mode.data(), 2), STATUS_UNSUCCESSFUL);
         EXPECT_EQ(m.storage(0).eeprom().image().at(0x94), 1) << "nothing stored";
     }},
    // A page never finishes programming: the request fails, with the
    // result byte 0.
    {"SpiFlashStuckBusy", 0, false, [](host::Machine& m, int) { m.storage(0).flash().stayBusyFor(1000000); },
     [](host::Machine&, platform::ksuser::Pin& antennaA) {
         std::vector<uint8_t> page(261, 0x5A);
         page[0] = 0xEE;
         page[1] = page[2] = page[3] = 0;
         EXPECT_EQ(bdauser::setNodeProperty(antennaA, 0, kBdaCtrlSet, 102, page.data(), ULONG(page.size())),
                   STATUS_UNSUCCESSFUL);
         EXPECT_EQ(page[0], 0);
         Reply ready = ctrlGet(antennaA, 101, 12);
         EXPECT_EQ(ready.status, STATUS_SUCCESS);
         EXPECT_EQ(ready.data[8], 0) << "still busy";
     }},
    // The controller never completes a transaction: the identification
    // reads as failed with zero id bytes.
    {"SpiControllerNeverCompletes", 0, false, [](host::Machine& m, int) { m.storage(0).spi().setStuck(true); },
     [](host::Machine&, platform::ksuser::Pin& antennaA) {
         Reply id = ctrlGet(antennaA, 100, 40);
         EXPECT_EQ(id.status, STATUS_SUCCESS);
         EXPECT_EQ(id.data[36], 0);
         EXPECT_EQ(std::vector<uint8_t>(id.data.begin(), id.data.begin() + 3), std::vector<uint8_t>(3, 0));
     }},
};

class HardwareFaults : public bdafilter::TunerFilterTest, public ::testing::WithParamInterface<HardwareFault> {
protected:
    void built() override
    {
        if (GetParam().atStart) GetParam().inject(*m, GetParam().channel);
    }

    // Runs fn and expects it to take no longer than the bound in machine time.
    template <typename Fn>
    void bounded(const char* what, Fn fn)
    {
        uint64_t t0 = kernel().nowNs();
        fn();
        EXPECT_LE(kernel().nowNs() - t0, kBoundNs) << what << " took too long";
    }
};

TEST_P(HardwareFaults, TheFaultyPartAnswersInBoundedTimeAndTheOtherChannelsLock)
{
    const HardwareFault& f = GetParam();
    if (!f.atStart) f.inject(*m, f.channel);
    std::array<bdafilter::GraphChannel, 4> c;
    for (int ch = 1; ch <= 4; ++ch) {
        SCOPED_TRACE("channel " + std::string(1, char('A' + ch - 1)));
        bdafilter::GraphChannel& g = c[size_t(ch - 1)];
        ASSERT_EQ(g.graph.build(tunerOf(ch - 1)), STATUS_SUCCESS);
        ASSERT_EQ(g.graph.run(), STATUS_SUCCESS);
        g.provider = std::make_unique<bdauser::NetworkProvider>(g.graph);
        bdauser::TuneRequest r;
        r.frequency = kFrequency[ch - 1];
        r.bandwidth = 8;
        bounded("the tune", [&] { EXPECT_EQ(g.provider->tune(r), STATUS_SUCCESS); });
        bounded("the lock wait", [&] { g.provider->waitForLock(5 * kSecondNs, kSecondNs / 10, &g.stats); });
        if (ch == f.channel) {
            EXPECT_FALSE(g.stats.locked) << "a channel without its chips never locks";
            EXPECT_EQ(g.stats.quality, 20) << "the figure of an unlocked channel";
        } else {
            EXPECT_TRUE(g.stats.locked);
            EXPECT_TRUE(g.stats.present);
        }
    }
    if (f.check) bounded("the board request", [&] { f.check(*m, c[0].graph.antennaPin()); });
    for (auto& g : c) EXPECT_EQ(g.graph.stop(), STATUS_SUCCESS);

    // A hung master is a protocol fault of that master alone: every later
    // control word meets a piece in progress.
    if (f.name == std::string("I2cMasterNeverCompletes") || f.name == std::string("I2cMasterHangsWhileRunning")) {
        allowBridgeProblems = true;
        std::string prefix = "m" + std::to_string(f.channel - 1) + ": ";
        for (auto& p : bridge().problems()) EXPECT_EQ(p.rfind(prefix, 0), 0u) << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, HardwareFaults, ::testing::ValuesIn(kHardwareFaults),
                         [](const ::testing::TestParamInfo<HardwareFault>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace faults
