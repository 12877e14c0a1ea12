// Resources, board identity and power handling.
#include <support/fixture.h>

using namespace testsupport;

namespace {

class Bringup : public MachineTest {};

// The interrupt's flags are a bit set: the latched bit decides, whatever
// else is set.
TEST_F(Bringup, LatchedInterruptWheneverTheLatchedFlagIsSet)
{
    struct Case {
        bool latched, latchedWithOther;
        KINTERRUPT_MODE mode;
    } cases[] = {{false, false, LevelSensitive}, {true, false, Latched}, {false, true, Latched}};
    // Each case builds a fresh machine: latched alone or with another flag gives Latched, and
    // neither gives LevelSensitive.
    for (auto c : cases) {
        build();
        m->resourceFaults(0).latched = c.latched;
        m->resourceFaults(0).latchedWithOtherFlag = c.latchedWithOther;
        ASSERT_EQ(m->bringUp(), STATUS_SUCCESS);
        EXPECT_EQ(device().interrupts().mode(), c.mode);
        // Called by hand so that the next case's build starts anew; gtest still runs TearDown once
        // after the test.
        TearDown();
    }
}

TEST_F(Bringup, WindowsBeyondTheBarTableAreSkippedWithATrace)
{
    build();
    m->resourceFaults(0).portWindow = true;  // BAR0 is then the port, BAR1 the memory window
    m->resourceFaults(0).extraWindows = 7;
    ASSERT_EQ(m->loadDriver(), STATUS_SUCCESS);
    ASSERT_EQ(m->add(0), STATUS_SUCCESS);
    // Counted after add, so the comparison at the end sees only the start's register accesses.
    uint64_t before = kernel().registerAccesses();
    EXPECT_EQ(m->start(0), STATUS_DEVICE_CONFIGURATION_ERROR);
    Device& d = device();
    // A count of 7 together with the trace for resource 8 shows the table stops at seven entries,
    // and later windows only leave a trace.
    EXPECT_EQ(d.registers().barCount(), 7u);
    EXPECT_TRUE(d.registers().bar(0).isPort);
    EXPECT_FALSE(d.registers().bar(0).mapped) << "an I/O port needs no mapping";
    EXPECT_EQ(d.registers().bar(1).type, CmResourceTypeMemory);
    EXPECT_NE(debugText().find(info("RetrieveResources: no BAR entry left, resource 8 skipped\n")), std::string::npos);
    EXPECT_NE(debugText().find(info("RetrieveResources: BAR0  Port e000 Length 256 NeedsMapping 0\n")),
              std::string::npos);
    // Registers live in entry 0: with a port window first the card cannot be
    // reached, and the start fails before it touches a register.
    EXPECT_NE(debugText().find(info("ERROR! BAR0 is not a memory window: the registers cannot be reached\n")),
              std::string::npos);
    EXPECT_EQ(kernel().registerAccesses(), before);
}

struct BoardIdCase {
    const char* name;
    // An absent bus, address or UI number makes that property query fail; a null message means the
    // test expects no getBoardId trace at all.
    std::optional<ULONG> bus, address, ui;
    ULONG expected;
    const char* message;
};

class BoardId : public MachineTest, public ::testing::WithParamInterface<BoardIdCase> {};

TEST_P(BoardId, ComesFromBusAndUiNumberOrDevice)
{
    const BoardIdCase& c = GetParam();
    build();
    platform::PdoConfig& pc = kernel().pdoConfig(m->pdo(0));
    pc.busNumber = c.bus;
    pc.address = c.address;
    pc.uiNumber = c.ui;
    // Worked case NoUiNumber: bus 2 goes in the high half and device 5, from the address's upper
    // half, in the low half, giving 0x00020005. A UI number replaces the device unless it is
    // 0xFFFFFFFF. A bus query that fails or returns 0xFFFFFFFF leaves the high half zero, and a
    // failed slot query leaves the low half zero.
    EXPECT_EQ(getBoardId(m->pdo(0)), c.expected);
    std::string text = debugText();
    if (c.message)
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    else
        EXPECT_EQ(text.find("getBoardId"), std::string::npos) << text;
    EXPECT_EQ(text.find("kestrel: getBoardId"), std::string::npos) << "printed without prefix";
}

const BoardIdCase kBoardIds[] = {
    {"NoUiNumber", 2, 5u << 16, std::nullopt, 0x00020005, nullptr},
    {"UiNumber", 2, 5u << 16, 0x17, 0x00020017, nullptr},
    {"UiNumberUnknownValue", 3, 9u << 16, 0xFFFFFFFF, 0x00030009, nullptr},
    {"NoBus", std::nullopt, 5u << 16, std::nullopt, 0x00000005, "getBoardId: Error! Failed to get the bus number!\n"},
    {"BusUnknownValue", 0xFFFFFFFF, 5u << 16, 7, 0x00000007, "getBoardId: Error! Failed to get the bus number!\n"},
    {"NoSlot", 4, std::nullopt, std::nullopt, 0x00040000, "getBoardId: Error! Failed to get slot number\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BoardId, ::testing::ValuesIn(kBoardIds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bringup, DevicePropertyAndConfigurationFailuresDoNotStopTheStart)
{
    build();
    platform::PdoConfig& pc = kernel().pdoConfig(m->pdo(0));
    // Config reads fail and two properties are missing, yet bringUp must still succeed; the two
    // FAILED! traces are counted exactly.
    pc.failConfigAccess = true;
    pc.uiNumber.reset();
    pc.address.reset();
    ASSERT_EQ(m->bringUp(), STATUS_SUCCESS);
    std::string text = debugText();
    EXPECT_NE(text.find(info("ERROR! reading PCICfgRegs!\n")), std::string::npos);
    EXPECT_EQ(count(text, info("FAILED!\n")), 2u);
    EXPECT_EQ(device().getDeviceNumber(), 0u) << "a failed query leaves the field unchanged";
}

TEST_F(Bringup, ConfigurationReadCompletedLaterIsWaitedFor)
{
    build();
    // The config read pends; the memcmp over all 256 bytes shows that the start waited for it
    // rather than using the buffer unfilled.
    kernel().pdoConfig(m->pdo(0)).pendConfigAccess = true;
    ASSERT_EQ(m->bringUp(), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(device().pciConfigSpace(), m->card(0).configSpace().data(), 256), 0);
    EXPECT_NE(debugText().find(info("PCICfgRegs 00: 68021f5a 100006 4800001 0\n")), std::string::npos);
}

TEST_F(Bringup, QueryPowerAcceptsD0AndD3Only)
{
    up();
    struct {
        DEVICE_POWER_STATE state;
        NTSTATUS expected;
    } cases[] = {{PowerDeviceD0, STATUS_SUCCESS},
                 {PowerDeviceD1, STATUS_NOT_SUPPORTED},
                 {PowerDeviceD2, STATUS_NOT_SUPPORTED},
                 {PowerDeviceD3, STATUS_SUCCESS}};
    // D1 and D2 are refused with STATUS_NOT_SUPPORTED; they are the only two states not accepted.
    for (auto c : cases) EXPECT_EQ(m->queryPower(0, c.state), c.expected) << c.state;
}

TEST_F(Bringup, D3ClearsTheInterruptEnablesOnlyAndD0RestoresPortsAndInterruptEnables)
{
    up();
    Device& d = device();
    sim::Bridge& b = bridge();
    // Cleared here so that the delay count at the end holds only what the return to D0 does.
    kernel().clearDelays();
    uint64_t before = kernel().registerAccesses();
    ASSERT_EQ(m->setPower(0, PowerDeviceD3), STATUS_SUCCESS);
    // 4 is PowerDeviceD3 in DEVICE_POWER_STATE, where PowerDeviceD0 is 1.
    EXPECT_EQ(d.getPowerState(), 4u);
    EXPECT_EQ(kernel().registerAccesses(), before + 9)
        << "D3 writes the nine interrupt enables (master, I2C masters, ports) and nothing else";
    EXPECT_NE(debugText().find(info("dispatchSetPower:low power state\n")), std::string::npos);

    // What a power loss does to the bridge and the buffer.
    for (uint32_t off : {0xC004u, 0xC008u, 0xC00Cu, 0xC010u, 0xC014u, 0x8004u, 0x900Cu}) b.write32(off, 0);
    d.ports().commonBuffer()[12345] = 0x5A;
    ASSERT_EQ(m->setPower(0, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(d.getPowerState(), 1u);
    EXPECT_EQ(b.masterEnable(), 1u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.interruptEnable(i), 1u);
    EXPECT_EQ(b.tsPort(0).reg(0x4), 0x5E000u);
    // The restored port registers point into the common buffer: port 1's register is the buffer's
    // physical low part plus 0x5E000.
    EXPECT_EQ(b.tsPort(1).reg(0xC), d.ports().commonBufferPhysical().LowPart + 0x5E000u);
    EXPECT_EQ(d.ports().commonBuffer()[12345], 0);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(b.tsPort(p).reg(0x0), 0u) << "no port is restarted";
        EXPECT_EQ(b.portInterruptEnable(p), 0u);
    }
    // The tuners were powered up again: channel 1 pulses the four reset lines.
    auto delays = kernel().delays();
    EXPECT_GE(delays.size(), 8u);

    // Same state: nothing happens.
    before = kernel().registerAccesses();
    // Asking for D0 while already in D0 touches no register.
    ASSERT_EQ(m->setPower(0, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(kernel().registerAccesses(), before);
}

TEST_F(Bringup, UnsupportedPowerStateIsAnErrorTraceAndKeepsTheState)
{
    up();
    // Set only around the call, so the one error trace causes the single breakpoint counted below
    // and later errors cause none.
    breakOnError = 1;
    // The request succeeds even though the state is refused; the device stays in D0, value 1.
    ASSERT_EQ(m->setPower(0, PowerDeviceD2), STATUS_SUCCESS);
    breakOnError = 0;
    EXPECT_EQ(device().getPowerState(), 1u);
    EXPECT_NE(debugText().find(error("Device::dispatchSetPower unsupported device state requested\n")),
              std::string::npos);
    EXPECT_EQ(kernel().breakpoints(), 1u);
}

TEST_F(Bringup, TwoCardsGetTheirOwnBoardIds)
{
    host::MachineDescription d;
    d.cards.push_back({2, 5, 0, std::nullopt, {}, {}, {}, {}});
    d.cards.push_back({3, 0, 0, 0x21, {}, {}, {}, {}});
    up(d);
    // The first card has no UI number, so its low half is its device 5; the second card's UI
    // number 0x21 replaces its device 0.
    EXPECT_EQ(device(0).getBoardId(), 0x00020005u);
    EXPECT_EQ(device(1).getBoardId(), 0x00030021u);
}

}  // namespace
