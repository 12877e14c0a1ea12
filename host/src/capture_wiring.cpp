#include "capture_wiring.h"

#include <host/inf.h>

namespace host {

std::array<sim::ts::DmaPort*, 4> attachTsPorts(sim::Bridge& bridge, sim::Scheduler& scheduler, platform::Kernel& kernel,
                                               const CardDescription& card)
{
    std::array<sim::ts::DmaPort*, 4> ports{};
    for (int p = 0; p < 4; ++p) {
        const TsDescription& ts = card.channels[size_t(p)].ts;
        std::unique_ptr<sim::ts::Source> source;
        if (ts.file.empty()) {
            sim::ts::GeneratorConfig g;
            g.channel = char('A' + p);
            g.bitrateKbps = ts.bitrateKbps;
            source = std::make_unique<sim::ts::GeneratedSource>(g);
        } else {
            source = std::make_unique<sim::ts::FileSource>(ts.file, ts.bitrateKbps);
        }
        auto port = std::make_unique<sim::ts::DmaPort>(
            bridge, p, scheduler, [&kernel](uint64_t bus, size_t length) { return kernel.busToHost(bus, length); },
            std::move(source));
        // On virtual time the machine is infinitely fast: the interrupt and
        // block routine of one block are done before the next block comes.
        if (kernel.clockMode() == platform::ClockMode::Virtual) port->setPacer([&kernel] { kernel.waitIdle(); });
        ports[size_t(p)] = port.get();
        bridge.setTsPort(p, std::move(port));
    }
    return ports;
}

void installDriverInterfaceNames()
{
    installInfInterfaces(readInfInterfaces(VM_DRIVER_INF));
}

}  // namespace host
