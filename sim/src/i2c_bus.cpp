/*
 * Routes I2C traffic to the attached devices and logs each START as a segment holding address,
 * direction, acknowledge and the bytes that followed.
 */
#include <sim/i2c.h>

#include <algorithm>
#include <cstdio>

namespace sim {

void I2cBus::attach(std::shared_ptr<I2cDevice> device)
{
    devices_.push_back(std::move(device));
}

void I2cBus::detach(const I2cDevice* device)
{
    devices_.erase(std::remove_if(devices_.begin(), devices_.end(), [&](auto& d) { return d.get() == device; }),
                   devices_.end());
}

bool I2cBus::start(uint8_t addressByte)
{
    target_ = nullptr;
    I2cSegment seg;
    seg.read = addressByte & 1;
    seg.address = addressByte & 0xFE;
    // Devices are asked in attach order and the first to acknowledge takes the transfer, so an
    // earlier device shadows a later one at the same address.
    for (auto& d : devices_)
        if (d->start(addressByte)) {
            target_ = d.get();
            break;
        }
    seg.acknowledged = target_ != nullptr;
    log_.push_back(seg);
    return seg.acknowledged;
}

bool I2cBus::write(uint8_t byte)
{
    // Bytes after an unacknowledged address are neither logged nor delivered.
    if (!target_) return false;
    log_.back().bytes.push_back(byte);
    return target_->write(byte);
}

uint8_t I2cBus::read()
{
    // Nobody drives the bus: the pull-ups read as ones.
    uint8_t b = target_ ? target_->read() : 0xFF;
    if (target_) log_.back().bytes.push_back(b);
    return b;
}

void I2cBus::stop()
{
    // Every device sees the STOP condition on the wire.
    for (auto& d : devices_) d->stop();
    target_ = nullptr;
}

std::string formatSegment(int master, const I2cSegment& s)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "m%d %s %02x", master, s.read ? "rd" : "wr", s.address);
    std::string line = buf;
    for (uint8_t b : s.bytes) {
        std::snprintf(buf, sizeof buf, " %02x", b);
        line += buf;
    }
    // An unacknowledged segment carries no bytes, so it prints as, for example, "m1 rd c0 nak".
    if (!s.acknowledged) line += " nak";
    return line;
}

}  // namespace sim
