/*
 * Renders expected and actual demodulator writes in one line format so tests can compare the two
 * as string vectors. Seq appends lines as a test describes them and tracks each slave's current
 * bank so burst bytes carry it. RegisterTest renders the model's write log the same way, and
 * installs a read hook that answers slave T reads from a map the tests fill. The free functions
 * build the shared transition sequences from Seq.
 */
#include "register_fixture.h"

#include <algorithm>
#include <cstdio>

namespace dvbttest {

namespace {
// Always two uppercase digits of the low byte: 1F3h gives "F3". The four-char buffer holds two
// digits and the terminator.
std::string hex(int v)
{
    char b[4];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}
}  // namespace

// Takes over the other sequence's bank state too, so writes chained after this one are labelled
// with the banks selected in more.
Seq& Seq::then(const Seq& more)
{
    lines_.insert(lines_.end(), more.lines_.begin(), more.lines_.end());
    for (auto& [slave, bank] : more.bank_) bank_[slave] = bank;
    return *this;
}

Seq& Seq::freeze(int value)
{
    lines_.push_back("T 01=" + hex(value));
    return *this;
}

Seq& Seq::select(char slave, int bank)
{
    lines_.push_back(std::string(1, slave) + " bank " + hex(bank));
    bank_[slave] = bank;
    return *this;
}

// One line per byte with sub counting up: bankT(0x13).t(0x9C, {0x00, 0x10}) gives "T bank 13", "T
// 13:9C=00", "T 13:9D=10". A slave with no select yet gets bank 0, because map operator[] inserts
// 0.
Seq& Seq::write(char slave, int sub, const std::vector<int>& bytes)
{
    for (int b : bytes)
        lines_.push_back(std::string(1, slave) + " " + hex(bank_[slave]) + ":" + hex(sub++) + "=" + hex(b));
    return *this;
}

Seq streamOff()
{
    return Seq().bankT(0x00).bankT(0x00).t(0xC3, {0x01});
}

Seq coreWakeUp(int code)
{
    return Seq()
        .bankX(0x00)
        .x(0x17, {code})
        .bankT(0x00)
        .t(0xA9, {0x00})
        .t(0x2C, {0x01})
        .t(0x4B, {0x74})
        .t(0x49, {0x00})
        .bankX(0x00)
        .x(0x18, {0x00});
}

Seq wakeUp(int code, int frontEnd)
{
    return coreWakeUp(code).bankT(0x11).t(0x6A, {frontEnd});
}

Seq enterEnd()
{
    return Seq().bankT(0x00).t(0x80, {0x08}).bankT(0x00).bankT(0x00).bankT(0x00).t(0x81, {0xFE});
}

Seq leaveBegin()
{
    return streamOff().bankT(0x00).t(0x80, {0x1F}).bankT(0x00).bankT(0x00).bankT(0x00).t(0x81, {0xFF});
}

Seq shutDown()
{
    return Seq()
        .bankX(0x00)
        .x(0x18, {0x01})
        .bankT(0x00)
        .t(0x49, {0x33})
        .t(0x4B, {0x21})
        .t(0xFE, {0x01})
        .t(0x2C, {0x00})
        .t(0xA9, {0x00})
        .bankX(0x00)
        .x(0x17, {0x01});
}

std::vector<std::string> fromSystemCode(std::vector<std::string> w)
{
    // When no X line exists, this returns an empty vector.
    auto at = std::find_if(w.begin(), w.end(), [](const std::string& l) { return l[0] == 'X'; });
    return std::vector<std::string>(at, w.end());
}

void RegisterTest::ready()
{
    start();
    initialize(integ);
    clearWrites();
}

void RegisterTest::activeT(ULONG bandwidth)
{
    DvbtTuneParam p = {474000, bandwidth, 0};
    // In a void helper a failed ASSERT ends only the helper; the calling test carries on.
    ASSERT_EQ(sony_demod_dvbt_Tune(bus(), demod(), &p), DemodResult::Ok);
    // Clears traffic and writes so that only what follows the tune is checked.
    clearTraffic();
    clearWrites();
}

void RegisterTest::activeT2(ULONG bandwidth)
{
    Dvbt2TuneParam p = {474000, bandwidth, 0, 2, 0};
    ASSERT_EQ(sony_demod_dvbt2_Tune(bus(), demod(), &p), DemodResult::Ok);
    clearTraffic();
    clearWrites();
}

std::vector<std::string> RegisterTest::writes()
{
    std::vector<std::string> out;
    for (const sim::DemodWrite& w : demodModel().writes()) {
        // Indexed by the slave's enum value, so the order must match sim::DemodSlave.
        static const char* const kNames[] = {"T", "X", "R", "A", "C"};
        std::string slave = kNames[size_t(w.slave)];
        // Sub 00h is the bank select and T 01h is the freeze, matching Seq's select and freeze
        // lines.
        if (w.sub == 0x00)
            out.push_back(slave + " bank " + hex(w.value));
        else if (w.slave == sim::DemodSlave::T && w.sub == 0x01)
            out.push_back("T 01=" + hex(w.value));
        else
            out.push_back(slave + " " + hex(w.bank) + ":" + hex(w.sub) + "=" + hex(w.value));
    }
    return out;
}

void RegisterTest::answer(int bank, int sub, std::initializer_list<int> bytes)
{
    answer(bank, sub, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void RegisterTest::answer(int bank, int sub, const std::vector<uint8_t>& bytes)
{
    // Bytes go to consecutive subs. Answers persist across calls and only overwrite the same bank
    // and sub.
    for (uint8_t b : bytes) answers_[{bank, sub++}] = b;
    // The hook is reinstalled on each call and reads answers_ through this, so it sees every
    // answer given so far. Reads on other slaves, or on addresses with no answer, return nullopt.
    demodModel().setReadHook([this](sim::DemodSlave slave, uint8_t bank, uint8_t sub) -> std::optional<uint8_t> {
        auto it = answers_.find({bank, sub});
        if (slave != sim::DemodSlave::T || it == answers_.end()) return std::nullopt;
        return it->second;
    });
}

}  // namespace dvbttest
