/*
 * Models the tuner as an I2C register device. After a write START the first byte sets the register
 * pointer, further bytes are stored with auto-increment, and reads return from that pointer.
 * Writes go through store, which keeps two registers read-only and watches for the oscillator
 * start sequence. Reads go through value, which computes the power status, fuse and AGC registers
 * from configuration, scheduler time and the signal-level callback. Every public entry takes the
 * mutex; store, value and the helpers below them expect it to be held.
 */
#include <sim/chips/tuner_model.h>

namespace sim {

namespace {
constexpr uint8_t kRegChipId = 0x7F;
constexpr uint8_t kRegPowerStatus = 0x1A;
constexpr uint8_t kRegFuseData = 0x19;
constexpr uint8_t kRegAgcData = 0x5B;
constexpr uint8_t kRegOscillatorStart = 0x9B;
constexpr int32_t kNoSignal = -10000;

bool validCrystalCode(uint8_t v)
{
    return v == 0x10 || v == 0xD4 || v == 0x18 || v == 0x69;
}
}  // namespace

TunerModel::TunerModel(Scheduler& scheduler, const TunerConfig& config) : sched_(scheduler), config_(config)
{
    regs_[kRegChipId] = config.chipId;
}

bool TunerModel::start(uint8_t addressByte)
{
    std::lock_guard<std::mutex> g(mutex_);
    // Bit 0 of the address byte is the read/write flag, so both the write and the read address of
    // the device select it.
    selected_ = !absent_ && (addressByte & 0xFE) == config_.address;
    // A read START leaves the pointer where the last write put it, which gives the usual read: set
    // the pointer, then a repeated START.
    expectSub_ = selected_ && !(addressByte & 1);
    return selected_;
}

void TunerModel::setAbsent(bool absent)
{
    std::lock_guard<std::mutex> g(mutex_);
    absent_ = absent;
}

bool TunerModel::write(uint8_t byte)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!selected_) return false;
    if (expectSub_) {
        pointer_ = byte;
        expectSub_ = false;
    } else {
        store(pointer_++, byte);
    }
    return true;
}

uint8_t TunerModel::read()
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!selected_) return 0xFF;
    return value(pointer_++);
}

void TunerModel::stop()
{
    std::lock_guard<std::mutex> g(mutex_);
    selected_ = false;
}

void TunerModel::store(uint8_t sub, uint8_t v)
{
    if (sub == kRegChipId || sub == kRegPowerStatus) return;  // read-only
    regs_[sub] = v;
    // Starting the oscillator takes the enable word and a crystal code first.
    if (sub == kRegOscillatorStart && v == 0x00 && regs_[0x99] == 0x7A && regs_[0x9A] == 0x01 &&
        validCrystalCode(regs_[0x81])) {
        oscillatorStarted_ = true;
        // Each qualifying write restarts the settle window, so the power status goes back to not
        // ready until the new deadline.
        readyAtNs_ = sched_.nowNs() + config_.oscillatorSettleNs;
    }
}

uint8_t TunerModel::value(uint8_t sub) const
{
    switch (sub) {
        case kRegPowerStatus:
            return oscillatorReady() ? 0x00 : 0x01;
        case kRegFuseData:
            return fuse();
        case kRegAgcData: {
            // The read-out runs while 88h bit 0 is set; 59h/5Ah select the word.
            if (!(regs_[0x88] & 0x01) || regs_[0x5A] != 0x01) return 0x00;
            auto [ifAgc, rfAgc] = agcLocked();
            return regs_[0x59] == 0x05 ? ifAgc : regs_[0x59] == 0x03 ? rfAgc : 0x00;
        }
        default:
            return regs_[sub];
    }
}

uint8_t TunerModel::fuse() const
{
    // 17h and 18h form a selector word; for example 8Dh then 06h returns the calibration's low
    // nibble shifted into the high nibble.
    uint16_t word = uint16_t(regs_[0x17] << 8 | regs_[0x18]);
    switch (word) {
        case 0x8C06:
            return config_.revisionFuse8C;
        case 0x9606:
            return config_.revisionFuse96;
        case 0x8D06:
            return uint8_t(config_.calibration << 4);
        case 0x2A0E:
            return config_.calibration & 0x0F;
        default:
            return 0x00;
    }
}

bool TunerModel::oscillatorReady() const
{
    return oscillatorStarted_ && sched_.nowNs() >= readyAtNs_;
}

uint32_t TunerModel::tunedFrequency() const
{
    // The frequency is 20 bits of kHz from 70h (low), 71h and the low nibble of 72h: 72h=07h,
    // 71h=3Bh, 70h=90h gives 73B90h = 474000. Bit 7 of 72h is not part of it.
    if (!oscillatorReady() || regs_[0x80] != 0x01) return 0;
    return regs_[0x70] | uint32_t(regs_[0x71]) << 8 | uint32_t(regs_[0x72] & 0x0F) << 16;
}

std::pair<uint8_t, uint8_t> TunerModel::agcLocked() const
{
    uint32_t f = tunedFrequency();
    if (f == 0) return {0, 0};
    // With no level callback the chain sees -100 dBm; the callback runs with the mutex held.
    int32_t level = level_ ? level_(f) : kNoSignal;
    return tunerAgcFor(level, f, regs_[0x69] & 0x0F);
}

void TunerModel::setChipId(uint8_t id)
{
    std::lock_guard<std::mutex> g(mutex_);
    config_.chipId = id;
    // store refuses writes to the chip-ID register, so the register copy is updated here directly.
    regs_[kRegChipId] = id;
}

void TunerModel::setFuses(uint8_t calibration, uint8_t revisionFuse8C, uint8_t revisionFuse96)
{
    std::lock_guard<std::mutex> g(mutex_);
    config_.calibration = calibration;
    config_.revisionFuse8C = revisionFuse8C;
    config_.revisionFuse96 = revisionFuse96;
}

void TunerModel::setOscillatorSettleNs(uint64_t ns)
{
    std::lock_guard<std::mutex> g(mutex_);
    config_.oscillatorSettleNs = ns;
}

void TunerModel::setSignalLevel(std::function<int32_t(uint32_t)> level)
{
    std::lock_guard<std::mutex> g(mutex_);
    level_ = std::move(level);
}

void TunerModel::setSignalLevel(int32_t centiDbm)
{
    setSignalLevel([centiDbm](uint32_t) { return centiDbm; });
}

uint8_t TunerModel::reg(uint8_t sub) const
{
    std::lock_guard<std::mutex> g(mutex_);
    return value(sub);
}

void TunerModel::setReg(uint8_t sub, uint8_t v)
{
    std::lock_guard<std::mutex> g(mutex_);
    // Bypasses store: read-only registers can be set and the oscillator start sequence is not
    // checked, though value still computes 1Ah, 19h and 5Bh on read.
    regs_[sub] = v;
}

TunerTuning TunerModel::tuning() const
{
    // Indexed by the low two bits of 6Dh.
    static constexpr uint32_t kIfBandwidth[4] = {6000, 7000, 8000, 1700};
    std::lock_guard<std::mutex> g(mutex_);
    TunerTuning t;
    t.frequencyKHz = tunedFrequency();
    t.poweredOn = oscillatorReady() && regs_[0x80] == 0x01;
    t.lowBandGroup = regs_[0x72] & 0x80;
    t.rfFilterBand = regs_[0x6B] & 0x0F;
    t.rfGainBand = regs_[0x6C] & 0x07;
    t.ifBandwidthKHz = kIfBandwidth[regs_[0x6D] & 0x03];
    return t;
}

std::pair<uint8_t, uint8_t> TunerModel::agc() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return agcLocked();
}

}  // namespace sim
