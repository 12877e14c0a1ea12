// The DVB-T and DVB-T2 monitor formulas on register values the test
// answers: SNR, bit error rates with their measurement periods, TPS, L1,
// the data-PLP list and both quality computations with their tables.
#include "register_fixture.h"

using namespace dvbttest;

namespace {

class Monitors : public RegisterTest {};

// SNR values are in thousandths of a dB; the last test reads 22200 as 22.2 dB.
struct Snr {
    int raw;
    DemodResult result;
    LONG snr;
};

TEST_F(Monitors, DvbtSnrFromItsRegister)
{
    // A raw value of 0 means no measurement. 1000 gives 22200 and 2675 gives 28500, and every
    // value from 4996 up is capped at 40000.
    const Snr cases[] = {
        {0, DemodResult::NotReady, 0},  {1000, DemodResult::Ok, 22200}, {2675, DemodResult::Ok, 28500},
        {4996, DemodResult::Ok, 40000}, {5000, DemodResult::Ok, 40000}, {0xFFFF, DemodResult::Ok, 40000},
    };
    ready();
    activeT();
    for (const Snr& c : cases) {
        SCOPED_TRACE(c.raw);
        // The raw value is big-endian across 28h and 29h.
        answer(0x10, 0x28, {c.raw >> 8, c.raw & 0xFF});
        clearWrites();
        LONG snr = -1;
        EXPECT_EQ(sony_demod_dvbt_monitor_SNR(bus(), demod(), &snr), c.result);
        if (c.result == DemodResult::Ok) {
            EXPECT_EQ(snr, c.snr);
        }
        // Every case, NotReady included, writes only a freeze, the bank 10h select and an
        // unfreeze, so the register is read while frozen and the freeze is always released.
        EXPECT_EQ(writes(), Seq().freeze(0x01).bankT(0x10).freeze(0x00).lines());
    }
    LONG snr;
    EXPECT_EQ(sony_demod_dvbt_monitor_SNR(bus(), demod(), nullptr), DemodResult::InvalidArgument);
    activeT2();
    EXPECT_EQ(sony_demod_dvbt_monitor_SNR(bus(), demod(), &snr), DemodResult::InvalidState);
}

TEST_F(Monitors, Dvbt2SnrNeedsTheDemodulatorLocked)
{
    struct Case {
        int sync, raw;
        DemodResult result;
        LONG snr;
    };
    // 06h and 26h lock the demodulator; 05h does not, and gives NotReady. Sync state 7 comes out
    // as IoError. 10876 and above hit the 40000 cap.
    const Case cases[] = {
        {0x06, 6300, DemodResult::Ok, 32000},   {0x26, 10876, DemodResult::Ok, 40000},
        {0x06, 11000, DemodResult::Ok, 40000},  {0x06, 0, DemodResult::NotReady, 0},
        {0x05, 6300, DemodResult::NotReady, 0}, {0x07, 6300, DemodResult::IoError, 0},  // NotReady of the sync state
    };
    ready();
    activeT2();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sync) + "/" + std::to_string(c.raw));
        answer(0x20, 0x10, {c.sync});
        answer(0x20, 0x28, {c.raw >> 8, c.raw & 0xFF});
        LONG snr = -1;
        EXPECT_EQ(sony_demod_dvbt2_monitor_SNR(bus(), demod(), &snr), c.result);
        if (c.result == DemodResult::Ok) {
            EXPECT_EQ(snr, c.snr);
        }
        // The freeze is released on every path, failures included.
        EXPECT_FALSE(demodModel().frozen());
    }
}

struct Ber {
    const char* name;
    uint32_t errors;
    int period;  // 60h as read
    // The code is expected to mask this byte; the 0xE8 case gives the same result as P 8.
    bool valid;
    DemodResult result;
    ULONG ber;
};

// errors / (8160 x 2^P) x 10^7, rounded; from P = 9 on through the shift.
TEST_F(Monitors, DvbtPreRsBerOverItsMeasurementPeriod)
{
    // Worked values: at P 8, 100 / (8160 × 256) × 10^7 = 478.7, which rounds to 479; at P 3, 3000
    // / (8160 × 8) × 10^7 = 459558.8, which rounds to 459559. At P 0 the limit is 1632 / 8160 ×
    // 10^7 = 2000000, so 1633 errors, or one error over the limit at P 11, give NotReady.
    const Ber cases[] = {
        {"P 8", 100, 8, true, DemodResult::Ok, 479},
        {"P 9: divisor 13056 and the shift", 100, 9, true, DemodResult::Ok, 239},
        {"P 12", 100, 12, true, DemodResult::Ok, 30},
        {"P 31, no range check", 0x3FFFFF, 31, true, DemodResult::Ok, 2},
        {"P 10", 77777, 10, true, DemodResult::Ok, 93081},
        {"P 3", 3000, 3, true, DemodResult::Ok, 459559},
        {"upper bits of 60h ignored", 100, 0xE8, true, DemodResult::Ok, 479},
        {"at the limit", 1632, 0, true, DemodResult::Ok, 2000000},
        {"above the limit", 1633, 0, true, DemodResult::NotReady, 0},
        {"above the limit at P 11", 1632u << 11 | 1, 11, true, DemodResult::NotReady, 0},
        {"no measurement", 100, 8, false, DemodResult::NotReady, 0},
        {"none counted", 0, 8, true, DemodResult::Ok, 0},
    };
    ready();
    activeT();
    for (const Ber& c : cases) {
        SCOPED_TRACE(c.name);
        answer(0x10, 0x60, {c.period});
        // Byte 62h holds the 80h valid flag above the top bits of the count, and 63h and 64h hold
        // the rest, so counts reach 3FFFFFh.
        answer(0x10, 0x62,
               {int((c.valid ? 0x80 : 0x00) | (c.errors >> 16)), int((c.errors >> 8) & 0xFF), int(c.errors & 0xFF)});
        // Marks an output that failing cases leave unchecked.
        ULONG ber = 12345;
        EXPECT_EQ(sony_demod_dvbt_monitor_PreRSBER(bus(), demod(), &ber), c.result);
        if (c.result == DemodResult::Ok) {
            EXPECT_EQ(ber, c.ber);
        }
    }
}

struct BchBer {
    const char* name;
    uint32_t errors;
    int fec, rate, period;
    bool valid;
    DemodResult result;
    ULONG ber;
};

// errors / (K x 2^P) x 10^9 with K from the BCH table.
TEST_F(Monitors, Dvbt2PreBchBerWithTheBchTable)
{
    // The expected values fix K. At P 4, 1000 / (43200 × 16) × 10^9 = 1446759, so 64K 2/3 uses
    // 43200. 5 / 7200 × 10^9 = 694444 gives 7200 for 16K 1/2, so 7201 errors exceed the block and
    // give NotReady. 6480 × 32 errors give exactly 10^9 for 16K 2/5 at P 5.
    const BchBer cases[] = {
        {"64K 2/3, P 4", 1000, 1, 2, 4, true, DemodResult::Ok, 1446759},
        {"64K 2/3, P 10", 1000, 1, 2, 10, true, DemodResult::Ok, 22606},
        {"16K 1/2, P 0", 5, 0, 0, 0, true, DemodResult::Ok, 694444},
        {"64K 5/6, P 15", 123456, 1, 5, 15, true, DemodResult::Ok, 69770},
        {"16K 2/5, P 5", 6480 * 32, 0, 7, 5, true, DemodResult::Ok, 1000000000},
        {"more errors than bits", 7201, 0, 0, 0, true, DemodResult::NotReady, 0},
        {"FEC type 2", 10, 2, 0, 4, true, DemodResult::NotReady, 0},
        {"no measurement", 10, 1, 0, 4, false, DemodResult::NotReady, 0},
    };
    ready();
    activeT2();
    for (const BchBer& c : cases) {
        SCOPED_TRACE(c.name);
        // The valid flag is bit 0 of 40h and the error count takes the next three bytes. The FEC
        // type, rate and period bytes below have their upper bits set, so only the low two, three
        // and four bits count.
        answer(0x24, 0x40,
               {c.valid ? 0x01 : 0x00, int(c.errors >> 16), int((c.errors >> 8) & 0xFF), int(c.errors & 0xFF)});
        answer(0x22, 0x5E, {0xFC | c.fec});
        answer(0x22, 0x5B, {0xF8 | c.rate});
        answer(0x20, 0x72, {0xF0 | c.period});
        ULONG ber = 12345;
        EXPECT_EQ(sony_demod_dvbt2_monitor_PreBCHBER(bus(), demod(), &ber), c.result);
        if (c.result == DemodResult::Ok) {
            EXPECT_EQ(ber, c.ber);
        }
        EXPECT_FALSE(demodModel().frozen());
    }
    activeT();
    ULONG ber;
    EXPECT_EQ(sony_demod_dvbt2_monitor_PreBCHBER(bus(), demod(), &ber), DemodResult::InvalidState);
}

TEST_F(Monitors, TpsFieldsFromTheirBits)
{
    ready();
    // Each field in these seven bytes from 2Fh has set bits next to it, so each expected value
    // also checks the field's mask and shift.
    answer(0x10, 0x2F, {0x9A, 0x7E, 0xDF, 0x12, 0x34, 0xE5, 0xC3});
    DvbtTpsInfo tps{};
    // No state check: read in Sleep too.
    ASSERT_EQ(sony_demod_dvbt_monitor_TPSInfo(bus(), demod(), &tps), DemodResult::Ok);
    EXPECT_EQ(tps.constellation, 2u);
    EXPECT_EQ(tps.hierarchy, 3u);
    EXPECT_EQ(tps.rateHP, 2u);
    EXPECT_EQ(tps.rateLP, 3u);
    EXPECT_EQ(tps.guard, 3u);
    EXPECT_EQ(tps.mode, 3u);
    EXPECT_EQ(tps.fnum, 3);
    EXPECT_EQ(tps.lengthIndicator, 0x1F);
    EXPECT_EQ(tps.cellId, 0x1234);
    EXPECT_EQ(tps.reservedEven, 0x25);
    EXPECT_EQ(tps.reservedOdd, 0x03);
    // The same freeze, bank 10h select and unfreeze as the SNR read.
    EXPECT_EQ(writes(), Seq().freeze(0x01).bankT(0x10).freeze(0x00).lines());
    EXPECT_EQ(sony_demod_dvbt_monitor_TPSInfo(bus(), demod(), nullptr), DemodResult::InvalidArgument);
}

// TPS fields answered at 2Fh and 30h, the LP stream selection answered at 67h, and the SNR and BER
// passed in.
struct DvbtQuality {
    const char* name;
    int constellation, hierarchy, rateHp, rateLp, lp;
    LONG snr;
    ULONG ber;
    DemodResult result;
    int quality;
};

TEST_F(Monitors, DvbtQualityFromTheThreeTables)
{
    // The 64-QAM 2/3 reference is 18.7 dB, scoring 70 at BER 0 or 1, 100 at 3 dB above and 0 at 7
    // dB below. QPSK 1/2 at 0.1 dB is 5 dB under its reference and scores 20. BER 100 scales the
    // score by 0.6 (70 to 42, 100 to 60), and BER above 10000 scores 0. Unknown constellations,
    // rates or hierarchies give OtherError.
    const DvbtQuality cases[] = {
        {"64-QAM 2/3 at its reference", 2, 0, 1, 0, 0, 18700, 0, DemodResult::Ok, 70},
        {"BER 1 counts as none", 2, 0, 1, 0, 0, 18700, 1, DemodResult::Ok, 70},
        {"BER 100", 2, 0, 1, 0, 0, 18700, 100, DemodResult::Ok, 42},
        {"BER 10001 is unusable", 2, 0, 1, 0, 0, 18700, 10001, DemodResult::Ok, 0},
        {"3 dB above", 2, 0, 1, 0, 0, 21700, 0, DemodResult::Ok, 100},
        {"3 dB above, BER 100", 2, 0, 1, 0, 0, 21700, 100, DemodResult::Ok, 60},
        {"7 dB below", 2, 0, 1, 0, 0, 11700, 0, DemodResult::Ok, 0},
        {"just under 7 dB below", 2, 0, 1, 0, 0, 11699, 0, DemodResult::Ok, 0},
        {"QPSK 1/2, 5 dB below", 0, 0, 0, 0, 0, 100, 0, DemodResult::Ok, 20},
        {"negative SNR", 0, 0, 0, 0, 0, -5000, 0, DemodResult::Ok, 0},
        {"16-QAM 7/8", 1, 0, 4, 0, 0, 16000, 0, DemodResult::Ok, 70},
        {"alpha 2 16-QAM, HP 1/2", 1, 2, 0, 2, 0, 6800, 0, DemodResult::Ok, 70},
        {"alpha 2 16-QAM, LP 3/4", 1, 2, 0, 2, 1, 18400, 0, DemodResult::Ok, 70},
        {"alpha 4 64-QAM, LP 7/8", 2, 3, 0, 4, 1, 27800, 0, DemodResult::Ok, 70},
        {"alpha 1 64-QAM, HP 5/6", 2, 1, 3, 0, 0, 19400, 0, DemodResult::Ok, 70},
        {"hierarchical QPSK", 0, 1, 0, 0, 0, 20000, 0, DemodResult::OtherError, 0},
        {"constellation 3", 3, 0, 0, 0, 0, 20000, 0, DemodResult::OtherError, 0},
        {"HP rate 5", 2, 0, 5, 0, 0, 20000, 0, DemodResult::OtherError, 0},
        {"LP rate 6 without hierarchy", 2, 0, 1, 6, 0, 20000, 0, DemodResult::OtherError, 0},
        {"hierarchy 4", 2, 4, 1, 1, 0, 20000, 0, DemodResult::OtherError, 0},
    };
    ready();
    activeT();
    for (const DvbtQuality& c : cases) {
        SCOPED_TRACE(c.name);
        // Packs the fields in the same bit layout the TPS test decodes from 2Fh and 30h.
        answer(0x10, 0x2F, {c.constellation << 6 | c.hierarchy << 3 | c.rateHp, c.rateLp << 5});
        answer(0x10, 0x67, {c.lp});
        UCHAR q = 0xEE;
        // The signed SNR is passed as its ULONG bit pattern, and -5000 must still score 0.
        EXPECT_EQ(dvbt_calcQuality(bus(), demod(), c.ber, ULONG(c.snr), &q), c.result);
        if (c.result == DemodResult::Ok) {
            EXPECT_EQ(q, c.quality);
        }
    }
}

struct T2Quality {
    const char* name;
    int modulation, codeRate;
    LONG snr;
    ULONG ber;
    DemodResult result;
    int quality;
};

TEST_F(Monitors, Dvbt2QualityFromTableC)
{
    // The 256-QAM 2/3 reference is 20.8 dB. There, BER 99 scores 50, BER 100 through 100000 scores
    // 20, and BER above 100000 scores 0. SNR 3 dB above scores 100 and 3 dB below scores 0.
    // Modulation 4 gives OtherError.
    const T2Quality cases[] = {
        {"256-QAM 2/3, BER 100", 3, 2, 20800, 100, DemodResult::Ok, 20},
        {"BER 99", 3, 2, 20800, 99, DemodResult::Ok, 50},
        {"BER 100000", 3, 2, 20800, 100000, DemodResult::Ok, 20},
        {"BER 100001", 3, 2, 20800, 100001, DemodResult::Ok, 0},
        {"3 dB above", 3, 2, 23800, 0, DemodResult::Ok, 100},
        {"just over 3 dB above", 3, 2, 23801, 100, DemodResult::Ok, 100},
        {"3 dB below", 3, 2, 17800, 0, DemodResult::Ok, 0},
        {"just under 3 dB below", 3, 2, 17799, 0, DemodResult::Ok, 0},
        {"QPSK 1/3", 0, 6, 1300, 0, DemodResult::Ok, 50},
        {"16-QAM 2/5", 1, 7, 8200, 0, DemodResult::Ok, 67},
        {"64-QAM 5/6", 2, 5, 19400, 0, DemodResult::Ok, 50},
        {"modulation 4", 4, 2, 20800, 0, DemodResult::OtherError, 0},
    };
    ready();
    activeT2();
    // A 1 at 22h:12h marks L1 as decoded, which the quality computation needs; the 0 written after
    // the loop gives NotReady.
    answer(0x22, 0x12, {0x01});
    for (const T2Quality& c : cases) {
        SCOPED_TRACE(c.name);
        answer(0x22, 0x5C, {0xF8 | c.modulation});
        answer(0x22, 0x5B, {0xF8 | c.codeRate});
        UCHAR q = 0xEE;
        EXPECT_EQ(dvbt2_CalcQuality(bus(), demod(), c.ber, ULONG(c.snr), &q), c.result);
        if (c.result == DemodResult::Ok) {
            EXPECT_EQ(q, c.quality);
        }
    }
    answer(0x22, 0x12, {0x00});
    UCHAR q;
    EXPECT_EQ(dvbt2_CalcQuality(bus(), demod(), 0, 20800, &q), DemodResult::NotReady);
    EXPECT_EQ(dvbt2_CalcQuality(bus(), demod(), 0, 20800, nullptr), DemodResult::InvalidArgument);
}

struct L1 {
    const char* name;
    ULONG plpType;
    int valid, common;
    DemodResult result;
    ULONG modulation, codeRate;
};

// No state check of their own; the common PLP needs one to be there.
TEST_F(Monitors, L1ModulationAndCodeRate)
{
    const L1 cases[] = {
        {"data PLP", 1, 0x01, 0x00, DemodResult::Ok, 3, 5},
        {"common PLP", 0, 0x01, 0x01, DemodResult::Ok, 1, 2},
        {"no common PLP", 0, 0x01, 0x00, DemodResult::NotReady, 0, 0},
        {"L1 not decoded", 1, 0xFE, 0x01, DemodResult::NotReady, 0, 0},
    };
    ready();
    // The expected data PLP pair (3, 5) is the low three bits of 5Ch and 5Bh, and the common pair
    // (1, 2) is the low three bits of 6Fh and 6Eh; the upper bits are set to show they are masked.
    answer(0x22, 0x5C, {0xFB});
    answer(0x22, 0x5B, {0x0D});
    answer(0x22, 0x6F, {0x09});
    answer(0x22, 0x6E, {0xF2});
    for (const L1& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xFE has bit 0 clear, so L1 counts as not decoded even with the other bits set.
        answer(0x22, 0x12, {c.valid});
        answer(0x22, 0x74, {c.common});
        ULONG modulation = 99, codeRate = 99;
        EXPECT_EQ(sony_demod_dvbt2_monitor_QAM(bus(), demod(), c.plpType, &modulation), c.result);
        EXPECT_EQ(sony_demod_dvbt2_monitor_CodeRate(bus(), demod(), c.plpType, &codeRate), c.result);
        if (c.result == DemodResult::Ok) {
            EXPECT_EQ(modulation, c.modulation);
            EXPECT_EQ(codeRate, c.codeRate);
        }
        EXPECT_FALSE(demodModel().frozen());
    }
}

TEST_F(Monitors, DataPlpsOverTwoBanks)
{
    ready();
    activeT2();
    answer(0x22, 0x12, {0x01});
    // 200 distinct IDs counting down from 255, so any misplaced or repeated byte shows up in the
    // comparison.
    std::vector<uint8_t> ids(200);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = uint8_t(255 - i);
    answer(0x22, 0x7F, {200});
    answer(0x22, 0x80, std::vector<uint8_t>(ids.begin(), ids.begin() + 128));
    // The IDs past the first 128 come from a second bank.
    answer(0x23, 0x10, std::vector<uint8_t>(ids.begin() + 128, ids.end()));
    UCHAR list[255] = {};
    UCHAR n = 0;
    clearTraffic();
    ASSERT_EQ(sony_demod_dvbt2_monitor_DataPLPs(bus(), demod(), list, &n), DemodResult::Ok);
    EXPECT_EQ(n, 200);
    EXPECT_EQ(std::vector<uint8_t>(list, list + 200), ids);
    // The list starts zeroed, so a byte written past the count would show here.
    EXPECT_EQ(list[200], 0) << "nothing beyond the count";
    std::vector<std::string> t = traffic();
    EXPECT_NE(std::find(t.begin(), t.end(), "m0 wr c8 80"), t.end()) << "the first 128 from 80h";
    EXPECT_NE(std::find(t.begin(), t.end(), "m0 wr c8 00 23"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "m0 wr c8 10"), t.end()) << "the other 72 from bank 23h, 10h";
    EXPECT_FALSE(demodModel().frozen());

    clearTraffic();
    n = 0;
    // A null list still yields the count, without reading the ID registers.
    ASSERT_EQ(sony_demod_dvbt2_monitor_DataPLPs(bus(), demod(), nullptr, &n), DemodResult::Ok);
    EXPECT_EQ(n, 200);
    t = traffic();
    EXPECT_EQ(std::find(t.begin(), t.end(), "m0 wr c8 80"), t.end()) << "no list without room for it";

    answer(0x22, 0x7F, {0});
    // A count of 0 gives OtherError, and L1 not decoded gives NotReady before the count is used.
    EXPECT_EQ(sony_demod_dvbt2_monitor_DataPLPs(bus(), demod(), list, &n), DemodResult::OtherError);
    answer(0x22, 0x12, {0x00});
    EXPECT_EQ(sony_demod_dvbt2_monitor_DataPLPs(bus(), demod(), list, &n), DemodResult::NotReady);
    EXPECT_EQ(sony_demod_dvbt2_monitor_DataPLPs(bus(), demod(), list, nullptr), DemodResult::InvalidArgument);
    EXPECT_FALSE(demodModel().frozen());
    activeT();
    EXPECT_EQ(sony_demod_dvbt2_monitor_DataPLPs(bus(), demod(), list, &n), DemodResult::InvalidState);
}

TEST_F(Monitors, QualityMonitorsHandOnTheFirstFailure)
{
    ready();
    activeT();
    // A clear valid flag fails the BER step, and Quality returns that failure unchanged.
    answer(0x10, 0x62, {0x00, 0x00, 0x00});  // no BER measurement yet
    UCHAR q = 0;
    EXPECT_EQ(sony_demod_dvbt_monitor_Quality(bus(), demod(), &q), DemodResult::NotReady);
    answer(0x10, 0x62, {0x80, 0x00, 0x00});
    answer(0x10, 0x60, {0x08});
    answer(0x10, 0x28, {0x00, 0x00});  // no SNR
    EXPECT_EQ(sony_demod_dvbt_monitor_Quality(bus(), demod(), &q), DemodResult::NotReady);
    answer(0x10, 0x28, {0x03, 0xE8});
    // 81h selects 64-QAM, no hierarchy, HP 2/3, whose reference is 18.7 dB; raw SNR 1000 is 22.2
    // dB, 3.5 dB above it.
    answer(0x10, 0x2F, {0x81, 0x00});
    ASSERT_EQ(sony_demod_dvbt_monitor_Quality(bus(), demod(), &q), DemodResult::Ok);
    EXPECT_EQ(q, 100) << "22.2 dB against 18.7 dB";
    EXPECT_EQ(sony_demod_dvbt2_monitor_Quality(bus(), demod(), &q), DemodResult::InvalidState);
}

}  // namespace
