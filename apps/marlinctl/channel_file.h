// Channel files: what scan writes and zap reads. The dvbv5 format is the one
// dvbv5-scan writes and dvbv5-zap reads (one [name] section per service with
// KEY = VALUE lines); the JSON form carries the same entries with what else
// the scan found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace marlinctl {

struct ChannelEntry {
    std::string name;
    uint16_t serviceId = 0;
    std::vector<uint16_t> videoPids;
    std::vector<uint16_t> audioPids;
    uint64_t frequencyHz = 0;
    std::string deliverySystem;           // "DVBT", "DVBT2", "DVBC/ANNEX_A", ...
    std::optional<uint32_t> bandwidthHz;  // OFDM and 8VSB
    std::optional<uint32_t> symbolRate;   // symbols per second, QAM family
    std::string modulation;               // "QAM/256", "VSB/8", "QAM/AUTO"; empty when not known
    std::optional<uint32_t> streamId;     // the DVB-T2 PLP, the ISDB-C TS id
    size_t line = 0;                      // where its section starts (JSON: its place in the list, from 1)
    // JSON only.
    std::string provider;
    std::string type;  // "tv", "radio" or "other"
    uint16_t pmtPid = 0;
    std::optional<uint16_t> transportStreamId;
};

std::string writeDvbv5(const std::vector<ChannelEntry>& entries);
nlohmann::json toJson(const std::vector<ChannelEntry>& entries);
// Reads either form; throws with the file, line and why.
std::vector<ChannelEntry> readChannelFile(const std::string& path);

}  // namespace marlinctl
