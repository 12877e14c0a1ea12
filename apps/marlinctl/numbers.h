// The numbers the command line takes (durations, counts, card numbers, the
// bandwidth), checked on the text before anything converts it, so that
// "nan", "inf", a sign or a huge value never reaches a loop or a product.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace marlinctl {

// The tune request's bandwidth for the 1.7 MHz DVB-T2 channel: whole MHz
// cannot carry it, so it goes in Hz, which the tuner filter also takes.
constexpr uint32_t kBandwidth17 = 1700000;

struct NumberRange {
    const char* unit;  // "seconds", "packets", ...
    uint64_t low;
    uint64_t high;
    bool lowExcluded = false;  // "greater than low" rather than "from low"
    bool whole = false;        // digits only
};

// "" when the text is a finite number within the range, else why not, with
// the range in plain numbers.
std::string checkNumber(const std::string& text, const NumberRange& range);
// As an option's transform (a check may not change the text): a whole
// number loses its leading zeros, so that the conversion after it does not
// read "010" as octal.
CLI::Validator numberIn(const NumberRange& range);

// A card number: digits only, a sign refused as negative.
std::string checkCard(const std::string& text);
CLI::Validator cardNumber();

// --bw: a whole number of MHz or 1.7; the value the tune request carries.
std::string checkBandwidth(const std::string& text);
uint32_t bandwidthCode(const std::string& text);
std::string bandwidthName(uint32_t code);

// The ranges of the options.
constexpr NumberRange kCaptureSeconds{"seconds", 0, 86400, true};
constexpr NumberRange kWaitSeconds{"seconds", 0, 3600};
constexpr NumberRange kPackets{"packets", 1, 1000000000, false, true};
constexpr NumberRange kFrequency{"kHz", 1, 4294967295u, false, true};
constexpr NumberRange kPlp{"PLP", 0, 255, false, true};
constexpr NumberRange kTsId{"TS id", 0, 65535, false, true};
constexpr NumberRange kTuners{"tuners", 1, 4, false, true};
constexpr NumberRange kSymbolRate{"kS/s", 1000, 7200, false, true};
constexpr NumberRange kRegisterBytes{"bytes", 1, 4, false, true};
constexpr NumberRange kMonitorSeconds{"seconds", 0, 3600, true};
constexpr NumberRange kReadings{"readings", 1, 1000000000, false, true};
constexpr NumberRange kLine{"line", 1, 100000000, false, true};
constexpr NumberRange kSoakMinutes{"minutes", 0, 10080, true};
constexpr NumberRange kSoakCards{"cards", 1, 16, false, true};
constexpr NumberRange kSoakSeed{"seed", 0, 18446744073709551615u, false, true};

}  // namespace marlinctl
