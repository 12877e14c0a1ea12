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

// floor((start + n * step) / divisor) for n = 0, 1, 2 ... as n goes up by
// one: no division per step, and no product that overflows however long the
// stream runs (a stream's clock at its bitrate, for one).
class SteppedQuotient {
public:
    SteppedQuotient(uint64_t start, uint64_t step, uint64_t divisor);
    uint64_t value() const { return q_; }
    void advance();

private:
    uint64_t q_, r_, stepQ_, stepR_, divisor_;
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
    uint64_t slot_ = 0;    // n_ within the table interval
    SteppedQuotient pts_;  // 90 kHz ticks at the start of packet n_
    SteppedQuotient pcr_;  // 27 MHz ticks at byte 11 of packet n_
    uint64_t esCount_ = 0;
    std::vector<uint8_t> tables_;  // the tables' packets, sent once per interval
    std::vector<Component> components_;
    std::vector<uint8_t> cc_;  // continuity counter per PID
    uint8_t partial_[kPacketSize];
    size_t partialUsed_ = kPacketSize;  // bytes of partial_ already handed out
};

// A .ts file replayed in a loop at the configured bitrate. The file is read
// as the stream goes, a chunk at a time, never held whole. Only a regular
// file is taken: a FIFO or a device would never end (or never start) and
// could not be looped. A file that ends in a partial packet loops from its
// last whole one; one that shrinks while it plays loops from what is left,
// and one that is emptied gives null packets.
class FileSource final : public Source {
public:
    FileSource(const std::string& path, uint32_t bitrateKbps);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    void fill(uint8_t* out, size_t length) override;
    uint32_t bitrateKbps() const override { return bitrate_; }
    // The whole packets the file holds (as opened).
    uint64_t packets() const { return size_ / kPacketSize; }

    // Throws std::runtime_error naming the path and the reason when the file
    // cannot be replayed; reads nothing of it.
    static void check(const std::string& path);

private:
    void refill();
    void nullPackets(uint8_t* out, size_t length);

    int fd_ = -1;
    uint64_t size_ = 0;  // whole packets, in bytes
    uint64_t next_ = 0;  // file offset of the next chunk
    std::vector<uint8_t> chunk_;
    size_t used_ = 0;    // bytes of chunk_ handed out
    size_t nullAt_ = 0;  // position in the null packet once the file was emptied
    uint32_t bitrate_;
};

}  // namespace sim::ts
