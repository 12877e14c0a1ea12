// The tuner object of one channel: it owns the channel's demodulator type,
// builds and registers the channel's BDA tuner filter factory, keeps the
// one-holder lease through which tuner filters commit tune requests, and
// initialises the channel at power-up.
#pragma once

#include <ntddk.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>

#include "channel_hardware.h"
#include "tunerdemodtype.h"
#include "tunerresource.h"

// The network type of a demodulator mode picks the tuner filter's template.
enum TunerFamily { TunerFamilyOfdm = 0, TunerFamilyQam = 1, TunerFamily8Vsb = 2 };

// Where a tuner object finds the static filter descriptor of its family and
// channel (index 0 to 3) and the pin pairing of its template: the BDA
// filter's tables, handed in by the card.
struct TunerFilterTemplates {
    const KSFILTER_DESCRIPTOR* (*descriptor)(TunerFamily family, ULONG channelIndex);
    const BDA_PIN_PAIRING* pinPairing;
};

class BDATuner {
public:
    BDATuner(ChannelHardware* hardware, PDEVICE_OBJECT pdo, ULONG tunerIndex, ULONG demodMode);
    ~BDATuner();

    // The object is shared by the device (while it is the channel's current
    // one) and every filter opened on it; it is built with the device's
    // reference and goes with the last.
    void reference();
    void dereference();

    BOOLEAN createTunerDemodObj(ULONG mediumId);
    NTSTATUS NTAPI createFilterFactories(PKSDEVICE ksDevice, const TunerFilterTemplates& templates);
    // False when the channel's chips did not come up.
    bool powerUpThread();

    // The lease.
    NTSTATUS acquireResources(const TunerResource* resource, PULONG id);
    NTSTATUS updateResources(const TunerResource* resource, ULONG id);
    NTSTATUS releaseResources(ULONG id);
    NTSTATUS getStatus(PBOOLEAN present, PBOOLEAN locked);

    // A factory made after start has its interfaces enabled by its maker;
    // a mode change turns the old ones off while it switches over.
    NTSTATUS enableFilterFactory();
    NTSTATUS disableFilterFactory();
    // A mode change replaced this tuner object (or failed to): its factory
    // goes, so that no open reaches it again; filters already open keep
    // working. The caller holds the device mutex.
    void deleteFilterFactory();

    CTunerDemodType* getTunerDemod() const { return _p_tuner_demod; }
    ULONG getDemodMode() const { return demodMode; }
    // The card's physical device object, as the object was made for it.
    PDEVICE_OBJECT getPhysicalDeviceObject() const { return physicalDeviceObject; }
    const BDA_FILTER_TEMPLATE* getFilterTemplate() const { return filterTemplate; }
    ULONG getInstanceNumber() const { return instanceNumber; }
    ULONG channel() const { return tunerIndex; }
    ULONG mode() const { return demodMode; }
    CTunerDemodType* demodType() const { return _p_tuner_demod; }

private:
    NTSTATUS allocateFilterDescriptorForMediums(const KSFILTER_DESCRIPTOR* source, KSFILTER_DESCRIPTOR** copy);
    // A block of non-paged pool that this object owns, with the error
    // trace of a failed allocation.
    NTSTATUS newCopy(SIZE_T size, const char* noMemory, PVOID* out);
    void lockLease();
    void unlockLease();

    // ---- fields, in declaration order
    ChannelHardware* hardware;
    CTunerDemodType* _p_tuner_demod;
    GUID transportMediumSet;
    ULONG instanceNumber;
    TunerResource committedResource;
    ULONG resourceId;
    ULONG holderCount;
    ULONG tunerIndex;
    ULONG demodMode;
    PDEVICE_OBJECT physicalDeviceObject;
    ULONG mediumId;
    BDA_FILTER_TEMPLATE* filterTemplate;
    // Serialises the lease operations of the filters of this channel; it
    // is never taken while one of the channel's chip locks is held.
    KMUTEX leaseMutex;
    PKSFILTERFACTORY filterFactory;
    LONG references;
    // The template and descriptor copies: the object's own pool blocks,
    // not the KS device's bag, so that neither a stop nor the close of a
    // replaced generation's last filter has to edit that bag (which needs
    // the device mutex). They go with the object, which outlives its
    // factory and every filter opened on it.
    PVOID copies[6];
    ULONG copyCount;
};
