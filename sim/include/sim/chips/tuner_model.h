// The channel's ASCOT3-family RF tuner (CXD2871A by default) at 0xC0, reached
// through the demodulator's I2C repeater: one flat register space with
// auto-increment, the chip id in 7Fh, the power-on status in 1Ah, the fuse
// words read through 17h/18h/19h, the AGC read-out through 59h/5Ah/5Bh and
// the tune registers 68h-78h.
#pragma once

#include <sim/i2c.h>
#include <sim/scheduler.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

namespace sim {

struct TunerConfig {
    uint8_t address = 0xC0;
    // E5 CXD2871A; Cx and Dx are the earlier ASCOT3 parts.
    uint8_t chipId = 0xE5;
    // Fuse words: the calibration nibble and, for earlier parts, the
    // revision bits (8C 06: bit 3; 96 06: bit 6).
    uint8_t calibration = 0x07;
    uint8_t revisionFuse8C = 0x00;
    uint8_t revisionFuse96 = 0x00;
    // The crystal oscillator settles this long after it is started; 1Ah
    // reads nonzero until then.
    uint64_t oscillatorSettleNs = 10'000'000;
};

// What the tune registers say.
struct TunerTuning {
    bool poweredOn = false;       // power-on finished (80h = 01, 1Ah reads 0)
    uint32_t frequencyKHz = 0;    // 70h..72h
    bool lowBandGroup = false;    // 72h bit 7 (TV-system indices 1..8)
    uint8_t rfFilterBand = 0;     // 6Bh bits 3-0 (the band column of the adjustment row)
    uint8_t rfGainBand = 0;       // 6Ch bits 2-0
    uint32_t ifBandwidthKHz = 0;  // 6Dh bits 1-0: 6, 7, 8 or 1.7 MHz
};

class TunerModel : public I2cDevice {
public:
    TunerModel(Scheduler& scheduler, const TunerConfig& config = {});

    bool start(uint8_t addressByte) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

    void setChipId(uint8_t id);
    // Fault knob: the part is gone and never acknowledges.
    void setAbsent(bool absent);
    void setFuses(uint8_t calibration, uint8_t revisionFuse8C, uint8_t revisionFuse96);
    void setOscillatorSettleNs(uint64_t ns);
    // Signal level (1/100 dBm) at the antenna for a frequency; the AGC
    // settles on it at the tuned frequency.
    void setSignalLevel(std::function<int32_t(uint32_t frequencyKHz)> level);
    void setSignalLevel(int32_t centiDbm);

    uint8_t reg(uint8_t sub) const;
    void setReg(uint8_t sub, uint8_t value);
    TunerTuning tuning() const;
    // The AGC codes the read-out reports now: IF, RF.
    std::pair<uint8_t, uint8_t> agc() const;

private:
    void store(uint8_t sub, uint8_t value);
    uint8_t value(uint8_t sub) const;
    uint8_t fuse() const;
    std::pair<uint8_t, uint8_t> agcLocked() const;
    uint32_t tunedFrequency() const;
    bool oscillatorReady() const;

    Scheduler& sched_;
    TunerConfig config_;
    mutable std::mutex mutex_;
    std::array<uint8_t, 256> regs_{};
    bool selected_ = false;
    bool absent_ = false;
    bool expectSub_ = false;
    uint8_t pointer_ = 0;
    bool oscillatorStarted_ = false;
    uint64_t readyAtNs_ = 0;
    std::function<int32_t(uint32_t)> level_;
};

// The AGC codes (IF, RF) with which the tuner's detector reports an input
// level (1/100 dBm) at a frequency, given the LNA setting (69h bits 3-0).
std::pair<uint8_t, uint8_t> tunerAgcFor(int32_t centiDbm, uint32_t frequencyKHz, uint8_t lnaSetting);

}  // namespace sim
