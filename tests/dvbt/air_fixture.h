// A card in front of a simulated RF environment: channel A's chips driven
// at the chip-driver level as the link drives them, its capture filter at
// hand to see what the TS port carries.
#pragma once

#include "capture/capture_fixture.h"

#include <demod/sony_dvbt.h>
#include <demod/sony_dvbt2.h>
#include <sim/rf/environment.h>

#include <string>
#include <vector>

namespace dvbttest {

// A DVB-T multiplex: 64-QAM 2/3, guard 1/4, 8k unless changed.
sim::rf::Mux dvbtMux(uint32_t frequencyKHz, double levelDbm, double snrDb, uint32_t bandwidthKHz = 8000);
// A DVB-T2 multiplex with PLPs of the given ids (256-QAM 2/3, 64K frames;
// each 4000 kbit/s more than the one before).
sim::rf::Mux dvbt2Mux(uint32_t frequencyKHz, double levelDbm, double snrDb, std::vector<uint8_t> plpIds,
                      uint32_t bandwidthKHz = 8000);
sim::rf::Environment air(std::vector<sim::rf::Mux> muxes);
// The first bytes of a stream of the air as it is generated.
std::vector<uint8_t> streamStart(const sim::rf::StreamKey& key, uint32_t kbps, size_t bytes);

class AirTest : public capturetest::CaptureTest {
protected:
    // The ports carry what the demodulators put out.
    void built() override {}
    // Builds the card in front of the air, brings it up and creates and
    // initialises channel A's demodulator and tuner.
    void start(const sim::rf::Environment& air);
    DemodBus bus() { return DemodBus{&device().i2c(), 1}; }
    DemodChip* demod() { return integ.demod; }
    sim::rf::Antenna& antenna() { return m->antenna(0, 1); }

    DemodResult tuneT(ULONG frequencyKHz, ULONG bandwidth = 8, ULONG profile = 0);
    DemodResult tuneT2(ULONG frequencyKHz, UCHAR plp, ULONG bandwidth = 8, ULONG profile = 2);
    // Time the chip drivers waited since the last clear, in ms.
    int64_t waitedMs();
    void clearWaits() { kernel().clearDelays(); }

    DemodInteg integ{};
};

}  // namespace dvbttest
