// The link between a channel's demodulator type and the chip drivers: the
// bus handle and the channel's chips, one tune per link mode, and the chip
// monitors turned into lock, 0-100 strength and quality or SNR.
#pragma once

#include "../core/memory.h"
#include "../core/trace.h"
#include "../demod/sony_atsc.h"
#include "../demod/sony_dvbc.h"
#include "../demod/sony_dvbc2.h"
#include "../demod/sony_dvbt.h"
#include "../demod/sony_dvbt2.h"
#include "../demod/sony_isdbc.h"
#include "../demod/sony_isdbt.h"
#include "../demod/sony_j83b.h"

// What the link tunes or monitors; its own numbering, not DemodSystem's.
enum LinkMode : ULONG {
    LinkModeDvbT = 1,
    LinkModeDvbT2 = 2,
    LinkModeDvbC = 3,
    LinkModeDvbC2 = 4,
    LinkModeJ83b = 5,
    LinkModeIsdbT = 6,
    LinkModeIsdbC = 7,
    LinkModeAtsc = 8,
};

// The tune record of any link mode.
union LinkTuneRecord {
    DvbtTuneParam dvbt;
    Dvbt2TuneParam dvbt2;
    DvbcTuneParam dvbc;
    Dvbc2TuneParam dvbc2;
    J83bTuneParam j83b;
    IsdbtTuneParam isdbt;
    IsdbcTuneParam isdbc;
    AtscTuneParam atsc;
};

// The chip-driver entry points of one link mode; a mode whose standard is
// not wired has none.
struct LinkModeOps {
    DemodResult (*tune)(DemodBus bus, DemodInteg* integ, const LinkTuneRecord* record);
    DemodResult (*syncStat)(DemodBus bus, DemodChip* demod, PUCHAR syncState, PUCHAR tsLock, PUCHAR unlockDetected);
    DemodResult (*rfLevel)(DemodBus bus, DemodInteg* integ, LONG* level);
    DemodResult (*quality)(DemodBus bus, DemodChip* demod, PUCHAR quality);  // modes 1 to 4, 0 to 100
    DemodResult (*snr)(DemodBus bus, DemodChip* demod, LONG* snr);           // modes 5 to 8, dB x 1000
};

// Null for a mode outside 1 to 8.
const LinkModeOps* linkModeOps(ULONG mode);
// Fills the mode's record from the link's tune arguments; false for a mode
// outside 1 to 8.
bool buildLinkTuneRecord(ULONG mode, LONG frequencyKHz, ULONG symbolRateKSps, UCHAR bandwidthMHz, USHORT streamId,
                         LinkTuneRecord* record);
// RF level (dBm x 1000) to signal strength 0 to 100.
ULONG rfLevelToStrength(LONG level);

class DemodLink {
public:
    explicit DemodLink(UCHAR channelIndex);
    ~DemodLink();

    // False when the demodulator does not answer as ours or its chips
    // could not be initialised.
    bool initialize(I2cMasters* p_i2c);
    ULONG tune(LONG frequencyKHz, ULONG symbolRateKSps, UCHAR bandwidthMHz, USHORT streamId, ULONG mode);
    ULONG readLockStatus(ULONG mode);
    ULONG readRFLevel(ULONG mode);
    LONG readQuality(ULONG mode);
    // list has room for 255 identifiers.
    bool readDataPLPs(ULONG mode, PUCHAR list, PUCHAR count);

    // The first two fields are the chip drivers' bus handle.
    I2cMasters* i2c;
    UCHAR demodPath;
    DemodInteg integ;
    KMUTEX linkLock;

private:
    DemodBus bus() const
    {
        DemodBus b = {i2c, demodPath};
        return b;
    }
};

static_assert(FIELD_OFFSET(DemodLink, i2c) == FIELD_OFFSET(DemodBus, i2c), "bus handle first");
static_assert(FIELD_OFFSET(DemodLink, demodPath) == FIELD_OFFSET(DemodBus, demodPath), "bus handle first");
