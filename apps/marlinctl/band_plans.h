// The band plans scan walks, in one table: per plan the card mode it is for,
// its frequencies and how each is tuned (bandwidth, or the symbol rates and
// constellations to try), and how long the standard takes to lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlinctl {

// One way to tune a frequency of the plan: the QAM family tries these in
// turn until one locks.
struct QamTry {
    uint32_t symbolRateKsps;
    const char* modulation;  // "" leaves it to the demodulator
};

struct BandPlan {
    const char* name;
    const char* description;
    uint8_t mode;  // the card's demodulator mode
    uint32_t firstKHz;
    uint32_t lastKHz;
    uint32_t stepKHz;
    uint32_t bandwidthMHz;  // OFDM and 8VSB; the channel raster of the QAM family
};

// What scan does per standard (card mode).
struct StandardScan {
    uint8_t mode;
    const char* deliverySystem;  // the channel file's name of the system ("DVBT", "DVBC/ANNEX_A", ...)
    bool qam;                    // tuned with symbol rate and modulation
    std::vector<QamTry> usual;   // the usual symbol rates (QAM family)
    uint32_t lockMs;             // the longest the standard takes to lock, counted from the tune
    const char* defaultPlan;
};

const std::vector<BandPlan>& bandPlans();
// Throws with the list of names for an unknown one.
const BandPlan& bandPlan(const std::string& name);
// Null for a mode scan cannot run (DVB-S/S2, unknown).
const StandardScan* standardScan(uint8_t mode);

// The frequencies from first to last in steps (kHz).
std::vector<uint32_t> planFrequencies(uint32_t firstKHz, uint32_t lastKHz, uint32_t stepKHz);

}  // namespace marlinctl
