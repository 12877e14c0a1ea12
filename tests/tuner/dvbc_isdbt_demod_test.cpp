// The DVB-C and ISDB-T types in front of the simulated air: their commits
// lock through the link, the ISDB-T quality follows the signed SNR, and a
// strength whose RF level cannot be read is 0 in every mode.
#include "tuner_fixture.h"

using namespace tunertest;

namespace {

class CableAndIsdbt : public TunerTest {};

TEST_F(CableAndIsdbt, DvbcCommitLocksAtEightMegahertzWhateverItIsTold)
{
    start(4);
    CTunerDemodType* t = type(1);
    t->setFrequency(362000);
    t->apiSetBandwidth(6);
    t->apiSetSymbolRate(6900000);
    ULONG done = 0;
    t->commitChanges(&done);
    EXPECT_EQ(tunes(), (std::vector<LinkTune>{{1, 362000, 6900, 8, 0, 3}}));
    EXPECT_EQ(m->demod(0, 1).setup().bandwidthKHz, 8000u);
    EXPECT_EQ(locked(t), 1u);
    EXPECT_EQ(t->getSignalQuality(), 100u) << "256-QAM 6 dB above its reference";
    ULONG strength = t->getSignalStrength();
    EXPECT_GE(strength, rfLevelToStrength(-59000)) << "-58 dBm on air, read within 1 dB";
    EXPECT_LE(strength, rfLevelToStrength(-57000));
}

TEST_F(CableAndIsdbt, IsdbtQualityFollowsTheSignedSnr)
{
    start(5);
    CTunerDemodType* t = type(1);
    commit(t, 593143, 6);
    EXPECT_EQ(tunes(), (std::vector<LinkTune>{{1, 593143, 0, 6, 0, 6}}));
    ASSERT_EQ(locked(t), 1u);
    struct Case {
        int raw;
        ULONG quality;
    };
    // Registers 1 and 8 give -9.031 and -0.031 dB: a weak signal, quality 0.
    const Case cases[] = {{1, 0}, {8, 0}, {100, 32}, {1000, 62}, {20000, 100}};
    for (const Case& c : cases) {
        m->demod(0, 1).setReadHook([&](sim::DemodSlave s, uint8_t bank, uint8_t sub) -> std::optional<uint8_t> {
            if (s != sim::DemodSlave::T || bank != 0x60) return std::nullopt;
            if (sub == 0x10) return 0x03;  // demodulator and TS lock
            if (sub == 0x28) return uint8_t(c.raw >> 8);
            if (sub == 0x29) return uint8_t(c.raw);
            return std::nullopt;
        });
        EXPECT_EQ(t->getSignalQuality(), c.quality) << c.raw;
    }
    EXPECT_EQ(snrToQuality(-9031), 0u);
}

TEST_F(CableAndIsdbt, AStrengthWhoseLevelCannotBeReadIsZero)
{
    // Nothing tuned yet: the asleep chip refuses its RF-level monitor.
    start(5);
    EXPECT_EQ(type(2)->getSignalStrength(), 0u);
    // A refused tune: a bandwidth the chip driver does not take.
    TypePtr owner = make(1, 2);
    auto* t = static_cast<CDVBTDemod*>(owner.get());
    ULONG done = 0;
    t->apiInitEnvironment(&done);
    commit(t, 490000, 11);  // stored as 11 Hz: tuned as 0 MHz
    EXPECT_EQ(t->currentSystem, 1u);
    EXPECT_EQ(t->getSignalStrength(), 0u) << "DVB-T/T2 alike";
    EXPECT_EQ(t->getSignalQuality(), 20u) << "not locked";
    // Before initialisation the fixed values stand.
    TypePtr fresh = make(4, 3);
    EXPECT_EQ(fresh->getSignalStrength(), 30u);
    EXPECT_EQ(fresh->getSignalQuality(), 20u);
}

}  // namespace
