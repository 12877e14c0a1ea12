// The DVB-C and ISDB-T monitors on register values the test answers: sync
// states and lock checks, the lock waits' counts, SNR, the DVB-C bit error
// rate, constellation and quality with their edge cases, and the argument
// and state checks.
#include "dvbt/register_fixture.h"

#include <demod/sony_dvbc.h>
#include <demod/sony_isdbt.h>

using namespace dvbttest;

namespace {

// Each helper below puts the demodulator into one active system and then clears the recorded
// traffic and writes, so a test's expectations cover only the calls it makes afterwards.
class Monitors : public RegisterTest {
protected:
    // Tunes DVB-C at 346000 kHz. An ASSERT_EQ inside a void helper returns only from the helper,
    // so a failed tune is recorded but the calling test keeps running.
    void activeC(ULONG bandwidth = 8)
    {
        DvbcTuneParam p = {346000, bandwidth};
        ASSERT_EQ(sony_demod_dvbc_Tune(bus(), demod(), &p), DemodResult::Ok);
        clearTraffic();
        clearWrites();
    }
    // Works like activeC, for ISDB-T at 593143 kHz and with 6 as the default bandwidth.
    void activeIsdbt(ULONG bandwidth = 6)
    {
        IsdbtTuneParam p = {593143, bandwidth};
        ASSERT_EQ(sony_demod_isdbt_Tune(bus(), demod(), &p), DemodResult::Ok);
        clearTraffic();
        clearWrites();
    }
    // Answers bank 40h 19h with the constellation code and 4Ch..4Dh with the raw word, high byte
    // first, so raw 1000 becomes {0x03, 0xE8}. A failed call is only recorded, and the untouched 0
    // is returned.
    LONG dvbcSnrOf(int constellation, int raw)
    {
        answer(0x40, 0x19, {constellation});
        answer(0x40, 0x4C, {raw >> 8, raw & 0xFF});
        LONG snr = 0;
        EXPECT_EQ(sony_demod_dvbc_monitor_SNR(bus(), demod(), &snr), DemodResult::Ok);
        return snr;
    }
};

TEST_F(Monitors, DvbcSnrHoldsEachConstellationFamilyAtItsFloor)
{
    ready();
    activeC();
    // Square constellations: at most the SNR of 126; cross ones of 69.
    EXPECT_EQ(dvbcSnrOf(4, 100), dvbcSnrOf(4, 126));
    // By the checks here, codes 0, 2 and 4 share the floor of 126 and the form 95941 - 95 times
    // CalcLn. Codes 1 and 3 share the floor of 69 and 86999 - 88 times CalcLn. So raw 100 under
    // code 4 gives the same SNR as 126.
    EXPECT_EQ(dvbcSnrOf(4, 126), 95941 - 95 * LONG(CalcLn(bus(), 126)));
    EXPECT_EQ(dvbcSnrOf(0, 1), dvbcSnrOf(2, 126));
    EXPECT_EQ(dvbcSnrOf(1, 50), dvbcSnrOf(3, 69));
    EXPECT_EQ(dvbcSnrOf(1, 69), 86999 - 88 * LONG(CalcLn(bus(), 69)));
    EXPECT_GT(dvbcSnrOf(2, 1000), dvbcSnrOf(2, 2000)) << "a larger register is more noise";
    // 0xE0 masked to its low five bits is 0, so the word 0xE0FF gives the same SNR as 0x00FF.
    EXPECT_EQ(dvbcSnrOf(2, 0xE0 << 8 | 0xFF), dvbcSnrOf(2, 0xFF)) << "4Ch carries 5 bits";

    clearWrites();
    dvbcSnrOf(2, 1000);
    // Both registers are read between one freeze and its release, so the constellation and the
    // noise word come from the same moment.
    EXPECT_EQ(writes(), Seq().freeze(0x01).bankT(0x40).freeze(0x00).lines()) << "one snapshot";

    // A zero word is refused even though small nonzero words are raised to the floor. Codes 5 and
    // 7 lie past codes 0 to 4 and are refused as well.
    struct Refused {
        int constellation, raw;
        DemodResult result;
    };
    for (const Refused& c : {Refused{2, 0, DemodResult::NotReady}, Refused{5, 1000, DemodResult::NotReady},
                             Refused{7, 1000, DemodResult::NotReady}}) {
        SCOPED_TRACE(std::to_string(c.constellation) + "/" + std::to_string(c.raw));
        answer(0x40, 0x19, {c.constellation});
        answer(0x40, 0x4C, {c.raw >> 8, c.raw & 0xFF});
        LONG snr = 0;
        EXPECT_EQ(sony_demod_dvbc_monitor_SNR(bus(), demod(), &snr), c.result);
    }
    LONG snr = 0;
    // The null check comes first while the demodulator is still active in DVB-C.
    EXPECT_EQ(sony_demod_dvbc_monitor_SNR(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    activeIsdbt();
    // Once ISDB-T is active, the DVB-C monitor refuses with InvalidState.
    EXPECT_EQ(sony_demod_dvbc_monitor_SNR(bus(), demod(), &snr), DemodResult::InvalidState);
}

TEST_F(Monitors, DvbcPreRsBerCountsOver1632BitPackets)
{
    // count answers 62h..64h and period answers 60h. The top bit of the first byte must be set,
    // and the error count in these cases sits in the last two bytes. The measured bits are 1632
    // times 2^period, and the BER is scaled by 10^7 and rounded: 0x0660 = 1632 errors over 2^8
    // packets gives 1/256, which is 39063.
    struct Case {
        int count[3];
        int period;
        DemodResult result;
        ULONG ber;
    };
    // With period 0 only 1632 bits are measured, so 0x0661 = 1633 errors is refused. 0x1000 = 4096
    // errors over 2^12 packets is accepted as 1/1632, which is 6127.
    const Case cases[] = {
        {{0x80, 0x06, 0x60}, 8, DemodResult::Ok, 39063},  // 1632 errors in 256 packets: 1/256
        {{0x80, 0x00, 0x00}, 8, DemodResult::Ok, 0},
        {{0x80, 0x00, 0x01}, 0, DemodResult::Ok, 6127},     // 1 in 1632 bits
        {{0x00, 0x00, 0x01}, 0, DemodResult::NotReady, 0},  // no measurement yet
        {{0x80, 0x06, 0x61}, 0, DemodResult::NotReady, 0},  // more errors than bits
        {{0x80, 0x10, 0x00}, 12, DemodResult::Ok, 6127},    // 4096 errors in 2^12 packets, no range check
    };
    ready();
    activeC();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        answer(0x40, 0x62, {c.count[0], c.count[1], c.count[2]});
        answer(0x40, 0x60, {c.period});
        ULONG ber = 0;
        EXPECT_EQ(sony_demod_dvbc_monitor_PreRSBER(bus(), demod(), &ber), c.result);
        // Only Ok cases compare the BER; the output of a refused call is not checked.
        if (c.result == DemodResult::Ok) {
            EXPECT_EQ(ber, c.ber);
        }
    }
}

// cnRel is added to the constellation's reference C/N before the call, and ber goes to
// dvbc_calcQuality as given.
struct QualityCase {
    LONG cnRel;
    ULONG ber;
    UCHAR quality;
};

TEST_F(Monitors, DvbcQualityStepsAtBothBoundsOfTheRelativeCn)
{
    // Below -2000 the quality is 0, at -2000 it is 50, at 0 it is 70, at 1999 it is 90 and from
    // 2000 up it is 100. At 2000 the BER lowers it: 1 keeps 100, 10 gives 80, 10000 gives 20 and
    // 10001 gives 0.
    const QualityCase cases[] = {
        {-2001, 0, 0},  {-2000, 0, 50}, {1999, 0, 90},     {2000, 0, 100},   {9000, 0, 100},
        {2000, 1, 100}, {2000, 10, 80}, {2000, 10000, 20}, {2000, 10001, 0}, {0, 0, 70},
    };
    ready();
    activeC();
    // These are the reference C/N values for codes 0..4, and the same relative cases run against
    // each. The smallest sum, 20000 - 2001, stays positive, so the ULONG cast never wraps.
    const LONG reference[5] = {20000, 23000, 25000, 26000, 32000};
    for (int constellation = 0; constellation < 5; ++constellation) {
        answer(0x40, 0x19, {constellation});
        for (const QualityCase& c : cases) {
            SCOPED_TRACE(std::to_string(constellation) + ": " + std::to_string(c.cnRel) + "/" + std::to_string(c.ber));
            // 0xEE is no expected quality, so an output left unwritten shows as a mismatch.
            UCHAR q = 0xEE;
            ASSERT_EQ(dvbc_calcQuality(bus(), demod(), c.ber, ULONG(reference[constellation] + c.cnRel), &q),
                      DemodResult::Ok);
            EXPECT_EQ(q, c.quality);
        }
    }
}

TEST_F(Monitors, DvbcQualityRefusesAConstellationPastTheTable)
{
    ready();
    activeC();
    answer(0x40, 0x62, {0x80, 0x00, 0x00});
    answer(0x40, 0x60, {0x08});
    answer(0x40, 0x4C, {0x03, 0xE8});
    // The SNR read sees 64-QAM; the code has changed by the constellation read.
    int reads = 0;
    // Register 19h answers 2 on the first read and 5 on every later one. The other registers of
    // slave T bank 40h are fixed, and any other slave or bank gets nullopt.
    demodModel().setReadHook([&](sim::DemodSlave s, uint8_t bank, uint8_t sub) -> std::optional<uint8_t> {
        if (s != sim::DemodSlave::T || bank != 0x40) return std::nullopt;
        if (sub == 0x19) return ++reads == 1 ? 0x02 : 0x05;
        if (sub == 0x4C) return 0x03;
        if (sub == 0x4D) return 0xE8;
        if (sub == 0x60) return 0x08;
        if (sub == 0x62) return 0x80;
        return uint8_t(0x00);
    });
    UCHAR q = 0xEE;
    EXPECT_EQ(sony_demod_dvbc_monitor_Quality(bus(), demod(), &q), DemodResult::NotReady);
    // One Quality call reads 19h twice. The SNR step sees code 2 and passes; the second read sees
    // 5, and the call returns NotReady before writing q.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(q, 0xEE);

    reads = 1;  // both reads answer 5 from here
    EXPECT_EQ(sony_demod_dvbc_monitor_Quality(bus(), demod(), &q), DemodResult::NotReady) << "the SNR step ends it";
    ULONG constellation = 0;
    // The constellation monitor returns code 5 with Ok, so the range check belongs to the SNR and
    // quality steps, not to the register read.
    EXPECT_EQ(sony_demod_dvbc_monitor_QAM(bus(), demod(), &constellation), DemodResult::Ok);
    EXPECT_EQ(constellation, 5u) << "the constellation monitor itself reports the code";
    EXPECT_EQ(sony_demod_dvbc_monitor_Quality(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    // A null demodulator is refused just like a null output.
    EXPECT_EQ(sony_demod_dvbc_monitor_Quality(bus(), nullptr, &q), DemodResult::InvalidArgument);
}

TEST_F(Monitors, DvbcSyncStateAndLockCheck)
{
    // ar answers 40h 88h and ts answers 40h 10h. By the cases, bit 0 of 88h is the AR lock, bit 1
    // is the unlock flag and bit 5 (0x20) of 10h is the TS lock, so 0xDF, with every other bit
    // set, gives no TS lock.
    struct Case {
        int ar, ts;
        UCHAR arLock, tsLock, unlock;
        DemodLockResult verdict;
    };
    // Locked needs both the AR lock and the TS lock; either one alone stays NotYet.
    const Case cases[] = {
        {0x00, 0x00, 0, 0, 0, DemodLockResult::NotYet}, {0x01, 0x00, 1, 0, 0, DemodLockResult::NotYet},
        {0x01, 0x20, 1, 1, 0, DemodLockResult::Locked}, {0x00, 0x20, 0, 1, 0, DemodLockResult::NotYet},
        {0x03, 0x20, 1, 1, 1, DemodLockResult::Locked},  // the unlock flag is not used
        {0x02, 0xDF, 0, 0, 1, DemodLockResult::NotYet},
    };
    ready();
    activeC();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ar) + "/" + std::to_string(c.ts));
        answer(0x40, 0x88, {c.ar});
        answer(0x40, 0x10, {c.ts});
        // The seeds of 9 fail the checks unless SyncStat writes each output.
        UCHAR ar = 9, ts = 9, unlock = 9;
        ASSERT_EQ(sony_demod_dvbc_monitor_SyncStat(bus(), demod(), &ar, &ts, &unlock), DemodResult::Ok);
        EXPECT_EQ(ar, c.arLock);
        EXPECT_EQ(ts, c.tsLock);
        EXPECT_EQ(unlock, c.unlock);
        // The verdict is seeded with NoSignal, which no case expects, so CheckTSLock must write
        // it.
        DemodLockResult verdict = DemodLockResult::NoSignal;
        ASSERT_EQ(sony_demod_dvbc_CheckTSLock(bus(), demod(), &verdict), DemodResult::Ok);
        EXPECT_EQ(verdict, c.verdict);
    }
    UCHAR a, t, u;
    // A null TS output is refused even when the other two outputs are valid.
    EXPECT_EQ(sony_demod_dvbc_monitor_SyncStat(bus(), demod(), &a, nullptr, &u), DemodResult::InvalidArgument);
    activeIsdbt();
    EXPECT_EQ(sony_demod_dvbc_monitor_SyncStat(bus(), demod(), &a, &t, &u), DemodResult::InvalidState);
}

TEST_F(Monitors, IsdbtSyncStateAndLockCheck)
{
    struct Case {
        int reg;
        // By the cases, bit 1 of 60h 10h is the demod lock, bit 0 the TS lock and bit 4 the unlock
        // flag. 0xEC has all three clear.
        UCHAR dmd, ts, unlock;
        DemodLockResult verdict;
    };
    // The unlock bit outweighs the locks: 0x13 has both locks set and still gives NoSignal.
    const Case cases[] = {
        {0x00, 0, 0, 0, DemodLockResult::NotYet},   {0x02, 1, 0, 0, DemodLockResult::NotYet},
        {0x03, 1, 1, 0, DemodLockResult::Locked},   {0x13, 1, 1, 1, DemodLockResult::NoSignal},
        {0x10, 0, 0, 1, DemodLockResult::NoSignal}, {0xEC, 0, 0, 0, DemodLockResult::NotYet},
    };
    ready();
    activeIsdbt();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        answer(0x60, 0x10, {c.reg});
        UCHAR dmd = 9, ts = 9, unlock = 9;
        ASSERT_EQ(sony_demod_isdbt_monitor_SyncStat(bus(), demod(), &dmd, &ts, &unlock), DemodResult::Ok);
        EXPECT_EQ(dmd, c.dmd);
        EXPECT_EQ(ts, c.ts);
        EXPECT_EQ(unlock, c.unlock);
        DemodLockResult verdict = DemodLockResult::Locked;
        ASSERT_EQ(sony_demod_isdbt_CheckTSLock(bus(), demod(), &verdict), DemodResult::Ok);
        EXPECT_EQ(verdict, c.verdict);
    }
    // The debug trace prints all three flags, and only 0x13 sets them all at once.
    EXPECT_NE(debugText().find("pUnlockDetected=0x1,pDmdLockStat=0x1,pTSLockStat=0x1"), std::string::npos);
}

TEST_F(Monitors, IsdbtSnrIsSignedAndCheckedAsEveryMonitor)
{
    struct Case {
        int raw;
        DemodResult result;
        LONG snr;
    };
    // Raw 0 is refused, and the other words must land within 30 of their value. From raw 1 to raw
    // 100 the expected SNR rises by 20000 and is negative for small words, so the sign of LONG
    // matters.
    const Case cases[] = {
        {1, DemodResult::Ok, -9031},   {8, DemodResult::Ok, -31},        {0, DemodResult::NotReady, 0},
        {100, DemodResult::Ok, 10969}, {0xFFFF, DemodResult::Ok, 39069},
    };
    ready();
    activeIsdbt();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        answer(0x60, 0x28, {c.raw >> 8, c.raw & 0xFF});
        clearWrites();
        LONG snr = 12345;
        EXPECT_EQ(sony_demod_isdbt_monitor_SNR(bus(), demod(), &snr), c.result);
        if (c.result == DemodResult::Ok) {
            EXPECT_NEAR(snr, c.snr, 30);
        }
        // Every call, even the refused zero, freezes, selects bank 60h and releases, so the zero
        // check happens after the read.
        EXPECT_EQ(writes(), Seq().freeze(0x01).bankT(0x60).freeze(0x00).lines());
    }
    LONG snr = 0;
    EXPECT_EQ(sony_demod_isdbt_monitor_SNR(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_isdbt_monitor_SNR(bus(), nullptr, &snr), DemodResult::InvalidArgument);
    LONG level = 0;
    // The RF level monitor on the fixture's integ object checks its output pointer too.
    EXPECT_EQ(sony_integ_isdbt_monitor_RFLevel(bus(), &integ, nullptr), DemodResult::InvalidArgument);
    activeC();
    clearWrites();
    EXPECT_EQ(sony_demod_isdbt_monitor_SNR(bus(), demod(), &snr), DemodResult::InvalidState);
    EXPECT_EQ(sony_integ_isdbt_monitor_RFLevel(bus(), &integ, &level), DemodResult::InvalidState);
    // Both ISDB-T monitors check the state before any write, so under DVB-C the write log stays
    // empty.
    EXPECT_TRUE(writes().empty()) << "refused before the bus";
}

TEST_F(Monitors, LockWaitsPollTheirCountsWithTheirPauses)
{
    struct Case {
        const char* name;
        bool dvbc;
        int reg;  // what the sync register answers: no lock
        size_t polls;
        int64_t pauseMs;
        const char* trace;
    };
    // Neither case ever locks, so each wait runs out and ends Unlocked. DVB-C waits 149 × 12 ms =
    // 1788 ms and ISDB-T 90 × 20 ms = 1800 ms.
    const Case cases[] = {
        {"DVB-C", true, 0x02, 149, 12, "The DVBC signal unlocked!"},
        {"ISDB-T", false, 0x10, 90, 20, "ISDBT singal is unlocked!"},  // NoSignal does not end the wait
    };
    ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dvbc) {
            activeC();
            answer(0x40, 0x88, {c.reg});
        } else {
            activeIsdbt();
            answer(0x60, 0x10, {c.reg});
        }
        kernel().clearDelays();
        EXPECT_EQ(c.dvbc ? sony_integ_dvbc_WaitTSLock(bus(), &integ) : sony_integ_isdbt_WaitTSLock(bus(), &integ),
                  DemodResult::Unlocked);
        // The number of recorded pauses must equal polls, and each pause must last pauseMs.
        std::vector<int64_t> waits = delaysMs();
        EXPECT_EQ(waits, std::vector<int64_t>(c.polls, c.pauseMs));
        EXPECT_NE(debugText().find(c.trace), std::string::npos);
    }
    // Locked at the first poll: no pause.
    answer(0x60, 0x10, {0x03});
    kernel().clearDelays();
    EXPECT_EQ(sony_integ_isdbt_WaitTSLock(bus(), &integ), DemodResult::Ok);
    // The lock check comes before the first pause, so a signal locked at once adds no delay.
    EXPECT_TRUE(delaysMs().empty());
    EXPECT_NE(debugText().find("ISDBT singal is locked."), std::string::npos);
}

}  // namespace
