// Capture filter descriptors of channels A..D (substitute until the capture
// filters land: input pin 0 with exactly one medium, as the start expects).
#include "../core/device.h"

namespace {
KSPIN_MEDIUM captureMedium[4] = {};
const KSPIN_DESCRIPTOR_EX capturePins[4] = {
    {NULL, NULL, {0, NULL, 1, &captureMedium[0], 0, NULL, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}}, 0, 1, 0, NULL, NULL},
    {NULL, NULL, {0, NULL, 1, &captureMedium[1], 0, NULL, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}}, 0, 1, 0, NULL, NULL},
    {NULL, NULL, {0, NULL, 1, &captureMedium[2], 0, NULL, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}}, 0, 1, 0, NULL, NULL},
    {NULL, NULL, {0, NULL, 1, &captureMedium[3], 0, NULL, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, NULL, NULL, {0}}, 0, 1, 0, NULL, NULL},
};
KSFILTER_DESCRIPTOR captureFilters[4] = {
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &capturePins[0], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &capturePins[1], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &capturePins[2], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
    {NULL, NULL, 0, 0, NULL, 1, sizeof(KSPIN_DESCRIPTOR_EX), &capturePins[3], 0, NULL, 0, 0, NULL, 0, NULL, NULL},
};
}  // namespace

KSFILTER_DESCRIPTOR* const CaptureFilterDescriptors[4] = {&captureFilters[0], &captureFilters[1], &captureFilters[2],
                                                          &captureFilters[3]};

// Block routines of the TS ports (substitute: the capture path arrives with
// the capture filters).
void Device::tsBlockDpc0(PKDPC, PVOID, PVOID, PVOID) {}
void Device::tsBlockDpc1(PKDPC, PVOID, PVOID, PVOID) {}
void Device::tsBlockDpc2(PKDPC, PVOID, PVOID, PVOID) {}
void Device::tsBlockDpc3(PKDPC, PVOID, PVOID, PVOID) {}
