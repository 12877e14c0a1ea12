// soak: cards kept busy for minutes with everything an application does at
// once, then checked for what a long run brings out.
#pragma once

#include "context.h"

#include <cstdint>
#include <optional>

namespace marlinctl {

struct SoakOptions {
    double minutes = 1;  // of machine time
    size_t cards = 2;
    std::optional<uint64_t> seed;  // default: from the clock, printed
};

// Runs on a machine of its own (the cards of --config or the default one,
// repeated; their state files in a directory of the run's own).
int cmdSoak(const Options& o, const SoakOptions& so);

}  // namespace marlinctl
