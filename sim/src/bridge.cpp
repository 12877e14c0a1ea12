/*
 * The bridge's register file, reached through read32 and write32, which take the recursive mutex,
 * align the offset down to a word and dispatch to readLocked or writeLocked. The map holds four
 * reset lines at 0x0 to 0xC, the SPI controller at 0x10 to 0x1C, I2C masters from reg::I2cBase, TS
 * ports of 0x1000 bytes each from reg::TsBase, then the interrupt registers. An I2C control word
 * runs its whole piece on the bus at once in runPiece, but completion is reported only later, by a
 * scheduler timer whose delay is computed from the bytes and conditions sent. A finished piece
 * sets status bit n, and updateLine reports changes of the interrupt line to the output callback.
 */
#include <sim/bridge.h>

#include <cstdio>

namespace sim {

namespace {
// Bus clock of a configured master: 400 kHz, nine clocks a byte.
constexpr uint64_t kByteNs = 9 * 2500;
// Two bus clocks per start, repeated start or stop. A first write piece of two bytes with stop
// costs 3 bytes (address plus two) and 2 conditions: 3 * 22500 + 2 * 5000 = 77500 ns.
constexpr uint64_t kStartStopNs = 2 * 2500;

// Eight lowercase hex digits, for problem messages.
std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}
}  // namespace

uint32_t SpiController::read(uint32_t offset)
{
    // The default controller only stores four words; the & 3 keeps the index in 0..3 whatever
    // offset arrives.
    return regs_[(offset - 0x10) / 4 & 3];
}
void SpiController::write(uint32_t offset, uint32_t value)
{
    regs_[(offset - 0x10) / 4 & 3] = value;
}
uint32_t TsPort::read(uint32_t offset)
{
    // The default port stores eight words; offset & 0x1F picks one.
    return regs_[(offset & 0x1F) / 4];
}
void TsPort::write(uint32_t offset, uint32_t value)
{
    regs_[(offset & 0x1F) / 4] = value;
}

Bridge::Bridge(Scheduler& scheduler) : sched_(scheduler)
{
    // Plain register-storing parts until setSpiController or setTsPort replace them.
    spi_ = std::make_unique<SpiController>();
    for (auto& p : ts_) p = std::make_unique<TsPort>();
    // The reset lines come out of power-on released.
    reset_.fill(1);
}

Bridge::~Bridge()
{
    // A pending completion would call finishPiece on a destroyed bridge; a timer of 0 stands for
    // none, as finishPiece leaves it.
    for (auto& m : i2c_)
        if (m.timer) sched_.cancel(m.timer);
}

uint32_t Bridge::read32(uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    // Aligning down makes every byte offset inside a word reach that word's register.
    return readLocked(offset & ~3u);
}

void Bridge::write32(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    writeLocked(offset & ~3u, value);
}

uint32_t Bridge::readLocked(uint32_t off)
{
    // Bit 0 of a reset line's value set means released, clear means held in reset.
    if (off <= 0xC) return reset_[off / 4];
    if (off >= 0x10 && off <= 0x1C) return spi_->read(off);
    if (off >= reg::I2cBase && off < reg::TsBase) {
        // n is the master index; the low 12 bits of the offset pick its register.
        int n = int((off - reg::I2cBase) / reg::I2cStride);
        Master& m = i2c_[size_t(n)];
        switch (off & 0xFFF) {
            case 0x0: {
                // Status: bit 0 the last piece completed, bit 1 busy. Reading
                // acknowledges the completion.
                uint32_t v = (m.done ? 1u : 0u) | (m.busy ? 2u : 0u);
                // Reading clears the completion, so a second read shows bit 0 clear until the next
                // piece finishes.
                m.done = false;
                return v;
            }
            case 0x4:
                // The access is still served; it is only recorded as a problem.
                if (m.busy) problem("m" + std::to_string(n) + ": data register read while a piece is in progress");
                return m.data;
            case 0x8:
                return m.config;
            default:
                return 0;
        }
    }
    if (off >= reg::TsBase && off < reg::IntStatus) {
        // Each port has 0x1000 bytes; the port sees only the offset within them.
        int p = int((off - reg::TsBase) / 0x1000);
        return ts_[size_t(p)]->read(off & 0xFFF);
    }
    if (off == reg::IntStatus) return status_;
    if (off == reg::IntMasterEnable) return masterEnable_;
    if (off >= reg::IntEnable1 && off < reg::IntPortEnable0) return enables_[(off - reg::IntEnable1) / 4];
    // Four per-port enable words, one per TS port.
    if (off >= reg::IntPortEnable0 && off <= reg::IntPortEnable0 + 12)
        return portEnables_[(off - reg::IntPortEnable0) / 4];
    return 0;
}

void Bridge::writeLocked(uint32_t off, uint32_t value)
{
    // Listeners hear only a change of bit 0, with true on entering reset; a write that keeps bit 0
    // notifies nobody.
    if (off <= 0xC) {
        int line = int(off / 4);
        bool wasReset = !(reset_[size_t(line)] & 1);
        reset_[size_t(line)] = value;
        bool inReset = !(value & 1);
        if (inReset != wasReset)
            for (auto& fn : resetListeners_[size_t(line)]) fn(inReset);
        return;
    }
    // Like the I2C and TS writes, this returns before updateLine; only the interrupt registers
    // re-evaluate the line.
    if (off >= 0x10 && off <= 0x1C) return spi_->write(off, value);
    if (off >= reg::I2cBase && off < reg::TsBase) {
        int n = int((off - reg::I2cBase) / reg::I2cStride);
        Master& m = i2c_[size_t(n)];
        switch (off & 0xFFF) {
            case 0x0:
                return startPiece(n, value);
            case 0x4:
                if (m.busy) problem("m" + std::to_string(n) + ": data register written while a piece is in progress");
                m.data = value;
                return;
            case 0x8:
                m.config = value;
                return;
            default:
                return;
        }
    }
    if (off >= reg::TsBase && off < reg::IntStatus) {
        int p = int((off - reg::TsBase) / 0x1000);
        ts_[size_t(p)]->write(off & 0xFFF, value);
        return;
    }
    if (off == reg::IntStatus) {
        // Writing 0x10 clears bit 4 alone and leaves every other pending bit.
        status_ &= ~value;  // write one to clear
    } else if (off == reg::IntMasterEnable) {
        masterEnable_ = value;
    } else if (off >= reg::IntEnable1 && off < reg::IntPortEnable0) {
        enables_[(off - reg::IntEnable1) / 4] = value;
    } else if (off >= reg::IntPortEnable0 && off <= reg::IntPortEnable0 + 12) {
        portEnables_[(off - reg::IntPortEnable0) / 4] = value;
    }
    updateLine();
}

// Every control word is recorded as an I2cPiece, whether refused, failed or completed. The checks
// run in this order: busy, unconfigured, stuck.
void Bridge::startPiece(int n, uint32_t control)
{
    Master& m = i2c_[size_t(n)];
    I2cPiece rec{n, control, m.data, false, {}};
    auto refuse = [&](const std::string& why) {
        rec.problem = why;
        pieces_.push_back(rec);
        problem("m" + std::to_string(n) + ": " + why + " (control " + hex(control) + ")");
    };
    if (m.busy) return refuse("control word written while a piece is in progress");
    if (m.config == 0) return refuse("master not configured");
    if (m.stuck) {
        rec.problem = "master stuck";
        pieces_.push_back(rec);
        // A stuck master stays busy with no timer, so it never completes; setMasterStuck(false)
        // frees it.
        m.busy = true;
        return;
    }
    uint64_t duration = 0;
    bool ok = runPiece(n, control, &duration);
    // Collected before the result is checked, so the bus segments of a failed piece are logged
    // too.
    collectLog(n);
    if (!ok) {
        // Not acknowledged: the master gives up the bus and never reports
        // completion of the piece.
        rec.problem = "not acknowledged";
        // Busy stays false and no status bit is set, so the master takes the next control word at
        // once.
        pieces_.push_back(rec);
        return;
    }
    rec.completed = true;
    pieces_.push_back(rec);
    m.busy = true;
    m.duration = duration;
    // holdCountdown counts completed pieces: 1 holds the next one, 0 holds none. A held piece
    // stays busy until releaseHeldPiece schedules its finish.
    if (m.holdCountdown && --m.holdCountdown == 0) {
        m.held = true;
        return;
    }
    scheduleFinish(n);
}

void Bridge::scheduleFinish(int n)
{
    i2c_[size_t(n)].timer = sched_.after(i2c_[size_t(n)].duration, [this, n] {
        // The callback runs from the scheduler, outside read32 and write32, so it takes the lock
        // itself.
        std::lock_guard<std::recursive_mutex> g(mutex_);
        finishPiece(n);
    });
}

bool Bridge::runPiece(int n, uint32_t c, uint64_t* duration)
{
    Master& m = i2c_[size_t(n)];
    // Flags: 0x80 first (start and address), 0x40 last (stop), 0x20 or 0x10 two or one sub-address
    // bytes, low nibble the byte count. Byte 1 is the address byte, bit 0 meaning read; bytes 2
    // and 3 are the sub-address or, for a write, the first data bytes.
    uint8_t flags = uint8_t(c & 0xFF);
    uint8_t addr = uint8_t(c >> 8);
    uint8_t b2 = uint8_t(c >> 16), b3 = uint8_t(c >> 24);
    bool first = flags & 0x80, last = flags & 0x40;
    bool read = addr & 1;
    unsigned count = flags & 0x0F;
    unsigned subs = (flags & 0x20) ? 2 : (flags & 0x10) ? 1 : 0;
    uint64_t bytes = 0, conditions = 0;
    // Count 0, more than 4 for a read, or more than 6 for a write fails before the bus is touched.
    if (count == 0 || count > (read ? 4u : 6u)) {
        problem("m" + std::to_string(n) + ": byte count " + std::to_string(count) + " out of range");
        return false;
    }
    if (!first && !m.open) {
        problem("m" + std::to_string(n) + ": continuation piece without an open transfer");
        return false;
    }
    // On a missing acknowledge the bus is released with a stop and the transfer closed.
    auto abort = [&] {
        m.bus.stop();
        m.open = false;
        return false;
    };
    if (first) {
        if (m.open) problem("m" + std::to_string(n) + ": new transfer started before the previous one stopped");
        ++conditions;
        // A read with a sub-address is a combined transfer: a start in write mode, the sub-address
        // bytes, then a repeated start with the read address, which is the second condition
        // counted.
        if (read && subs) {
            ++bytes;
            if (!m.bus.start(addr & 0xFE)) return abort();
            uint8_t sub[2] = {b2, b3};
            for (unsigned i = 0; i < subs; ++i) {
                ++bytes;
                if (!m.bus.write(sub[i])) return abort();
            }
            ++conditions;
        }
        ++bytes;
        if (!m.bus.start(addr)) return abort();
        m.open = true;
    }
    if (read) {
        uint32_t v = 0;
        // Received bytes fill data little-endian: the first lands in bits 0 to 7.
        for (unsigned i = 0; i < count; ++i) v |= uint32_t(m.bus.read()) << (8 * i);
        m.data = v;
        bytes += count;
    } else {
        // Writes send b2, b3, then data from its low byte up; a count of 3 sends b2, b3 and data
        // bits 0 to 7.
        uint8_t out[6] = {b2, b3, uint8_t(m.data), uint8_t(m.data >> 8), uint8_t(m.data >> 16), uint8_t(m.data >> 24)};
        for (unsigned i = 0; i < count; ++i) {
            ++bytes;
            if (!m.bus.write(out[i])) return abort();
        }
    }
    if (last) {
        m.bus.stop();
        m.open = false;
        ++conditions;
    }
    *duration = bytes * kByteNs + conditions * kStartStopNs;
    return true;
}

void Bridge::finishPiece(int n)
{
    Master& m = i2c_[size_t(n)];
    m.busy = false;
    m.done = true;
    m.timer = 0;
    status_ |= 1u << n;
    updateLine();
}

void Bridge::collectLog(int n)
{
    Master& m = i2c_[size_t(n)];
    auto& l = m.bus.log();
    // The last segment may still grow with the next piece of the transfer;
    // it is logged once the transfer has moved on.
    size_t complete = m.open ? l.size() - 1 : l.size();
    for (; m.logged < complete; ++m.logged) log_.push_back(formatSegment(n, l[m.logged]));
    // The bus log is cleared only between transfers and past 256 segments, so logged stays a valid
    // index.
    if (!m.open && l.size() > 256) {
        m.bus.clearLog();
        m.logged = 0;
    }
}

void Bridge::raiseStatus(uint32_t bits)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    status_ |= bits;
    updateLine();
}

void Bridge::updateLine()
{
    // I2C completions always reach the line; a TS port's block completion
    // only while that port's interrupt is enabled; bits 8 to 11 as they come.
    uint32_t mask = 0x00F | 0xF00;
    for (int p = 0; p < 4; ++p)
        if (portEnables_[size_t(p)] & 1) mask |= 1u << (4 + p);
    bool asserted = !neverRaise_ && (masterEnable_ & 1) && (status_ & mask);
    // The callback hears only changes of the line, not every evaluation.
    if (asserted == line_) return;
    line_ = asserted;
    if (irqOut_) irqOut_(asserted);
}

void Bridge::problem(const std::string& text)
{
    problems_.push_back(text);
}

void Bridge::setInterruptOutput(std::function<void(bool)> out)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    irqOut_ = std::move(out);
}

void Bridge::onResetLine(int line, std::function<void(bool)> fn)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    resetListeners_[size_t(line)].push_back(std::move(fn));
}

void Bridge::setSpiController(std::unique_ptr<SpiController> spi)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    spi_ = std::move(spi);
}

void Bridge::setTsPort(int port, std::unique_ptr<TsPort> p)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    ts_[size_t(port)] = std::move(p);
}

void Bridge::setInterruptNeverRaised(bool on)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    neverRaise_ = on;
    updateLine();
}

void Bridge::setMasterStuck(int master, bool on)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    Master& m = i2c_[size_t(master)];
    m.stuck = on;
    // Only a busy master with no pending timer is freed; a piece whose timer is running still
    // finishes on its own.
    if (!on && m.busy && !m.timer) m.busy = false;
}

void Bridge::holdPiece(int master, unsigned nth)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    i2c_[size_t(master)].holdCountdown = nth;
}

void Bridge::releaseHeldPiece(int master)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    Master& m = i2c_[size_t(master)];
    if (!m.held) return;
    m.held = false;
    // The finish is scheduled with the duration stored when the piece ran, counted from now.
    scheduleFinish(master);
}

uint32_t Bridge::status() const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return status_;
}
uint32_t Bridge::masterEnable() const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return masterEnable_;
}
uint32_t Bridge::interruptEnable(int index) const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return enables_[size_t(index)];
}
uint32_t Bridge::portInterruptEnable(int port) const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return portEnables_[size_t(port)];
}
uint32_t Bridge::resetLine(int line) const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return reset_[size_t(line)];
}
void Bridge::setResetLine(int line, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    // Unlike a register write, this sets the line without notifying the reset listeners.
    reset_[size_t(line)] = value;
}
uint32_t Bridge::i2cConfig(int master) const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return i2c_[size_t(master)].config;
}
std::vector<I2cPiece> Bridge::pieces() const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return pieces_;
}
void Bridge::clearPieces()
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    pieces_.clear();
    // The I2C log and the problems are cleared together with the pieces.
    log_.clear();
    problems_.clear();
}
std::vector<std::string> Bridge::i2cLog() const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return log_;
}
std::vector<std::string> Bridge::problems() const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return problems_;
}
bool Bridge::interruptAsserted() const
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return line_;
}

}  // namespace sim
