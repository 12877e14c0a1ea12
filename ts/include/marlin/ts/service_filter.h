// One service out of a multiplex: the packets of its PMT, PCR and
// elementary streams, with every PAT replaced by one that names only this
// service (continuity counters of its own). Packets before the PAT and PMT
// told which PIDs are the service's are dropped. With allPids the stream
// goes through whole.
#pragma once

#include <marlin/ts/packet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace marlin::ts {

class ServiceFilter {
public:
    explicit ServiceFilter(uint16_t serviceId, bool allPids = false);
    ~ServiceFilter();
    ServiceFilter(const ServiceFilter&) = delete;
    ServiceFilter& operator=(const ServiceFilter&) = delete;

    // Appends the packets to keep to out.
    void feed(const uint8_t* data, size_t length, std::vector<uint8_t>& out);
    // The PAT named the service and its PMT came.
    bool found() const;
    // The PAT was read and does not name the service.
    bool missing() const;
    // The PIDs kept so far (PAT, PMT, PCR and the elementary streams).
    std::set<uint16_t> pids() const;

private:
    struct Decoders;
    void packet(const uint8_t* p, std::vector<uint8_t>& out);

    uint16_t serviceId_;
    bool allPids_;
    std::unique_ptr<Decoders> decoders_;
    PacketSplitter splitter_;
};

}  // namespace marlin::ts
