/*
 * Builds a card's capture side. For each of the four ports it makes a ChannelStream over that
 * channel's test feed, demodulator and antenna, and wraps it in a DMA port that writes through the
 * kernel's bus-to-host translation. The bridge is then given each port.
 */
#include "capture_wiring.h"

#include <host/inf.h>

namespace host {

std::array<TsPortWiring, 4> attachTsPorts(sim::Bridge& bridge, sim::Scheduler& scheduler, platform::Kernel& kernel,
                                          const CardDescription& card, const std::array<sim::ChannelChips, 4>& chips,
                                          const std::array<std::shared_ptr<sim::rf::Antenna>, 4>& antennas)
{
    std::array<TsPortWiring, 4> ports{};
    for (int p = 0; p < 4; ++p) {
        size_t i = size_t(p);
        auto stream = std::make_unique<ChannelStream>(char('A' + p), card.channels[i].ts, chips[i].demod, antennas[i]);
        // The stream moves into the port below, so this raw pointer is what the gate and the
        // returned wiring use. It stays valid while the bridge keeps the port.
        ChannelStream* gate = stream.get();
        auto port = std::make_unique<sim::ts::DmaPort>(
            bridge, p, scheduler, [&kernel](uint64_t bus, size_t length) { return kernel.busToHost(bus, length); },
            std::move(stream));
        port->setLiveGate([gate] { return gate->live(); });
        // On virtual time the machine is infinitely fast: the interrupt and
        // block routine of one block are done before the next block comes.
        if (kernel.clockMode() == platform::ClockMode::Virtual) port->setPacer([&kernel] { kernel.waitIdle(); });
        ports[i] = {port.get(), gate};
        bridge.setTsPort(p, std::move(port));
    }
    return ports;
}

void installDriverInterfaceNames()
{
    installInfInterfaces(readInfInterfaces(VM_DRIVER_INF));
}

}  // namespace host
