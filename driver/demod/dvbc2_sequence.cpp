// The DVB-C2 tune sequence: one step at a time, the RF tuner retuned when a
// step asks for it, a pause between steps; the data slice and PLP
// selection with the carrier position of the tuning frequency.
#include "ofdm_shared.h"
#include "sony_dvbc2.h"

namespace {
// n counts from 1 while it stays below 16, so sony_integ_dvbc2_Tune makes at most 15 calls to
// sony_demod_dvbc2_TuneSeq.
const ULONG kStepsBelow = 16;  // the integrated tune runs at most 15 steps
// The pause follows every step, including one that has just retuned the RF tuner.
const ULONG kStepWaitMs = 20;
// The position is rounded to a multiple of 12 carriers and must fit the three bytes written at
// 7Ah..7Ch.
const ULONG kCarrierAlign = 12;
const ULONG kCarrierLimit = 0xFFFFFF;  // 24 bits
const UCHAR kBankSelection = 0x50;
const UCHAR kRegSelection = 0x7A;  // 7Ah..7Fh: position, 02h, data slice, PLP
const UCHAR kSelectionMarker = 0x02;
const UCHAR kRegSelectionGo = 0x87;

bool dvbc2Bandwidth(ULONG bw)
{
    return bw == 6 || bw == 8;
}

// The sequence may run from Sleep or Active, because its first step carries out the transition
// into DVB-C2.
DemodResult checkSequence(const DemodChip* demod, const Dvbc2TuneSeq* seq)
{
    if (!demod || !seq) return DemodResult::InvalidArgument;
    return demodSleepOrActive(demod) ? DemodResult::Ok : DemodResult::InvalidState;
}
}  // namespace

// Example at 6 MHz for 474000 kHz: 474000 * 1792 / 3 / 1000 = 283136, and rounding gives (283136 +
// 6) / 12 * 12 = 283140. At 8 MHz: 474000 * 448 / 1000 = 212352, which rounds to 212352.
DemodResult CalculateCarrierTunePosition(DemodBus, PULONG position, ULONG frequencyKHz, ULONG bandwidth)
{
    DbgPrint("CalculateCarrierTunePosition");
    if (!position) return DemodResult::InvalidArgument;
    // Carrier index of the frequency: 1792/3 carriers per MHz at 6 MHz,
    // 448 at 8 MHz, rounded to the nearest multiple of 12.
    ULONG p;
    if (bandwidth == 6)
        p = ((frequencyKHz * 1792) / 3) / 1000;
    else if (bandwidth == 8)
        p = (frequencyKHz * 448) / 1000;
    else
        return DemodResult::NotSupported;
    p = ((p + kCarrierAlign / 2) / kCarrierAlign) * kCarrierAlign;
    *position = p;
    // The position is stored even when it is out of range; the InvalidArgument result is what
    // stops DemodSetting2.
    return p >= kCarrierLimit ? DemodResult::InvalidArgument : DemodResult::Ok;
}

// Writes six bytes at 7Ah..7Fh: the carrier position most significant byte first, the marker 02h,
// the data slice ID and the PLP ID. The write of 01h to 87h that follows starts the selection; 87h
// has no bank select of its own and comes straight after that write.
DemodResult DemodSetting2(DemodBus bus, DemodChip* demod, Dvbc2TuneSeq* seq)
{
    DbgPrint("DemodSetting2");
    if (!demod || !seq || !seq->param) return DemodResult::InvalidArgument;
    ULONG p = 0;
    DEMOD_CHECK(CalculateCarrierTunePosition(bus, &p, seq->param->centerFreqKHz, seq->bandwidth));
    const UCHAR selection[6] = {(UCHAR)(p >> 16),   (UCHAR)(p >> 8),         (UCHAR)p,
                                kSelectionMarker,   seq->param->dataSliceId, seq->param->dataPlpId};
    DEMOD_CHECK(demodWriteBankT(bus, demod, kBankSelection, kRegSelection, selection, sizeof(selection)));
    return WriteOneRegister(bus, demod->slaveT, kRegSelectionGo, 0x01);
}

// NotYet leaves the step at WaitLock, so the next call polls again. Locked moves on to FirstTrial.
// NoSignal moves to Finish and returns Unlocked.
DemodResult CheckTuneDemodLock(DemodBus bus, DemodChip* demod, Dvbc2TuneSeq* seq)
{
    DbgPrint("CheckTuneDemodLock");
    if (!demod || !seq) return DemodResult::InvalidArgument;
    DemodLockResult lock = DemodLockResult::NotYet;
    DEMOD_CHECK(sony_demod_dvbc2_CheckTSLock(bus, demod, &lock));
    if (lock == DemodLockResult::Locked) {
        seq->step = Dvbc2StepFirstTrial;
    } else if (lock == DemodLockResult::NoSignal) {
        seq->step = Dvbc2StepFinish;
        return DemodResult::Unlocked;
    }
    return DemodResult::Ok;
}

// Combines bit 0 of bank 28h E6h with bits 4-3 of bank 50h 15h, moved down to bits 2-1, into bits
// 2-0 of 6Fh in bank 50h. For example, E6h = 01h and 15h = 18h give 07h.
DemodResult Change1stTrial(DemodBus bus, DemodChip* demod)
{
    DbgPrint("Change1stTrial");
    if (!demod) return DemodResult::InvalidArgument;
    UCHAR trial = 0, frame = 0;
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x28));
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, 0xE6, &trial, 1));
    DEMOD_CHECK(demodSelectBank(bus, demod->slaveT, 0x50));
    DEMOD_CHECK(ReadRegister(bus, demod->slaveT, 0x15, &frame, 1));
    UCHAR value = (UCHAR)((trial & 0x01) | ((frame & 0x18) >> 2));
    return SetRegisterBits(bus, demod->slaveT, 0x6F, value, 0x07);
}

// Zeroes the whole record, so needTune and tuneFreqKHz start cleared. param is kept as a pointer
// and must stay valid for as long as the sequence runs.
DemodResult sony_demod_dvbc2_InitTuneSeq(DemodBus, DemodChip* demod, const Dvbc2TuneParam* param,
                                         Dvbc2TuneSeq* seq)
{
    DbgPrint("sony_demod_dvbc2_InitTuneSeq");
    if (!param) return DemodResult::InvalidArgument;
    DEMOD_CHECK(checkSequence(demod, seq));
    RtlZeroMemory(seq, sizeof(*seq));
    seq->running = 1;
    seq->param = param;
    seq->bandwidth = param->bandwidth;
    seq->step = Dvbc2StepTune;
    return DemodResult::Ok;
}

// Runs one step per call, in the order Tune, DemodSetting, WaitLock (repeated until lock or no
// signal), FirstTrial, Finish. An unknown step value returns InvalidArgument.
DemodResult sony_demod_dvbc2_TuneSeq(DemodBus bus, DemodChip* demod, Dvbc2TuneSeq* seq)
{
    DbgPrint("sony_demod_dvbc2_TuneSeq");
    DEMOD_CHECK(checkSequence(demod, seq));
    switch (seq->step) {
        case Dvbc2StepTune:
            // Enters DVB-C2 through the standard tune, then releases the preset. needTune asks the
            // caller to tune the RF tuner to the centre frequency before the next step starts
            // acquisition.
            DEMOD_CHECK(sony_demod_dvbc2_Tune(bus, demod, seq->param));
            DEMOD_CHECK(ReleasePreset(bus, demod));
            seq->tuneFreqKHz = seq->param->centerFreqKHz;
            seq->needTune = 1;
            seq->step = Dvbc2StepDemodSetting;
            return DemodResult::Ok;
        case Dvbc2StepDemodSetting:
            DEMOD_CHECK(DemodSetting2(bus, demod, seq));
            // The tune end follows the data-slice selection, so the demodulator starts with the
            // selection already in place.
            DEMOD_CHECK(sony_demod_TuneEnd(bus, demod));
            seq->step = Dvbc2StepWaitLock;
            return DemodResult::Ok;
        case Dvbc2StepWaitLock:
            return CheckTuneDemodLock(bus, demod, seq);
        case Dvbc2StepFirstTrial:
            DEMOD_CHECK(Change1stTrial(bus, demod));
            seq->step = Dvbc2StepFinish;
            return DemodResult::Ok;
        case Dvbc2StepFinish:
            // Clearing running ends the integrated loop; clearing needTune prevents a retune after
            // the last step.
            seq->running = 0;
            seq->needTune = 0;
            return DemodResult::Ok;
        default:
            return DemodResult::InvalidArgument;
    }
}

DemodResult sony_integ_dvbc2_Tune(DemodBus bus, DemodInteg* integ, const Dvbc2TuneParam* param)
{
    DbgPrint("sony_integ_dvbc2_Tune");
    if (!param) return DemodResult::InvalidArgument;
    // Only 6 and 8 MHz and a nonzero centre frequency pass the check before any register is
    // written.
    DEMOD_CHECK(integTuneCheck(integ, dvbc2Bandwidth(param->bandwidth), param->centerFreqKHz == 0));
    Dvbc2TuneSeq seq;
    DEMOD_CHECK(sony_demod_dvbc2_InitTuneSeq(bus, integ->demod, param, &seq));
    // A sequence that runs out of steps before it finishes still ends Ok:
    // the lock then shows in the sync state.
    for (ULONG n = 1; seq.running && n < kStepsBelow; ++n) {
        DEMOD_CHECK(sony_demod_dvbc2_TuneSeq(bus, integ->demod, &seq));
        if (seq.needTune) {
            // The retune happens after the Tune step has put the demodulator in DVB-C2 at its
            // band, and before the DemodSetting step.
            DEMOD_CHECK(integTuneTuner(bus, integ, seq.tuneFreqKHz, DemodSystem::DvbC2, param->bandwidth));
            seq.needTune = 0;
        }
        WaitMs(bus, kStepWaitMs);
    }
    return (DemodResult)seq.result;
}
