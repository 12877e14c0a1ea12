/*
 * Emulates an I2C slave that is selected only while present and when the address byte, read bit
 * masked off, matches its address. A write's first byte sets the register pointer. Each later byte
 * stored or read advances the pointer, which wraps after 255.
 */
#include "register_file.h"

namespace testsupport {

bool RegisterFile::start(uint8_t addressByte)
{
    selected_ = present && (addressByte & 0xFE) == address_;
    expectPointer_ = selected_ && !(addressByte & 1);
    return selected_;
}

bool RegisterFile::write(uint8_t byte)
{
    if (!selected_) return false;
    if (expectPointer_) {
        pointer_ = byte;
        expectPointer_ = false;
    } else {
        regs[pointer_++] = byte;
    }
    return true;
}

uint8_t RegisterFile::read()
{
    return selected_ ? regs[pointer_++] : 0xFF;
}

void RegisterFile::stop()
{
    selected_ = false;
}

}  // namespace testsupport
