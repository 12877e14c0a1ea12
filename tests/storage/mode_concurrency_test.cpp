// Mode changes from several threads, and against a stop of the card: one
// runs at a time, and none runs on a stopped card.
#include "storage_fixture.h"

#include <atomic>
#include <thread>

using namespace testsupport;
using namespace storagetest;

namespace {

class ModeConcurrency : public StorageTest {};

TEST_F(ModeConcurrency, ChangesAreSerialisedWithEachOtherAndWithAStop)
{
    up();
    std::atomic<int> stored{0};
    for (UCHAR first : {4, 6}) {
        std::thread a([&] { stored += device().storeDemodMode(first) ? 1 : 0; });
        std::thread b([&] { stored += device().storeDemodMode(7) ? 1 : 0; });
        a.join();
        b.join();
        // Whichever change ran last, all four channels follow the stored byte.
        expectChannels(eepromAt(0x94, 1)[0]);
    }
    EXPECT_EQ(stored, 4);

    std::thread c([&] { stored += device().storeDemodMode(5) ? 1 : 0; });
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    c.join();
    EXPECT_EQ(device().getTuner(0), nullptr) << "a change never runs after the stop";
    EXPECT_EQ(eepromAt(0x94, 1)[0] == 5, stored == 5) << "stored exactly when it was applied before the stop";
}

}  // namespace
