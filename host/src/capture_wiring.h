// The capture side of a simulated card: its four TS DMA ports with their
// stream sources, writing into the kernel's common buffers by bus address.
#pragma once

#include <host/description.h>
#include <platform/kernel.h>
#include <sim/bridge.h>
#include <sim/ts/dma_port.h>

#include <array>

namespace host {

std::array<sim::ts::DmaPort*, 4> attachTsPorts(sim::Bridge& bridge, sim::Scheduler& scheduler, platform::Kernel& kernel,
                                               const CardDescription& card);

// The friendly names the driver's installation file gives its filters.
void installDriverInterfaceNames();

}  // namespace host
