// The demodulator model as an ATSC (8-VSB) receiver: the core set up through
// the commands of slave R, its status and monitors in slave A.
//
// Acquisition starts with the soft reset command and stops at an abort. It
// takes an ATSC multiplex on the tuned frequency when the core was given
// the IF word and the 8-VSB mode; VQ lock, sync and TS lock follow in turn
// once the SNR reaches 15 dB (the threshold of visibility on a Gaussian
// channel), only VQ lock and sync from 9 dB on. With nothing to find the
// signal-present flag (bank 09h 62h bit 6) drops after a while.
//
// SNR monitor: x with SNR = 70.418 - 10 log10(x) dB (23 bits).
#include "ofdm_receiver.h"

#include <algorithm>
#include <cmath>

namespace sim::chips {

namespace {
constexpr uint32_t kIfWord = 0x27777777;
constexpr double kVisibilityDb = 15.0;
constexpr double kSyncBelowDb = 6.0;
constexpr uint32_t kVqMs = 30;
constexpr uint32_t kSyncMs = 60;
constexpr uint32_t kTsLockMs = 120;
constexpr uint32_t kUnlockMs = 300;
constexpr double kSnrOffsetDb = 70.418;
constexpr double kSnrCountMax = 0x7FFFFF;

struct State {
    Outcome outcome = Outcome::NoSignal;
    rf::StreamKey key;
    double snrDb = 0;
    bool vqLock = false, sync = false, tsLock = false, signalPresent = true;
};

State evaluate(const Reception& r)
{
    State s;
    if (!r.setup.atscRunning) {
        s.signalPresent = false;
        return s;
    }
    if (std::optional<size_t> i = exactIfCandidate(r, rf::System::Atsc, kIfWord)) {
        s.key = {*i, 0};
        s.snrDb = rf::effectiveSnrDb(r.air.muxes[*i]);
        if (s.snrDb >= kVisibilityDb - kSyncBelowDb)
            s.outcome = s.snrDb >= kVisibilityDb ? Outcome::Locked : Outcome::SyncOnly;
    }
    auto reached = [&r](uint32_t ms) { return r.sinceResetNs >= uint64_t(ms) * 1000000; };
    bool found = s.outcome != Outcome::NoSignal;
    s.vqLock = found && reached(kVqMs);
    s.sync = found && reached(kSyncMs);
    s.tsLock = s.outcome == Outcome::Locked && reached(kTsLockMs);
    s.signalPresent = found || !reached(kUnlockMs);
    return s;
}

uint32_t snrCount(double snrDb)
{
    return uint32_t(std::clamp(std::round(std::pow(10.0, (kSnrOffsetDb - snrDb) / 10.0)), 1.0, kSnrCountMax));
}

std::optional<uint8_t> read(const Reception& r, DemodSlave slave, uint8_t bank, uint8_t sub)
{
    if (slave != DemodSlave::A) return std::nullopt;
    bool snr = bank == 0x0D && sub >= 0x70 && sub <= 0x72;
    if (!snr && !(bank == 0x0F && sub == 0x11) && !(bank == 0x09 && sub == 0x62) && !(bank == 0x0D && sub == 0x86))
        return std::nullopt;
    State s = evaluate(r);
    if (snr) return uint8_t(s.vqLock ? snrCount(s.snrDb) >> (8 * (sub - 0x70)) : 0);
    if (bank == 0x0F) return uint8_t(s.tsLock ? 0x01 : 0x00);
    if (bank == 0x09) return uint8_t((s.sync ? 0x10 : 0) | (s.signalPresent ? 0x40 : 0));
    return uint8_t(s.vqLock ? 0x01 : 0x00);
}

std::optional<rf::StreamKey> liveStream(const Reception& r)
{
    State s = evaluate(r);
    if (!s.tsLock || !r.setup.tsOutputOn) return std::nullopt;
    return s.key;
}
}  // namespace

const ReceiverBehaviour kAtscReceiver = {read, liveStream};

}  // namespace sim::chips
