/*
 * Models a demodulator answering at four I2C addresses (slaves T, X, R and A) with one map holding
 * every banked register. Each slave has its own bank register (sub 00h) and its own
 * auto-incrementing sub-address pointer. A transaction runs start, then write or read, then stop.
 * Start either selects a slave or forwards the transaction to a device behind the repeater. On a
 * write, the first byte sets the pointer and later bytes go through store, which logs them,
 * switches banks, runs slave R commands and restarts acquisition timing. On a read, the answer
 * comes first from the read hook, then from the receiver behaviour for the decoded standard, and
 * otherwise from the map. Public methods take mutex_, while value, store and setupLocked expect it
 * to be held already.
 */
#include <sim/chips/demod_model.h>

#include <sim/chips/tuner_model.h>

#include "atsc_commands.h"
#include "ofdm_receiver.h"

namespace sim {

namespace {
constexpr uint8_t kRegBank = 0x00;
constexpr uint8_t kRegFreeze = 0x01;  // slave T, outside the banks
// Once the log reaches 65536 entries, the older half is dropped, so its size stays bounded.
constexpr size_t kWriteLogLimit = 1 << 16;

uint32_t key(DemodSlave s, uint8_t bank, uint8_t sub)
{
    // The slave goes in bits 16 and up, the bank in bits 8-15 and the sub-address in bits 0-7. For
    // example, slave value 2, bank 10h and sub B6h give 0210B6h.
    return uint32_t(s) << 16 | uint32_t(bank) << 8 | sub;
}

// Power-on values of the registers the chip's users read before writing.
struct Default {
    DemodSlave slave;
    uint8_t bank, sub, value;
};
constexpr Default kDefaults[] = {
    {DemodSlave::X, 0x00, 0x02, 0x01},  // shutdown until XtoSL
    {DemodSlave::X, 0x00, 0x10, 0x01},  // core held until XtoSL
    {DemodSlave::X, 0x00, 0x17, 0x01},  // system code
    {DemodSlave::X, 0x00, 0x18, 0x01},  // demodulator disabled (Sleep)
    {DemodSlave::T, 0x00, 0x80, 0x1F},  // TS pins idle
    {DemodSlave::T, 0x00, 0x81, 0xFF},  // TS data pins high impedance
    {DemodSlave::T, 0x00, 0xC3, 0x01},  // TS output off
};
}  // namespace

DemodModel::DemodModel(const DemodConfig& config) : config_(config)
{
    powerOn();
}

void DemodModel::powerOn()
{
    regs_.clear();
    // The map is cleared first, so every register not listed here reads 0.
    for (const Default& d : kDefaults) regs_[key(d.slave, d.bank, d.sub)] = d.value;
    regs_[key(DemodSlave::X, 0x00, 0xFB)] = uint8_t(config_.chipId >> 8);
    regs_[key(DemodSlave::X, 0x00, 0xFD)] = uint8_t(config_.chipId);
    regs_[key(DemodSlave::T, 0x00, 0xC4)] = config_.tsSerialConfig;
    regs_[key(DemodSlave::T, 0x01, 0xC1)] = config_.tsSerialConfig;
    for (auto& b : bank_) b = 0;
    for (auto& p : pointer_) p = 0;
    frozen_ = false;
    selected_.reset();
    forwarding_ = false;
    forwardTarget_ = nullptr;
}

std::optional<DemodSlave> DemodModel::slaveOf(uint8_t addressByte) const
{
    // Bit 0 is the read/write flag. The offsets wrap in uint8_t: with a base of D8h, T is D8h, X
    // is DCh, R is 98h and A is 30h.
    uint8_t a = addressByte & 0xFE;
    uint8_t base = config_.baseAddress;
    if (a == base) return DemodSlave::T;
    if (a == uint8_t(base + 0x04)) return DemodSlave::X;
    if (a == uint8_t(base - 0x40)) return DemodSlave::R;
    if (a == uint8_t(base - 0xA8)) return DemodSlave::A;
    return std::nullopt;
}

bool DemodModel::gateOpen() const
{
    // Bit 0 of slave X bank 00h register 08h opens the repeater.
    return value(DemodSlave::X, 0x00, 0x08) & 0x01;
}

template <typename Result, typename Ask>
std::optional<Result> DemodModel::askReceiver(Ask ask) const
{
    // Until connectRf has supplied antenna, tuner and clock, no receiver answers and reads fall
    // through to the map.
    if (!antenna_ || !tuner_ || !clock_) return std::nullopt;
    DemodSetup setup = setupLocked();
    const chips::ReceiverBehaviour* behaviour = chips::receiverFor(setup.system);
    if (!behaviour) return std::nullopt;
    std::shared_ptr<const rf::Environment> air = antenna_->environment();
    chips::RegisterReader reg = [this](DemodSlave sl, uint8_t b, uint8_t sub) { return value(sl, b, sub); };
    uint64_t now = clock_->nowNs();
    // The time since acquisition started is clamped to 0 if the clock is behind acquireFromNs_.
    chips::Reception r{setup, reg, *air, tuner_->tuning().frequencyKHz,
                       now > acquireFromNs_ ? now - acquireFromNs_ : 0};
    return ask(*behaviour, r);
}

bool DemodModel::start(uint8_t addressByte)
{
    std::lock_guard<std::mutex> g(mutex_);
    selected_.reset();
    forwarding_ = false;
    // In reset, neither this chip nor any device behind it acknowledges.
    if (reset_) return false;
    if (auto s = slaveOf(addressByte)) {
        selected_ = s;
        // A write start expects the sub-address as its first byte; a read start keeps the pointer
        // left by the earlier write.
        expectSub_ = !(addressByte & 1);
        return true;
    }
    // The repeater passes everything else to the tuner's side while open.
    if (!gateOpen()) return false;
    // The first device behind the repeater that acknowledges takes the whole transaction.
    for (auto& d : behind_)
        if (d->start(addressByte)) {
            forwarding_ = true;
            forwardTarget_ = d.get();
            return true;
        }
    return false;
}

bool DemodModel::write(uint8_t byte)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (forwarding_) return forwardTarget_->write(byte);
    if (!selected_) return false;
    size_t s = size_t(*selected_);
    if (expectSub_) {
        pointer_[s] = byte;
        expectSub_ = false;
    } else {
        // The pointer wraps from FFh to 00h.
        store(*selected_, pointer_[s]++, byte);
    }
    return true;
}

uint8_t DemodModel::read()
{
    std::lock_guard<std::mutex> g(mutex_);
    if (forwarding_) return forwardTarget_->read();
    if (!selected_) return 0xFF;
    size_t s = size_t(*selected_);
    uint8_t sub = pointer_[s]++;
    // The bank and freeze registers come from their own fields, so the read hook cannot override
    // them.
    if (sub == kRegBank) return bank_[s];
    if (*selected_ == DemodSlave::T && sub == kRegFreeze) return frozen_ ? 1 : 0;
    if (readHook_)
        if (auto v = readHook_(*selected_, bank_[s], sub)) return *v;
    DemodSlave slave = *selected_;
    uint8_t bank = bank_[s];
    // The command status reads 0 until replyAtNs_ is reached.
    if (slave == DemodSlave::R && chips::isCommandStatus(bank, sub) && clock_ && clock_->nowNs() < replyAtNs_)
        return 0x00;  // not answered yet
    if (auto v = askReceiver<uint8_t>(
            [&](const chips::ReceiverBehaviour& b, const chips::Reception& r) { return b.read(r, slave, bank, sub); }))
        return *v;
    return value(slave, bank, sub);
}

void DemodModel::stop()
{
    std::lock_guard<std::mutex> g(mutex_);
    // The STOP reaches the tuner's side too while the repeater is open.
    if (forwarding_ || (!reset_ && gateOpen()))
        for (auto& d : behind_) d->stop();
    selected_.reset();
    forwarding_ = false;
    forwardTarget_ = nullptr;
}

void DemodModel::store(DemodSlave s, uint8_t sub, uint8_t v)
{
    uint8_t& bank = bank_[size_t(s)];
    if (writes_.size() >= kWriteLogLimit) writes_.erase(writes_.begin(), writes_.begin() + kWriteLogLimit / 2);
    writes_.push_back({s, bank, sub, v});
    // Sub 00h in any bank selects the bank. The log records the bank that was current before the
    // change.
    if (sub == kRegBank)
        bank = v;
    else if (s == DemodSlave::T && sub == kRegFreeze)
        frozen_ = v & 0x01;
    else
        regs_[key(s, bank, sub)] = v;
    // Both a soft reset (slave T 00h FEh bit 0) and enabling the demodulator (slave X 00h 18h set
    // to 0) restart acquisition timing, so the lock delays count from that moment.
    bool softReset = s == DemodSlave::T && bank == 0x00 && sub == 0xFE && (v & 0x01);
    bool enabled = s == DemodSlave::X && bank == 0x00 && sub == 0x18 && v == 0x00;
    if (s == DemodSlave::R) {
        chips::CommandOutcome c = chips::slaveRWritten(
            [this](DemodSlave sl, uint8_t b, uint8_t r) { return value(sl, b, r); },
            [this](DemodSlave sl, uint8_t b, uint8_t r, uint8_t x) { regs_[key(sl, b, r)] = x; }, bank, sub);
        // For slave R, only a soft reset command restarts acquisition.
        softReset = c.restartsAcquisition;
        // replyAtNs_ moves only when a command block was taken.
        if (c.executed && clock_) replyAtNs_ = clock_->nowNs() + c.replyDelayNs;
    }
    if ((softReset || enabled) && clock_) acquireFromNs_ = clock_->nowNs();
}

void DemodModel::connectRf(std::shared_ptr<const rf::Antenna> antenna, std::shared_ptr<const TunerModel> tuner,
                           Scheduler& clock)
{
    std::lock_guard<std::mutex> g(mutex_);
    antenna_ = std::move(antenna);
    tuner_ = std::move(tuner);
    clock_ = &clock;
    // Acquisition timing starts at connection time.
    acquireFromNs_ = clock.nowNs();
}

std::optional<rf::StreamKey> DemodModel::liveStream() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return askReceiver<rf::StreamKey>(
        [](const chips::ReceiverBehaviour& b, const chips::Reception& r) { return b.liveStream(r); });
}

uint8_t DemodModel::value(DemodSlave s, uint8_t bank, uint8_t sub) const
{
    auto it = regs_.find(key(s, bank, sub));
    // Registers never written read 0.
    return it == regs_.end() ? 0x00 : it->second;
}

void DemodModel::attachBehindRepeater(std::shared_ptr<I2cDevice> device)
{
    std::lock_guard<std::mutex> g(mutex_);
    behind_.push_back(std::move(device));
}

void DemodModel::setReset(bool inReset)
{
    std::lock_guard<std::mutex> g(mutex_);
    reset_ = inReset;
    // Entering reset restores the power-on values; leaving reset keeps them.
    if (inReset) powerOn();
}

void DemodModel::setChipId(uint16_t id)
{
    std::lock_guard<std::mutex> g(mutex_);
    config_.chipId = id;
    // The chip ID takes effect at once and is also kept in config_ for the next power-on.
    regs_[key(DemodSlave::X, 0x00, 0xFB)] = uint8_t(id >> 8);
    regs_[key(DemodSlave::X, 0x00, 0xFD)] = uint8_t(id);
}

uint8_t DemodModel::reg(DemodSlave slave, uint8_t bank, uint8_t sub) const
{
    std::lock_guard<std::mutex> g(mutex_);
    return value(slave, bank, sub);
}

void DemodModel::setReg(DemodSlave slave, uint8_t bank, uint8_t sub, uint8_t v)
{
    std::lock_guard<std::mutex> g(mutex_);
    // This bypasses store: there is no log entry, no command and no bank change.
    regs_[key(slave, bank, sub)] = v;
}

uint8_t DemodModel::bank(DemodSlave slave) const
{
    std::lock_guard<std::mutex> g(mutex_);
    return bank_[size_t(slave)];
}

void DemodModel::setReadHook(ReadHook hook)
{
    std::lock_guard<std::mutex> g(mutex_);
    readHook_ = std::move(hook);
}

DemodSetup DemodModel::setup() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return setupLocked();
}

DemodSetup DemodModel::setupLocked() const
{
    auto reg = [this](DemodSlave s, uint8_t bank, uint8_t sub) { return value(s, bank, sub); };
    DemodSetup s;
    s.crystal = reg(DemodSlave::X, 0x00, 0x14);
    s.tunerI2cViaRepeater = reg(DemodSlave::X, 0x00, 0x1A) & 0x01;
    s.tsHighImpedance = reg(DemodSlave::T, 0x00, 0x81);
    s.tsClockPeriod = reg(DemodSlave::T, 0x00, 0xD9);
    s.tsSerial = reg(DemodSlave::T, 0x00, 0xC4) & 0x80;
    // Unless X 02h and 10h are cleared and the crystal code is at most 2, only the crystal and TS
    // fields are filled.
    bool started = reg(DemodSlave::X, 0x00, 0x02) == 0 && reg(DemodSlave::X, 0x00, 0x10) == 0 && s.crystal <= 2;
    if (reset_ || !started) return s;
    s.power = reg(DemodSlave::X, 0x00, 0x18) == 0 ? DemodSetup::Power::Active : DemodSetup::Power::Sleep;
    if (s.power != DemodSetup::Power::Active) return s;
    if (const chips::StandardDecoder* d = chips::standardForCode(reg(DemodSlave::X, 0x00, 0x17))) {
        s.system = d->system;
        // A standard without a band decoder leaves bandwidth and IF at their defaults.
        if (d->band) d->band(reg, s);
    }
    // The power-on value 01h keeps TS output off until it is written to 0.
    s.tsOutputOn = reg(DemodSlave::T, 0x00, 0xC3) == 0x00;
    s.atscRunning = chips::atscRunning(reg);
    return s;
}

bool DemodModel::repeaterOpen() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return !reset_ && gateOpen();
}

bool DemodModel::frozen() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return frozen_;
}

bool DemodModel::inReset() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return reset_;
}

std::vector<DemodWrite> DemodModel::writes() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return writes_;
}

void DemodModel::clearWrites()
{
    std::lock_guard<std::mutex> g(mutex_);
    writes_.clear();
}

}  // namespace sim
