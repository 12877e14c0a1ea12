// The vendor property set on a channel's antenna pin, as a maintenance
// program reaches it: the channel's tuner filter found by its friendly name,
// its graph built so that the antenna pin exists, and the property sent to
// that pin.
#pragma once

#include "context.h"

#include <platform/bdauser.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace marlinctl {

// Ids of the vendor set (KSPROPSETID_BdaCtrl) the commands use.
enum class Ctrl : ULONG {
    InputStreamId = 14,
    MacAddress = 15,
    PlpNumber = 22,
    RegisterData = 25,
    DemodMode = 60,
    FlashId = 100,
    FlashErase = 101,
    FlashPage = 102,
    FlashWord = 103,
};

// Sends the vendor set's items to an antenna pin.
class BoardPin {
public:
    // Uses a pin of a graph that is already built (a tuned channel).
    explicit BoardPin(platform::ksuser::Pin& pin) : pin_(&pin) {}
    // Opens the channel's (0 to 3) tuner filter of the card and builds its graph.
    BoardPin(host::Machine& m, size_t card, int channel);
    ~BoardPin();

    // A get: instance bytes after the KSPROPERTY; the data buffer's size is
    // data.size(). Throws with the item's name on failure.
    ULONG get(Ctrl id, const std::string& what, const std::vector<uint8_t>& instance, std::vector<uint8_t>& data);
    void set(Ctrl id, const std::string& what, std::vector<uint8_t> data, const std::vector<uint8_t>& instance = {});
    // The same without throwing.
    NTSTATUS tryGet(Ctrl id, const std::vector<uint8_t>& instance, std::vector<uint8_t>& data, ULONG* returned);
    NTSTATUS trySet(Ctrl id, std::vector<uint8_t> data, const std::vector<uint8_t>& instance = {});
    // The demodulator family of the tuner filter the pin belongs to (a pin
    // of a filter opened here only).
    platform::bdauser::Family family() const { return graph_->family(); }

private:
    std::unique_ptr<platform::bdauser::Graph> graph_;
    platform::ksuser::Pin* pin_ = nullptr;
};

// The vendor set's GUID as an application names it.
extern const GUID kBdaCtrlSet;

}  // namespace marlinctl
