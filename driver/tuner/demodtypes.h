// The seven per-standard demodulator types. They share one body
// (CStandardDemod) and differ only in their DemodTypeTraits; CDVBTDemod adds
// the DVB-T2-then-DVB-T commit and the PLP selection and list.
#pragma once

#include "demodlink.h"
#include "tunerdemodtype.h"

// How a commit turns the collected parameters into a tune.
enum class CommitStyle {
    SymbolRate,             // frequency and symbol rate (and stream id), tuned whether initialised or not
    Bandwidth,              // frequency and bandwidth, once initialised
    BandwidthAndFrequency,  // the same, also recording the frequency
    DvbtFallback,           // CDVBTDemod's own
};

// Pauses around the four reset pulses of channel 1.
enum class ResetPauses { None, Between, BetweenAndAfter };

struct DemodTypeTraits {
    const char* name;  // the class name every trace starts with
    ULONG demodMode;
    ULONG linkMode;
    ULONG bandwidthMaxMHz;  // 10 or 8 for types that convert; 0 when bandwidth is only traced
    bool traceStoredBandwidth;
    bool traceChannelOnInit;
    CommitStyle commit;
    bool qualityFromSnr;
    ResetPauses resetPauses;
    const char* destroyedTrace;
};

class CStandardDemod : public CTunerDemodType {
public:
    CStandardDemod(ULONG channel, const DemodTypeTraits& traits);
    ~CStandardDemod() override;

    void getLockStatus(PULONG locked) override;
    void apiInitEnvironment(PULONG done) override;
    void commitChanges(PULONG done) override;
    void modulation_type(ULONG modulation) override;
    void apiSetSymbolRate(ULONG symbolRate) override;
    ULONG getSignalStrength() override;
    ULONG getSignalQuality() override;
    void apiSetBandwidth(ULONG value) override;

    const DemodTypeTraits& traits;
    DemodLink* link;  // null when its allocation failed: the channel then has no chip
    KMUTEX typeLock;  // recursive; after the device's chip locks, before linkLock and registerMutex
    ULONG initialised;
    ULONG channelIndex;

protected:
    // The mode lock and statistics are read in; 0 for none yet.
    virtual ULONG monitorMode();
    // The stream id a symbol-rate commit tunes (under the type's lock).
    virtual USHORT commitStreamId();
    // The device's chip lock of the channel (or of every channel, in
    // channel order), then typeLock.
    void lock(bool everyChannel = false);
    void unlock();
    // Releases the chip locks lock(true) took beyond the channel's own.
    void unlockOtherChannels();
    bool hasChipLock() const;
    // The link's result; 0 when there is no link.
    ULONG tuneLink(ULONG symbolRate, ULONG bandwidthMHz, USHORT streamId, ULONG mode);

    // Flags that statistics read without typeLock.
    static ULONG readShared(ULONG* flag);
    static void writeShared(ULONG* flag, ULONG value);

private:
    void resetDemodulators();
};

// The types whose PLP selection is stored.
class CPlpDemod : public CStandardDemod {
public:
    CPlpDemod(ULONG channel, const DemodTypeTraits& traits);
    ULONG SetVeltoPLPNumber(PUCHAR data) override;

    ULONG plpId;
    ULONG plpPending;
};

class CDVBTDemod : public CPlpDemod {
public:
    explicit CDVBTDemod(ULONG channel);
    void commitChanges(PULONG done) override;
    ULONG GetVeltoPLPNumber(PUCHAR data) override;

    ULONG currentSystem;  // link mode of the last tune that stands; 0 before the first commit

protected:
    ULONG monitorMode() override;
};

class CDVBCDemod : public CStandardDemod {
public:
    explicit CDVBCDemod(ULONG channel);
};

class CDVBC2Demod : public CPlpDemod {
public:
    explicit CDVBC2Demod(ULONG channel);
};

class ISDBTDemod : public CStandardDemod {
public:
    explicit ISDBTDemod(ULONG channel);
};

class CMCNSDemod : public CStandardDemod {
public:
    explicit CMCNSDemod(ULONG channel);
};

// ISDB-C selects one transport stream of a TSMF multiplex by its TS id:
// the input stream id an application sets before the commit.
class ISDBCDemod : public CStandardDemod {
public:
    explicit ISDBCDemod(ULONG channel);
    ULONG SetInputStreamID(PUCHAR data) override;

    ULONG tsId;

protected:
    USHORT commitStreamId() override;
};

class ATSCDemod : public CPlpDemod {
public:
    explicit ATSCDemod(ULONG channel);
};

// The type for a DemodMode; null for a mode without one or when the
// allocation fails.
CTunerDemodType* createDemodType(ULONG demodMode, ULONG channel);

// The PLP list reply of GetVeltoPLPNumber (260 bytes).
const ULONG kPlpReplyCountOffset = 0;
const ULONG kPlpReplyIdsOffset = 4;
const ULONG kPlpReplySize = 260;
// The chip lists at most 255 data PLPs.
const ULONG kMaxDataPlps = 255;

// SNR (dB x 1000) to quality 0 to 100.
ULONG snrToQuality(LONG snr);
