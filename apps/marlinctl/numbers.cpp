// Checks of the numbers the command line takes.
#include "numbers.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace marlinctl {

namespace {

// The highest card number checkCard accepts; 0 is the lowest, both ends included.
constexpr uint64_t kHighestCard = 1000000;

// Empty text fails, so "" is never read as 0; a sign, point, space or exponent fails too, so "+5",
// "5.0" and "1e3" are not whole numbers.
bool allDigits(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Example: kCaptureSeconds gives "a number of seconds greater than 0 and at most 86400".
std::string rangeText(const NumberRange& r)
{
    std::string kind = r.whole ? "a whole number of " : "a number of ";
    if (r.lowExcluded) return fmt::format("{}{} greater than {} and at most {}", kind, r.unit, r.low, r.high);
    return fmt::format("{}{} from {} to {}", kind, r.unit, r.low, r.high);
}

}  // namespace

std::string checkNumber(const std::string& text, const NumberRange& range)
{
    bool ok = false;
    if (range.whole) {
        // strtoull sets errno only on failure, so it is cleared first; digits past
        // 18446744073709551615 give ERANGE and are refused.
        errno = 0;
        unsigned long long v = allDigits(text) ? std::strtoull(text.c_str(), nullptr, 10) : 0;
        ok = allDigits(text) && errno == 0 && v >= range.low && v <= range.high;
    } else {
        char* end = nullptr;
        // Empty text skips strtod, so a null end is never read; *end must be the terminator, which
        // refuses "5s", and isfinite refuses "nan" and "inf".
        double v = text.empty() ? NAN : std::strtod(text.c_str(), &end);
        ok = !text.empty() && *end == '\0' && std::isfinite(v) && v <= double(range.high) &&
             (range.lowExcluded ? v > double(range.low) : v >= double(range.low));
    }
    // An empty result means accepted; "9" against kTuners gives "9 is not a whole number of tuners
    // from 1 to 4".
    return ok ? std::string() : text + " is not " + rangeText(range);
}

// A whole number is decimal whatever zeros lead it: the conversion after the
// check would take "010" for octal.
void dropLeadingZeros(std::string& text)
{
    // Example: "010" becomes "10"; "000" has no other digit and becomes "0".
    size_t first = text.find_first_not_of('0');
    text = first == std::string::npos ? "0" : text.substr(first);
}

CLI::Validator numberIn(const NumberRange& range)
{
    return CLI::Validator(
        [range](std::string& text) {
            std::string why = checkNumber(text, range);
            if (why.empty() && range.whole) dropLeadingZeros(text);
            return why;
        },
        rangeText(range));
}

std::string checkCard(const std::string& text)
{
    // A leading minus gets its own message; the range check would only call it out of range.
    if (!text.empty() && text[0] == '-') return text + " is negative: cards are counted from 0";
    return checkNumber(text, {"card", 0, kHighestCard, false, true});
}

CLI::Validator cardNumber()
{
    return CLI::Validator(
        [](std::string& text) {
            std::string why = checkCard(text);
            if (why.empty()) dropLeadingZeros(text);
            return why;
        },
        "a card, counted from 0");
}

std::string checkBandwidth(const std::string& text)
{
    // Only the exact text "1.7" is the narrow channel: "1.70" goes on to the whole-number check
    // and fails.
    if (text == "1.7") return {};
    if (text == "1") return "1 MHz is not a channel bandwidth (the narrow DVB-T2 channel is 1.7)";
    return checkNumber(text, {"MHz", 1, 100, false, true}).empty() ? std::string()
                                                                   : text + " is not 1.7 or a whole number of MHz";
}

uint32_t bandwidthCode(const std::string& text)
{
    // Expects text checkBandwidth accepted: "8" gives 8 (MHz), "1.7" gives kBandwidth17 (Hz).
    return text == "1.7" ? kBandwidth17 : uint32_t(std::stoul(text));
}

std::string bandwidthName(uint32_t code)
{
    return code == kBandwidth17 ? "1.7" : std::to_string(code);
}

}  // namespace marlinctl
