/*
 * Builds the RF scene and drives channel A's chips for the DVB-T tests. Multiplexes are made from
 * a common base with a system-specific part added, and air wraps them into an environment.
 * AirTest::start hands that environment to the machine and fills integ, which every later tune and
 * monitor call works through, so start has to run first. After start the recorded delays and the
 * debug text are cleared, so waitedMs and debugText count only what the tunes that follow do.
 */
#include "air_fixture.h"

#include <sim/rf/streams.h>

namespace dvbttest {

namespace {
sim::rf::Mux mux(sim::rf::System system, uint32_t frequencyKHz, double levelDbm, double snrDb, uint32_t bandwidthKHz)
{
    sim::rf::Mux m;
    m.frequencyKHz = frequencyKHz;
    m.system = system;
    m.bandwidthKHz = bandwidthKHz;
    m.levelDbm = levelDbm;
    m.snrDb = snrDb;
    return m;
}
}  // namespace

sim::rf::Mux dvbtMux(uint32_t frequencyKHz, double levelDbm, double snrDb, uint32_t bandwidthKHz)
{
    // The cell id is read back through the TPS monitor by the air tests.
    sim::rf::Mux m = mux(sim::rf::System::DvbT, frequencyKHz, levelDbm, snrDb, bandwidthKHz);
    m.dvbt.cellId = 0x1234;
    // The same rate has to be passed to streamStart to reproduce this multiplex's stream.
    m.ts.bitrateKbps = 19900;
    return m;
}

sim::rf::Mux dvbt2Mux(uint32_t frequencyKHz, double levelDbm, double snrDb, std::vector<uint8_t> plpIds,
                      uint32_t bandwidthKHz)
{
    sim::rf::Mux m = mux(sim::rf::System::DvbT2, frequencyKHz, levelDbm, snrDb, bandwidthKHz);
    // The rate goes by position in plpIds, not by id: for ids {0, 1, 2} it gives 8000, 12000 and
    // 16000 kbit/s.
    uint32_t kbps = 8000;
    for (uint8_t id : plpIds) {
        sim::rf::Plp p;
        p.id = id;
        p.modulation = 3;
        p.codeRate = 2;
        p.ts.bitrateKbps = kbps;
        kbps += 4000;
        m.plps.push_back(p);
    }
    return m;
}

sim::rf::Environment air(std::vector<sim::rf::Mux> muxes)
{
    sim::rf::Environment e;
    e.muxes = std::move(muxes);
    return e;
}

std::vector<uint8_t> streamStart(const sim::rf::StreamKey& key, uint32_t kbps, size_t bytes)
{
    // Uses the generator built from the same key and rate as the air, so the bytes match a capture
    // taken from the start of that stream.
    sim::ts::GeneratedSource s(sim::rf::streamConfig(key, kbps));
    std::vector<uint8_t> v(bytes);
    s.fill(v.data(), v.size());
    return v;
}

void AirTest::start(const sim::rf::Environment& air)
{
    host::MachineDescription d = host::MachineDescription::defaults();
    d.rf = air;
    up(d);
    static const DemodCreateParam kCardParam = {1, 0xC8, 1, 0, 2, 0xC0};
    ASSERT_EQ(sony_integ_Create(bus(), &integ, &kCardParam), DemodResult::Ok);
    ASSERT_EQ(sony_integ_Initialize(bus(), &integ), DemodResult::Ok);
    // Clears what bring-up and initialisation waited and logged, so the tests measure only their
    // own tunes.
    kernel().clearDelays();
    kernel().clearDebugText();
}

DemodResult AirTest::tuneT(ULONG frequencyKHz, ULONG bandwidth, ULONG profile)
{
    DvbtTuneParam p = {frequencyKHz, bandwidth, profile};
    return sony_integ_dvbt_Tune(bus(), &integ, &p);
}

DemodResult AirTest::tuneT2(ULONG frequencyKHz, UCHAR plp, ULONG bandwidth, ULONG profile)
{
    Dvbt2TuneParam p = {frequencyKHz, bandwidth, plp, profile, 0};
    return sony_integ_dvbt2_Tune(bus(), &integ, &p);
}

int64_t AirTest::waitedMs()
{
    int64_t total = 0;
    // Delays are recorded as negative counts of 100 ns, so negating and dividing by 10000 gives
    // ms: -100000 becomes 10 ms. Whole ms are summed, and any remainder is dropped.
    for (auto& d : kernel().delays()) total += -d.interval100ns / 10000;
    return total;
}

}  // namespace dvbttest
