// The demodulator-side skeletons every standard follows.
#include "demod_skeleton.h"

namespace {
const UCHAR kRegTsPins = 0x80;  // bank 00h, bits 4-0
const UCHAR kTsPinsIdle = 0x1F;
}  // namespace

DemodResult demodRequireActive(const DemodChip* demod, DemodSystem system)
{
    // Needs both the Active state and the matching system; Active on another system gives
    // InvalidState.
    return demod->state == DemodState::Active && demod->system == system ? DemodResult::Ok : DemodResult::InvalidState;
}

DemodResult demodStandardTune(DemodBus bus, DemodChip* demod, const DemodStandard& standard, ULONG bandwidth)
{
    return demodStandardTunePrepared(bus, demod, standard, bandwidth, NULL, NULL);
}

DemodResult demodStandardTunePrepared(DemodBus bus, DemodChip* demod, const DemodStandard& standard, ULONG bandwidth,
                                      DemodPrepare prepare, const void* context)
{
    if (!demod) return DemodResult::InvalidArgument;
    DemodResult r;
    // Three cases. Active on the same system: set bandwidth, prepare, then activeToActive. Active
    // on another system, or Sleep: leave Active through sony_demod_Sleep first, then set system
    // and bandwidth, prepare and run sleepToActive. Any other state gives InvalidState.
    if (demod->state == DemodState::Active && demod->system == standard.system) {
        demod->bandwidth = bandwidth;
        if (prepare) DEMOD_CHECK(prepare(bus, demod, context));
        r = standard.activeToActive(bus, demod);
    } else if (demod->state == DemodState::Active || demod->state == DemodState::Sleep) {
        if (demod->state == DemodState::Active) DEMOD_CHECK(sony_demod_Sleep(bus, demod));
        demod->system = standard.system;
        demod->bandwidth = bandwidth;
        if (prepare) DEMOD_CHECK(prepare(bus, demod, context));
        r = standard.sleepToActive(bus, demod);
    } else {
        return DemodResult::InvalidState;
    }
    // The state becomes Active only after the step succeeds. On failure, system and bandwidth
    // already hold the new values.
    if (r != DemodResult::Ok) return r;
    demod->state = DemodState::Active;
    return DemodResult::Ok;
}

DemodResult demodStandardSleep(DemodBus bus, DemodChip* demod, DemodStep activeToSleep)
{
    if (!demod) return DemodResult::InvalidArgument;
    if (!demodSleepOrActive(demod)) return DemodResult::InvalidState;
    // Only the state check happens here; activeToSleep runs from either Sleep or Active.
    return activeToSleep(bus, demod);
}

DemodResult demodEnterActiveEnd(DemodBus bus, DemodChip* demod, UCHAR tsPinValue)
{
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x00));
    // Only bits 4-0 of register 80h in bank 00h change. The data pins leave Hi-Z after the pin
    // value is set.
    DEMOD_CHECK(SetRegisterBits(bus, demod->slaveT, kRegTsPins, tsPinValue, 0x1F));
    return sony_demod_SetTSDataPinHiZ(bus, demod, 0);
}

DemodResult demodLeaveActiveBegin(DemodBus bus, DemodChip* demod)
{
    // Reverses demodEnterActiveEnd: stream off first, then pins to 1Fh, then Hi-Z.
    DEMOD_CHECK(sony_demod_SetStreamOutput(bus, demod, 0));
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x00));
    DEMOD_CHECK(SetRegisterBits(bus, demod->slaveT, kRegTsPins, kTsPinsIdle, 0x1F));
    return sony_demod_SetTSDataPinHiZ(bus, demod, 1);
}

DemodResult demodActiveToActive(DemodBus bus, DemodChip* demod, DemodStep bandSetting)
{
    DEMOD_CHECK(sony_demod_SetStreamOutput(bus, demod, 0));
    return bandSetting(bus, demod);
}

DemodResult demodMonitorQuality(DemodBus bus, DemodChip* demod, DemodSystem system, DemodBerMonitor berMonitor,
                                DemodSnrMonitor snrMonitor, DemodQualityCalc calc, PUCHAR quality)
{
    if (!demod || !quality) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(demod, system));
    ULONG ber = 0;
    LONG snr = 0;
    // BER is read before SNR, and the SNR reaches calc cast to ULONG.
    DEMOD_CHECK(berMonitor(bus, demod, &ber));
    DEMOD_CHECK(snrMonitor(bus, demod, &snr));
    return calc(bus, demod, ber, (ULONG)snr, quality);
}

DemodResult demodReadFrozen(DemodBus bus, DemodChip* demod, UCHAR bank, UCHAR subAddress, PUCHAR buffer, ULONG size)
{
    // Once the freeze succeeds, unfreeze always runs, even after a failed bank select or read.
    // Every failure is reported as IoError.
    if (FreezeRegisters(bus, demod) != DemodResult::Ok) return DemodResult::IoError;
    DemodResult r = demodSelectBank(bus, demod->slaveT, bank);
    if (r == DemodResult::Ok) r = ReadRegister(bus, demod->slaveT, subAddress, buffer, size);
    UnfreezeRegisters(bus, demod);
    return r == DemodResult::Ok ? DemodResult::Ok : DemodResult::IoError;
}
