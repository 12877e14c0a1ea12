// The BDA support library's own records: the block that carries a BDA
// factory's descriptor and template, and the template topology and change
// set of one filter instance.
#pragma once

#include "ks_objects.h"

#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>

namespace platform::bda {

constexpr ULONG kTagBda = tag("BdaS");

// Node types and pin pairings are counted in bit masks.
constexpr ULONG kMaxNodeTypes = 64;
constexpr ULONG kMaxPinPairs = 64;

// What BdaCreateFilterFactoryEx gives a factory: its descriptor with the
// library's automation merged in (the pin descriptor copies follow the
// block) and the template. One pool block in the KS device's bag.
struct FactoryBlock {
    KSFILTER_DESCRIPTOR descriptor;
    const BDA_FILTER_TEMPLATE* tmpl;
    PKSDEVICE device;
};
void NTAPI freeFactoryBlock(PVOID block);
void rememberFactory(FactoryBlock* block);

// One filter instance's template and change set; a pool block in the
// filter's bag.
struct FilterContext {
    PKSFILTER filter;
    const BDA_FILTER_TEMPLATE* tmpl;
    bool inChangeSet;        // between BdaStartChanges and BdaCommitChanges
    uint64_t createdJoints;  // pin pairings whose topology exists
    uint64_t pendingJoints;  // created inside the open change set
};
void NTAPI freeFilterContext(PVOID context);
void rememberFilter(FilterContext* context);

// The block whose descriptor this is (a factory's, or a filter's that the
// factory made); null for factories the library did not make.
const FactoryBlock* factoryOf(PKSDEVICE device, const KSFILTER_DESCRIPTOR* descriptor);
const FactoryBlock* factoryOf(PKSFILTER filter);
FilterContext* contextOf(PKSFILTER filter);
FilterContext* contextOfIrp(PIRP irp);
// The template of the filter behind the IRP: the one it was initialised
// with, else its factory's.
const BDA_FILTER_TEMPLATE* templateOfIrp(PIRP irp);

NTSTATUS checkTemplate(const BDA_FILTER_TEMPLATE& t);
// The node types a pin type controls, one bit per type: for the input pin
// of a pairing the nodes between the pin and the pairing's topology joints,
// for the output pin those between the joints and the pin.
uint64_t controlledNodes(const BDA_FILTER_TEMPLATE& t, ULONG pinType);

// The library's sets, merged into every BDA filter and pin.
extern const KSAUTOMATION_TABLE filterAutomation;
extern const KSAUTOMATION_TABLE pinAutomation;

}  // namespace platform::bda
