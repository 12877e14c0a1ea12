// The I2C masters as the driver drives them: pieces on the wire, retries,
// timeouts, the reset lines and the interrupt dispatch.
#include <core/delay.h>
#include <support/fixture.h>
#include <support/register_file.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace testsupport;

namespace {

// The value the driver's I2C calls take to choose a master; index n here matches bridge().bus(n)
// and the master field of the recorded pieces.
const ULONG kBus[4] = {0x4000, 0x5000, 0x6000, 0x7000};

// Each test starts with the machine up, a RegisterFile at 0xB0 on all four masters with known
// contents, and empty piece and debug-text logs.
class I2c : public MachineTest {
protected:
    void SetUp() override
    {
        up();
        // 0xB0 is free on every master (the EEPROM answers at 0xA0 on master 2).
        for (int n = 0; n < 4; ++n) {
            dev[n] = std::make_shared<RegisterFile>(0xB0);
            // Register i on master n holds i*7+n, truncated to a byte, so values differ per
            // register and per master. For example, register 0x12 on master 0 holds 18*7 = 126 =
            // 0x7E, and 0x13 to 0x15 hold 0x85, 0x8C and 0x93: the bytes the log expects below.
            for (int i = 0; i < 256; ++i) dev[n]->regs[size_t(i)] = uint8_t(i * 7 + n);
            bridge().bus(n).attach(dev[n]);
        }
        // Both logs are cleared after the attaches, so each test counts only its own traffic and
        // traces.
        bridge().clearPieces();
        kernel().clearDebugText();
    }

    // Collects the low byte of each recorded control word for one master, in bus order. In the
    // expectations below, 0x80 marks a transfer's first piece, 0x40 its last, and the low bits
    // give the piece's byte count.
    std::vector<uint8_t> controlBytes(int master)
    {
        std::vector<uint8_t> v;
        for (auto& p : bridge().pieces())
            if (p.master == master) v.push_back(uint8_t(p.control));
        return v;
    }

    std::shared_ptr<RegisterFile> dev[4];
};

struct ReadCase {
    UCHAR length;
    std::vector<uint8_t> controls;
};

TEST_F(I2c, PlainReadsSplitIntoPiecesOfAtMostFourBytesOnEveryMaster)
{
    // The first piece carries the remainder and the rest carry 4 bytes each. For 9 bytes: 9 = 1 +
    // 4 + 4, giving 0x81 (first, 1), 0x04 and 0x44 (last, 4). A length that is a multiple of 4,
    // such as 8, splits into 0x84 and 0x44.
    const ReadCase cases[] = {{1, {0xC1}},
                              {4, {0xC4}},
                              {5, {0x81, 0x44}},
                              {8, {0x84, 0x44}},
                              {9, {0x81, 0x04, 0x44}},
                              {12, {0x84, 0x04, 0x44}}};
    for (int n = 0; n < 4; ++n)
        for (const auto& c : cases) {
            bridge().clearPieces();
            // Point the device at register 0x20 first.
            UCHAR ptr = 0x20;
            ASSERT_EQ(device().i2c().IICWrite(kBus[n], 0xB0, &ptr, 1), STATUS_SUCCESS);
            // Cleared again so the pointer write's piece is not compared with the read's control
            // bytes.
            bridge().clearPieces();
            UCHAR buf[16] = {};
            ASSERT_TRUE(device().i2c().IICRead(kBus[n], 0xB0, buf, c.length));
            EXPECT_EQ(controlBytes(n), c.controls) << "master " << n << " length " << int(c.length);
            for (int i = 0; i < c.length; ++i) ASSERT_EQ(buf[i], dev[n]->regs[size_t(0x20 + i)]);
            // Every piece of a plain read carries 0xB1 in byte 1 of its control word: the device
            // address with bit 0 set.
            for (auto& p : bridge().pieces()) EXPECT_EQ((p.control >> 8) & 0xFF, 0xB1u) << "address with read bit";
        }
}

TEST_F(I2c, WritesSplitIntoPiecesOfAtMostSixBytes)
{
    struct WriteCase {
        UCHAR length;
        std::vector<uint8_t> controls;
    } cases[] = {{1, {0xC1}}, {6, {0xC6}}, {7, {0x81, 0x46}}, {12, {0x86, 0x46}}, {13, {0x81, 0x06, 0x46}}};
    for (const auto& c : cases) {
        bridge().clearPieces();
        UCHAR data[16];
        data[0] = 0x40;  // register pointer
        for (int i = 1; i < 16; ++i) data[i] = UCHAR(0x90 + i);
        ASSERT_EQ(device().i2c().IICWrite(kBus[2], 0xB1 /* bit 0 is cleared */, data, c.length), STATUS_SUCCESS);
        EXPECT_EQ(controlBytes(2), c.controls) << int(c.length);
        // data[0] is the register pointer, so data[i] lands in register 0x40 + i - 1.
        for (int i = 1; i < c.length; ++i) ASSERT_EQ(dev[2]->regs[size_t(0x40 + i - 1)], data[i]);
        auto pieces = bridge().pieces();
        EXPECT_EQ((pieces[0].control >> 8) & 0xFF, 0xB0u);
        EXPECT_EQ((pieces[0].control >> 16) & 0xFF, 0x40u) << "data byte 0 travels in the control word";
    }
    // Unused bytes of the control word and data register are zero.
    bridge().clearPieces();
    UCHAR two[2] = {0x10, 0x33};
    ASSERT_EQ(device().i2c().IICWrite(kBus[1], 0xB0, two, 2), STATUS_SUCCESS);
    auto p = bridge().pieces().at(0);
    // Byte by byte from the low end: 0xC2 (first, last, 2 bytes), address 0xB0, then both data
    // bytes 0x10 and 0x33. Nothing goes to the data register, which stays 0.
    EXPECT_EQ(p.control, 0x3310B0C2u);
    EXPECT_EQ(p.data, 0u);
}

TEST_F(I2c, RegisterReadsSendTheSubAddressThenReadAfterARepeatedStart)
{
    UCHAR buf[4] = {};
    ASSERT_TRUE(device().i2c().IICReadReg(kBus[0], 0xB0, 0x12, buf, 4));
    auto p = bridge().pieces().at(0);
    // 0xD4 is first, last, 4 bytes read, plus bit 0x10; 0xB1 is the address with the read bit; the
    // sub-address 0x12 sits in byte 2.
    EXPECT_EQ(p.control, 0x0012B1D4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[i], dev[0]->regs[size_t(0x12 + i)]);
    auto log = bridge().i2cLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "m0 wr b0 12");
    EXPECT_EQ(log[1], "m0 rd b0 7e 85 8c 93");

    UCHAR sub[2] = {0x34, 0x56};
    bridge().clearPieces();
    ASSERT_EQ(device().i2c().readinterface(kBus[3], 0xB0, sub, 2, buf, 3), STATUS_SUCCESS);
    // With two sub-address bytes, bit 0x20 is set instead of 0x10 (0xE3 = 0xC0 | 0x20 | 3), and
    // 0x34 and 0x56 fill bytes 2 and 3.
    EXPECT_EQ(bridge().pieces().at(0).control, 0x5634B1E3u);
    EXPECT_EQ(bridge().i2cLog().at(0), "m3 wr b0 34 56");
}

TEST_F(I2c, WriteRegSendsSubAddressAndDataAsOneTransfer)
{
    UCHAR data[55];
    for (int i = 0; i < 55; ++i) data[i] = UCHAR(i);
    ASSERT_TRUE(device().i2c().IICWriteReg(kBus[1], 0xB0, 0x80, data, 55));
    // The sub-address plus 55 data bytes make 56 = 2 + 9*6, so the first piece is 0x82 and the
    // last is 0x46.
    EXPECT_EQ(controlBytes(1).size(), 10u) << "56 bytes in pieces of 2 + 9 x 6";
    EXPECT_EQ(controlBytes(1).front(), 0x82);
    EXPECT_EQ(controlBytes(1).back(), 0x46);
    for (int i = 0; i < 55; ++i) ASSERT_EQ(dev[1]->regs[size_t(0x80 + i)], i);

    bridge().clearPieces();
    UCHAR big[56] = {};
    // 56 data bytes, 57 with the sub-address, are rejected, while 55 are accepted above.
    EXPECT_FALSE(device().i2c().IICWriteReg(kBus[1], 0xB0, 0x00, big, 56));
    EXPECT_TRUE(bridge().pieces().empty()) << "refused before any bus traffic";
}

TEST_F(I2c, ArgumentErrorsAreTracedOncePerAttempt)
{
    UCHAR buf[8];
    EXPECT_FALSE(device().i2c().IICReadReg(kBus[0], 0xB0, 0x00, buf, 5));
    // Each count of 3 is one trace per attempt over three attempts; readinterface below traces its
    // error once and returns STATUS_TIMEOUT.
    EXPECT_EQ(count(debugText(), info(" more than 4 byte read, hardware not support 5 !\n")), 3u);
    EXPECT_FALSE(device().i2c().IICRead(kBus[0], 0xB0, buf, 0));
    EXPECT_EQ(count(debugText(), info(" error! read register length is zero !\n")), 3u);
    UCHAR sub = 0;
    EXPECT_EQ(device().i2c().readinterface(kBus[0], 0xB0, &sub, 1, buf, 0), STATUS_TIMEOUT);
    EXPECT_EQ(count(debugText(), info(" readinterface error !\n")), 1u);
    EXPECT_TRUE(bridge().pieces().empty());
}

TEST_F(I2c, AnAbsentDeviceFailsAfterThreeAttemptsOfTwentyMilliseconds)
{
    dev[2]->present = false;
    uint64_t t0 = kernel().nowNs();
    UCHAR buf[4];
    EXPECT_FALSE(device().i2c().IICReadReg(kBus[2], 0xB0, 0x00, buf, 2));
    // 3 attempts of 20 ms each make 60,000,000 ns on the virtual clock, with one started and never
    // completed piece per attempt.
    EXPECT_EQ(kernel().nowNs() - t0, 3 * 20000000ull) << "each attempt waits out its 20 ms";
    EXPECT_EQ(bridge().pieces().size(), 3u);
    for (auto& p : bridge().pieces()) EXPECT_FALSE(p.completed);
    EXPECT_EQ(device().i2c().IICWrite(kBus[2], 0xB0, buf, 2), STATUS_IO_DEVICE_ERROR);
    UCHAR sub = 0;
    EXPECT_EQ(device().i2c().readinterface(kBus[2], 0xB0, &sub, 1, buf, 1), STATUS_TIMEOUT);
    EXPECT_EQ(bridge().i2cLog().at(0), "m2 wr b0 nak");
}

TEST_F(I2c, AMissingInterruptTimesEveryPieceOutAndTheMasterStatusCompletesIt)
{
    bridge().setInterruptNeverRaised(true);
    UCHAR buf[4];
    uint64_t t0 = kernel().nowNs();
    // Each piece waits out its 20 ms; the master reports it completed.
    EXPECT_TRUE(device().i2c().IICReadReg(kBus[0], 0xB0, 0x00, buf, 1));
    EXPECT_EQ(buf[0], dev[0]->regs[0]);
    // A single 1-byte piece waits its 20 ms timeout once, and the read still succeeds with the
    // right byte.
    EXPECT_EQ(kernel().nowNs() - t0, 20000000ull);
    bridge().setInterruptNeverRaised(false);
    allowBridgeProblems = true;  // later pieces find the master still reporting
}

struct StillOnTheWireCase {
    const char* name;
    // In milliseconds after the read starts.
    uint64_t releaseAfterMs;  // when the held first piece ends
    bool ok;
    size_t pieces;  // the ones started
};

TEST_F(I2c, APieceStillOnTheWireAfterItsTimeoutHoldsBackTheNext)
{
    // A 2-byte register read is one piece, and each attempt waits 20 ms. A release at 30 ms falls
    // in the second attempt's wait (20 to 40 ms), so that attempt's piece starts and succeeds. At
    // 200 ms, all three attempts (60 ms) end with only the held piece ever started.
    const StillOnTheWireCase cases[] = {
        {"over during the second attempt's wait", 30, true, 2},
        {"over only after all three attempts", 200, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge().clearPieces();
        bridge().holdPiece(0, 1);
        kernel().schedule(kernel().nowNs() + c.releaseAfterMs * 1000000, [this] { bridge().releaseHeldPiece(0); });
        UCHAR buf[2] = {};
        EXPECT_EQ(device().i2c().IICReadReg(kBus[0], 0xB0, 0x20, buf, 2), c.ok);
        EXPECT_EQ(bridge().pieces().size(), c.pieces) << "no control word while a piece runs";
        if (c.ok) {
            EXPECT_EQ(buf[0], dev[0]->regs[0x20]);
            EXPECT_EQ(buf[1], dev[0]->regs[0x21]);
        }
        // The master is free again for the next transfer.
        kernel().waitIdle();
        UCHAR after[1] = {};
        LARGE_INTEGER t;
        // -releaseAfterMs * 10000 in 100 ns units is releaseAfterMs milliseconds (200 ms becomes
        // -2,000,000). Delaying that long from here passes the scheduled release, so the master is
        // free for the check read.
        t.QuadPart = -int64_t(c.releaseAfterMs) * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &t);
        EXPECT_TRUE(device().i2c().IICReadReg(kBus[0], 0xB0, 0x21, after, 1));
        EXPECT_EQ(after[0], dev[0]->regs[0x21]);
    }
    // TearDown: the bridge saw no control word or data register access
    // while a piece was in progress.
}

TEST_F(I2c, AnInvalidBusTracesAndWaitsForNothing)
{
    UCHAR buf[4] = {};
    uint64_t t0 = kernel().nowNs();
    device().i2c().IICRead(0x4800, 0xB0, buf, 1);
    // The virtual clock does not move: no piece is started and nothing is waited for.
    EXPECT_EQ(kernel().nowNs(), t0);
    EXPECT_EQ(count(debugText(), info("----------i2c0 address error : 4800\n")), 2u);
}

TEST_F(I2c, ResetPulseHoldsTheLineLowForOneHundredThenWaitsFifty)
{
    std::vector<bool> seen[4];
    for (int n = 0; n < 4; ++n) bridge().onResetLine(n, [&seen, n](bool inReset) { seen[n].push_back(inReset); });
    for (UCHAR line : {0x0, 0x4, 0x8, 0xC}) {
        bridge().setResetLine(line / 4, 0xA5A5A5A4);
        kernel().clearDelays();
        EXPECT_EQ(device().registers().DVB_SET_DemodReset(line), 0u);
        // Only bit 0 changes, from 0xA5A5A5A4 to 0xA5A5A5A5; the other bits are kept.
        EXPECT_EQ(bridge().resetLine(line / 4), 0xA5A5A5A5u);
        EXPECT_EQ(seen[line / 4], (std::vector<bool>{false})) << "the line starts low here: the pulse only releases it";
        auto d = kernel().delays();
        ASSERT_EQ(d.size(), 2u);
        // In 100 ns units: -1,000,000 is 100 ms held low, and -500,000 is 50 ms waited after the
        // release.
        EXPECT_EQ(d[0].interval100ns, -1000000);
        EXPECT_EQ(d[1].interval100ns, -500000);
    }
    // From a released line: low, then high again.
    bridge().setResetLine(1, 0x00000F01);
    seen[1].clear();
    device().registers().DVB_SET_DemodReset(0x4);
    EXPECT_EQ(seen[1], (std::vector<bool>{true, false}));
    EXPECT_EQ(bridge().resetLine(1), 0x00000F01u);
    EXPECT_NE(debugText().find(info("Device::DVB_SET_DemodReset \n")), std::string::npos);
    // The listeners capture this frame: the card goes before it does.
    m->tearDown();
}

TEST_F(I2c, ResetPulseHoldsTheRegisterMutexAcrossBothDelays)
{
    std::atomic<bool> transferDone{false};
    std::vector<int64_t> order;
    std::mutex orderLock;
    bridge().onResetLine(0, [&](bool inReset) {
        std::lock_guard<std::mutex> g(orderLock);
        order.push_back(inReset ? 1 : 2);
    });
    bridge().setResetLine(0, 1);
    std::thread other;
    // Start a transfer on another thread while the pulse holds the line low.
    bridge().onResetLine(0, [&](bool inReset) {
        if (!inReset) return;
        other = std::thread([&] {
            UCHAR b[1];
            device().i2c().IICReadReg(kBus[1], 0xB0, 0, b, 1);
            std::lock_guard<std::mutex> g(orderLock);
            order.push_back(3);
            transferDone = true;
        });
    });
    device().registers().DVB_SET_DemodReset(0x0);
    other.join();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[2], 3) << "the transfer waited until the pulse was over";
    // Torn down here because the listeners capture locals of this frame.
    m->tearDown();
}

TEST_F(I2c, SleepMsPassiveAssertsOutsidePassiveLevel)
{
    // Sleeping at DISPATCH_LEVEL must raise both assertions checked next.
    kernel().runAtIrql(DISPATCH_LEVEL, [] { Delay::sleepMsPassive(1); });
    expectAssertion("KeGetCurrentIrql() == PASSIVE_LEVEL");
    expectAssertion("KeDelayExecutionThread above APC_LEVEL");
    kernel().clearDelays();
    EXPECT_EQ(Delay::sleepMsPassive(7), 1u);
    // 7 ms is -70,000 in 100 ns units.
    EXPECT_EQ(kernel().delays().at(0).interval100ns, -70000);
}

// The interrupt service routine, called directly with a status the test
// puts into the bridge while the line is masked.
struct IsrCase {
    uint32_t status;
    bool claimed;
    // Each vector holds port or master numbers in the order their DPCs are expected to be queued.
    std::vector<int> tsDpcs, i2cDpcs;  // in queuing order
};

class Isr : public MachineTest, public ::testing::WithParamInterface<IsrCase> {};

// The DPC routines are plain functions with a fixed signature, so they reach the test's vector
// through this global, which is set only while the test runs.
std::vector<std::string>* g_queued;
void NTAPI recordTs(PKDPC dpc, PVOID, PVOID, PVOID)
{
    g_queued->push_back("ts" + std::to_string(dpc->Number));
}
void NTAPI recordI2c(PKDPC dpc, PVOID, PVOID, PVOID)
{
    g_queued->push_back("i2c" + std::to_string(dpc->Number));
}

TEST_P(Isr, ClaimsAndQueuesByStatusBits)
{
    const IsrCase& c = GetParam();
    up();
    Device& d = device();
    std::vector<std::string> queued;
    g_queued = &queued;
    for (int i = 0; i < 4; ++i) {
        KeInitializeDpc(d.ports().port(i).dpc(), recordTs, &d);
        d.ports().port(i).dpc()->Number = USHORT(i);
        KeInitializeDpc(d.i2c().dpc(i), recordI2c, &d);
        d.i2c().dpc(i)->Number = USHORT(i);
    }
    bridge().write32(0xC004, 0);
    bridge().raiseStatus(c.status);
    BOOLEAN claimed = FALSE;
    // Block the DPC thread's view by queuing at device level and draining after.
    kernel().runAtIrql(device().interrupts().irql(),
                       [&] { claimed = InterruptDispatch::interruptService(nullptr, &d.interrupts()); });
    kernel().waitIdle();
    EXPECT_EQ(bool(claimed), c.claimed);
    std::vector<std::string> expected;
    for (int p : c.tsDpcs) expected.push_back("ts" + std::to_string(p));
    for (int m : c.i2cDpcs) expected.push_back("i2c" + std::to_string(m));
    // The expected order lists all transport-stream DPCs first, then the I2C ones. In the cases,
    // 0x021 queues port 1 and master 0, and 0x00A queues masters 3 then 1.
    EXPECT_EQ(queued, expected);
    // Whatever status was raised, the routine leaves the bridge status at 0 and the master enable
    // at 1.
    EXPECT_EQ(bridge().status(), 0u) << "written back to clear";
    EXPECT_EQ(bridge().masterEnable(), 1u);
    // Restore the real routines for the tear-down.
    g_queued = nullptr;
    for (int i = 0; i < 4; ++i) {
        d.ports().port(i).initializeDpc();
        d.i2c().initializeDpc(i);
    }
}

INSTANTIATE_TEST_SUITE_P(Status, Isr,
                         ::testing::Values(IsrCase{0x021, true, {1}, {0}}, IsrCase{0x000, false, {}, {}},
                                           IsrCase{0x800, true, {}, {}}, IsrCase{0x1000, false, {}, {}},
                                           IsrCase{0x0FF, true, {0, 1, 2, 3}, {3, 2, 1, 0}},
                                           IsrCase{0x00A, true, {}, {3, 1}}));

}  // namespace
