// Mode changes while the card is in use from other threads: tuner filters
// opening, the return to full power, and a filter of the previous mode tuning
// its channel while the new mode initialises the same chips. Run under the
// thread sanitizer, which reports any unsynchronised access to the tuner
// objects the mode change swaps.
#include "tuner_fixture.h"

#include <sim/chips/demod_model.h>
#include <tuner/bdatuner.h>
#include <tuner/demodtypes.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace bdafilter {
namespace {

using platform::ksuser::enumerateFilters;

// Which thread reads a channel's demodulator, and in which of its calls.
thread_local int readerTag = 0;
thread_local int readerCall = 0;

class ModeChangeConcurrency : public TunerFilterTest {
protected:
    // Tunes a demodulator type over and over on a thread of its own (reader
    // tag 1) until the mode changes are done and two more tunes have run.
    std::thread tuneUntil(CTunerDemodType* type, std::atomic<bool>* changed)
    {
        return std::thread([type, changed] {
            readerTag = 1;
            for (readerCall = 0; readerCall < 50 && (!*changed || readerCall < 2); ++readerCall) {
                type->setFrequency(490000);
                type->apiSetBandwidth(8);
                ULONG done = 0;
                type->commitChanges(&done);
            }
        });
    }
    // Stores the modes one after the other on a thread of its own.
    std::thread changeModes(std::vector<UCHAR> modes, std::atomic<bool>* done)
    {
        return std::thread([this, modes, done] {
            for (UCHAR mode : modes) EXPECT_TRUE(device().storeDemodMode(mode)) << int(mode);
            *done = true;
        });
    }
};

TEST_F(ModeChangeConcurrency, TunerFiltersOpenWhileTheModeChanges)
{
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::thread changes = changeModes({4, 1, 6, 1}, &done);
    std::vector<std::thread> openers;
    for (int channel = 0; channel < 2; ++channel)
        openers.emplace_back([&, channel] {
            do {
                // A factory the change has just hidden may refuse the open.
                for (auto& f : enumerateFilters(KSCATEGORY_BDA_NETWORK_TUNER)) {
                    if (f.friendlyName.rfind("Velto Marlin Tuner " + std::to_string(channel), 0) != 0) continue;
                    OpenTuner t;
                    if (t.filter.open(f) != STATUS_SUCCESS) continue;
                    ++opened;
                    std::vector<std::vector<uint8_t>> ranges;
                    std::vector<uint8_t> format;
                    if (t.filter.pinDataRanges(kAntennaPin, &ranges) != STATUS_SUCCESS) continue;
                    if (t.filter.intersect(kAntennaPin, {reinterpret_cast<const KSDATARANGE*>(ranges.at(0).data())},
                                           &format) != STATUS_SUCCESS)
                        continue;
                    if (t.antenna.create(t.filter, kAntennaPin, format) != STATUS_SUCCESS) continue;
                    EXPECT_EQ(t.antennaState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
                    EXPECT_EQ(t.antennaState(KSSTATE_STOP), STATUS_SUCCESS);
                }
            } while (!done);
        });
    changes.join();
    for (auto& o : openers) o.join();
    EXPECT_GT(opened.load(), 0);
    EXPECT_EQ(device().getTuner(0)->mode(), 1u);
}

TEST_F(ModeChangeConcurrency, TheReturnToFullPowerWaitsForAModeChange)
{
    std::atomic<bool> done{false};
    int cycles = 0;
    // In D3 the card is without power: a change that lands there is refused
    // (its EEPROM does not answer) and tried again.
    std::thread changes([this, &done] {
        for (UCHAR mode : {4, 1, 7}) {
            int tries = 0;
            while (!device().storeDemodMode(mode) && ++tries < 1000) {
            }
            EXPECT_LT(tries, 1000) << int(mode);
        }
        done = true;
    });
    do {
        ASSERT_EQ(m->setPower(0, PowerDeviceD3), STATUS_SUCCESS);
        ASSERT_EQ(m->setPower(0, PowerDeviceD0), STATUS_SUCCESS);
        ++cycles;
    } while (!done);
    changes.join();
    EXPECT_GT(cycles, 0);
    EXPECT_EQ(device().getTuner(0)->mode(), 7u);
}

// A filter opened before a mode change keeps the previous demodulator type;
// the change initialises the channel's new type on the same chips. Each
// chip sequence, the old type's tune and the new type's initialisation,
// must run whole before the other's begins.
TEST_F(ModeChangeConcurrency, TwoGenerationsOfAChannelNeverInterleaveOnItsChips)
{
    // The old generation is kept as a filter opened before the change keeps it.
    BDATuner* kept = device().getTuner(0);
    kept->reference();
    CTunerDemodType* old = kept->getTunerDemod();
    std::mutex logLock;
    std::vector<std::pair<int, int>> reads;
    m->demod(0, 1).setReadHook([&](sim::DemodSlave, uint8_t, uint8_t) -> std::optional<uint8_t> {
        if (readerTag) {
            std::lock_guard<std::mutex> g(logLock);
            reads.emplace_back(readerTag, readerCall);
        }
        return std::nullopt;
    });

    std::atomic<bool> changed{false};
    std::thread tuning = tuneUntil(old, &changed);
    std::thread change([&] {
        readerTag = 2;
        EXPECT_TRUE(device().storeDemodMode(1));
        changed = true;
    });
    change.join();
    tuning.join();
    m->demod(0, 1).setReadHook(nullptr);
    // As the filter's close lets it go: under the device mutex.
    KsAcquireDevice(m->ksDevice(0));
    kept->dereference();
    KsReleaseDevice(m->ksDevice(0));

    ASSERT_NE(device().getTuner(0)->getTunerDemod(), old) << "a new generation";
    std::map<std::pair<int, int>, bool> finished;
    bool newGenerationRead = false;
    for (size_t i = 0; i < reads.size(); ++i) {
        newGenerationRead |= reads[i].first == 2;
        if (i > 0 && reads[i] != reads[i - 1]) finished[reads[i - 1]] = true;
        EXPECT_FALSE(finished[reads[i]]) << "call " << reads[i].second << " of thread " << reads[i].first
                                         << " went on after another sequence had reached the chip";
        if (finished[reads[i]]) break;
    }
    EXPECT_TRUE(newGenerationRead);
}

// Channel A's new type pulses all four reset lines at the start of its
// initialisation. A filter of the previous mode tuning channel B meanwhile
// must see no reset of its chip between two chip reads of one tune.
TEST_F(ModeChangeConcurrency, ChannelAsResetPulsesNeverCutIntoATuneOfChannelB)
{
    // Kept as a filter opened before the changes keeps it.
    BDATuner* kept = device().getTuner(1);
    kept->reference();
    CTunerDemodType* old = kept->getTunerDemod();
    const std::pair<int, int> kReset{0, 0};
    auto log = std::make_shared<std::vector<std::pair<int, int>>>();
    auto logLock = std::make_shared<std::mutex>();
    auto watching = std::make_shared<std::atomic<bool>>(true);
    m->demod(0, 2).setReadHook([&](sim::DemodSlave, uint8_t, uint8_t) -> std::optional<uint8_t> {
        if (readerTag) {
            std::lock_guard<std::mutex> g(*logLock);
            log->emplace_back(readerTag, readerCall);
        }
        return std::nullopt;
    });
    bridge().onResetLine(1, [=](bool inReset) {
        if (!inReset || !*watching) return;
        std::lock_guard<std::mutex> g(*logLock);
        log->push_back(kReset);
    });

    std::atomic<bool> changed{false};
    std::thread tuning = tuneUntil(old, &changed);
    std::thread change([&] {
        for (UCHAR mode : {4, 1, 4}) EXPECT_TRUE(device().storeDemodMode(mode)) << int(mode);
        changed = true;
    });
    change.join();
    tuning.join();
    m->demod(0, 2).setReadHook(nullptr);
    *watching = false;
    // As the filter's close lets it go: under the device mutex.
    KsAcquireDevice(m->ksDevice(0));
    kept->dereference();
    KsReleaseDevice(m->ksDevice(0));

    std::lock_guard<std::mutex> g(*logLock);
    EXPECT_EQ(std::count(log->begin(), log->end(), kReset), 3) << "one pulse of B's line a change";
    // Changes may follow each other with no read of B between them: a run
    // of resets stands between the reads on either side of it.
    for (size_t i = 1; i < log->size(); ++i) {
        if ((*log)[i] != kReset || (*log)[i - 1] == kReset) continue;
        size_t after = i;
        while (after < log->size() && (*log)[after] == kReset) ++after;
        if (after == log->size()) break;
        EXPECT_NE((*log)[i - 1], (*log)[after]) << "B's reset in the middle of tune " << (*log)[i - 1].second;
    }
}

}  // namespace
}  // namespace bdafilter
