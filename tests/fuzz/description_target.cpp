// The machine description parser: any text is either a description or a
// DescriptionError naming what is wrong; nothing else escapes it.
#include "fuzz_targets.h"

#include <host/description.h>

#include <string>

namespace fuzz {

int machineDescription(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        host::MachineDescription d = host::MachineDescription::parse(text);
        if (d.cards.size() > host::kMaxCards) fail("machine_description", "more cards than the machine takes");
    } catch (const host::DescriptionError& e) {
        if (!*e.what()) fail("machine_description", "an error without a message");
    } catch (const std::exception& e) {
        fail("machine_description", "an error other than DescriptionError escaped", e.what());
    }
    return 0;
}

}  // namespace fuzz
