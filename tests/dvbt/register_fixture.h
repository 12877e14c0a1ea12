// The demodulator at the register level: channel A's demodulator in a quiet
// room (nothing on air), its writes shown as "T 10:B6=19" lines (bank
// selections as "T bank 10", the freeze register as "T 01=01"), and
// chip-computed registers answered by the test.
#pragma once

#include "chips/chip_fixture.h"

#include <demod/sony_dvbt.h>
#include <demod/sony_dvbt2.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace dvbttest {

// Expected writes, built as the register tables read.
class Seq {
public:
    Seq& bankT(int bank) { return select('T', bank); }
    Seq& bankX(int bank) { return select('X', bank); }
    // A burst from sub on, on the slave's current bank.
    Seq& t(int sub, const std::vector<int>& bytes) { return write('T', sub, bytes); }
    Seq& x(int sub, const std::vector<int>& bytes) { return write('X', sub, bytes); }
    Seq& bankR(int bank) { return select('R', bank); }
    Seq& r(int sub, const std::vector<int>& bytes) { return write('R', sub, bytes); }
    // Slave T register 01h, outside the banks.
    Seq& freeze(int value);
    Seq& then(const Seq& more);
    const std::vector<std::string>& lines() const { return lines_; }

private:
    Seq& select(char slave, int bank);
    Seq& write(char slave, int sub, const std::vector<int>& bytes);
    std::vector<std::string> lines_;
    std::map<char, int> bank_;
};

// Pieces every standard's transitions share.
// TS output off (A9h allows it), as every Active-to-Active and
// Active-to-Sleep transition begins.
Seq streamOff();
// System code, core out of its idle settings, demodulator enabled.
Seq coreWakeUp(int code);
// The wake-up after the system code, with the standard's bank 11h 6Ah
// front-end setting (OFDM's by default).
Seq wakeUp(int code, int frontEnd = 0x50);
// TS pins to the standard's value, data pin 0 (serial) driven.
Seq enterEnd();
// TS output off, pins idle and high impedance.
Seq leaveBegin();
// The closing steps of Active to Sleep: the core disabled and the system
// code back to DVB-T.
Seq shutDown();
// From the first slave X write on: what follows the TS clock set-up.
std::vector<std::string> fromSystemCode(std::vector<std::string> w);

class RegisterTest : public chiptest::ChipTest {
protected:
    // Card up, channel A created and initialised (Sleep), writes forgotten.
    void ready();
    // Active in the standard at the bandwidth, writes forgotten.
    void activeT(ULONG bandwidth = 8);
    void activeT2(ULONG bandwidth = 8);
    // Channel A's demodulator writes since the last clear.
    std::vector<std::string> writes();
    void clearWrites() { demodModel().clearWrites(); }
    // Slave T reads of bank/sub answer these bytes from sub on.
    void answer(int bank, int sub, std::initializer_list<int> bytes);
    void answer(int bank, int sub, const std::vector<uint8_t>& bytes);
    DemodChip* demod() { return integ.demod; }

    DemodInteg integ{};

private:
    std::map<std::pair<int, int>, uint8_t> answers_;
};

}  // namespace dvbttest
