// The link modes: how the link's tune arguments become each standard's tune
// record, and which chip-driver operations tune and monitor each mode.
#include "demodlink.h"

namespace {

const UCHAR kJ83bRateCode50 = 50;
const UCHAR kJ83bRateCode51 = 51;
const ULONG kJ83bRateCode51FromKSps = 5500;
const ULONG kIsdbcNetworkId = 11;
const ULONG kDvbt2Profile = 2;
const ULONG kDvbcTuneBandwidth = 8;
const ULONG kIsdbtDefaultBandwidth = 6;

// Each tune wrapper hands the chip driver only the member of the record for its own standard,
// which buildLinkTuneRecord fills when it is called with the same mode.
DemodResult tuneDvbt(DemodBus bus, DemodInteg* integ, const LinkTuneRecord* record)
{
    return sony_integ_dvbt_Tune(bus, integ, &record->dvbt);
}

DemodResult tuneDvbt2(DemodBus bus, DemodInteg* integ, const LinkTuneRecord* record)
{
    return sony_integ_dvbt2_Tune(bus, integ, &record->dvbt2);
}

DemodResult tuneDvbc(DemodBus bus, DemodInteg* integ, const LinkTuneRecord* record)
{
    return sony_integ_dvbc_Tune(bus, integ, &record->dvbc);
}

DemodResult tuneIsdbt(DemodBus bus, DemodInteg* integ, const LinkTuneRecord* record)
{
    return sony_integ_isdbt_Tune(bus, integ, &record->isdbt);
}

DemodResult tuneDvbc2(DemodBus bus, DemodInteg* integ, const LinkTuneRecord* record)
{
    return sony_integ_dvbc2_Tune(bus, integ, &record->dvbc2);
}

DemodResult tuneJ83b(DemodBus bus, DemodInteg* integ, const LinkTuneRecord* record)
{
    return sony_integ_j83b_Tune(bus, integ, &record->j83b);
}

DemodResult tuneIsdbc(DemodBus bus, DemodInteg* integ, const LinkTuneRecord* record)
{
    return sony_integ_isdbc_Tune(bus, integ, &record->isdbc);
}

DemodResult tuneAtsc(DemodBus bus, DemodInteg* integ, const LinkTuneRecord* record)
{
    return sony_integ_atsc_Tune(bus, integ, &record->atsc);
}

// The ATSC sync state has the VQ lock in front, which the link does not use.
DemodResult atscSyncStat(DemodBus bus, DemodChip* demod, PUCHAR syncState, PUCHAR tsLock, PUCHAR unlockDetected)
{
    // The VQ lock is read into this local and dropped, so the link's callers see the same three
    // outputs as for every other standard.
    UCHAR vqLock = 0;
    return sony_demod_atsc_monitor_SyncStat(bus, demod, &vqLock, syncState, tsLock, unlockDetected);
}

// Indexed by link mode - 1; an operation left NULL is one the mode does not
// have (quality is either read or computed from the SNR).
const LinkModeOps kModes[8] = {
    {tuneDvbt, sony_demod_dvbt_monitor_SyncStat, sony_integ_dvbt_monitor_RFLevel, sony_demod_dvbt_monitor_Quality,
     NULL},
    {tuneDvbt2, sony_demod_dvbt2_monitor_SyncStat, sony_integ_dvbt2_monitor_RFLevel, sony_demod_dvbt2_monitor_Quality,
     NULL},
    {tuneDvbc, sony_demod_dvbc_monitor_SyncStat, sony_integ_dvbc_monitor_RFLevel, sony_demod_dvbc_monitor_Quality,
     NULL},
    {tuneDvbc2, sony_demod_dvbc2_monitor_SyncStat, sony_integ_dvbc2_monitor_RFLevel, sony_demod_dvbc2_monitor_Quality,
     NULL},
    {tuneJ83b, sony_demod_j83b_monitor_SyncStat, sony_integ_j83b_monitor_RFLevel, NULL, sony_demod_j83b_monitor_SNR},
    {tuneIsdbt, sony_demod_isdbt_monitor_SyncStat, sony_integ_isdbt_monitor_RFLevel, NULL,
     sony_demod_isdbt_monitor_SNR},
    {tuneIsdbc, sony_demod_isdbc_monitor_SyncStat, sony_integ_isdbc_monitor_RFLevel, NULL,
     sony_demod_isdbc_monitor_SNR},
    {tuneAtsc, atscSyncStat, sony_integ_atsc_monitor_RFLevel, NULL, sony_demod_atsc_monitor_SNR},
};

}  // namespace

// The range check keeps out 0 and every unknown value, which then give NULL; callers test for NULL
// and leave the chip alone. Any other mode maps to kModes[mode - 1].
const LinkModeOps* linkModeOps(ULONG mode)
{
    return mode >= LinkModeDvbT && mode <= LinkModeAtsc ? &kModes[mode - 1] : NULL;
}

// Returns false only for a mode it does not know. Arguments that a standard does not use are
// ignored. A negative frequency wraps when it is cast to ULONG.
bool buildLinkTuneRecord(ULONG mode, LONG frequencyKHz, ULONG symbolRateKSps, UCHAR bandwidthMHz, USHORT streamId,
                         LinkTuneRecord* record)
{
    // The whole record is cleared first, so every field a case does not set, in any standard's
    // member, reads 0.
    RtlZeroMemory(record, sizeof(*record));
    ULONG f = (ULONG)frequencyKHz;
    switch (mode) {
        case LinkModeDvbT:
            record->dvbt.centerFreqKHz = f;
            record->dvbt.bandwidth = bandwidthMHz;
            record->dvbt.profile = 0;
            return true;
        case LinkModeDvbT2:
            record->dvbt2.centerFreqKHz = f;
            record->dvbt2.bandwidth = bandwidthMHz;
            // The PLP id keeps only the low 8 bits of the stream id, so a stream id of 0x0103
            // selects PLP 3.
            record->dvbt2.dataPlpId = (UCHAR)streamId;
            record->dvbt2.profile = kDvbt2Profile;
            return true;
        case LinkModeDvbC:
            // Bandwidth and symbol rate are the chip's own business on cable.
            record->dvbc.centerFreqKHz = f;
            // The bandwidthMHz argument is ignored here, and the symbol rate is not passed on at
            // all.
            record->dvbc.bandwidth = kDvbcTuneBandwidth;
            return true;
        case LinkModeDvbC2:
            record->dvbc2.centerFreqKHz = f;
            record->dvbc2.bandwidth = bandwidthMHz;
            // Only data slice 0 is ever requested; the stream id picks the PLP inside it.
            record->dvbc2.dataSliceId = 0;
            record->dvbc2.dataPlpId = (UCHAR)streamId;
            return true;
        case LinkModeJ83b:
            record->j83b.centerFreqKHz = f;
            // The symbol rate picks one of the two codes for the bandwidth field. For example,
            // 5057 kS/s is below 5500 and gives 50, while 5600 kS/s gives 51.
            record->j83b.bandwidth = symbolRateKSps < kJ83bRateCode51FromKSps ? kJ83bRateCode50 : kJ83bRateCode51;
            return true;
        case LinkModeIsdbT:
            record->isdbt.centerFreqKHz = f;
            // A bandwidth from 6 to 8 MHz is passed through unchanged, and anything else falls
            // back to 6. For example, 7 stays 7, while 5 or 0 becomes 6.
            record->isdbt.bandwidth =
                bandwidthMHz >= 6 && bandwidthMHz <= 8 ? (ULONG)bandwidthMHz : kIsdbtDefaultBandwidth;
            return true;
        case LinkModeIsdbC:
            record->isdbc.centerFreqKHz = f;
            record->isdbc.tsmfMode = 0;
            record->isdbc.tsIdType = 0;
            // The TS id keeps all 16 bits of the stream id, unlike the 8-bit PLP ids of the other
            // modes.
            record->isdbc.tsId = streamId;
            record->isdbc.networkId = kIsdbcNetworkId;
            return true;
        case LinkModeAtsc:
            // ATSC takes only the centre frequency; every other field stays at the cleared 0.
            record->atsc.centerFreqKHz = f;
            return true;
        default:
            // DemodLink::tune reports this false as an unsupported mode and never calls the chip.
            return false;
    }
}
