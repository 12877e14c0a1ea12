// A started card whose channels carry demodulator types, in front of a
// simulated RF environment, with what the links tuned read back from their
// traces.
#pragma once

#include <support/fixture.h>

#include <tuner/bdatuner.h>
#include <tuner/demodtypes.h>

#include <memory>
#include <string>
#include <vector>

namespace tunertest {

// One tune of a link as its trace shows it.
struct LinkTune {
    int path;
    int frequencyKHz;
    int symbolRateKSps;
    int bandwidthMHz;
    int streamId;
    int mode;
    bool operator==(const LinkTune& o) const;
};
std::ostream& operator<<(std::ostream& os, const LinkTune& t);

// A demodulator type the test made; deleted through the driver.
struct TypeDeleter {
    void operator()(CTunerDemodType* t) const;
};
using TypePtr = std::unique_ptr<CTunerDemodType, TypeDeleter>;

sim::rf::Mux dvbtMux(uint32_t frequencyKHz, double levelDbm = -50.0);
sim::rf::Mux dvbt2Mux(uint32_t frequencyKHz, std::vector<uint8_t> plpIds, double levelDbm = -50.0,
                      uint32_t bandwidthKHz = 8000);
sim::rf::Environment air(std::vector<sim::rf::Mux> muxes);

class TunerTest : public testsupport::MachineTest {
protected:
    // Card up with the stored mode in front of the air; the start's traces
    // and delays forgotten.
    void start(ULONG mode = 1, const sim::rf::Environment& rf = sim::rf::Environment::builtIn());
    // The type of a channel's tuner object.
    CTunerDemodType* type(int channel = 1);
    CDVBTDemod* dvbt(int channel = 1) { return static_cast<CDVBTDemod*>(type(channel)); }
    // A type of the test's own for the mode, bound to the card, not
    // initialised.
    TypePtr make(ULONG mode, ULONG channel);
    // Sets frequency (kHz) and bandwidth (MHz) and commits.
    void commit(CTunerDemodType* t, ULONG frequencyKHz, ULONG bandwidthMHz = 8);
    ULONG locked(CTunerDemodType* t);

    // Link tunes traced since the last clear.
    std::vector<LinkTune> tunes();
    void clear();
};

}  // namespace tunertest
