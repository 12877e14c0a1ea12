/*
 * Provides the chip fixture's helpers: starting a machine in a chosen RF environment, and
 * initialising one path's demodulator and tuner with the card's creation parameters. They also
 * clear the recorded bridge pieces, delays and debug text, and turn what was recorded into
 * transfer counts, millisecond delays and expected I2C log lines. Both start and initialize clear
 * the record as their last step, so later checks see only what the test itself caused.
 */
#include "chip_fixture.h"

#include <cstdio>

namespace chiptest {

const DemodCreateParam kCardParam = {1, 0xC8, 1, 0, 2, 0xC0};

void ChipTest::start(const sim::rf::Environment& air)
{
    host::MachineDescription d = host::MachineDescription::defaults();
    d.rf = air;
    up(d);
    clearTraffic();
}

void ChipTest::initialize(DemodInteg& integ, UCHAR path)
{
    ASSERT_EQ(sony_integ_Create(bus(path), &integ, &kCardParam), DemodResult::Ok);
    ASSERT_EQ(sony_integ_Initialize(bus(path), &integ), DemodResult::Ok);
    clearTraffic();
}

void ChipTest::clearTraffic()
{
    bridge().clearPieces();
    kernel().clearDelays();
    kernel().clearDebugText();
}

size_t ChipTest::transfers()
{
    size_t n = 0;
    // A piece counts as one transfer when bit 40h of its control is set.
    for (auto& p : bridge().pieces()) n += (p.control & 0x40) ? 1 : 0;
    return n;
}

std::vector<int64_t> ChipTest::delaysMs()
{
    std::vector<int64_t> out;
    // Intervals are stored as negative counts of 100 ns, so -interval/10000 gives milliseconds.
    // For example, -100000 becomes 10.
    for (auto& d : kernel().delays()) out.push_back(-d.interval100ns / 10000);
    return out;
}

std::string hex2(unsigned v)
{
    char b[4];
    // Masking to the low byte keeps the output at two digits; for example, 0x1A5 prints as "a5".
    std::snprintf(b, sizeof b, "%02x", v & 0xFF);
    return b;
}

std::vector<std::string> on(int master, std::initializer_list<std::string> lines)
{
    std::vector<std::string> out;
    for (auto& l : lines) out.push_back("m" + std::to_string(master) + " " + l);
    return out;
}

std::vector<std::string> readModifyWrite(int master, const std::string& slave, uint8_t reg, uint8_t old, uint8_t now)
{
    return on(master, {"wr " + slave + " " + hex2(reg), "rd " + slave + " " + hex2(old),
                       "wr " + slave + " " + hex2(reg) + " " + hex2(now)});
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace chiptest
