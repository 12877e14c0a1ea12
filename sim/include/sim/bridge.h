// The card's PCIe bridge as the host sees it through its register window:
// demodulator reset lines, SPI controller, four I2C masters, four TS DMA
// ports and the interrupt block.
#pragma once

#include <sim/bridge_parts.h>
#include <sim/i2c.h>
#include <sim/scheduler.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

namespace reg {
constexpr uint32_t ResetLine0 = 0x0;
constexpr uint32_t SpiControl = 0x10;
constexpr uint32_t I2cBase = 0x4000;
constexpr uint32_t I2cStride = 0x1000;
constexpr uint32_t TsBase = 0x8000;
constexpr uint32_t IntStatus = 0xC000;
constexpr uint32_t IntMasterEnable = 0xC004;
constexpr uint32_t IntEnable1 = 0xC008;      // 0xC008 .. 0xC014
constexpr uint32_t IntPortEnable0 = 0xC018;  // + 4 * port
constexpr uint32_t WindowSize = 0x10000;
}  // namespace reg

// One piece as a master executed it (or refused it).
struct I2cPiece {
    int master;
    uint32_t control;
    uint32_t data;  // data register when the piece started
    bool completed;
    std::string problem;  // why the piece did not run, empty when it did
};

class Bridge {
public:
    explicit Bridge(Scheduler& scheduler);
    ~Bridge();

    // Register window (offsets inside BAR 0).
    uint32_t read32(uint32_t offset);
    void write32(uint32_t offset, uint32_t value);

    // Wiring.
    void setInterruptOutput(std::function<void(bool asserted)> out);
    I2cBus& bus(int master) { return i2c_[size_t(master)].bus; }
    // Reset line n (0..3) changes; inReset is true while bit 0 is low.
    void onResetLine(int line, std::function<void(bool inReset)> fn);
    void setSpiController(std::unique_ptr<SpiController> spi);
    void setTsPort(int port, std::unique_ptr<TsPort> p);
    TsPort& tsPort(int port) { return *ts_[size_t(port)]; }
    // Lock shared by the register window and everything behind it.
    std::recursive_mutex& lock() { return mutex_; }

    // Raised by blocks behind the bridge (TS ports) and by tests.
    void raiseStatus(uint32_t bits);

    // Fault knobs.
    void setInterruptNeverRaised(bool on);
    // Master n takes every control word and then hangs: nothing reaches the
    // bus, the piece never completes and the master stays busy until the
    // knob is cleared.
    void setMasterStuck(int master, bool on);
    // The nth piece started on the master from now (1: the next) stays in
    // progress, as when a device stretches the clock, until released.
    void holdPiece(int master, unsigned nth);
    void releaseHeldPiece(int master);

    // Observation.
    uint32_t status() const;
    uint32_t masterEnable() const;
    uint32_t interruptEnable(int index) const;  // 0xC008 + 4 * index, index 0..3
    uint32_t portInterruptEnable(int port) const;
    uint32_t resetLine(int line) const;
    void setResetLine(int line, uint32_t value);  // backdoor, as after power-on
    uint32_t i2cConfig(int master) const;
    std::vector<I2cPiece> pieces() const;
    void clearPieces();
    std::vector<std::string> i2cLog() const;  // all masters, in order
    std::vector<std::string> problems() const;
    bool interruptAsserted() const;

private:
    struct Master {
        I2cBus bus;
        uint32_t control = 0;
        uint32_t data = 0;
        uint32_t config = 0;
        bool busy = false;
        bool open = false;  // a transaction is open on the bus (no STOP yet)
        bool done = false;
        bool stuck = false;  // fault knob
        unsigned holdCountdown = 0;  // holdPiece
        bool held = false;
        uint64_t duration = 0;  // of the piece in progress
        uint64_t timer = 0;
        size_t logged = 0;
    };

    uint32_t readLocked(uint32_t offset);
    void writeLocked(uint32_t offset, uint32_t value);
    void startPiece(int n, uint32_t control);
    bool runPiece(int n, uint32_t control, uint64_t* durationNs);
    void scheduleFinish(int n);
    void finishPiece(int n);
    void updateLine();
    void problem(const std::string& text);
    void collectLog(int n);

    Scheduler& sched_;
    mutable std::recursive_mutex mutex_;
    std::array<Master, 4> i2c_;
    std::array<uint32_t, 4> reset_{};
    std::array<std::vector<std::function<void(bool)>>, 4> resetListeners_;
    std::unique_ptr<SpiController> spi_;
    std::array<std::unique_ptr<TsPort>, 4> ts_;
    uint32_t status_ = 0;
    uint32_t masterEnable_ = 0;
    std::array<uint32_t, 4> enables_{};
    std::array<uint32_t, 4> portEnables_{};
    bool neverRaise_ = false;
    bool line_ = false;
    std::function<void(bool)> irqOut_;
    std::vector<I2cPiece> pieces_;
    std::vector<std::string> log_;
    std::vector<std::string> problems_;
};

}  // namespace sim
