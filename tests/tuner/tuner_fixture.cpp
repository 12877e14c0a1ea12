/*
 * Helpers for tuner tests: builders for simulated DVB-T and DVB-T2 muxes and an RF environment,
 * and a fixture that starts the machine with one demod mode stored on every card. The fixture
 * reaches a channel's demodulator type or makes its own, tunes it, reads its lock, and parses link
 * tunes back from the kernel's debug text. start ends with clear(), so tunes() reports only what
 * happened after the latest clear().
 */
#include "tuner_fixture.h"

#include <cstdio>
#include <ostream>

namespace tunertest {

// Two tunes are equal only when all six traced fields match.
bool LinkTune::operator==(const LinkTune& o) const
{
    return path == o.path && frequencyKHz == o.frequencyKHz && symbolRateKSps == o.symbolRateKSps &&
           bandwidthMHz == o.bandwidthMHz && streamId == o.streamId && mode == o.mode;
}

std::ostream& operator<<(std::ostream& os, const LinkTune& t)
{
    return os << "{path " << t.path << ", " << t.frequencyKHz << " kHz, " << t.symbolRateKSps << " kS/s, "
              << t.bandwidthMHz << " MHz, stream " << t.streamId << ", mode " << t.mode << "}";
}

void TypeDeleter::operator()(CTunerDemodType* t) const
{
    delete t;  // the virtual destructor frees through the driver's pool
}

namespace {
// Common part of both mux builders: a fixed SNR of 28 dB, with no PLPs added.
sim::rf::Mux mux(sim::rf::System system, uint32_t frequencyKHz, double levelDbm, uint32_t bandwidthKHz)
{
    sim::rf::Mux m;
    m.frequencyKHz = frequencyKHz;
    m.system = system;
    m.bandwidthKHz = bandwidthKHz;
    m.levelDbm = levelDbm;
    m.snrDb = 28.0;
    return m;
}
}  // namespace

sim::rf::Mux dvbtMux(uint32_t frequencyKHz, double levelDbm)
{
    // DVB-T muxes always get 8000 kHz of bandwidth.
    return mux(sim::rf::System::DvbT, frequencyKHz, levelDbm, 8000);
}

// One PLP per id, all with the same modulation, code rate and 8000 kbps stream; a repeated id is
// added twice.
sim::rf::Mux dvbt2Mux(uint32_t frequencyKHz, std::vector<uint8_t> plpIds, double levelDbm, uint32_t bandwidthKHz)
{
    sim::rf::Mux m = mux(sim::rf::System::DvbT2, frequencyKHz, levelDbm, bandwidthKHz);
    for (uint8_t id : plpIds) {
        sim::rf::Plp p;
        p.id = id;
        p.modulation = 2;
        p.codeRate = 2;
        p.ts.bitrateKbps = 8000;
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

// Every card's stored mode is set before the machine comes up, and the start's traces and delays
// are then dropped.
void TunerTest::start(ULONG mode, const sim::rf::Environment& rf)
{
    host::MachineDescription d = host::MachineDescription::defaults();
    d.rf = rf;
    for (auto& card : d.cards) card.eeprom.demodMode = uint8_t(mode);
    up(d);
    clear();
}

CTunerDemodType* TunerTest::type(int channel)
{
    // Channels are counted from 1 here and from 0 by the device; a channel without a tuner gives
    // nullptr.
    BDATuner* t = device().getTuner(channel - 1);
    return t ? t->demodType() : nullptr;
}

TypePtr TunerTest::make(ULONG mode, ULONG channel)
{
    // The device is bound only when a type was made; a null type is returned as it is.
    TypePtr t(createDemodType(mode, channel));
    if (t) t->setDevice(&device().channelHardware());
    return t;
}

void TunerTest::commit(CTunerDemodType* t, ULONG frequencyKHz, ULONG bandwidthMHz)
{
    t->setFrequency(frequencyKHz);
    t->apiSetBandwidth(bandwidthMHz);
    ULONG done = 0;
    t->commitChanges(&done);
    // Fails the test unless the commit reports exactly 1.
    EXPECT_EQ(done, 1u);
}

ULONG TunerTest::locked(CTunerDemodType* t)
{
    // The sentinel stays if getLockStatus writes nothing, so that case is not mistaken for 0.
    ULONG v = 0xEEEE;
    t->getLockStatus(&v);
    return v;
}

std::vector<LinkTune> TunerTest::tunes()
{
    std::vector<LinkTune> out;
    const std::string text = debugText();
    const std::string head = "\nDemod ";
    // Each search starts one past the last hit. A trace at the very start of the text, with no
    // newline before it, is not found.
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        LinkTune t{};
        // All six numbers must parse, or the line is skipped; e.g. "Demod 0, frequency =
        // 474000,symrate_KSps = 0,bandwith = 8,streamid = 1 mode = 1" gives {0, 474000, 0, 8, 1,
        // 1}.
        if (std::sscanf(text.c_str() + at + 1,
                        "Demod %d, frequency = %d,symrate_KSps = %d,bandwith = %d,streamid = %d mode = %d \n", &t.path,
                        &t.frequencyKHz, &t.symbolRateKSps, &t.bandwidthMHz, &t.streamId, &t.mode) == 6)
            out.push_back(t);
    }
    return out;
}

void TunerTest::clear()
{
    // Debug text and recorded delays are both cleared, so later reads see neither.
    kernel().clearDebugText();
    kernel().clearDelays();
}

}  // namespace tunertest
