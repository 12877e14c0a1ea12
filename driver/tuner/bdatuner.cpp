#include "bdatuner.h"

#include "demodtypes.h"

#define VM_SOURCE "bdatuner"

namespace {
KSPIN_MEDIUM tunerMedium[4] = {};
const KSPIN_DESCRIPTOR_EX tunerPins[4] = {
    {NULL,
     NULL,
     {0, NULL, 1, &tunerMedium[0], 0, NULL, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}},
     0,
     1,
     0,
     NULL,
     NULL},
    {NULL,
     NULL,
     {0, NULL, 1, &tunerMedium[1], 0, NULL, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}},
     0,
     1,
     0,
     NULL,
     NULL},
    {NULL,
     NULL,
     {0, NULL, 1, &tunerMedium[2], 0, NULL, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}},
     0,
     1,
     0,
     NULL,
     NULL},
    {NULL,
     NULL,
     {0, NULL, 1, &tunerMedium[3], 0, NULL, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}},
     0,
     1,
     0,
     NULL,
     NULL},
};
KSFILTER_DESCRIPTOR tunerFilters[4] = {
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &tunerPins[0], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &tunerPins[1], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &tunerPins[2], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &tunerPins[3], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
};
}  // namespace

BDATuner::BDATuner(Device* device, PDEVICE_OBJECT pdo, ULONG channel, ULONG mode)
    : device_(device), pdo_(pdo), channel_(channel), mode_(mode), boardId_(0), _p_tuner_demod(NULL)
{
}

BDATuner::~BDATuner()
{
    delete _p_tuner_demod;
    _p_tuner_demod = NULL;
}

bool BDATuner::createTunerDemodObj(ULONG boardId)
{
    CTunerDemodType* type = createDemodType(mode_, channel_);
    if (!type) return false;
    _p_tuner_demod = type;
    boardId_ = boardId;
    type->setDevice(device_);
    return true;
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
    ULONG done = 0;
    _p_tuner_demod->apiInitEnvironment(&done);
    _p_tuner_demod->resetCurrentParameters();
}
