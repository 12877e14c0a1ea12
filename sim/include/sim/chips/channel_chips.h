// The chips of one tuner channel on the card: the demodulator on the
// channel's I2C master, its reset pin on the channel's reset line, and the RF
// tuner behind the demodulator's I2C repeater.
#pragma once

#include <sim/bridge.h>
#include <sim/chips/demod_model.h>
#include <sim/chips/tuner_model.h>

#include <array>
#include <memory>

namespace sim {

struct ChannelChips {
    std::shared_ptr<DemodModel> demod;
    std::shared_ptr<TunerModel> tuner;
};

// Channel index 0..3 is the master and reset line number.
ChannelChips attachChannelChips(Bridge& bridge, int index, Scheduler& scheduler);
std::array<ChannelChips, 4> attachCardChips(Bridge& bridge, Scheduler& scheduler);
// Puts the channel in front of an antenna input: the tuner's AGC follows the
// level at its frequency, the demodulator acquires what is on air there.
void connectAntenna(const ChannelChips& chips, std::shared_ptr<const rf::Antenna> antenna, Scheduler& scheduler);

}  // namespace sim
