// A simulated machine with one card for tests that speak COM and DirectShow
// (their headers cannot meet the kernel-mode ones in one source).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dshowtest {

class CardMachine {
public:
    explicit CardMachine(uint8_t mode);
    ~CardMachine();
    // The RF tuner's frequency on a channel (1 to 4), kHz.
    uint32_t tunedFrequencyKHz(int channel);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dshowtest
