// What a receiver reads from a multiplex to list its services: the PAT and
// every PMT it names, the SDT of the multiplex (names, providers, types),
// the NIT (network id and name) and, on ATSC, the virtual channel table.
// The tables are decoded with libdvbpsi; the reader is fed the captured
// stream in pieces of any size.
#pragma once

#include <marlin/ts/packet.h>
#include <marlin/ts/tables.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marlin::ts {

struct ServiceInfo {
    uint16_t id = 0;  // program number
    std::string name;
    std::string provider;
    uint8_t type = 0;  // DVB service type; 0 when no table said
    uint16_t pmtPid = 0;
    uint16_t pcrPid = 0;
    std::vector<Component> components;  // in PMT order
    std::vector<uint16_t> videoPids;
    std::vector<uint16_t> audioPids;
    bool pmtSeen = false;
};

struct MultiplexInfo {
    std::optional<uint16_t> transportStreamId;
    std::optional<uint16_t> originalNetworkId;  // from the SDT
    std::optional<uint16_t> networkId;          // from the NIT
    std::string networkName;
    std::vector<ServiceInfo> services;  // in PAT order
};

// Whether a PMT stream type (with its descriptors' tags) is video or audio.
bool isVideo(uint8_t streamType);
bool isAudio(uint8_t streamType, const std::vector<uint8_t>& descriptorTags);

class ServiceReader {
public:
    ServiceReader();
    ~ServiceReader();
    ServiceReader(const ServiceReader&) = delete;
    ServiceReader& operator=(const ServiceReader&) = delete;

    void feed(const uint8_t* data, size_t length);
    // The PAT, every PMT it names and the service names (SDT or VCT) are in.
    bool complete() const;
    bool patSeen() const { return patSeen_; }
    MultiplexInfo result() const;

private:
    struct Tables;
    void packet(const uint8_t* p);

    std::unique_ptr<Tables> tables_;
    bool patSeen_ = false;
    PacketSplitter splitter_;
};

}  // namespace marlin::ts
