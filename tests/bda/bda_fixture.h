// A machine with test tuner filters registered next to the driver's capture
// filters: each test tuner carries the transport medium of a capture
// channel of its card, so that medium pairing finds that capture filter.
#pragma once

#include "support/fixture.h"
#include "test_tuner.h"

#include <platform/bdauser.h>
#include <platform/ksuser.h>

#include <deque>

namespace bdatest {

// Reference GUIDs of the test tuners of channels A to D.
extern const GUID kTestTunerGuids[4];

class BdaTest : public testsupport::MachineTest {
protected:
    void SetUp() override;
    virtual host::MachineDescription description() { return host::MachineDescription::defaults(); }

    // Registers a test tuner for a channel (0 to 3) of a card the way a
    // driver registers its tuner filters: factory from the template, cache
    // data, and the pins for medium pairing.
    PKSFILTERFACTORY addTuner(Family family, int channel, size_t card = 0);
    // The test tuner's interface as applications find it.
    platform::ksuser::FilterInterface tunerInterface(int channel, size_t card = 0);
    KSPIN_MEDIUM mediumOf(int channel, size_t card = 0);
    // A test tuner filter with both its pins, without a capture filter.
    struct OpenTuner {
        platform::ksuser::Filter filter;
        platform::ksuser::Pin antenna;
        platform::ksuser::Pin transport;
    };
    // Adds a test tuner for channel A of the default card and opens it.
    void openTuner(Family family, OpenTuner& t);
    std::vector<std::string>& calls() { return recorder().calls; }

    std::deque<TunerRegistration> registrations;
    // Whether addTuner's pins carry their nodes' sets themselves.
    bool nodeSetsOnPins = true;
};

// Runs fn with a clean call log and returns what it recorded.
template <typename Fn>
std::vector<std::string> callsOf(Fn fn)
{
    recorder().calls.clear();
    fn();
    return recorder().calls;
}

}  // namespace bdatest
