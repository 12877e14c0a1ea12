// The capture side of a simulated card: its four TS DMA ports with their
// stream sources, writing into the kernel's common buffers by bus address.
// A port carries what its channel's demodulator puts out.
#pragma once

#include "channel_stream.h"

#include <host/description.h>
#include <platform/kernel.h>
#include <sim/bridge.h>
#include <sim/chips/channel_chips.h>
#include <sim/ts/dma_port.h>

#include <array>

namespace host {

struct TsPortWiring {
    sim::ts::DmaPort* port = nullptr;
    ChannelStream* stream = nullptr;  // owned by the port
};

std::array<TsPortWiring, 4> attachTsPorts(sim::Bridge& bridge, sim::Scheduler& scheduler, platform::Kernel& kernel,
                                          const CardDescription& card, const std::array<sim::ChannelChips, 4>& chips,
                                          const std::array<std::shared_ptr<sim::rf::Antenna>, 4>& antennas);

// The friendly names the driver's installation file gives its filters.
void installDriverInterfaceNames();

}  // namespace host
