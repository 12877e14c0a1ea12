// Where a channel's transport stream comes from: a generated MPEG-2
// transport stream or a replayed .ts file.
#pragma once

#include <marlin/ts/packet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::ts {

using marlin::ts::crc32Mpeg;
using marlin::ts::kNullPid;
using marlin::ts::kPacketSize;
using marlin::ts::kSyncByte;

class Source {
public:
    virtual ~Source() = default;
    // The next bytes of the stream, any length.
    virtual void fill(uint8_t* out, size_t length) = 0;
    virtual uint32_t bitrateKbps() const = 0;
};

// A named service of a generated multiplex with its PIDs; a PID of 0 is a
// component the service does not have.
struct ServiceConfig {
    uint16_t id = 1;
    std::string name;
    std::string provider;
    bool radio = false;
    uint16_t pmtPid = 0x1000;
    uint16_t videoPid = 0x0100;  // also the PCR PID, when there is video
    uint16_t audioPid = 0x0200;
};

struct GeneratorConfig {
    char channel = 'A';  // goes into the stream ids and the payload pattern
    uint32_t bitrateKbps = 20000;
    // Without services: one program of private data.
    uint16_t programNumber = 1;
    uint16_t pmtPid = 0x1000;
    uint16_t esPid = 0x0100;  // also the PCR PID
    std::vector<ServiceConfig> services;
    uint16_t transportStreamId = 0;  // 0: 0x5600 plus the channel letter
    uint16_t networkId = 0x2000;
    std::string networkName = "Velto Marlin";
};

// A valid MPEG-2 transport stream: every 40 ms of stream the PAT, a PMT per
// program, the SDT (service names and providers) and the NIT; elementary
// streams of PES packets (one per transport packet, half of the packets,
// shared out over the components in turn) whose payload is a recognisable
// pattern; PCR on each program's PCR PID every 40 ms at the configured
// bitrate; null packets for the rest. Without services the one program
// carries private PES data on esPid; a service carries video and audio (a
// radio service audio only). Continuity counters run per PID.
// Deterministic: two generators with the same configuration produce the
// same bytes.
class GeneratedSource final : public Source {
public:
    explicit GeneratedSource(const GeneratorConfig& config);
    void fill(uint8_t* out, size_t length) override;
    uint32_t bitrateKbps() const override { return config_.bitrateKbps; }
    uint64_t packets() const { return n_; }

private:
    struct Component {
        uint16_t pid;
        uint8_t pesStreamId;
        bool carriesPcr;
    };
    void packet(uint8_t* p);
    void esPacket(uint8_t* p, const Component& c, bool withPcr);

    GeneratorConfig config_;
    uint64_t n_ = 0;  // packets made so far
    uint64_t tableInterval_;
    uint64_t esCount_ = 0;
    std::vector<uint8_t> tables_;  // the tables' packets, sent once per interval
    std::vector<Component> components_;
    std::vector<uint8_t> cc_;  // continuity counter per PID
    uint8_t partial_[kPacketSize];
    size_t partialUsed_ = kPacketSize;  // bytes of partial_ already handed out
};

// A .ts file replayed in a loop at the configured bitrate.
class FileSource final : public Source {
public:
    FileSource(const std::string& path, uint32_t bitrateKbps);
    void fill(uint8_t* out, size_t length) override;
    uint32_t bitrateKbps() const override { return bitrate_; }

private:
    std::vector<uint8_t> data_;
    size_t at_ = 0;
    uint32_t bitrate_;
};

}  // namespace sim::ts
