#include <sim/storage/eeprom.h>

namespace sim {

Eeprom24c02::Eeprom24c02(Scheduler& scheduler, uint8_t address) : sched_(scheduler), address_(address & 0xFE)
{
    mem_.fill(0xFF);  // as shipped: erased
}

bool Eeprom24c02::start(uint8_t addressByte)
{
    std::lock_guard<std::mutex> g(mutex_);
    // A repeated START ends a write that has not seen its STOP: the latch is
    // dropped, as the part does.
    discardLatch();
    selected_ = !absent_ && !busy_ && (addressByte & 0xFE) == address_;
    if (!selected_) return false;
    reading_ = addressByte & 1;
    expectWordAddress_ = !reading_;
    return true;
}

bool Eeprom24c02::write(uint8_t byte)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!selected_ || reading_) return false;
    if (expectWordAddress_) {
        pointer_ = byte;
        expectWordAddress_ = false;
        return true;
    }
    // Within a write the low four address bits roll over inside the page.
    size_t slot = pointer_ & (kPage - 1);
    if (!haveData_) latchPage_ = uint8_t(pointer_ & ~(kPage - 1));
    latch_[slot] = byte;
    latched_[slot] = true;
    haveData_ = true;
    pointer_ = uint8_t((pointer_ & ~(kPage - 1)) | ((pointer_ + 1) & (kPage - 1)));
    return true;
}

uint8_t Eeprom24c02::read()
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!selected_ || !reading_) return 0xFF;
    return mem_[pointer_++];  // reads run on through the whole array
}

void Eeprom24c02::stop()
{
    std::lock_guard<std::mutex> g(mutex_);
    // Every device on the bus sees the STOP; only the addressed one acts.
    if (selected_ && !reading_ && haveData_) commitLocked();
    discardLatch();
    selected_ = false;
}

void Eeprom24c02::commitLocked()
{
    for (size_t i = 0; i < kPage; ++i)
        if (latched_[i]) mem_[latchPage_ | i] = latch_[i];
    ++generation_;
    busy_ = true;
    std::weak_ptr<Eeprom24c02> self = weak_from_this();
    sched_.after(kWriteCycleNs, [self] {
        if (auto p = self.lock()) {
            std::lock_guard<std::mutex> g(p->mutex_);
            p->busy_ = false;
        }
    });
}

void Eeprom24c02::discardLatch()
{
    latched_.fill(false);
    haveData_ = false;
}

std::vector<uint8_t> Eeprom24c02::image() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return std::vector<uint8_t>(mem_.begin(), mem_.end());
}

void Eeprom24c02::load(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> g(mutex_);
    mem_.fill(0xFF);
    for (size_t i = 0; i < bytes.size() && i < kSize; ++i) mem_[i] = bytes[i];
}

uint64_t Eeprom24c02::generation() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return generation_;
}

void Eeprom24c02::setAbsent(bool absent)
{
    std::lock_guard<std::mutex> g(mutex_);
    absent_ = absent;
}

bool Eeprom24c02::inWriteCycle() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return busy_;
}

}  // namespace sim
