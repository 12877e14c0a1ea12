// One channel of the CXD6802-family demodulator as its I2C bus sees it: four
// slave addresses, each with a banked register space (register 00h selects
// the bank), the chip id, the start-up and TS output registers, and the I2C
// repeater (slave X, bank 00h, register 08h) that gates the RF tuner's bus.
// While its reset line is held the chip answers nothing; releasing it
// brings every register back to its power-on value.
#pragma once

#include <sim/i2c.h>
#include <sim/rf/environment.h>
#include <sim/scheduler.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

// AtscCore has no address: the ATSC core's registers, reached only through
// the commands of slave R.
enum class DemodSlave { T = 0, X = 1, R = 2, A = 3, AtscCore = 4 };

struct DemodConfig {
    uint8_t baseAddress = 0xC8;  // slave T; X = +4, R = -0x40, A = -0xA8
    uint16_t chipId = 0x197;     // 10 bits: slave X bank 00h FBh (bits 1-0), FDh
    // TS output form of the chip's own setting (slave T bank 00h C4h, and
    // bank 01h C1h for TLV output): serial on data pin 0 by default.
    uint8_t tsSerialConfig = 0x80;
};

// What the registers say the chip is set up for.
struct DemodSetup {
    enum class Power { Shutdown, Sleep, Active };
    Power power = Power::Shutdown;
    int system = 0;             // DemodSystem numbering; 0 unless Active
    uint32_t bandwidthKHz = 0;  // 0 when the standard's band registers are not decoded
    uint32_t ifWord = 0;
    uint8_t crystal = 0;  // slave X bank 00h 14h
    bool tunerI2cViaRepeater = false;
    bool tsOutputOn = false;      // Active, output switch on
    uint8_t tsHighImpedance = 0;  // slave T bank 00h 81h: one bit per data pin
    uint8_t tsClockPeriod = 0;    // slave T bank 00h D9h
    bool tsSerial = false;
    // DVB-T: the low-priority stream is asked for (bank 10h 67h bit 0).
    bool lowPriority = false;
    // DVB-T2: the data PLP asked for (bank 23h AFh, taken when ADh is 01h),
    // -1 when the chip chooses; the profiles accepted (bank 2Eh 10h).
    int plpId = -1;
    enum class T2Profile { Any, Base, Lite };
    T2Profile t2Profile = T2Profile::Any;
    // ISDB-C: the stream of a TSMF multiplex asked for (bank 49h 32h..37h):
    // by TS id and network id, or by relative number 1 to 15.
    bool tsmfRelative = false;
    uint16_t tsmfTsId = 0;
    uint16_t tsmfNetworkId = 0;
    uint8_t tsmfRelativeNumber = 0;
    // ATSC: acquisition runs (soft reset command, no abort since).
    bool atscRunning = false;
    // DVB-C2: the carrier position and data slice asked for (bank 50h
    // 7Ah..7Eh, taken when 87h is 01h and 7Dh 02h), -1 before; the data
    // PLP (7Fh) in plpId.
    uint32_t c2CarrierPosition = 0;
    int c2DataSlice = -1;
};

struct DemodWrite {
    DemodSlave slave;
    uint8_t bank;
    uint8_t sub;
    uint8_t value;
    bool operator==(const DemodWrite& o) const
    {
        return slave == o.slave && bank == o.bank && sub == o.sub && value == o.value;
    }
};

class TunerModel;

class DemodModel : public I2cDevice {
public:
    explicit DemodModel(const DemodConfig& config = {});

    bool start(uint8_t addressByte) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

    // Devices on the tuner's side of the repeater.
    void attachBehindRepeater(std::shared_ptr<I2cDevice> device);
    // The reset pin (true while held in reset).
    void setReset(bool inReset);
    void setChipId(uint16_t id);

    // Register contents (a backdoor: no bus traffic, no side effects).
    uint8_t reg(DemodSlave slave, uint8_t bank, uint8_t sub) const;
    void setReg(DemodSlave slave, uint8_t bank, uint8_t sub, uint8_t value);
    uint8_t bank(DemodSlave slave) const;
    // Answers registers whose value the chip computes (status, monitors)
    // before the receiver behaviour does; nullopt passes the read on.
    using ReadHook = std::function<std::optional<uint8_t>(DemodSlave, uint8_t bank, uint8_t sub)>;
    void setReadHook(ReadHook hook);

    // The signals at the antenna and the tuner in front of the chip: from
    // then on the chip acquires what its set-up and the tuner's frequency
    // find there, starting again at each soft reset (slave T bank 00h FEh)
    // and when the demodulator is enabled (slave X bank 00h 18h = 00h).
    void connectRf(std::shared_ptr<const rf::Antenna> antenna, std::shared_ptr<const TunerModel> tuner,
                   Scheduler& clock);
    // The stream on the TS output: locked, and the output switched on.
    std::optional<rf::StreamKey> liveStream() const;

    DemodSetup setup() const;
    bool repeaterOpen() const;
    bool frozen() const;
    bool inReset() const;
    // Every register write since the last clear, in order.
    std::vector<DemodWrite> writes() const;
    void clearWrites();

private:
    std::optional<DemodSlave> slaveOf(uint8_t addressByte) const;
    uint8_t value(DemodSlave s, uint8_t bank, uint8_t sub) const;
    void store(DemodSlave s, uint8_t sub, uint8_t value);
    void powerOn();
    bool gateOpen() const;
    DemodSetup setupLocked() const;
    // Asks the standard's receiver behaviour; nullopt without one.
    template <typename Result, typename Ask>
    std::optional<Result> askReceiver(Ask ask) const;

    DemodConfig config_;
    mutable std::mutex mutex_;
    std::map<uint32_t, uint8_t> regs_;
    uint8_t bank_[4] = {};
    bool frozen_ = false;
    bool reset_ = false;
    // The transaction in progress.
    std::optional<DemodSlave> selected_;
    bool expectSub_ = false;
    uint8_t pointer_[4] = {};
    bool forwarding_ = false;
    I2cDevice* forwardTarget_ = nullptr;
    std::vector<std::shared_ptr<I2cDevice>> behind_;
    std::vector<DemodWrite> writes_;
    ReadHook readHook_;
    std::shared_ptr<const rf::Antenna> antenna_;
    std::shared_ptr<const TunerModel> tuner_;
    Scheduler* clock_ = nullptr;
    uint64_t acquireFromNs_ = 0;
    uint64_t replyAtNs_ = 0;  // slave R: the command's reply shows from then on
};

}  // namespace sim
