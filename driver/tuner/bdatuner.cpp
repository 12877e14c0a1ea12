#include "bdatuner.h"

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
const ULONG kDemodTypePlaceholder = 64;

// What the link's initialize does: identify the demodulator, then create
// and initialise demodulator and RF tuner together.
void initializeChips(ChipLink* link)
{
    DemodBus bus = link->bus;
    DbgPrint("Demodpath =%d", bus.demodPath);
    const DemodCreateParam param = {1, 0xC8, kTunerI2cViaRepeater, 0, 2, 0xC0};
    WriteOneRegister(bus, 0xCC, 0x00, 0x00);
    UCHAR high = 0, low = 0;
    if (ReadRegister(bus, 0xCC, 0xFB, &high, 1) != DemodResult::Ok) return;
    if (ReadRegister(bus, 0xCC, 0xFD, &low, 1) != DemodResult::Ok) return;
    ULONG id = ((ULONG)high << 8) | low;
    DbgPrint("sony chip id is 0x%x  0x%x  0x%x.\n", high, low, id);
    if (id != kDemodChipId) return;
    sony_integ_Create(bus, &link->integ, &param);
    if (sony_integ_Initialize(bus, &link->integ) != DemodResult::Ok)
        DbgPrint("sony_integ_Initialize failed.\n");
    else
        DbgPrint("sony_integ_Initialize successfully.\n");
}
}  // namespace

BDATuner::BDATuner(Device* device, PDEVICE_OBJECT pdo, ULONG channel, ULONG mode)
    : device_(device), pdo_(pdo), channel_(channel), mode_(mode), boardId_(0), demodType_(NULL)
{
    RtlZeroMemory(&chips_, sizeof(chips_));
    chips_.bus.device = device;
    chips_.bus.demodPath = (UCHAR)channel;
}

BDATuner::~BDATuner()
{
    delete[] demodType_;
}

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
    initializeChips(&chips_);
}
