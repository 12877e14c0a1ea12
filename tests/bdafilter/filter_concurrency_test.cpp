// Requests on one tuner filter from two threads at once, as applications
// send them: the class driver does not serialise property and method
// requests, so the filter guards its change set, its lease and the antenna
// pin's recorded state itself. Run under the thread sanitizer, which
// reports any unguarded access.
#include "tuner_fixture.h"

#include <thread>

namespace bdafilter {
namespace {

class FilterConcurrency : public TunerFilterTest {};

TEST_F(FilterConcurrency, ChangeSetsWhileTheAntennaPinChangesStateAndStatisticsAreRead)
{
    OpenTuner t;
    open(t);
    const ULONG last = 474000 + 19 * 8000;
    std::thread tuning([&] {
        for (ULONG f = 474000; f <= last; f += 8000) {
            EXPECT_EQ(t.start(), STATUS_SUCCESS);
            EXPECT_EQ(t.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, f),
                      STATUS_SUCCESS);
            EXPECT_EQ(t.put(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, 8),
                      STATUS_SUCCESS);
            EXPECT_EQ(t.commit(), STATUS_SUCCESS);
            ULONG state = 0;
            EXPECT_EQ(t.changeState(&state), STATUS_SUCCESS);
        }
    });
    std::thread pin([&] {
        for (int i = 0; i < 10; ++i) {
            for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_RUN, KSSTATE_STOP})
                EXPECT_EQ(t.antennaState(s), STATUS_SUCCESS) << int(s);
            ULONG strength = 0;
            EXPECT_EQ(t.get(kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_STRENGTH, &strength),
                      STATUS_SUCCESS);
        }
    });
    tuning.join();
    pin.join();
    ULONG f = 0;
    ASSERT_EQ(t.get(kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, &f), STATUS_SUCCESS);
    EXPECT_EQ(f, last);
}

}  // namespace
}  // namespace bdafilter
