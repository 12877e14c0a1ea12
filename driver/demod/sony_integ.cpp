// The integration of demodulator and RF tuner: creation, initialisation and
// the integrated skeletons (tune, lock wait, RF level).
#include "demod_skeleton.h"

namespace {
// Sets bits 23 to 20, so every c13/c14 fallback flag is on, and bits 13:12, so the register-84
// selection is (0x3000 >> 12) & 7 = 3. That gives tunerReg84 the value 0x82. Both oscillator flags
// stay clear.
const ULONG kTunerFlags = 0x00F03000;
}

// Points demod and tuner at the objects embedded in integ, so those pointers stay valid only as
// long as integ does. Only the demodulator's result decides the return value, and the tuner is
// created only after it succeeds.
DemodResult sony_integ_Create(DemodBus bus, DemodInteg* integ, const DemodCreateParam* param)
{
    DbgPrint("sony_integ_Create");
    if (!integ || !param) return DemodResult::InvalidArgument;
    integ->demod = &integ->demodObject;
    integ->tuner = &integ->tunerObject;
    DemodResult r = sony_demod_Create(bus, integ->demod, param);
    if (r == DemodResult::Ok)
        sony_ascot3_Create(bus, integ->tuner, param->tunerArg, param->tunerSlaveAddress, kTunerFlags);
    return r;
}

// Initialises the demodulator first, because the tuner is reached through the demodulator's I2C
// repeater. The repeater is then opened around the tuner's initialisation.
DemodResult sony_integ_Initialize(DemodBus bus, DemodInteg* integ)
{
    DbgPrint("sony_integ_Initialize");
    if (!integ || !integ->demod) return DemodResult::InvalidArgument;
    DEMOD_CHECK(sony_demod_Initialize(bus, integ->demod));
    DEMOD_CHECK(integOpenTunerGate(bus, integ));
    WaitMs(bus, 20);
    sony_ascot3_Initialize(bus, integ->tuner);  // a tuner that fails shows when it is tuned
    WaitMs(bus, 10);
    // Closes the repeater again, and the result of that close becomes the function's result.
    return sony_demod_I2cRepeater(bus, integ->demod, 0);
}

// Checks in a fixed order so the first failure names the error: arguments, then state, then
// bandwidth support, then frequency.
DemodResult integTuneCheck(const DemodInteg* integ, bool bandwidthSupported, bool frequencyMissing)
{
    if (!integ || !integ->demod) return DemodResult::InvalidArgument;
    if (!demodSleepOrActive(integ->demod)) return DemodResult::InvalidState;
    if (!bandwidthSupported) return DemodResult::NotSupported;
    if (frequencyMissing) return DemodResult::InvalidArgument;
    return DemodResult::Ok;
}

// Closes the repeater in every case. A tuner error wins over a close error, so the caller sees why
// the tuner step failed.
DemodResult integCloseTunerGate(DemodBus bus, DemodInteg* integ, DemodResult tunerResult)
{
    DemodResult closed = sony_demod_I2cRepeater(bus, integ->demod, 0);
    return tunerResult != DemodResult::Ok ? tunerResult : closed;
}

// When opening fails, a close is attempted and its result dropped. The opening error is what
// returns.
DemodResult integOpenTunerGate(DemodBus bus, DemodInteg* integ)
{
    DemodResult opened = sony_demod_I2cRepeater(bus, integ->demod, 1);
    if (opened != DemodResult::Ok) sony_demod_I2cRepeater(bus, integ->demod, 0);
    return opened;
}

DemodResult integTuneTuner(DemodBus bus, DemodInteg* integ, ULONG frequencyKHz, DemodSystem system, ULONG bandwidth)
{
    DEMOD_CHECK(integOpenTunerGate(bus, integ));
    return integCloseTunerGate(bus, integ, sony_tuner_ascot3_Tune(bus, integ->tuner, frequencyKHz, system, bandwidth));
}

DemodResult integTuneRf(DemodBus bus, DemodInteg* integ, const DemodStandard& standard, ULONG centerFreqKHz,
                        ULONG tunerBandwidth)
{
    DEMOD_CHECK(integTuneTuner(bus, integ, centerFreqKHz, standard.system, tunerBandwidth));
    // A standard without its own tuneEnd falls back to the generic sony_demod_TuneEnd.
    return standard.tuneEnd ? standard.tuneEnd(bus, integ->demod) : sony_demod_TuneEnd(bus, integ->demod);
}

DemodResult integTuneRfAndWait(DemodBus bus, DemodInteg* integ, const DemodStandard& standard, ULONG centerFreqKHz,
                               ULONG tunerBandwidth)
{
    DEMOD_CHECK(integTuneRf(bus, integ, standard, centerFreqKHz, tunerBandwidth));
    return integWaitLock(bus, integ, standard);
}

// Polls up to lockPolls times and also waits after the last unlocked poll. For example, 10 polls
// at 20 ms give about 200 ms before resultWhenUnlocked. With lockPolls 0, it returns
// resultWhenUnlocked at once.
DemodResult integWaitLock(DemodBus bus, DemodInteg* integ, const DemodStandard& standard)
{
    if (!integ || !integ->demod) return DemodResult::InvalidArgument;
    DemodChip* demod = integ->demod;
    if (demod->state != DemodState::Active) return DemodResult::InvalidState;
    for (ULONG poll = 0; poll < standard.lockPolls; ++poll) {
        DemodLockResult lock = DemodLockResult::NotYet;
        DEMOD_CHECK(standard.checkLock(bus, demod, &lock));
        // afterPoll runs on every poll, including the one that reports lock, and runs before the
        // lock is acted on.
        if (standard.afterPoll) DEMOD_CHECK(standard.afterPoll(bus, demod));
        if (lock == DemodLockResult::Locked) {
            if (standard.lockedMessage) DbgPrint("%s", standard.lockedMessage);
            return DemodResult::Ok;
        }
        WaitMs(bus, standard.pollIntervalMs);
    }
    if (standard.unlockedMessage) DbgPrint("%s", standard.unlockedMessage);
    return standard.resultWhenUnlocked;
}

// Needs the demodulator active in the given system and a tuner object. The repeater is opened only
// after these checks pass.
DemodResult integMonitorRFLevel(DemodBus bus, DemodInteg* integ, DemodSystem system, LONG* level)
{
    if (!integ || !integ->demod || !level) return DemodResult::InvalidArgument;
    DEMOD_CHECK(demodRequireActive(integ->demod, system));
    if (!integ->tuner) return DemodResult::NotSupported;
    DEMOD_CHECK(integOpenTunerGate(bus, integ));
    // The tuner picks its system offset from rfLevelSystem, so this must be set before the read.
    // The level is scaled by 10 only on success, and a failed read leaves it unscaled.
    integ->tuner->rfLevelSystem = system;
    DEMOD_CHECK(integCloseTunerGate(bus, integ, sony_tuner_ascot3_ReadRFLevel(bus, integ->tuner, level)));
    *level *= 10;
    return DemodResult::Ok;
}
