// BDA support library: filter factories built from a BDA template, the
// template topology of a filter instance, change sets, and the checks and
// topology properties node handlers rely on.
#pragma once

#ifndef _BDAMEDIA_
#error "include <ks.h>, <ksmedia.h>, <bdatypes.h> and <bdamedia.h> before <bdasup.h>"
#endif

// A pair of pin types of the template topology: an input pin, an output
// pin, and the template connections (joints) between the nodes the input
// pin controls and those the output pin controls.
typedef struct _BDA_PIN_PAIRING {
    ULONG ulInputPin;
    ULONG ulOutputPin;
    ULONG ulcMaxInputsPerOutput;
    ULONG ulcMinInputsPerOutput;
    ULONG ulcMaxOutputsPerInput;
    ULONG ulcMinOutputsPerInput;
    ULONG ulcTopologyJoints;
    const ULONG* pTopologyJoints;
} BDA_PIN_PAIRING, *PBDA_PIN_PAIRING;

// The template topology of a BDA filter: every pin type and node type the
// filter can have (the descriptor's pins and nodes, indexed by type) and
// how input and output pins pair.
typedef struct _BDA_FILTER_TEMPLATE {
    const KSFILTER_DESCRIPTOR* pFilterDescriptor;
    ULONG ulcPinPairs;
    const BDA_PIN_PAIRING* pPinPairs;
} BDA_FILTER_TEMPLATE, *PBDA_FILTER_TEMPLATE;

// ---------------------------------------------------------------- factories and filters
EXTERN_C NTSTATUS NTAPI BdaCreateFilterFactory(PKSDEVICE pKSDevice, const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                               const BDA_FILTER_TEMPLATE* pBdaFilterTemplate);
EXTERN_C NTSTATUS NTAPI BdaCreateFilterFactoryEx(PKSDEVICE pKSDevice,
                                                 const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                                 const BDA_FILTER_TEMPLATE* pBdaFilterTemplate,
                                                 PKSFILTERFACTORY* ppKSFilterFactory);
EXTERN_C NTSTATUS NTAPI BdaFilterFactoryUpdateCacheData(PKSFILTERFACTORY pFilterFactory,
                                                        const KSFILTER_DESCRIPTOR* pFilterDescriptor);
// Gives a filter instance its template topology; null takes the template
// its factory was created with.
EXTERN_C NTSTATUS NTAPI BdaInitFilter(PKSFILTER pKSFilter, const BDA_FILTER_TEMPLATE* pBdaFilterTemplate);
EXTERN_C NTSTATUS NTAPI BdaUninitFilter(PKSFILTER pKSFilter);
EXTERN_C NTSTATUS NTAPI BdaCreateTopology(PKSFILTER pKSFilter, ULONG InputPinId, ULONG OutputPinId);

// ---------------------------------------------------------------- change sets
EXTERN_C NTSTATUS NTAPI BdaStartChanges(PIRP pIrp);
EXTERN_C NTSTATUS NTAPI BdaCheckChanges(PIRP pIrp);
EXTERN_C NTSTATUS NTAPI BdaCommitChanges(PIRP pIrp);
EXTERN_C NTSTATUS NTAPI BdaGetChangeState(PIRP pIrp, PBDA_CHANGE_STATE pChangeState);

// ---------------------------------------------------------------- method and property handlers
EXTERN_C NTSTATUS NTAPI BdaMethodCreateTopology(PIRP pIrp, PKSMETHOD pKSMethod, PVOID pvIgnored);
// Refuses a node property request whose node the pin it was sent to does
// not control.
EXTERN_C NTSTATUS NTAPI BdaValidateNodeProperty(PIRP pIrp, PKSPROPERTY pKSProperty);

EXTERN_C NTSTATUS NTAPI BdaPropertyNodeTypes(PIRP pIrp, PKSPROPERTY pKSProperty, ULONG* pulProperty);
EXTERN_C NTSTATUS NTAPI BdaPropertyPinTypes(PIRP pIrp, PKSPROPERTY pKSProperty, ULONG* pulProperty);
EXTERN_C NTSTATUS NTAPI BdaPropertyTemplateConnections(PIRP pIrp, PKSPROPERTY pKSProperty,
                                                       PKSTOPOLOGY_CONNECTION pConnectionProperty);
EXTERN_C NTSTATUS NTAPI BdaPropertyNodeProperties(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty);
EXTERN_C NTSTATUS NTAPI BdaPropertyNodeMethods(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty);
EXTERN_C NTSTATUS NTAPI BdaPropertyNodeEvents(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty);
EXTERN_C NTSTATUS NTAPI BdaPropertyNodeDescriptors(PIRP pIrp, PKSPROPERTY pKSProperty,
                                                   BDANODE_DESCRIPTOR* pNodeDescriptorProperty);
EXTERN_C NTSTATUS NTAPI BdaPropertyGetControllingPinId(PIRP pIrp, PKSP_BDA_NODE_PIN pProperty,
                                                       PULONG pulControllingPinId);
EXTERN_C NTSTATUS NTAPI BdaPropertyGetPinControl(PIRP pIrp, PKSPROPERTY pKSProperty, ULONG* pulProperty);
