// The fuzz targets: each takes one input and aborts with a message when an
// invariant does not hold (a crash, a sanitizer report, a platform assertion
// or a pool allocation left behind). libFuzzer drives them in the fuzz
// build; the corpus test replays the seeds and the regression inputs in
// every build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

int propertySurface(const uint8_t* data, size_t size);
int machineDescription(const uint8_t* data, size_t size);
int cardStateFile(const uint8_t* data, size_t size);
int tsReplay(const uint8_t* data, size_t size);

struct Target {
    const char* name;  // also the folder of its corpus
    int (*run)(const uint8_t* data, size_t size);
};
extern const Target kTargets[4];

// Reports a broken invariant and aborts (libFuzzer keeps the input).
[[noreturn]] void fail(const char* target, const char* what, const char* detail = "");

// A private directory for the files a target writes, made once per process.
const char* scratchDirectory();

}  // namespace fuzz
