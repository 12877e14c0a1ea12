#include "bdatuner.h"

#define VM_SOURCE "bdatuner"

namespace {
KSPIN_MEDIUM tunerMedium[4] = {};
const KSPIN_DESCRIPTOR_EX tunerPins[4] = {
    {NULL, NULL, {0, NULL, 1, &tunerMedium[0], 0, NULL, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}}, 0, 1, 0, NULL, NULL},
    {NULL, NULL, {0, NULL, 1, &tunerMedium[1], 0, NULL, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}}, 0, 1, 0, NULL, NULL},
    {NULL, NULL, {0, NULL, 1, &tunerMedium[2], 0, NULL, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}}, 0, 1, 0, NULL, NULL},
    {NULL, NULL, {0, NULL, 1, &tunerMedium[3], 0, NULL, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}}, 0, 1, 0, NULL, NULL},
};
KSFILTER_DESCRIPTOR tunerFilters[4] = {
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &tunerPins[0], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &tunerPins[1], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &tunerPins[2], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &tunerPins[3], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
};
const ULONG kDemodTypePlaceholder = 64;
}  // namespace

BDATuner::BDATuner(Device* device, PDEVICE_OBJECT pdo, ULONG channel, ULONG mode)
    : device_(device), pdo_(pdo), channel_(channel), mode_(mode), boardId_(0), demodType_(NULL)
{
}

BDATuner::~BDATuner() { delete[] demodType_; }

bool BDATuner::createTunerDemodObj(ULONG boardId)
{
    boardId_ = boardId;
    demodType_ = new UCHAR[kDemodTypePlaceholder];
    return demodType_ != NULL;
}

NTSTATUS BDATuner::createFilterFactories(PKSDEVICE ksDevice)
{
    tunerMedium[channel_ - 1].Id = boardId_;
    PKSFILTERFACTORY factory = NULL;
    return KsCreateFilterFactory(ksDevice->FunctionalDeviceObject, &tunerFilters[channel_ - 1], NULL, NULL,
                                 KSCREATE_ITEM_FREEONSTOP, NULL, NULL, &factory);
}

void BDATuner::powerUpThread()
{
    // Channel 1 releases all four demodulators from reset.
    if (channel_ == 1) {
        device_->DVB_SET_DemodReset(0x0);
        device_->DVB_SET_DemodReset(0x4);
        device_->DVB_SET_DemodReset(0x8);
        device_->DVB_SET_DemodReset(0xC);
    }
}
