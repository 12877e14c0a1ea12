// The broadcast signals that reach a card's antenna inputs: per multiplex its
// centre frequency, system, channel bandwidth, level and SNR at the input,
// the transmission parameters a receiver finds in its signalling, and the
// transport stream(s) it carries.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::rf {

// The chip driver's system numbering.
enum class System : int { DvbT = 1, DvbT2 = 2, DvbC = 3, DvbC2 = 4, Atsc = 5, IsdbT = 7, IsdbC = 8, J83b = 9 };

// A service of a generated stream, as its SDT names it.
struct Service {
    uint16_t id = 1;
    std::string name;
    std::string provider;
    bool radio = false;  // audio only
};

// A carried transport stream: generated at the bitrate, or a .ts file
// replayed at it. A generated stream carries its services (else one program
// of private data) under its transport stream id (else one made from the
// multiplex).
struct TsSettings {
    uint32_t bitrateKbps = 20000;
    std::string file;
    std::vector<Service> services;
    std::optional<uint16_t> transportStreamId;
};

// At most this many services per stream: each has PIDs of its own.
constexpr size_t kMaxServices = 16;

// DVB-T transmission parameters, coded as the TPS carry them.
struct DvbtParams {
    uint8_t constellation = 2;  // 0 QPSK, 1 16-QAM, 2 64-QAM
    uint8_t hierarchy = 0;      // 0 none, 1 to 3: alpha 1, 2, 4
    uint8_t rateHp = 1;         // 0 to 4: 1/2, 2/3, 3/4, 5/6, 7/8
    uint8_t rateLp = 1;
    uint8_t guard = 3;  // 0 to 3: 1/32, 1/16, 1/8, 1/4
    uint8_t fft = 1;    // 0 2k, 1 8k
    uint16_t cellId = 0;
    bool longEcho = false;  // an echo profile outside the usual one
};

// One physical layer pipe of a DVB-T2 multiplex, coded as the L1 carries it.
struct Plp {
    uint8_t id = 0;
    uint8_t modulation = 0;  // 0 QPSK, 1 16-QAM, 2 64-QAM, 3 256-QAM
    uint8_t codeRate = 0;    // 0 1/2, 1 3/5, 2 2/3, 3 3/4, 4 4/5, 5 5/6, 6 1/3, 7 2/5
    uint8_t fecFrame = 1;    // 0 short (16K), 1 normal (64K)
    TsSettings ts;
    std::optional<double> ber;  // what the chip measures; else it follows from SNR
};

// DVB-C transmission parameters.
struct DvbcParams {
    uint8_t constellation = 2;  // 0 16-QAM, 1 32-QAM, 2 64-QAM, 3 128-QAM, 4 256-QAM
    uint32_t symbolRateKsps = 6900;
};

// One hierarchical layer of an ISDB-T multiplex, coded as the TMCC carries it.
struct IsdbtLayer {
    uint8_t modulation = 2;  // 0 DQPSK, 1 QPSK, 2 16-QAM, 3 64-QAM
    uint8_t codeRate = 1;    // 0 to 4: 1/2, 2/3, 3/4, 5/6, 7/8
    uint8_t segments = 0;    // 0: the layer is not used
};

// ISDB-T transmission parameters.
struct IsdbtParams {
    uint8_t mode = 3;                                    // 1 to 3 (2k, 4k, 8k)
    uint8_t guard = 2;                                   // 0 to 3: 1/32, 1/16, 1/8, 1/4
    IsdbtLayer layers[3] = {{1, 1, 1}, {3, 2, 12}, {}};  // A, B, C: one-seg and 64-QAM 3/4
};

// J.83B: the constellation and symbol rate of the QAM signal.
struct J83bParams {
    uint8_t constellation = 1;  // 0 64-QAM, 1 256-QAM
    uint32_t symbolRateKsps = 5361;
};

// ISDB-C: the transport streams of the TSMF multiplex, by TS id, and the
// network they belong to. Without TS ids the channel carries one stream
// that answers to any selection by id.
struct IsdbcParams {
    uint8_t constellation = 0;  // 0 64-QAM, 1 256-QAM
    uint16_t networkId = 11;
    std::vector<uint16_t> tsIds;
};

// One PLP of a DVB-C2 data slice, coded as the chip reports it.
struct C2Plp {
    uint8_t id = 0;
    uint8_t constellation = 3;  // 1 16-QAM, 2 64-QAM, 3 256-QAM, 4 1024-QAM, 5 4096-QAM
    uint8_t codeRate = 2;       // 1 2/3, 2 3/4, 3 4/5, 4 5/6, 5 8/9, 6 9/10
    uint8_t fecFrame = 1;       // 0 short (16K), 1 long (64K)
    TsSettings ts;
    std::optional<double> ber;  // what the chip measures; else it follows from SNR
};

// A DVB-C2 data slice and the PLPs it carries.
struct DataSlice {
    uint8_t id = 0;
    std::vector<C2Plp> plps;
};

struct Mux {
    uint32_t frequencyKHz = 0;
    System system = System::DvbT;
    uint32_t bandwidthKHz = 8000;  // 1700 for 1.7 MHz
    double levelDbm = -50.0;
    double snrDb = 30.0;
    std::optional<double> ber;
    DvbtParams dvbt;                    // DVB-T
    DvbcParams dvbc;                    // DVB-C
    IsdbtParams isdbt;                  // ISDB-T
    TsSettings ts;                      // DVB-T: the high-priority stream (and the low-priority one); DVB-C, ISDB-T
    std::vector<Plp> plps;              // DVB-T2: the data PLPs
    std::vector<DataSlice> dataSlices;  // DVB-C2
    J83bParams j83b;                    // J.83B
    IsdbcParams isdbc;                  // ISDB-C

    const Plp* plp(int id) const;
    // DVB-C2: the stream number of a PLP of a data slice (its position
    // counted over all slices), -1 when not carried; and back.
    int c2Stream(int dataSliceId, int plpId) const;
    const C2Plp* c2Plp(int stream) const;
};

// Which of the streams of the environment a locked receiver puts out: the
// multiplex, and the PLP id (DVB-T2), 0 high / 1 low priority (DVB-T) or
// the stream number of a data slice's PLP (DVB-C2).
struct StreamKey {
    size_t mux = 0;
    int stream = 0;
    bool operator==(const StreamKey& o) const { return mux == o.mux && stream == o.stream; }
    bool operator!=(const StreamKey& o) const { return !(*this == o); }
};

struct Environment {
    std::vector<Mux> muxes;

    // Two DVB-T and three DVB-T2 multiplexes (one with three PLPs, each its
    // own stream) at different levels and SNRs, on UHF and VHF band III;
    // two DVB-C multiplexes (64-QAM and 256-QAM, 6900 kS/s) in the cable
    // band, one 6 MHz ISDB-T multiplex and a DVB-C2 multiplex; one J.83B
    // and one ATSC multiplex on North American channels.
    static Environment builtIn();

    // The multiplex a demodulator tuned to tunedKHz can acquire: its centre
    // within the carrier recovery range; nullopt when none is.
    std::optional<size_t> acquirable(uint32_t tunedKHz) const;
    // Input level (dBm) of the strongest multiplex whose channel contains
    // the frequency; nullopt when there is none.
    std::optional<double> levelDbm(uint32_t frequencyKHz) const;
    // The level the tuner's detector reports there (1/100 dBm): it reads
    // above the RMS level by the signal's crest (detectorOffsetDb).
    int32_t detectorCentiDbm(uint32_t frequencyKHz) const;
};

// How far above its RMS level the tuner's detector reads a signal of the
// system (dB): DVB-T/T2 4, ISDB-T 4.5, single-carrier QAM 1.5.
double detectorOffsetDb(System system);

// The receiver's own noise in a channel of this bandwidth (dBm): thermal
// noise over the occupied bandwidth plus its noise figure.
double noiseFloorDbm(uint32_t bandwidthKHz);
// The SNR the demodulator sees: the signal's own SNR with the receiver's
// noise added.
double effectiveSnrDb(const Mux& mux);

// One antenna input as a channel sees it; tests may change what is on air
// while the machine runs.
class Antenna {
public:
    explicit Antenna(Environment environment);
    std::shared_ptr<const Environment> environment() const;
    void set(Environment environment);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Environment> environment_;
};

}  // namespace sim::rf
