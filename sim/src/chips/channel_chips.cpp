/*
 * Builds a demodulator and a tuner model for each channel and places the tuner behind the
 * demodulator's I2C repeater. The demodulator is attached to the bridge bus of that index, and the
 * bridge's reset line drives its reset. connectAntenna later feeds one antenna to both the tuner
 * level and the demodulator.
 */
#include <sim/chips/channel_chips.h>

namespace sim {

ChannelChips attachChannelChips(Bridge& bridge, int index, Scheduler& scheduler)
{
    ChannelChips c{std::make_shared<DemodModel>(), std::make_shared<TunerModel>(scheduler)};
    c.demod->attachBehindRepeater(c.tuner);
    std::lock_guard<std::recursive_mutex> g(bridge.lock());
    bridge.bus(index).attach(c.demod);
    // The callback holds only a weak reference, so the bridge does not keep the demodulator alive;
    // once the demodulator is gone, reset edges are ignored.
    std::weak_ptr<DemodModel> demod = c.demod;
    bridge.onResetLine(index, [demod](bool inReset) {
        if (auto d = demod.lock()) d->setReset(inReset);
    });
    return c;
}

std::array<ChannelChips, 4> attachCardChips(Bridge& bridge, Scheduler& scheduler)
{
    std::array<ChannelChips, 4> chips;
    for (int i = 0; i < 4; ++i) chips[size_t(i)] = attachChannelChips(bridge, i, scheduler);
    return chips;
}

void connectAntenna(const ChannelChips& chips, std::shared_ptr<const rf::Antenna> antenna, Scheduler& scheduler)
{
    // The level is taken from the antenna's environment at each call, not captured once.
    chips.tuner->setSignalLevel(
        [antenna](uint32_t frequencyKHz) { return antenna->environment()->detectorCentiDbm(frequencyKHz); });
    chips.demod->connectRf(std::move(antenna), chips.tuner, scheduler);
}

}  // namespace sim
