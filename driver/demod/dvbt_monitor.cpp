// DVB-T monitors: RF level, SNR, pre-Reed-Solomon bit error rate and TPS.
#include "ofdm_shared.h"
#include "sony_dvbt.h"

namespace {
// Bank 10h holds both the SNR count at 28h..29h and the TPS bytes at 2Fh..35h.
const UCHAR kBankDvbt = 0x10;
// These three SNR constants are passed unchanged to ofdmSnr, together with the two raw SNR bytes.
const ULONG kSnrLimit = 4996;
const ULONG kSnrTotal = 5350;
const LONG kSnrOffset = 28500;
const ULONG kBerSecondMultiplier = 250;  // 8160-bit packets
}  // namespace

DemodResult sony_integ_dvbt_monitor_RFLevel(DemodBus bus, DemodInteg* integ, LONG* level)
{
    DbgPrint("sony_integ_dvbt_monitor_RFLevel");
    return integMonitorRFLevel(bus, integ, DemodSystem::DvbT, level);
}

DemodResult sony_demod_dvbt_monitor_SNR(DemodBus bus, DemodChip* demod, LONG* snr)
{
    DbgPrint("sony_demod_dvbt_monitor_SNR");
    // Null pointers are refused before the chip state is checked, so they give InvalidArgument
    // even when the chip is asleep.
    if (!demod || !snr) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::DvbT));
    UCHAR raw[2] = {0, 0};
    DEMOD_CHECK(demodReadFrozen(bus, demod, kBankDvbt, 0x28, raw, 2));
    return ofdmSnr(bus, raw, kSnrLimit, kSnrTotal, kSnrOffset, snr);
}

DemodResult sony_demod_dvbt_monitor_PreRSBER(DemodBus bus, DemodChip* demod, PULONG ber)
{
    DbgPrint("sony_demod_dvbt_monitor_PreRSBER");
    if (!demod || !ber) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, DemodSystem::DvbT));
    return demodPreRsBer(bus, demod, kBankDvbt, kBerSecondMultiplier, ber);
}

DemodResult sony_demod_dvbt_monitor_TPSInfo(DemodBus bus, DemodChip* demod, DvbtTpsInfo* info)
{
    DbgPrint("sony_demod_dvbt_monitor_TPSInfo");
    // Unlike the SNR and BER monitors, this one does not call demodRequireActive.
    if (!demod || !info) return DemodResult::InvalidArgument;
    UCHAR b[7] = {};
    DEMOD_CHECK(demodReadFrozen(bus, demod, kBankDvbt, 0x2F, b, 7));
    // Byte 2Fh holds the constellation in bits 7-6, the hierarchy in bits 5-3 and the HP code rate
    // in bits 2-0. For example, 92h gives constellation 2, hierarchy 2 and HP rate 2.
    info->constellation = (b[0] >> 6) & 0x03;
    info->hierarchy = (b[0] >> 3) & 0x07;
    info->rateHP = b[0] & 0x07;
    // Byte 30h holds the LP rate in bits 7-5, the guard interval in bits 4-3 and the mode in bits
    // 2-1; bit 0 is dropped.
    info->rateLP = (b[1] >> 5) & 0x07;
    info->guard = (b[1] >> 3) & 0x03;
    info->mode = (b[1] >> 1) & 0x03;
    info->fnum = (b[2] >> 6) & 0x03;
    info->lengthIndicator = b[2] & 0x3F;
    // The cell id is big-endian: bytes 12h and 34h give 1234h.
    info->cellId = (USHORT)((b[3] << 8) | b[4]);
    info->reservedEven = b[5] & 0x3F;
    info->reservedOdd = b[6] & 0x3F;
    return DemodResult::Ok;
}
