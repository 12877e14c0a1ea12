// The vendor property set on the antenna pin, through the application side:
// the extension items of the demodulator type, the satellite items, and the
// board access (MAC addresses, registers, demodulator mode, SPI flash),
// including every request too short for its record being refused before the
// bus is touched.
#include "tuner_fixture.h"

#include <sim/chips/demod_model.h>
#include <support/register_file.h>

#include <cstring>

namespace bdafilter {
namespace {

namespace bdauser = platform::bdauser;
using platform::ksuser::Pin;

// Nanoseconds per second, used to build the lock wait below: a five-second limit polled every
// tenth of a second.
constexpr uint64_t kSecondNs = 1000000000;
// Size of a MAC record: a 4-byte index at offset 0, and the six address bytes at offsets 10 to 15,
// which is where the reads below compare them.
constexpr ULONG kMacRecord = 16;
// Size of a register record: the device address at 0, up to 128 data bytes from 1, the data count
// at 129 and the read length at 258; bytes read from the device come back from offset 130.
constexpr ULONG kRegisterRecord = 259;
// Prefill for get buffers, so a byte the driver never wrote stays distinguishable from a byte it
// cleared to zero.
constexpr uint8_t kFill = 0xAA;

// Ids of the vendor set, as an application names them.
enum CtrlId : ULONG {
    DiSEqCMessage = 0,
    DiSEqCInit = 1,
    NoOperation = 2,
    SatChannelChange = 3,
    SatDemodInfo = 4,
    SatEffectiveFrequency = 5,
    SNRBER = 6,
    SatLockStatus = 7,
    SatErrorControl = 8,
    SatChannelInfo = 9,
    NBCParams = 10,
    BlindScan = 11,
    MediaInfo = 12,
    StreamType = 13,
    InputStreamID = 14,
    MACAddress = 15,
    Access = 21,
    PLPNumber = 22,
    GoldCode = 23,
    MODCODES = 24,
    RegisterData = 25,
    // The mode and flash ids stand apart from the extension and satellite ids; the flash ids
    // answer only on channel A.
    DemodMode = 60,
    FlashId = 100,
    FlashErase = 101,
    FlashPage = 102,
    FlashWord = 103,
};

// Outcome of one get: the status, the prefilled buffer as the driver left it, and the byte count
// the driver reported.
struct Reply {
    NTSTATUS status = STATUS_PENDING;
    std::vector<uint8_t> data;
    ULONG returned = 0;
};

// A get with instance data after the KSPROPERTY and a data buffer of the
// given size, prefilled so that untouched bytes show.
Reply ctrlGet(Pin& pin, ULONG id, const std::vector<uint8_t>& instance, ULONG size)
{
    Reply r;
    // Prefill every byte so both a cleared area and an untouched one can be checked afterwards.
    r.data.assign(size, kFill);
    // A size of zero sends a null buffer, which is how the "without data" cases reach the driver.
    r.status = bdauser::getPinProperty(pin, kBdaCtrlSet, id, instance.data(), ULONG(instance.size()),
                                       size ? r.data.data() : nullptr, size, &r.returned);
    return r;
}

// Sends the data as the property value, and a null pointer when it is empty; the instance bytes
// follow the KSPROPERTY.
NTSTATUS ctrlSet(Pin& pin, ULONG id, std::vector<uint8_t> data, const std::vector<uint8_t>& instance = {})
{
    return bdauser::setPinProperty(pin, kBdaCtrlSet, id, instance.data(), ULONG(instance.size()),
                                   data.empty() ? nullptr : data.data(), ULONG(data.size()));
}

// Builds a 16-byte MAC get request with the index in bytes 0 to 3 in host byte order and
// everything else zero; on a little-endian host, macRequest(2) starts 02 00 00 00.
std::vector<uint8_t> macRequest(uint32_t index)
{
    std::vector<uint8_t> r(kMacRecord, 0);
    std::memcpy(r.data(), &index, 4);
    return r;
}

// Builds a register record; data must fit in the 128 bytes from offset 1. For example,
// registerRecord(0x50, {0x10}, 1, 2) names device 0x50 and sub-address 0x10, and asks for two
// bytes, which come back at offsets 130 and 131.
std::vector<uint8_t> registerRecord(uint8_t address, std::vector<uint8_t> data, uint8_t nbdata, uint8_t nlenth)
{
    std::vector<uint8_t> r(kRegisterRecord, 0);
    r[0] = address;
    std::copy(data.begin(), data.end(), r.begin() + 1);
    r[129] = nbdata;
    r[258] = nlenth;
    return r;
}

// Fixture helpers: busTraffic counts entries in the I2C log, so a test can prove a request never
// reached the bus. eeprom reads one byte of storage 0's EEPROM image; offset 0x94 holds the stored
// demodulator mode.
class VendorProps : public TunerFilterTest {
protected:
    size_t busTraffic() { return m->i2cLog().size(); }
    uint8_t eeprom(size_t offset) { return m->storage(0).eeprom().image().at(offset); }
};

// ---------------------------------------------------------------- extension items
struct ExtensionCase {
    const char* what;
    ULONG id;
    bool get;
    ULONG size;
    NTSTATUS status;
    ULONG returned;  // get: bytes returned, all of them zero
};

// Each get that succeeds returns its whole buffer zeroed. A get one byte short of its record is
// refused with nothing written, for example SNR/BER at 12 bytes against 11, and the PLP list at
// 260 bytes against 259.
const ExtensionCase kExtensionCases[] = {
    {"SNR/BER get", SNRBER, true, 12, STATUS_SUCCESS, 12},
    {"SNR/BER get, 11 bytes", SNRBER, true, 11, STATUS_BUFFER_TOO_SMALL, 0},
    {"blind scan get, 100 bytes", BlindScan, true, 100, STATUS_BUFFER_TOO_SMALL, 0},
    {"blind scan get", BlindScan, true, 4008, STATUS_SUCCESS, 4008},
    {"media information get", MediaInfo, true, 72, STATUS_SUCCESS, 72},
    {"stream type get", StreamType, true, 2, STATUS_SUCCESS, 2},
    {"stream type get, 1 byte", StreamType, true, 1, STATUS_BUFFER_TOO_SMALL, 0},
    {"PLP list get, 259 bytes", PLPNumber, true, 259, STATUS_BUFFER_TOO_SMALL, 0},
    {"PLP list get without a signal", PLPNumber, true, 260, STATUS_SUCCESS, 260},
    {"PLP set without data", PLPNumber, false, 0, STATUS_BUFFER_TOO_SMALL, 0},
    {"PLP set", PLPNumber, false, 1, STATUS_SUCCESS, 0},
    {"blind scan set", BlindScan, false, 0, STATUS_SUCCESS, 0},
    {"stream type set", StreamType, false, 2, STATUS_SUCCESS, 0},
    {"input stream set", InputStreamID, false, 4, STATUS_SUCCESS, 0},
    {"gold code set", GoldCode, false, 4, STATUS_SUCCESS, 0},
    {"MODCOD set", MODCODES, false, 0, STATUS_SUCCESS, 0},
};

// Runs the extension table once for each stored demodulator mode passed to withMode; mode 2 is
// left out, matching its refusal as a satellite mode further down.
class ExtensionItems : public VendorProps, public ::testing::WithParamInterface<uint8_t> {
protected:
    host::MachineDescription description() override { return withMode(GetParam()); }
};

TEST_P(ExtensionItems, AnswerWithClearedAreasAndRefuseShortBuffersBeforeAnythingRuns)
{
    OpenTuner t;
    open(t);
    for (const ExtensionCase& c : kExtensionCases) {
        SCOPED_TRACE(c.what);
        if (c.get) {
            // The SNR/BER item takes a KSP_NODE.
            Reply r = ctrlGet(t.antenna, c.id, std::vector<uint8_t>(c.id == SNRBER ? 8 : 0, 0), c.size);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.returned, c.returned);
            // A success must have cleared every byte, and a refusal must have left every byte at
            // kFill. This proves the size check ran before anything wrote into the buffer.
            for (ULONG i = 0; i < c.size; ++i)
                ASSERT_EQ(r.data[i], c.status == STATUS_SUCCESS ? 0 : kFill) << "byte " << i;
        } else {
            // ISDB-C takes the input stream id as a 16-bit TS id: 03030303h is none.
            bool tsId = c.id == InputStreamID && GetParam() == 8;
            // Set data is c.size bytes of 3, so the 4-byte input stream id is 03030303h. In mode 8
            // that id is refused as unsuccessful, and in every other mode it succeeds.
            EXPECT_EQ(ctrlSet(t.antenna, c.id, std::vector<uint8_t>(c.size, 3)), tsId ? STATUS_UNSUCCESSFUL : c.status);
        }
    }
    // newTrace returns the trace gathered since its last call. The two handler names show that the
    // blind scan get and the PLP set passed through those handlers, and were not answered in front
    // of them.
    std::string trace = newTrace();
    EXPECT_NE(trace.find("CFilter::Static_GetBlindScan"), std::string::npos);
    EXPECT_NE(trace.find("CFilter::Static_SetVeltoPLPNumber"), std::string::npos);
}

// Stored modes 1 and 3 to 8, each building its own machine.
INSTANTIATE_TEST_SUITE_P(Modes, ExtensionItems, ::testing::Values(1, 3, 4, 5, 6, 7, 8));

// ---------------------------------------------------------------- satellite items
struct SatelliteCase {
    const char* what;
    ULONG id;
    bool get;
    ULONG instance;  // bytes after the KSPROPERTY
    ULONG size;
    NTSTATUS status;
    bool marksPending;
};

// Instance sizes count the bytes after the KSPROPERTY, so the DiSEqC message carries 164.
// marksPending says whether the change state reads pending after the call; refused items can still
// mark it. The last row is one byte short of the 24-byte demodulator record.
const SatelliteCase kSatelliteCases[] = {
    {"DiSEqC message", DiSEqCMessage, true, 164, 188, STATUS_NOT_SUPPORTED, true},
    {"DiSEqC init", DiSEqCInit, false, 8, 16, STATUS_NOT_SUPPORTED, true},
    {"no operation get", NoOperation, true, 8, 16, STATUS_SUCCESS, false},
    {"no operation set", NoOperation, false, 8, 16, STATUS_SUCCESS, false},
    {"channel change get", SatChannelChange, true, 8, 48, STATUS_NOT_SUPPORTED, true},
    {"channel change set", SatChannelChange, false, 8, 48, STATUS_NOT_SUPPORTED, true},
    {"demodulator information", SatDemodInfo, true, 8, 24, STATUS_NOT_SUPPORTED, false},
    {"effective frequency", SatEffectiveFrequency, true, 8, 4, STATUS_NOT_SUPPORTED, false},
    {"lock status", SatLockStatus, true, 8, 28, STATUS_NOT_SUPPORTED, false},
    {"error control", SatErrorControl, false, 8, 12, STATUS_NOT_SUPPORTED, false},
    {"channel information", SatChannelInfo, true, 8, 28, STATUS_NOT_SUPPORTED, false},
    {"NBC parameters", NBCParams, false, 8, 20, STATUS_NOT_SUPPORTED, true},
    {"demodulator information, short data", SatDemodInfo, true, 8, 23, STATUS_BUFFER_TOO_SMALL, false},
};

TEST_F(VendorProps, SatelliteItemsAreRefusedAndSomeMarkTheChangeSet)
{
    // Channels A and C, whose antenna pins print under different class names, as the trace checks
    // at the end show.
    for (int channel : {0, 2}) {
        OpenTuner t;
        open(t, channel);
        for (const SatelliteCase& c : kSatelliteCases) {
            SCOPED_TRACE(std::string(c.what) + " on channel " + char('A' + channel));
            // start() runs before each case, so the change state read after it reflects that case
            // alone.
            ASSERT_EQ(t.start(), STATUS_SUCCESS);
            std::vector<uint8_t> instance(c.instance, 0);
            if (c.get)
                EXPECT_EQ(ctrlGet(t.antenna, c.id, instance, c.size).status, c.status);
            else
                EXPECT_EQ(ctrlSet(t.antenna, c.id, std::vector<uint8_t>(c.size, 1), instance), c.status);
            ULONG state = 0;
            ASSERT_EQ(t.changeState(&state), STATUS_SUCCESS);
            EXPECT_EQ(state, c.marksPending ? ULONG(BDA_CHANGES_PENDING) : ULONG(BDA_CHANGES_COMPLETE));
        }
    }
    std::string trace = newTrace();
    // One handler from channel A's pin class and one from channel C's must both appear as info
    // lines.
    EXPECT_NE(trace.find(testsupport::info("CAntennaPin::tunerSetDiSEqCMessage\n")), std::string::npos);
    EXPECT_NE(trace.find(testsupport::info("CAntennaPin_C::tunerGetSatDemodInfo\n")), std::string::npos);
}

// Channel B's pin table has no flash ids, so it answers not found where channel A succeeds. The
// closing DemodMode get shows that channel B still carries the vendor set itself.
TEST_F(VendorProps, TheFlashItemsExistOnChannelAOnly)
{
    OpenTuner a, b;
    open(a, 0);
    open(b, 1);
    for (ULONG id : {FlashId, FlashErase, FlashPage, FlashWord}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ctrlGet(b.antenna, id, std::vector<uint8_t>(8, 0), 300).status, STATUS_NOT_FOUND);
        EXPECT_EQ(ctrlGet(a.antenna, id, std::vector<uint8_t>(8, 0), 300).status, STATUS_SUCCESS);
    }
    EXPECT_EQ(ctrlGet(b.antenna, DemodMode, {}, 2).status, STATUS_SUCCESS);
}

// ---------------------------------------------------------------- refusals
struct RefusalCase {
    const char* what;
    ULONG id;
    bool get;
    std::vector<uint8_t> instance;
    std::vector<uint8_t> data;  // a set's data; a get's buffer size
    NTSTATUS status;
};

std::vector<RefusalCase> refusalCases()
{
    // reg asks for two bytes from sub-address 0x10, and regShort is the same record one byte
    // short, at 258 bytes.
    std::vector<uint8_t> reg = registerRecord(0xC8, {0x10}, 1, 2);
    std::vector<uint8_t> regShort(reg.begin(), reg.end() - 1);
    // A 56-byte write is one more than the 55 the register test accepts, while a zero-byte write
    // fails as unsuccessful rather than invalid.
    std::vector<uint8_t> write56 = registerRecord(0xC8, std::vector<uint8_t>(56, 7), 56, 0);
    std::vector<uint8_t> write0 = registerRecord(0xC8, {}, 0, 0);
    // The first MAC case's "39 bytes" counts the 24-byte KSPROPERTY plus this 16-byte request less
    // its last byte. The set cases need 10 bytes: a 4-byte index, then six address bytes.
    std::vector<uint8_t> mac = macRequest(1);
    return {
        {"MAC get, request of 39 bytes",
         MACAddress,
         true,
         {mac.begin(), mac.end() - 1},
         std::vector<uint8_t>(16),
         STATUS_BUFFER_TOO_SMALL},
        {"MAC get, data of 15 bytes", MACAddress, true, mac, std::vector<uint8_t>(15), STATUS_BUFFER_TOO_SMALL},
        {"MAC set, data of 9 bytes", MACAddress, false, {}, {1, 0, 0, 0, 1, 2, 3, 4, 5}, STATUS_BUFFER_TOO_SMALL},
        {"MAC set, index 7",
         MACAddress,
         false,
         {},
         std::vector<uint8_t>{7, 0, 0, 0, 1, 2, 3, 4, 5, 6},
         STATUS_UNSUCCESSFUL},
        {"register get, request short by one", RegisterData, true, regShort, std::vector<uint8_t>(259),
         STATUS_BUFFER_TOO_SMALL},
        {"register get, data of 258 bytes", RegisterData, true, reg, std::vector<uint8_t>(258),
         STATUS_BUFFER_TOO_SMALL},
        {"register get, five bytes", RegisterData, true, registerRecord(0xC8, {0x10}, 1, 5), std::vector<uint8_t>(259),
         STATUS_INVALID_PARAMETER},
        {"register set, data of 129 bytes",
         RegisterData,
         false,
         {},
         {write56.begin(), write56.begin() + 129},
         STATUS_BUFFER_TOO_SMALL},
        {"register set, 56 bytes", RegisterData, false, {}, write56, STATUS_INVALID_PARAMETER},
        {"register set, no bytes", RegisterData, false, {}, write0, STATUS_UNSUCCESSFUL},
        {"mode get without data", DemodMode, true, {}, {}, STATUS_BUFFER_TOO_SMALL},
        {"mode set without data", DemodMode, false, {}, {}, STATUS_BUFFER_TOO_SMALL},
        {"mode set 0", DemodMode, false, {}, {0, 1}, STATUS_INVALID_PARAMETER},
        {"mode set 2 (satellite)", DemodMode, false, {}, {2, 1}, STATUS_INVALID_PARAMETER},
        {"mode set 9", DemodMode, false, {}, {9, 1}, STATUS_INVALID_PARAMETER},
        {"mode set 255", DemodMode, false, {}, {255, 1}, STATUS_INVALID_PARAMETER},
    };
}

TEST_F(VendorProps, RequestsShortOfTheirRecordOrOutOfRangeAreRefusedWithoutBusTraffic)
{
    OpenTuner t;
    // Channel B, with the mode byte recorded so the test can show afterwards that no refusal
    // stored a mode.
    open(t, 1);
    uint8_t mode = eeprom(0x94);
    for (const RefusalCase& c : refusalCases()) {
        SCOPED_TRACE(c.what);
        // Discards the earlier trace, so the trace checked below holds only this request.
        newTrace();
        size_t before = busTraffic();
        if (c.get)
            EXPECT_EQ(ctrlGet(t.antenna, c.id, c.instance, ULONG(c.data.size())).status, c.status);
        else
            EXPECT_EQ(ctrlSet(t.antenna, c.id, c.data, c.instance), c.status);
        // Every refusal, including the out-of-range mode values 0, 2, 9 and 255, must come before
        // any I2C transfer.
        EXPECT_EQ(busTraffic(), before) << "nothing reached the bus";
        std::string trace = newTrace();
        // For short requests, neither the MAC read nor the register handler's line may show, so
        // the record was never read.
        if (c.status == STATUS_BUFFER_TOO_SMALL) {
            EXPECT_EQ(trace.find("VeltoI2CRead MAC"), std::string::npos) << "no trace read the record";
            EXPECT_EQ(trace.find("i2ctemp"), std::string::npos);
        }
    }
    EXPECT_EQ(eeprom(0x94), mode);
    // A mode set would rebuild the channels, as a later test shows; four tuner filters still
    // enumerated confirms nothing was rebuilt.
    EXPECT_EQ(platform::ksuser::enumerateFilters(KSCATEGORY_BDA_NETWORK_TUNER).size(), 4u) << "nothing rebuilt";
}

TEST_F(VendorProps, TheDemodModeItemsTraceOnlyRequestsTheNodeCheckLetThrough)
{
    OpenTuner t;
    open(t, 2);
    // Mode 4 in byte 0, so a successful get is visible when it overwrites byte 0 with the stored
    // mode.
    uint8_t mode[2] = {4, 1};
    ULONG returned = 0;
    newTrace();
    // On the antenna pin, which carries the vendor set, but naming the
    // demodulator node, which the pin does not control: the handler's node
    // check refuses.
    EXPECT_EQ(bdauser::getNodeProperty(t.antenna, kDemodNode, kBdaCtrlSet, DemodMode, mode, 2, &returned),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(bdauser::setNodeProperty(t.antenna, kDemodNode, kBdaCtrlSet, DemodMode, mode, 2),
              STATUS_INVALID_DEVICE_REQUEST);
    // The tuner node through the transport pin, which does not control it:
    // the pin's table does not carry the tuner node's sets at all.
    EXPECT_EQ(bdauser::getNodeProperty(t.transport, kTunerNode, kBdaCtrlSet, DemodMode, mode, 2, &returned),
              STATUS_NOT_FOUND);
    EXPECT_EQ(bdauser::setNodeProperty(t.transport, kTunerNode, kBdaCtrlSet, DemodMode, mode, 2), STATUS_NOT_FOUND);
    std::string trace = newTrace();
    EXPECT_EQ(trace.find("CAntennaPin::GetDemodMode"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("CAntennaPin::SetDemodMode"), std::string::npos) << trace;
    // Mode 1 is the stored mode this machine starts with.
    EXPECT_EQ(eeprom(0x94), 1) << "nothing stored";

    // Through the node the pin controls, both are traced.
    ASSERT_EQ(bdauser::getNodeProperty(t.antenna, kTunerNode, kBdaCtrlSet, DemodMode, mode, 2, &returned),
              STATUS_SUCCESS);
    // The get has overwritten byte 0 with the stored mode 1.
    EXPECT_EQ(mode[0], 1);
    // Sets the mode that is already stored, so the set is traced without changing the mode.
    mode[0] = 1;
    ASSERT_EQ(bdauser::setNodeProperty(t.antenna, kTunerNode, kBdaCtrlSet, DemodMode, mode, 2), STATUS_SUCCESS);
    trace = newTrace();
    EXPECT_NE(trace.find(testsupport::info("CAntennaPin::GetDemodMode\n")), std::string::npos) << trace;
    EXPECT_NE(trace.find(" CAntennaPin::SetDemodMode "), std::string::npos) << trace;
}

// ---------------------------------------------------------------- MAC addresses
TEST_F(VendorProps, MacAddressesAreReadFromAndWrittenToTheEeprom)
{
    OpenTuner t;
    open(t, 3);
    // Channel D reads index 2, whose address sits at EEPROM offsets 0x20 to 0x25 and lands in
    // record bytes 10 to 15.
    Reply r = ctrlGet(t.antenna, MACAddress, macRequest(2), kMacRecord);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.returned, kMacRecord);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.data[10 + i], eeprom(0x20 + i)) << i;
    EXPECT_NE(newTrace().find(testsupport::info("Info: D VeltoI2CRead MAC 2 nIndex is:")), std::string::npos);

    // Writes index 3 (bytes 0 to 3), then six address bytes, and reads them back from record bytes
    // 10 to 15.
    ASSERT_EQ(ctrlSet(t.antenna, MACAddress, {3, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}), STATUS_SUCCESS);
    r = ctrlGet(t.antenna, MACAddress, macRequest(3), kMacRecord);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(r.data.begin() + 10, r.data.end()),
              (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));

    // A wrong index: the record comes back as it went.
    std::vector<uint8_t> request = macRequest(9);
    // Marks the address area, so an echo of the request can be told apart from a read.
    request[12] = 0x5A;
    r = ctrlGet(t.antenna, MACAddress, request, kMacRecord);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.data, request);

    // Index 7 is refused on a set, and the handler traces an error.
    EXPECT_EQ(ctrlSet(t.antenna, MACAddress, {7, 0, 0, 0, 1, 2, 3, 4, 5, 6}), STATUS_UNSUCCESSFUL);
    EXPECT_NE(newTrace().find(" Static_WriteMAC operation error! "), std::string::npos);
}

// ---------------------------------------------------------------- registers
TEST_F(VendorProps, RegisterAccessGoesToTheFirstMasterFromEveryChannel)
{
    // A register device answering at address 0x50 on bus 0, reached from channels A and C alike.
    auto device = std::make_shared<testsupport::RegisterFile>(0x50);
    device->regs[0x10] = 0x12;
    device->regs[0x11] = 0x34;
    bridge().bus(0).attach(device);
    for (int channel : {0, 2}) {
        SCOPED_TRACE(channel);
        OpenTuner t;
        open(t, channel);
        Reply r = ctrlGet(t.antenna, RegisterData, registerRecord(0x50, {0x10}, 1, 2), kRegisterRecord);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.returned, kRegisterRecord);
        EXPECT_EQ(r.data[130], 0x12);
        EXPECT_EQ(r.data[131], 0x34);
        // The device address byte comes back unchanged in the record.
        EXPECT_EQ(r.data[0], 0x50);
    }
    std::string trace = newTrace();
    // The read line is printed once per channel, with a space in one and a tab in the other; both
    // forms must appear.
    EXPECT_NE(
        trace.find(testsupport::info("i2ctemp->data[0] 10  i2ctemp->data[1] 00 i2ctemp->nbdata i2ctemp->nlenth 2\n")),
        std::string::npos);
    EXPECT_NE(
        trace.find(testsupport::info("i2ctemp->data[0] 10\ti2ctemp->data[1] 00 i2ctemp->nbdata i2ctemp->nlenth 2\n")),
        std::string::npos);

    OpenTuner t;
    open(t, 1);
    // On a set, the data follows a zero sub-address, so three bytes land in registers 0, 1 and 2.
    ASSERT_EQ(ctrlSet(t.antenna, RegisterData, registerRecord(0x50, {0xA1, 0xA2, 0xA3}, 3, 0)), STATUS_SUCCESS);
    EXPECT_EQ(device->regs[0x00], 0xA1) << "a zero sub-address, then the three bytes";
    EXPECT_EQ(device->regs[0x01], 0xA2);
    EXPECT_EQ(device->regs[0x02], 0xA3);
    // Fifty-five bytes are accepted and the last one lands in register 54; the refusal table shows
    // that 56 are refused.
    ASSERT_EQ(ctrlSet(t.antenna, RegisterData, registerRecord(0x50, std::vector<uint8_t>(55, 9), 55, 0)),
              STATUS_SUCCESS);
    EXPECT_EQ(device->regs[54], 9);
}

TEST_F(VendorProps, ARegisterReadNobodyAnswersIsReportedAsFailed)
{
    // Nothing answers at 0x52, so the fixture has to tolerate the bridge reporting the failed
    // transfer.
    allowBridgeProblems = true;
    OpenTuner t;
    open(t);
    Reply r = ctrlGet(t.antenna, RegisterData, registerRecord(0x52, {0x10}, 1, 2), kRegisterRecord);
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.data[0], 0x52) << "the record still comes back";
    EXPECT_EQ(ctrlSet(t.antenna, RegisterData, registerRecord(0x52, {1}, 1, 0)), STATUS_UNSUCCESSFUL);
}

// ---------------------------------------------------------------- demodulator mode
class ModeFour : public VendorProps {
protected:
    // Builds the machine with mode 4 stored.
    host::MachineDescription description() override { return withMode(4); }
};

TEST_F(ModeFour, TheModeGetWritesByteZeroOnly)
{
    OpenTuner t;
    open(t, 2);
    Reply r = ctrlGet(t.antenna, DemodMode, {0, 0}, 2);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.data[0], 4);
    // Only byte 0 is written, yet the reported count is the full 2 bytes.
    EXPECT_EQ(r.data[1], kFill);
    EXPECT_EQ(r.returned, 2u);
    r = ctrlGet(t.antenna, DemodMode, {}, 12);
    // With a 12-byte buffer and no instance data, the get reports 8 bytes returned.
    EXPECT_EQ(r.returned, 8u);
}

TEST_F(VendorProps, AModeSetOnARunningCardRebuildsTheChannelsWhileOldFiltersStayOpen)
{
    // Channel A runs a full graph tuned to 474000 with bandwidth 8, while channel B stays open as
    // a plain filter. The mode set must rebuild the channels under both.
    bdauser::Graph running;
    ASSERT_EQ(running.build(tunerOf(0)), STATUS_SUCCESS);
    ASSERT_EQ(running.run(), STATUS_SUCCESS);
    bdauser::NetworkProvider provider(running);
    bdauser::TuneRequest request;
    request.frequency = 474000;
    request.bandwidth = 8;
    ASSERT_EQ(provider.tune(request), STATUS_SUCCESS);
    OpenTuner other;
    open(other, 1);

    uint8_t mode[2] = {4, 1};  // as the mode tool sends it
    uint8_t instance[2] = {0, 0};
    ASSERT_EQ(bdauser::setPinProperty(running.antennaPin(), kBdaCtrlSet, DemodMode, instance, 2, mode, 2),
              STATUS_SUCCESS);
    EXPECT_NE(newTrace().find(" CAntennaPin::SetDemodMode "), std::string::npos);
    // The new mode is stored at EEPROM offset 0x94.
    EXPECT_EQ(eeprom(0x94), 4);

    // Rebuilt before the set returned: the channels are QAM now.
    auto tuners = platform::ksuser::enumerateFilters(KSCATEGORY_BDA_NETWORK_TUNER);
    ASSERT_EQ(tuners.size(), 4u);
    for (int ch = 0; ch < 4; ++ch) {
        bdauser::Graph g;
        ASSERT_EQ(g.build(tunerOf(ch)), STATUS_SUCCESS);
        EXPECT_EQ(g.family(), bdauser::Family::Qam) << ch;
    }
    // The filters opened before answer on, and read the new mode.
    Reply r = ctrlGet(other.antenna, DemodMode, {}, 1);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.data[0], 4);
    bdauser::SignalStatistics s;
    // The running provider still reads statistics after the rebuild.
    EXPECT_EQ(provider.statistics(&s), STATUS_SUCCESS);
    EXPECT_EQ(running.stop(), STATUS_SUCCESS);
}

TEST_F(VendorProps, AnEepromThatDoesNotAnswerFailsTheModeAndMacItemsAndChangesNothing)
{
    OpenTuner t;
    open(t, 0);
    // The EEPROM stops answering; every item below that needs it must fail, and nothing may be
    // stored.
    m->storage(0).eeprom().setAbsent(true);
    Reply r = ctrlGet(t.antenna, DemodMode, {0, 0}, 2);
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL) << "no stored mode to report";
    EXPECT_EQ(r.data[0], kFill);
    EXPECT_EQ(ctrlSet(t.antenna, DemodMode, {4, 1}), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ctrlSet(t.antenna, MACAddress, {1, 0, 0, 0, 1, 2, 3, 4, 5, 6}), STATUS_UNSUCCESSFUL);
    r = ctrlGet(t.antenna, MACAddress, macRequest(1), kMacRecord);
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL) << "no address to report";
    EXPECT_EQ(r.returned, 0u);
    EXPECT_EQ(r.data, std::vector<uint8_t>(kMacRecord, kFill)) << "nothing passed off as an address";
    // Index 9 is not a valid index, so the request is echoed back without reading the EEPROM and
    // succeeds.
    std::vector<uint8_t> wrongIndex = macRequest(9);
    r = ctrlGet(t.antenna, MACAddress, wrongIndex, kMacRecord);
    EXPECT_EQ(r.status, STATUS_SUCCESS) << "a wrong index succeeds without the EEPROM";
    EXPECT_EQ(r.data, wrongIndex);
    // Brings the EEPROM back before checking that the stored mode 1 and the OFDM channels
    // survived.
    m->storage(0).eeprom().setAbsent(false);

    EXPECT_EQ(eeprom(0x94), 1);
    bdauser::Graph g;
    ASSERT_EQ(g.build(tunerOf(0)), STATUS_SUCCESS);
    EXPECT_EQ(g.family(), bdauser::Family::Ofdm) << "nothing rebuilt";
    r = ctrlGet(t.antenna, DemodMode, {0, 0}, 2);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.data[0], 1);
}

// ---------------------------------------------------------------- PLP selection and list
TEST_F(VendorProps, APlpSelectionIsTunedByTheNextCommitAndTheListComesFromTheSignal)
{
    bdauser::Graph g;
    ASSERT_EQ(g.build(tunerOf(0)), STATUS_SUCCESS);
    ASSERT_EQ(g.run(), STATUS_SUCCESS);
    bdauser::NetworkProvider provider(g);
    bdauser::TuneRequest request;
    request.frequency = 506000;  // three data PLPs: 0, 1 and 2
    request.bandwidth = 8;
    ASSERT_EQ(provider.tune(request), STATUS_SUCCESS);
    bdauser::SignalStatistics s;
    // Waits up to five seconds for lock, checking every tenth of a second, so that the PLP list
    // comes from a locked signal.
    ASSERT_EQ(provider.waitForLock(5 * kSecondNs, kSecondNs / 10, &s), STATUS_SUCCESS);

    // The list holds the PLP count in byte 0 and the ids from byte 4: here 3, then 0, 1 and 2,
    // with byte 7 cleared after the last id.
    Reply list = ctrlGet(g.antennaPin(), PLPNumber, {}, 260);
    ASSERT_EQ(list.status, STATUS_SUCCESS);
    EXPECT_EQ(list.data[0], 3);
    EXPECT_EQ(list.data[4], 0);
    EXPECT_EQ(list.data[5], 1);
    EXPECT_EQ(list.data[6], 2);
    EXPECT_EQ(list.data[7], 0) << "cleared after the list";

    // The selection is only stored; the demodulator setup changes at the next tune request.
    ASSERT_EQ(ctrlSet(g.antennaPin(), PLPNumber, {2}), STATUS_SUCCESS);
    EXPECT_NE(m->demod(0, 1).setup().plpId, 2) << "nothing tuned before the commit";
    ASSERT_EQ(provider.tune(request), STATUS_SUCCESS);
    EXPECT_EQ(m->demod(0, 1).setup().plpId, 2);
    EXPECT_EQ(m->demod(0, 1).setup().system, 2) << "DVB-T2";
    EXPECT_EQ(g.stop(), STATUS_SUCCESS);
}

// ---------------------------------------------------------------- SPI flash
TEST_F(VendorProps, TheFlashIsIdentifiedErasedProgrammedAndReadByWords)
{
    OpenTuner t;
    open(t, 0);
    // Get 40 bytes: the three identification bytes come back in bytes 0 to 2 and a status byte at
    // 36; byte 3 stays untouched.
    Reply id = ctrlGet(t.antenna, FlashId, std::vector<uint8_t>(8, 0), 40);
    ASSERT_EQ(id.status, STATUS_SUCCESS);
    EXPECT_EQ(id.data[0], 0xEF);
    EXPECT_EQ(id.data[1], 0x40);
    EXPECT_EQ(id.data[2], 0x15);
    EXPECT_EQ(id.data[36], 1);
    EXPECT_EQ(id.data[3], kFill) << "other bytes untouched";

    // Starts an erase with a 12-byte record, then polls a get until byte 8 reads 1. The loop gives
    // up after 100000 polls.
    std::vector<uint8_t> erase(12, 0);
    ASSERT_EQ(ctrlSet(t.antenna, FlashErase, erase, std::vector<uint8_t>(8, 0)), STATUS_SUCCESS);
    int polls = 0;
    for (;; ++polls) {
        Reply ready = ctrlGet(t.antenna, FlashErase, std::vector<uint8_t>(8, 0), 12);
        ASSERT_EQ(ready.status, STATUS_SUCCESS);
        if (ready.data[8] == 1) break;
        ASSERT_LT(polls, 100000) << "the erase never ended";
    }

    // A 261-byte page record: a 3-byte address in bytes 1 to 3, most significant first, then 256
    // data bytes from offset 5, each byte being i XOR 0x5C.
    std::vector<uint8_t> page(261, 0);
    page[1] = 0x00, page[2] = 0x01, page[3] = 0x00;  // address 0x000100
    for (int i = 0; i < 256; ++i) page[5 + i] = uint8_t(i ^ 0x5C);
    ASSERT_EQ(ctrlSet(t.antenna, FlashPage, page, std::vector<uint8_t>(8, 0)), STATUS_SUCCESS);
    // A get on the page item reports completion as 1 in byte 8.
    EXPECT_EQ(ctrlGet(t.antenna, FlashPage, std::vector<uint8_t>(8, 0), 261).data[8], 1);

    // Reads four bytes from address 0x000104, which is offset 4 in the programmed page, so bytes 4
    // to 7 hold (4+i) XOR 0x5C.
    Reply word = ctrlGet(t.antenna, FlashWord, {0x00, 0x01, 0x04, 0, 0, 0, 0, 0}, 12);
    ASSERT_EQ(word.status, STATUS_SUCCESS);
    EXPECT_EQ(word.data[8], 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(word.data[4 + i], uint8_t((4 + i) ^ 0x5C)) << i;
    // Address 0 lies outside the programmed page, so it reads as erased, 0xFF.
    word = ctrlGet(t.antenna, FlashWord, {0x00, 0x00, 0x00, 0, 0, 0, 0, 0}, 12);
    EXPECT_EQ(std::vector<uint8_t>(word.data.begin() + 4, word.data.begin() + 8), std::vector<uint8_t>(4, 0xFF))
        << "erased";
}

}  // namespace
}  // namespace bdafilter
