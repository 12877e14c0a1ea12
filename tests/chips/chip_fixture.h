// A machine whose card is up, with the chip models of its channels at hand,
// and helpers to see what crossed the I2C masters.
#pragma once

#include <support/fixture.h>

#include <demod/sony_demod.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace chiptest {

class ChipTest : public testsupport::MachineTest {
protected:
    // Brings the card up (the start initialises every channel's chips) and
    // forgets the traffic and traces of the start. Nothing is on air unless
    // the test says what is.
    void start(const sim::rf::Environment& air = {});
    DemodBus bus(UCHAR path = 1) { return DemodBus{&device().i2c(), path}; }
    sim::DemodModel& demodModel(int channel = 1) { return m->demod(0, channel); }
    sim::TunerModel& tunerModel(int channel = 1) { return m->rfTuner(0, channel); }
    // Creates and initialises demodulator and tuner as the card does, then
    // forgets that traffic.
    void initialize(DemodInteg& integ, UCHAR path = 1);
    void clearTraffic();
    std::vector<std::string> traffic() { return bridge().i2cLog(); }
    // Transfers since the last clear (pieces that end with a STOP).
    size_t transfers();
    // Delays since the last clear, in ms.
    std::vector<int64_t> delaysMs();
};

// "m0 wr c8 00 9c"-style lines of one master.
std::vector<std::string> on(int master, std::initializer_list<std::string> lines);
// A masked write as the wire shows it: read, then write of the merged byte.
std::vector<std::string> readModifyWrite(int master, const std::string& slave, uint8_t reg, uint8_t old, uint8_t now);
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts);
std::string hex2(unsigned v);

extern const DemodCreateParam kCardParam;

}  // namespace chiptest
