/*
 * Holds the scan's fixed tables: the band plans, each a named frequency range in kHz with its
 * step, its channel bandwidth and the card mode it serves, and, per card mode, how scan tunes that
 * standard, how long it takes to lock and which plan it uses by default. bandPlan finds a plan by
 * name and standardScan finds a standard by mode. planFrequencies expands a plan's first, last and
 * step values into the list of frequencies a scan walks.
 */
#include "band_plans.h"

#include <stdexcept>

namespace marlinctl {

const std::vector<BandPlan>& bandPlans()
{
    // The function-local static is built once, on the first call, and lives until the program
    // ends, so the references this returns and the pointers standardScan returns stay valid.
    static const std::vector<BandPlan> plans = {
        {"uhf-eu", "UHF channels 21 to 69 (474 to 858 MHz, 8 MHz)", 1, 474000, 858000, 8000, 8},
        {"vhf3-eu", "VHF band III channels 5 to 12 (177.5 to 226.5 MHz, 7 MHz)", 1, 177500, 226500, 7000, 7},
        {"cable-eu", "European cable, 114 to 858 MHz in 8 MHz steps", 4, 114000, 858000, 8000, 8},
        {"cable-c2", "European cable for DVB-C2, 114 to 858 MHz in 8 MHz steps", 7, 114000, 858000, 8000, 8},
        {"isdbt-jp", "Japanese UHF channels 13 to 62 (473.143 MHz + 6 MHz n)", 5, 473143, 767143, 6000, 6},
        {"cable-jp", "Japanese cable, 93 to 765 MHz in 6 MHz steps", 8, 93000, 765000, 6000, 6},
        {"us-atsc", "North American UHF channels 14 to 36 (473 to 605 MHz, 6 MHz)", 3, 473000, 605000, 6000, 6},
        {"us-cable", "North American cable channels 14 to 135 (123 to 861 MHz, 6 MHz)", 6, 123000, 861000, 6000, 6},
    };
    return plans;
}

const StandardScan* standardScan(uint8_t mode)
{
    // Lock times: the chip driver's own lock wait of the standard (its polls
    // times their pauses), which a tune already spends before it returns.
    static const std::vector<StandardScan> standards = {
        {1, "DVBT", false, {}, 4600, "uhf-eu"},  // DVB-T2 first (3.8 s), then DVB-T (0.8 s)
        {3, "ATSC", false, {}, 3200, "us-atsc"},
        {4, "DVBC/ANNEX_A", true, {{6900, ""}, {6875, ""}}, 1800, "cable-eu"},
        {5, "ISDBT", false, {}, 1800, "isdbt-jp"},
        {6, "DVBC/ANNEX_B", true, {{5361, "256qam"}, {5057, "64qam"}}, 2000, "us-cable"},
        {7, "DVBC2", false, {}, 600, "cable-c2"},
        {8, "ISDBC", true, {{5274, ""}}, 3200, "cable-jp"},
    };
    // A linear search. Mode 2 has no entry, so it yields null, as does any mode above 8.
    for (const StandardScan& s : standards)
        if (s.mode == mode) return &s;
    return nullptr;
}

const BandPlan& bandPlan(const std::string& name)
{
    std::string names;
    for (const BandPlan& p : bandPlans()) {
        if (name == p.name) return p;
        // The names are gathered only for the error message. A name that matches returns before
        // the list is complete.
        names += (names.empty() ? "" : ", ") + std::string(p.name);
    }
    throw std::runtime_error("unknown band plan \"" + name + "\" (plans: " + names + ")");
}

std::vector<uint32_t> planFrequencies(uint32_t firstKHz, uint32_t lastKHz, uint32_t stepKHz)
{
    std::vector<uint32_t> out;
    // The 64-bit counter keeps f += step from wrapping when lastKHz is near the uint32 maximum. A
    // zero step ends the loop at once with an empty list, and a first above last is also empty.
    // For uhf-eu, 474000 to 858000 in steps of 8000 gives (858000 - 474000) / 8000 + 1 = 49
    // frequencies.
    for (uint64_t f = firstKHz; f <= lastKHz && stepKHz; f += stepKHz) out.push_back(uint32_t(f));
    return out;
}

}  // namespace marlinctl
