// DVB-C2 monitors on registers the test answers: the sync-state verdicts,
// SNR, modulation and code rate, the pre-BCH bit error rate and the
// quality built from them.
#include "c2_fixture.h"

using namespace dvbc2test;

namespace {

// Sync register value that CheckTSLock reports as Locked: state 6 with bit 0x20 set.
constexpr int kTsLocked = 0x26;

class C2Monitors : public C2RegisterTest {
protected:
    // Each test starts with the demodulator active in DVB-C2 at 8 MHz, its writes and traffic
    // cleared.
    void SetUp() override
    {
        C2RegisterTest::SetUp();
        ready();
        activeC2(8);
    }
    // SNR registers for r; BER count, period and L1 of a locked slice.
    void answerSnr(int r) { answer(0x20, 0x28, {r >> 8, r & 0xFF}); }
    // Answers the valid flag and a 24-bit error count, most significant byte first, at bank 24h
    // register 40h, and the measurement period at bank 20h register 72h.
    void answerBer(int valid, int errors, int period) { answer(0x24, 0x40, {valid, errors >> 16, errors >> 8, errors}); answer(0x20, 0x72, {period}); }
    // Answers the frame byte and the modulation/code byte at bank 52h register 15h. In the cases
    // below the high nibble of modCod is the modulation and the low nibble the code rate; frame
    // 0x10 marks long frames.
    void answerL1(int frame, int modCod) { answer(0x52, 0x15, {frame, modCod}); }
};

TEST_F(C2Monitors, SyncStateVerdicts)
{
    using L = DemodLockResult;
    struct Case {
        int sync;
        DemodResult result;
        L verdict;
    };
    // The low nibble is the sync state, bit 0x20 the TS flag and bit 0x10 the unlock flag. Locked
    // needs state 6 with the TS flag alone. 0x25 lacks state 6, so it is not yet locked. The
    // unlock flag makes 0x16 and 0x36 NoSignal, even with the TS flag set. State 7 gives NotReady.
    const Case cases[] = {
        {0x00, DemodResult::Ok, L::NotYet},   {0x05, DemodResult::Ok, L::NotYet},
        {0x25, DemodResult::Ok, L::NotYet},   {0x06, DemodResult::Ok, L::NotYet},
        {0x26, DemodResult::Ok, L::Locked},   {0x16, DemodResult::Ok, L::NoSignal},
        {0x36, DemodResult::Ok, L::NoSignal}, {0x07, DemodResult::NotReady, L::NotYet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(chiptest::hex2(unsigned(c.sync)));
        answer(0x20, 0x10, {c.sync});
        // The verdict starts as Locked, so the NotYet cases prove the monitor wrote it.
        L verdict = L::Locked;
        EXPECT_EQ(sony_demod_dvbc2_CheckTSLock(bus(), demod(), &verdict), c.result);
        EXPECT_EQ(verdict, c.verdict);
    }
    UCHAR sync = 0, ts = 0, unlock = 0;
    answer(0x20, 0x10, {0x37});
    // 0x37 yields NotReady, yet all three outputs are still written: state 7, TS flag 1, unlock
    // flag 1.
    EXPECT_EQ(sony_demod_dvbc2_monitor_SyncStat(bus(), demod(), &sync, &ts, &unlock), DemodResult::NotReady);
    EXPECT_EQ(sync, 7);
    EXPECT_EQ(ts, 1);
    EXPECT_EQ(unlock, 1) << "outputs written";
    EXPECT_EQ(sony_demod_dvbc2_monitor_SyncStat(bus(), demod(), &sync, nullptr, &unlock), DemodResult::InvalidArgument);
    // The DVB-T2 monitor refuses to run while the chip is in DVB-C2.
    EXPECT_EQ(sony_demod_dvbt2_monitor_SyncStat(bus(), demod(), &sync, &ts, &unlock), DemodResult::InvalidState);
    DemodLockResult v;
    EXPECT_EQ(sony_demod_dvbc2_CheckTSLock(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(sony_demod_dvbc2_CheckTSLock(bus(), demod(), &v), DemodResult::InvalidState);
}

TEST_F(C2Monitors, Snr)
{
    struct Case {
        int sync, r;
        DemodResult result;
        LONG snr;
    };
    // r is the 16-bit register pair. 784 reads as 20.0 dB and 5106 as 28.5 dB. The reading is
    // capped at 50.0 dB, so r above 51441 also gives 50000. r = 0, and any sync state other than
    // 6, give NotReady. State 6 without TS lock (0x06) is enough for an SNR.
    const Case cases[] = {
        {0x26, 784, DemodResult::Ok, 20000},   {0x06, 5106, DemodResult::Ok, 28500},
        {0x26, 79, DemodResult::Ok, 9900},     {0x26, 51441, DemodResult::Ok, 50000},
        {0x26, 54000, DemodResult::Ok, 50000},  // limited to 51441
        {0x26, 0, DemodResult::NotReady, -1},  {0x25, 784, DemodResult::NotReady, -1},
        {0x27, 784, DemodResult::IoError, -1},  // sync state 7 fails the sync read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r));
        answer(0x20, 0x10, {c.sync});
        answerSnr(c.r);
        clearWrites();
        // -1 is what the failing cases expect, so a failed call must leave the output untouched.
        LONG snr = -1;
        EXPECT_EQ(sony_demod_dvbc2_monitor_SNR(bus(), demod(), &snr), c.result);
        EXPECT_EQ(snr, c.snr);
        // Every call, even a failing one, opens with the freeze write T 01=01 and ends with T
        // 01=00, leaving the registers unfrozen.
        EXPECT_FALSE(demodModel().frozen());
        EXPECT_EQ(writes().front(), "T 01=01");
        EXPECT_EQ(writes().back(), "T 01=00");
    }
    LONG snr;
    EXPECT_EQ(sony_demod_dvbc2_monitor_SNR(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(sony_demod_dvbc2_monitor_SNR(bus(), demod(), &snr), DemodResult::InvalidState);
}

TEST_F(C2Monitors, ModulationAndCodeRate)
{
    struct Case {
        int sync, frame, modCod;
        DemodResult result;
        ULONG modulation, codeRate;
    };
    // The code-rate value depends on the frame type only for code 5, which reads 5 on short frames
    // and 6 on long ones. Both reads need TS lock. A sync read of state 7 fails with IoError and
    // leaves both outputs at 99.
    const Case cases[] = {
        {kTsLocked, 0x00, 0x32, DemodResult::Ok, 3, 2},
        {kTsLocked, 0x00, 0x45, DemodResult::Ok, 4, 5},  // 8/9 on short frames
        {kTsLocked, 0x10, 0x45, DemodResult::Ok, 4, 6},  // 9/10 on long frames
        {kTsLocked, 0x10, 0x53, DemodResult::Ok, 5, 3},  // only code 5 changes
        {kTsLocked, 0xEF, 0xFF, DemodResult::Ok, 7, 7},
        {0x06, 0x10, 0x45, DemodResult::NotReady, 99, 99},  // no TS lock
        {0x27, 0x10, 0x45, DemodResult::IoError, 99, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(chiptest::hex2(unsigned(c.modCod)));
        answer(0x20, 0x10, {c.sync});
        answerL1(c.frame, c.modCod);
        ULONG modulation = 99, codeRate = 99;
        EXPECT_EQ(sony_demod_dvbc2_monitor_QAM(bus(), demod(), kDvbc2DataSlice, &modulation), c.result);
        EXPECT_EQ(sony_demod_dvbc2_monitor_CodeRate(bus(), demod(), kDvbc2DataSlice, &codeRate), c.result);
        EXPECT_EQ(modulation, c.modulation);
        EXPECT_EQ(codeRate, c.codeRate);
        EXPECT_FALSE(demodModel().frozen());
    }
    ULONG v;
    // A null demod pointer is refused before any read.
    EXPECT_EQ(sony_demod_dvbc2_monitor_QAM(bus(), nullptr, kDvbc2DataSlice, &v), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_dvbc2_monitor_CodeRate(bus(), demod(), kDvbc2DataSlice, nullptr),
              DemodResult::InvalidArgument);
}

TEST_F(C2Monitors, PreBchBitErrorRate)
{
    struct Case {
        const char* name;
        int valid, errors, period, frame, modCod;
        DemodResult result;
        ULONG ber;
    };
    // The expected BER, in units of 1e-9, is errors × 1e9 / (information bits per FEC frame ×
    // 2^period). For example, 24 errors at 9/10 on long frames with period 12 give 24e9 / (58320 ×
    // 4096), about 100. At 2/3 on long frames with period 0 there are 43200 bits, so 43200 errors
    // give exactly 1e9, and one more error is NotReady. Code rates 0, 6 and 7 have no measurement.
    const Case cases[] = {
        {"9/10 long frames", 0x01, 24, 12, 0x10, 0x45, DemodResult::Ok, 100},
        {"all 22 bits", 0x01, 0x3FFFFF, 12, 0x10, 0x45, DemodResult::Ok, 17558295},
        {"2/3 short, short period", 0x01, 1000, 3, 0x00, 0x11, DemodResult::Ok, 11574074},
        {"3/4 long, period 0", 0x01, 123, 0, 0x10, 0x32, DemodResult::Ok, 2530864},
        {"no measurement", 0x00, 24, 12, 0x10, 0x45, DemodResult::NotReady, 7},
        {"code rate 6", 0x01, 24, 12, 0x10, 0x46, DemodResult::NotReady, 7},
        {"code rate 7", 0x01, 24, 12, 0x10, 0x47, DemodResult::NotReady, 7},
        {"code rate 0", 0x01, 24, 12, 0x10, 0x40, DemodResult::NotReady, 7},
        {"more errors than bits", 0x01, 43201, 0, 0x10, 0x21, DemodResult::NotReady, 7},
        {"as many errors as bits", 0x01, 43200, 0, 0x10, 0x21, DemodResult::Ok, 1000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerBer(c.valid, c.errors, c.period);
        answerL1(c.frame, c.modCod);
        // The BER starts at 7, the value the NotReady cases expect, so failures must not write it.
        ULONG ber = 7;
        EXPECT_EQ(sony_demod_dvbc2_monitor_PreBCHBER(bus(), demod(), &ber), c.result);
        EXPECT_EQ(ber, c.ber);
        EXPECT_FALSE(demodModel().frozen());
    }
    ULONG ber;
    EXPECT_EQ(sony_demod_dvbc2_monitor_PreBCHBER(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(sony_demod_dvbc2_monitor_PreBCHBER(bus(), demod(), &ber), DemodResult::InvalidState);
}

TEST_F(C2Monitors, QualityFromSnrBerAndTheReferenceTable)
{
    struct Case {
        const char* name;
        int frame, modCod, errors, snrR;
        DemodResult result;
        UCHAR quality;
    };
    // SNR 28.5 dB is r 5106, 20.0 dB r 784, 30.3 dB r 7168, 24.3 dB r 2016.
    const Case cases[] = {
        {"1024-QAM 3/4, 1.2 dB above its reference", 0x10, 0x42, 0, 5106, DemodResult::Ok, 70},
        {"the same with visible errors", 0x10, 0x42, 24, 5106, DemodResult::Ok, 28},
        {"the same with too many errors", 0x10, 0x42, 0x3FFFFF, 5106, DemodResult::Ok, 0},
        {"256-QAM 9/10 long: 26.5 dB reference", 0x10, 0x35, 0, 5106, DemodResult::Ok, 83},
        {"256-QAM 8/9 short: the same reference", 0x00, 0x35, 0, 5106, DemodResult::Ok, 83},
        {"64-QAM 2/3: far above", 0x10, 0x21, 0, 5106, DemodResult::Ok, 100},
        {"4096-QAM 5/6: far below", 0x10, 0x54, 0, 5106, DemodResult::Ok, 0},
        {"256-QAM 3/4, 2.2 dB below", 0x10, 0x32, 0, 784, DemodResult::Ok, 13},
        {"1024-QAM 3/4, 3 dB above: the top", 0x10, 0x42, 0, 7168, DemodResult::Ok, 100},
        {"the same with visible errors", 0x10, 0x42, 24, 7168, DemodResult::Ok, 40},
        {"1024-QAM 3/4, 3 dB below: the bottom", 0x10, 0x42, 0, 2016, DemodResult::Ok, 0},
        {"modulation 0: reference 0", 0x10, 0x01, 0, 784, DemodResult::Ok, 100},
        {"code rate 0 of 1024-QAM: reference 0", 0x00, 0x40, 0, 784, DemodResult::NotReady, 0xEE},
        {"modulation 6", 0x10, 0x61, 0, 784, DemodResult::OtherError, 0xEE},
        {"modulation 7", 0x10, 0x72, 0, 784, DemodResult::OtherError, 0xEE},
        {"code rate 7: the BER has no measurement", 0x10, 0x37, 0, 784, DemodResult::NotReady, 0xEE},
        {"no SNR", 0x10, 0x32, 0, 0, DemodResult::NotReady, 0xEE},
    };
    // Every case runs with TS lock. Only the final check removes it.
    answer(0x20, 0x10, {kTsLocked});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerBer(0x01, c.errors, 12);
        answerL1(c.frame, c.modCod);
        answerSnr(c.snrR);
        UCHAR quality = 0xEE;
        EXPECT_EQ(sony_demod_dvbc2_monitor_Quality(bus(), demod(), &quality), c.result);
        EXPECT_EQ(quality, c.quality);
    }
    UCHAR q;
    EXPECT_EQ(sony_demod_dvbc2_monitor_Quality(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    EXPECT_EQ(sony_demod_dvbc2_monitor_Quality(bus(), nullptr, &q), DemodResult::InvalidArgument);
    // Without the TS flag, quality is NotReady before anything else is read.
    answer(0x20, 0x10, {0x06});
    EXPECT_EQ(sony_demod_dvbc2_monitor_Quality(bus(), demod(), &q), DemodResult::NotReady) << "no TS lock";
    ASSERT_EQ(sony_demod_Sleep(bus(), demod()), DemodResult::Ok);
    EXPECT_EQ(sony_demod_dvbc2_monitor_Quality(bus(), demod(), &q), DemodResult::InvalidState);
}

}  // namespace
