// How the demodulator model behaves as a receiver: each standard's
// behaviour answers the registers the chip computes (sync state, monitors,
// signalling) from what its set-up, the tuner and the air give, and says
// which stream is on the TS output. DVB-T and DVB-T2 share the OFDM
// acquisition told here.
#pragma once

#include "demod_standards.h"

#include <sim/rf/environment.h>

#include <optional>

namespace sim::chips {

// What a behaviour works from: the decoded set-up, the registers, what is on
// air, where the tuner is, and how long ago acquisition (re)started.
struct Reception {
    const DemodSetup& setup;
    const RegisterReader& reg;
    const rf::Environment& air;
    uint32_t tunedKHz;
    uint64_t sinceResetNs;
};

struct ReceiverBehaviour {
    // A register the chip computes; nullopt leaves the stored value.
    std::optional<uint8_t> (*read)(const Reception& r, DemodSlave slave, uint8_t bank, uint8_t sub);
    // The stream on the TS output now.
    std::optional<rf::StreamKey> (*liveStream)(const Reception& r);
};

// The behaviour of a standard (DemodSystem numbering); null where none.
const ReceiverBehaviour* receiverFor(int system);
extern const ReceiverBehaviour kDvbtReceiver;
extern const ReceiverBehaviour kDvbt2Receiver;
extern const ReceiverBehaviour kDvbcReceiver;
extern const ReceiverBehaviour kIsdbtReceiver;
extern const ReceiverBehaviour kAtscReceiver;
extern const ReceiverBehaviour kIsdbcReceiver;
extern const ReceiverBehaviour kJ83bReceiver;
extern const ReceiverBehaviour kDvbc2Receiver;

// Where an acquisition ends: nothing found (the unlock-detected flag comes
// up), synchronised but no transport stream out of the FEC, or TS lock.
enum class Outcome { NoSignal, SyncOnly, Locked };

// Simulated time (ms after the reset) at which sync states 1 to 6, TS lock
// and, when nothing is found, the unlock-detected flag are reached.
struct Timeline {
    uint32_t syncMs[6];
    uint32_t tsLockMs;
    uint32_t unlockMs;
};

struct SyncStatus {
    uint8_t syncState = 0;
    bool tsLock = false;
    bool unlockDetected = false;
    // The sync-state register: bits 2-0 state, bit 4 unlock, bit 5 TS lock.
    uint8_t byte() const { return uint8_t(syncState | (unlockDetected ? 0x10 : 0) | (tsLock ? 0x20 : 0)); }
};
SyncStatus ofdmSync(Outcome outcome, const Timeline& timeline, uint64_t sinceResetNs);

// The multiplex the set-up can acquire: the tuner on its frequency, and
// system, bandwidth and IF of the band registers matching it.
std::optional<size_t> ofdmCandidate(const Reception& r, rf::System system);
// The same for any standard: a multiplex of the system within the carrier
// recovery range of the tuner's frequency, the IF word of the band
// registers within tolerance of where the tuner puts it (kHz).
std::optional<size_t> receiverCandidate(const Reception& r, rf::System system, uint32_t tunerIfKHz);
// Where the tuner puts a cable channel, DVB-C or DVB-C2 (kHz): 6 MHz
// channels lower.
uint32_t cableIfKHz(uint32_t bandwidthKHz);
// The 24-bit IF word of the chip's 48 MHz clock for an IF in kHz.
double ifWordOf(double ifKHz);

// The multiplex of the system on the tuned frequency, of the bandwidth the
// set-up decodes, when the chip was given exactly the IF word it needs (the
// 6 MHz standards: J.83B, ISDB-C, ATSC).
std::optional<size_t> exactIfCandidate(const Reception& r, rf::System system, uint32_t ifWord);

// The SNR register whose value r gives snr = 10 log10(r / (total - r)) + offset.
uint16_t ofdmSnrRegister(double snrDb, uint32_t total, double offsetDb);

// Error count over bitsPerUnit x 2^period bits for a bit error rate, at most
// maxPerUnit x 2^period and 22 bits.
uint32_t ofdmBerErrors(double ber, double bitsPerUnit, uint8_t period, double maxPerUnit);

// Bank 24h 40h..43h of a measurement: the valid flag, then the 22-bit
// error count.
uint8_t ofdmBerRegister(uint32_t errors, uint8_t sub);

// The TS output of an OFDM receiver: the stream of its evaluation while it
// has TS lock and the output is on.
template <typename State, State (*Evaluate)(const Reception&)>
std::optional<rf::StreamKey> ofdmLiveStream(const Reception& r)
{
    State s = Evaluate(r);
    if (!s.sync.tsLock || !r.setup.tsOutputOn) return std::nullopt;
    return s.key;
}

// A bit error rate falling by decadesPerDb for each dB above the QEF point,
// where it is qefBer; held within [0, 0.1].
double ofdmBerCurve(double qefBer, double decadesPerDb, double marginDb);

}  // namespace sim::chips
