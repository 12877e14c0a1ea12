// The driver's EEPROM access and the MAC addresses by index, against the
// simulated 24C02 on master 2.
#include "storage_fixture.h"

using namespace testsupport;
using namespace storagetest;

namespace {

// Each test starts on a running card with cleared logs, so the I2C log and debug text hold only
// the traffic of the calls the test makes.
class Eeprom : public StorageTest {
protected:
    void SetUp() override
    {
        up();
        clearLogs();
    }
    // macToWrite holds A0..A5 and macRead holds E0..E5, so a test can tell exactly which bytes a
    // call overwrote.
    static MACRecord record(ULONG index)
    {
        MACRecord r;
        r.index = index;
        for (int i = 0; i < 6; ++i) {
            r.macToWrite[i] = uint8_t(0xA0 + i);
            r.macRead[i] = uint8_t(0xE0 + i);
        }
        return r;
    }
};

TEST_F(Eeprom, MacThreeIsReadFromOffsets0x30And0x34IntoRecordBytesTenToFifteen)
{
    // MAC n sits at offset n * 0x10: index 1 at 0x10, 2 at 0x20, 3 at 0x30. Byte 0x36 holds 0x99
    // and must stay unread, which shows the read stops after six bytes.
    setEeprom(0x30, {0x00, 0x11, 0x22, 0x33, 0x44, 0x03});
    setEeprom(0x36, {0x99});
    MACRecord r = record(3);
    MACRecord before = r;
    EXPECT_EQ(device().eeprom().MACAddress_get(&r), 1u);
    // The record is read as raw bytes: macRead is expected at bytes 10 to 15, right after the
    // index and macToWrite.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(Bytes(bytes + 10, bytes + 16), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x03}));
    EXPECT_EQ(0, memcmp(&r, &before, 10)) << "index and macToWrite stay as they were";
    // Six bytes come back as a four-byte and a two-byte read, each preceded by a write of its
    // offset (0x30, then 0x34), within the four-byte read limit tested below.
    EXPECT_EQ(bridge().i2cLog(),
              (std::vector<std::string>{"m2 wr a0 30", "m2 rd a0 00 11 22 33", "m2 wr a0 34", "m2 rd a0 44 03"}));
    std::string text = debugText();
    EXPECT_EQ(count(text, info("MACAddress_get Info: Read MAC 3 nIndex is:")), 1u);
    EXPECT_EQ(count(text, info("Tuner 3 !!!!!readbytes[1]=11\n")), 1u);
    EXPECT_EQ(count(text, info("Tuner 3 !!!!!readbytes[5]=3\n")), 1u);
}

TEST_F(Eeprom, MacSetWritesSixBytesInTwoWritesEachFollowedByTheWriteCycleWait)
{
    MACRecord r = record(2);
    EXPECT_EQ(device().eeprom().MACAddress_set(&r), 1u);
    EXPECT_EQ(eepromAt(0x20, 7), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF}));
    EXPECT_EQ(bridge().i2cLog(), (std::vector<std::string>{"m2 wr a0 20 a0 a1 a2 a3", "m2 wr a0 24 a4 a5"}));
    std::vector<int64_t> waits;
    for (auto& d : kernel().delays()) waits.push_back(d.interval100ns);
    // A negative interval in 100 ns units is a relative wait: -300000 is 30 ms after each of the
    // two writes.
    EXPECT_EQ(waits, (std::vector<int64_t>{-300000, -300000}));
    EXPECT_EQ(count(debugText(), info("MACAddress_get Info: Write MAC 2 nIndex is:")), 1u);
    EXPECT_EQ(count(debugText(), info("Tuner 2 !!!!!writebytes[4]=a4\n")), 1u);

    // Reading back into a fresh record shows the written bytes land where get looks for them.
    MACRecord back = record(2);
    EXPECT_EQ(device().eeprom().MACAddress_get(&back), 1u);
    EXPECT_EQ(Bytes(back.macRead, back.macRead + 6), Bytes(r.macToWrite, r.macToWrite + 6));
}

TEST_F(Eeprom, AWrongIndexReadsAndWritesNothing)
{
    // Only indexes 1 to 4 are accepted: 0, 5, 16 and the largest ULONG must each be refused
    // without any bus traffic.
    for (ULONG index : {0ul, 5ul, 16ul, 0xFFFFFFFFul}) {
        clearLogs();
        auto image = eeprom().image();
        MACRecord r = record(index), before = r;
        EXPECT_EQ(device().eeprom().MACAddress_get(&r), 0u) << index;
        EXPECT_EQ(device().eeprom().MACAddress_set(&r), 0u) << index;
        EXPECT_EQ(0, memcmp(&r, &before, sizeof r));
        EXPECT_TRUE(bridge().pieces().empty()) << index;
        EXPECT_EQ(eeprom().image(), image);
        // Get and set both log the same wrong-index text, so each pass counts two; the logs are
        // cleared at the start of every pass.
        EXPECT_EQ(count(debugText(), info("MACAddress_get wrong index value")), 2u);
    }
}

TEST_F(Eeprom, AFailedTransferIsReportedNotHidden)
{
    setEeprom(0x10, {1, 2, 3, 4, 5, 6});
    eeprom().setAbsent(true);
    MACRecord r = record(1), before = r;
    EXPECT_EQ(device().eeprom().MACAddress_get(&r), 0u);
    EXPECT_EQ(0, memcmp(&r, &before, sizeof r)) << "nothing read, nothing filled in";
    EXPECT_EQ(device().eeprom().MACAddress_set(&r), 0u);
    EXPECT_EQ(count(debugText(), info("IICReadEEPROMN false\n")), 2u);
    EXPECT_EQ(count(debugText(), info("IICWriteEEPROMN false\n")), 2u);
    eeprom().setAbsent(false);
    // Once the part answers again, the original bytes show that the failed set wrote nothing.
    EXPECT_EQ(eepromAt(0x10, 6), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_F(Eeprom, RawAccessReadsUpToFourBytesAndWritesUpToFiftyFive)
{
    UCHAR page[16];
    for (int i = 0; i < 16; ++i) page[i] = UCHAR(0x40 + i);
    // Sixteen bytes at 0x50 fill exactly one page, so the page wrap of the part does not come into
    // play.
    EXPECT_TRUE(device().eeprom().IICWriteEEPROMN(0x50, page, 16));
    EXPECT_EQ(eepromAt(0x50, 16), Bytes(page, page + 16));
    // The 0x77 in buf[4] shows that a four-byte read touches only four bytes; the bytes at 0x5C
    // are page[12..15], 0x4C..0x4F.
    UCHAR buf[5] = {0, 0, 0, 0, 0x77};
    EXPECT_TRUE(device().eeprom().IICReadEEPROMN(0x5C, buf, 4));
    EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{0x4C, 0x4D, 0x4E, 0x4F, 0x77}));

    clearLogs();
    EXPECT_FALSE(device().eeprom().IICReadEEPROMN(0x50, buf, 5));
    // A five-byte read is refused; this refusal leaves three copies of the message and one failure
    // line.
    EXPECT_EQ(count(debugText(), info(" more than 4 byte read, hardware not support 5 !\n")), 3u);
    EXPECT_EQ(count(debugText(), info("IICReadEEPROMN false\n")), 1u);

    // 56 data bytes do not fit the staging area: refused before the bus.
    UCHAR big[56] = {};
    clearLogs();
    // A write of 56 bytes fails with no pieces on the bridge at all.
    EXPECT_FALSE(device().eeprom().IICWriteEEPROMN(0x00, big, 56));
    EXPECT_TRUE(bridge().pieces().empty());
    EXPECT_EQ(count(debugText(), info("IICWriteEEPROMN false\n")), 1u);
}

}  // namespace
