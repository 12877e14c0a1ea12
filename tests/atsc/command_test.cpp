// ATSC at the register level: the core set up through slave R's commands
// (against their table), tune end by soft reset, the command protocol's
// errors (no reply, a reply to another command, a failure status, a busy
// core) and the monitors of slave A.
#include "dvbt/register_fixture.h"

#include <demod/sony_atsc.h>

using namespace dvbttest;

namespace {

// A command block as slave R's register 0Ah..0Fh receive it.
Seq& command(Seq& s, int id, int p1, int p2, int p3, int p4)
{
    // Six bytes written from 0Ah fill 0Ah..0Fh: the id, four parameters and a trailing 00h.
    return s.r(0x0A, {id, p1, p2, p3, p4, 0x00});
}

Seq abortCore()
{
    // Bank 01h of slave R, then 01h into 48h.
    return Seq().bankR(0x01).r(0x48, {0x01});
}

// Register writes through the command interface, one command a register.
Seq& coreWrites(Seq& s, int bank, int first, const std::vector<int>& values)
{
    // Each value becomes command C5h with bank, address, value and mask FFh. For example, bank A3h
    // from A1h with {77h, 27h} gives C5 A3 A1 77 FF, then C5 A3 A2 27 FF.
    for (size_t i = 0; i < values.size(); ++i) command(s, 0xC5, bank, first + int(i), values[i], 0xFF);
    return s;
}

class AtscCommands : public RegisterTest {
protected:
    // Clears the traffic and the writes after the tune, so a test sees only its own I2C traffic.
    void active()
    {
        AtscTuneParam p = {569000};
        ASSERT_EQ(sony_demod_atsc_Tune(bus(), demod(), &p), DemodResult::Ok);
        clearTraffic();
        clearWrites();
    }
    // Slave R bank 01h answers from 0Ah on with these bytes.
    void reply(std::vector<uint8_t> bytes)
    {
        // Indexes bytes by sub - 0Ah, so bytes needs six entries. The first is the status and the
        // last must echo the command id. Every other register falls through to the model.
        demodModel().setReadHook([bytes](sim::DemodSlave s, uint8_t bank, uint8_t sub) -> std::optional<uint8_t> {
            if (s != sim::DemodSlave::R || bank != 0x01 || sub < 0x0A || sub > 0x0F) return std::nullopt;
            return bytes[sub - 0x0A];
        });
    }
    // Reads the model directly, not over the bus, so it adds no traffic.
    uint8_t core(uint8_t bank, uint8_t sub) { return demodModel().reg(sim::DemodSlave::AtscCore, bank, sub); }
};

TEST_F(AtscCommands, SleepToActiveSetsTheCoreUpByCommand)
{
    ready();
    AtscTuneParam p = {569000};
    ASSERT_EQ(sony_demod_atsc_Tune(bus(), demod(), &p), DemodResult::Ok);
    // Wakes the core, then aborts it before any command, because the core refuses register writes
    // while it acquires.
    Seq expected = coreWakeUp(0x0F).then(abortCore());
    // A1h..A4h receive 77h, 77h, 77h, 27h, which the model reads lowest byte first as the IF word
    // 27777777h checked below.
    coreWrites(expected, 0xA3, 0xA1, {0x77, 0x77, 0x77, 0x27});
    // A masked write: mask 03h sets bits 1-0 of A0h/13h to 03h, as checked at the end.
    command(expected, 0xC5, 0xA0, 0x13, 0x03, 0x03);
    coreWrites(expected, 0x06, 0xA0,
               {0x31, 0xA5, 0x2E, 0x9F, 0x2B, 0x99, 0x00, 0xCD, 0x00, 0xCD, 0x00, 0x00, 0x2B, 0x9D});
    coreWrites(expected, 0xA0, 0x6F, {0x61, 0xFB, 0x7F});
    coreWrites(expected, 0x09, 0x80, {0x61, 0xFB, 0x7F});
    coreWrites(expected, 0xA0, 0x73, {0x26, 0x49, 0x7C});
    coreWrites(expected, 0x09, 0x83, {0x26, 0x49, 0x7C});
    command(expected, 0xC5, 0x06, 0x71, 0x05, 0x07);
    command(expected, 0xC5, 0xA3, 0xA0, 0x10, 0x10);
    expected.then(enterEnd());
    EXPECT_EQ(fromSystemCode(writes()), expected.lines());
    EXPECT_EQ(demod()->state, DemodState::Active);
    EXPECT_EQ(demod()->system, DemodSystem::Atsc);
    EXPECT_EQ(demod()->bandwidth, 6u);
    EXPECT_EQ(demod()->slaveRBusy, 0u);
    sim::DemodSetup s = demodModel().setup();
    EXPECT_EQ(s.system, 5);
    EXPECT_EQ(s.bandwidthKHz, 6000u);
    EXPECT_EQ(s.ifWord, 0x27777777u);
    // Setting up does not start acquisition; only the tune end does.
    EXPECT_FALSE(s.atscRunning) << "acquisition starts with the tune end";
    EXPECT_EQ(core(0xA0, 0x13) & 0x03, 0x03);
}

TEST_F(AtscCommands, TuneEndSoftResetsAndRefusesCoreWritesUntilTheNextAbort)
{
    ready();
    active();
    ASSERT_EQ(sony_demod_atsc_TuneEnd(bus(), demod()), DemodResult::Ok);
    Seq expected = abortCore();
    // The soft reset is command B3h with parameter 10h.
    command(expected, 0xB3, 0x10, 0x00, 0x00, 0x00);
    expected.bankT(0x00).bankT(0x00).t(0xC3, {0x00});
    EXPECT_EQ(writes(), expected.lines());
    // The busy flag set here makes the driver refuse core writes until an abort clears it.
    EXPECT_EQ(demod()->slaveRBusy, 1u);
    EXPECT_TRUE(demodModel().setup().atscRunning);
    EXPECT_TRUE(demodModel().setup().tsOutputOn);
    // The core answers on the first poll after one 20 ms wait.
    EXPECT_EQ(delaysMs(), std::vector<int64_t>{20}) << "one poll of the reply while the core resets";

    clearTraffic();
    // Both write paths check the busy flag before touching the bus, so they return NotReady with
    // no transfer.
    EXPECT_EQ(sony_demod_atsc_SlaveRWriteRegister(bus(), demod(), 0xA0, 0x13, 0x00, 0x03), DemodResult::NotReady);
    uint8_t v = 0x01;
    EXPECT_EQ(slaveRWriteMultiRegisters(bus(), demod(), 0xA0, 0x13, &v, 1), DemodResult::NotReady);
    EXPECT_EQ(transfers(), 0u) << "refused without any I2C traffic";

    // The core itself refuses a register write while it acquires.
    AtscCommandBlock c = {{0xC5, 0xA0, 0x13, 0x00, 0x03, 0x00}}, r = {};
    ASSERT_EQ(slaveRSendCommand(bus(), demod(), &c), DemodResult::Ok);
    EXPECT_EQ(slaveRWaitReply(bus(), demod(), &r, 0xC5), DemodResult::OtherError);
    EXPECT_EQ(core(0xA0, 0x13) & 0x03, 0x03);

    // The abort clears the busy flag and stops acquisition, so the same masked write now succeeds.
    // Value 01h under mask 03h leaves 01h in bits 1-0.
    ASSERT_EQ(demodAbort(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(demod()->slaveRBusy, 0u);
    EXPECT_FALSE(demodModel().setup().atscRunning);
    EXPECT_EQ(sony_demod_atsc_SlaveRWriteRegister(bus(), demod(), 0xA0, 0x13, 0x01, 0x03), DemodResult::Ok);
    EXPECT_EQ(core(0xA0, 0x13) & 0x03, 0x01) << "masked write";
}

struct ReplyCase {
    const char* name;
    std::vector<uint8_t> reply;
    DemodResult result;
};

TEST_F(AtscCommands, ReplyErrors)
{
    // Status 30h means done and 31h means failure. Bits 7-6 are ignored, so F0h also means done.
    // If the last byte names another command, the result is NotReady.
    const ReplyCase cases[] = {
        {"done", {0x30, 0, 0, 0, 0, 0xC5}, DemodResult::Ok},
        {"done, status bits 7-6 ignored", {0xF0, 0, 0, 0, 0, 0xC5}, DemodResult::Ok},
        {"another command's reply", {0x30, 0, 0, 0, 0, 0xB3}, DemodResult::NotReady},
        {"failure status", {0x31, 0, 0, 0, 0, 0xC5}, DemodResult::OtherError},
    };
    ready();
    active();
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        reply(c.reply);
        // An immediate answer must add no delay at all.
        kernel().clearDelays();
        EXPECT_EQ(sony_demod_atsc_SlaveRWriteRegister(bus(), demod(), 0xA0, 0x13, 0x03, 0x03), c.result);
        EXPECT_TRUE(delaysMs().empty()) << "an answer ends the wait at once";
    }
}

// A chip that never answers: 100 reads, 10 ms (doubled) after each, and
// never longer than the bounded total.
TEST_F(AtscCommands, NoReplyTimesOutAfterItsBoundedTotal)
{
    ready();
    active();
    // A status byte of 00h is never "done", so every poll reads again until the limit.
    reply({0x00, 0x30, 0x30, 0x30, 0x30, 0xC5});
    clearTraffic();
    kernel().clearDelays();
    EXPECT_EQ(sony_demod_atsc_SlaveRWriteRegister(bus(), demod(), 0xA0, 0x13, 0x03, 0x03), DemodResult::Timeout);
    std::vector<int64_t> waits = delaysMs();
    EXPECT_EQ(waits.size(), 100u);
    int64_t total = 0;
    for (int64_t w : waits) total += w;
    // 100 polls with 10 ms each counts as 1000 ms, which the recorded delays show doubled as 2000.
    EXPECT_EQ(total, 2000) << "1000 ms of polls, each wait doubled";
    // 1 + 100 × 2 = 201 transfers.
    EXPECT_EQ(transfers(), 201u) << "the command, then 100 reads (register address, then data)";
    // The soft reset stops at the first failure: no busy flag.
    EXPECT_EQ(sony_demod_atsc_TuneEnd(bus(), demod()), DemodResult::Timeout);
    EXPECT_EQ(demod()->slaveRBusy, 0u);
    EXPECT_FALSE(demodModel().setup().tsOutputOn);
}

TEST_F(AtscCommands, ArgumentsAndStates)
{
    ready();
    AtscCommandBlock c = {};
    EXPECT_EQ(slaveRSendCommand(bus(), nullptr, &c), DemodResult::InvalidArgument);
    EXPECT_EQ(slaveRSendCommand(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(slaveRWaitReply(bus(), demod(), nullptr, 0xC5), DemodResult::InvalidArgument);
    EXPECT_EQ(slaveRWriteMultiRegisters(bus(), demod(), 0, 0, nullptr, 1), DemodResult::InvalidArgument);
    EXPECT_EQ(demodAbort(bus(), nullptr), DemodResult::InvalidArgument);
    // After ready() the demod is in Sleep, where the soft reset and the tune end are refused.
    EXPECT_EQ(sony_demod_atsc_SoftReset(bus(), demod()), DemodResult::InvalidState) << "Sleep";
    EXPECT_EQ(sony_demod_atsc_TuneEnd(bus(), demod()), DemodResult::InvalidState);
    EXPECT_EQ(sony_integ_atsc_Tune(bus(), &integ, nullptr), DemodResult::InvalidArgument);
    DemodState saved = demod()->state;
    // Forces an invalid state to show the state check comes before any bus traffic. The state is
    // restored so the fixture sees the real one.
    demod()->state = DemodState::Invalid;
    EXPECT_EQ(sony_demod_atsc_SlaveRWriteRegister(bus(), demod(), 0, 0, 0, 0xFF), DemodResult::InvalidState);
    demod()->state = saved;
}

TEST_F(AtscCommands, ActiveToSleepAbortsFirst)
{
    ready();
    active();
    ASSERT_EQ(sony_demod_atsc_TuneEnd(bus(), demod()), DemodResult::Ok);
    clearWrites();
    // Sleep from Active aborts the core first, then runs the T and X bank writes. That clears the
    // busy flag left by the tune end.
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok) << "through the ATSC sleep";
    Seq expected = leaveBegin()
                       .then(abortCore())
                       .bankT(0x00)
                       .t(0xD3, {0x00})
                       .bankX(0x00)
                       .x(0x18, {0x01})
                       .bankT(0x00)
                       .t(0x49, {0x33})
                       .t(0x4B, {0x21})
                       .t(0x2C, {0x00})
                       .t(0xA9, {0x00})
                       .bankX(0x00)
                       .x(0x17, {0x01});
    EXPECT_EQ(writes(), expected.lines());
    EXPECT_EQ(demod()->slaveRBusy, 0u);
    EXPECT_EQ(demod()->state, DemodState::Sleep);
}

// ---------------------------------------------------------------- monitors
TEST_F(AtscCommands, SyncStateAndSnrOfSlaveA)
{
    ready();
    active();
    // Keyed by (bank, sub) and captured by reference, so each case can update the map in place.
    // The hook answers only slave A, and only for keys present.
    std::map<std::pair<int, int>, uint8_t> a;
    demodModel().setReadHook([&a](sim::DemodSlave s, uint8_t bank, uint8_t sub) -> std::optional<uint8_t> {
        auto it = a.find({bank, sub});
        if (s != sim::DemodSlave::A || it == a.end()) return std::nullopt;
        return it->second;
    });
    struct Case {
        int ts, sync, vq;
        UCHAR vqLock, syncFlag, tsLock, unlock;
        DemodLockResult lock;
    };
    // TS lock is bit 0 of 0Fh/11h and VQ lock is bit 0 of 0Dh/86h (FEh gives 0). In 09h/62h, bit 4
    // gives sync and a clear bit 6 gives unlock, so 50h gives sync 1, unlock 0. The lock result is
    // Locked exactly when TS lock is 1 and NotYet otherwise, even with unlock set.
    const Case cases[] = {
        {0x00, 0x00, 0x00, 0, 0, 0, 1, DemodLockResult::NotYet},  // bit 6 clear: unlock detected
        {0x00, 0x40, 0x01, 1, 0, 0, 0, DemodLockResult::NotYet},
        {0x01, 0x50, 0x01, 1, 1, 1, 0, DemodLockResult::Locked},
        {0x01, 0x10, 0xFE, 0, 1, 1, 1, DemodLockResult::Locked},  // never NoSignal
    };
    for (const Case& c : cases) {
        a[{0x0F, 0x11}] = uint8_t(c.ts);
        a[{0x09, 0x62}] = uint8_t(c.sync);
        a[{0x0D, 0x86}] = uint8_t(c.vq);
        // Preset to 9, so every output must actually be written.
        UCHAR vq = 9, sync = 9, ts = 9, unlock = 9;
        ASSERT_EQ(sony_demod_atsc_monitor_SyncStat(bus(), demod(), &vq, &sync, &ts, &unlock), DemodResult::Ok);
        EXPECT_EQ(vq, c.vqLock);
        EXPECT_EQ(sync, c.syncFlag);
        EXPECT_EQ(ts, c.tsLock);
        EXPECT_EQ(unlock, c.unlock);
        DemodLockResult lock = DemodLockResult::NoSignal;
        ASSERT_EQ(sony_demod_atsc_CheckTSLock(bus(), demod(), &lock), DemodResult::Ok);
        EXPECT_EQ(lock, c.lock);
    }
    struct SnrCase {
        uint8_t b0, b1, b2;
        ULONG x;
    };
    // The three bytes form a 23-bit value, low byte first, and bit 7 of the top byte is dropped.
    // E8h AAh 00h gives AAE8h, FFh FFh FFh gives 7FFFFFh, and 01h 00h 80h gives 1. The SNR is
    // 70418 - 100 × CalcLog10 of it.
    for (SnrCase c : {SnrCase{0, 0, 0, 0}, SnrCase{0xE8, 0xAA, 0x00, 0xAAE8}, SnrCase{0xFF, 0xFF, 0xFF, 0x7FFFFF},
                      SnrCase{1, 0, 0x80, 1}}) {
        a[{0x0D, 0x70}] = c.b0;
        a[{0x0D, 0x71}] = c.b1;
        a[{0x0D, 0x72}] = c.b2;
        LONG snr = 0;
        ASSERT_EQ(sony_demod_atsc_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok);
        EXPECT_EQ(snr, 70418 - 100 * (LONG)CalcLog10(bus(), c.x));
    }
    a[{0x0D, 0x70}] = a[{0x0D, 0x71}] = a[{0x0D, 0x72}] = 0;
    LONG snr = 0;
    ASSERT_EQ(sony_demod_atsc_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok);
    EXPECT_EQ(snr, 70418) << "register value 0";
    // The hook refers to the local map, so it must go before the map leaves scope.
    demodModel().setReadHook(nullptr);
}

TEST_F(AtscCommands, LockWaitReportsOkWithoutLock)
{
    ready();
    active();
    ASSERT_EQ(sony_demod_atsc_TuneEnd(bus(), demod()), DemodResult::Ok);
    kernel().clearDelays();
    // With nothing on air the wait ends after its 199 delays of polling, the first 16 ms, and
    // still reports Ok.
    EXPECT_EQ(sony_integ_atsc_WaitTSLock(bus(), &integ), DemodResult::Ok) << "nothing on air";
    EXPECT_EQ(delaysMs().size(), 199u);
    EXPECT_EQ(delaysMs().front(), 16);
    EXPECT_EQ(debugText().find("the singal is locked."), std::string::npos);
    // ts is preset to 1, so reading 0 proves the monitor wrote it.
    UCHAR vq = 0, sync = 0, ts = 1, unlock = 0;
    ASSERT_EQ(sony_demod_atsc_monitor_SyncStat(bus(), demod(), &vq, &sync, &ts, &unlock), DemodResult::Ok);
    EXPECT_EQ(ts, 0) << "the sync state tells";
    EXPECT_EQ(unlock, 1);
}

}  // namespace
