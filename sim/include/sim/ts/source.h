// Where a channel's transport stream comes from: a generated MPEG-2
// transport stream or a replayed .ts file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::ts {

constexpr size_t kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
constexpr uint16_t kNullPid = 0x1FFF;

class Source {
public:
    virtual ~Source() = default;
    // The next bytes of the stream, any length.
    virtual void fill(uint8_t* out, size_t length) = 0;
    virtual uint32_t bitrateKbps() const = 0;
};

struct GeneratorConfig {
    char channel = 'A';  // goes into the stream ids and the payload pattern
    uint32_t bitrateKbps = 20000;
    uint16_t programNumber = 1;
    uint16_t pmtPid = 0x1000;
    uint16_t esPid = 0x0100;  // also the PCR PID
};

// A valid single-program transport stream: PAT and PMT every 40 ms of
// stream, an elementary stream of private PES packets (one per transport
// packet, half of the packets) whose payload is a recognisable pattern, PCR
// on the elementary stream every 40 ms at the configured bitrate, and null
// packets for the rest. Continuity counters run per PID. Deterministic: two
// generators with the same configuration produce the same bytes.
class GeneratedSource final : public Source {
public:
    explicit GeneratedSource(const GeneratorConfig& config);
    void fill(uint8_t* out, size_t length) override;
    uint32_t bitrateKbps() const override { return config_.bitrateKbps; }
    uint64_t packets() const { return n_; }

private:
    void packet(uint8_t* p);
    void section(uint8_t* p, uint16_t pid, uint8_t& cc, const std::vector<uint8_t>& body);
    void esPacket(uint8_t* p, bool withPcr);

    GeneratorConfig config_;
    uint64_t n_ = 0;  // packets made so far
    uint64_t tableInterval_;
    uint64_t esCount_ = 0;
    uint8_t ccPat_ = 0, ccPmt_ = 0, ccEs_ = 0;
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

// MPEG-2 section CRC (polynomial 0x04C11DB7, initial value all ones).
uint32_t crc32Mpeg(const uint8_t* data, size_t length);

}  // namespace sim::ts
