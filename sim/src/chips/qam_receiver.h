// What the J.83B and ISDB-C receivers share: the QAM core's acquisition
// (carrier lock, then TS lock, or the unlock-detected flag when nothing is
// found) and its status and monitor registers in slave T bank 40h.
#pragma once

#include "ofdm_receiver.h"

namespace sim::chips {

// Where an acquisition stands: the multiplex and stream it found, the SNR it
// sees and the constellation (0 64-QAM, 1 256-QAM).
struct QamState {
    Outcome outcome = Outcome::NoSignal;
    const rf::Mux* mux = nullptr;
    rf::StreamKey key;
    double snrDb = 0;
    uint8_t constellation = 0;
    bool carrierLock = false;
    bool tsLock = false;
    bool unlockDetected = false;
};

// Outcome for an SNR against the constellation's QEF C/N, and the lock
// flags at this time after the reset.
void qamAcquire(QamState& s, const Reception& r, double qefDb);
// Registers of bank 40h: 88h, 10h, 19h, 4Ch..4Dh; nullopt for others.
std::optional<uint8_t> qamRead(const QamState& s, DemodSlave slave, uint8_t bank, uint8_t sub);

template <QamState (*Evaluate)(const Reception&)>
std::optional<uint8_t> qamReadOf(const Reception& r, DemodSlave slave, uint8_t bank, uint8_t sub)
{
    return qamRead(Evaluate(r), slave, bank, sub);
}

template <QamState (*Evaluate)(const Reception&)>
std::optional<rf::StreamKey> qamLiveStream(const Reception& r)
{
    QamState s = Evaluate(r);
    if (!s.tsLock || !r.setup.tsOutputOn) return std::nullopt;
    return s.key;
}

}  // namespace sim::chips
