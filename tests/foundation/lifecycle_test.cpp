// Device lifecycle: add, start, stop, remove, power and their failure paths.
#include <support/fixture.h>

#include <tuner/bdatuner.h>

using namespace testsupport;

namespace {

class Lifecycle : public MachineTest {};

// Whether the BDA support library's factories go at a stop is not
// documented: the driver deletes its tuner factories itself, so the card
// stops and starts the same whether the platform keeps them or frees them.
class StopAndStart : public MachineTest, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter sets the platform behaviour for this instance: true runs as "Freed", false as
    // "Kept".
    void built() override { kernel().kindness().bdaFactoriesFreedAtStop = GetParam(); }
};

TEST_P(StopAndStart, LeavesNothingBehindAndNeverTouchesUnmappedRegisters)
{
    build();
    ASSERT_EQ(m->loadDriver(), STATUS_SUCCESS);
    ASSERT_EQ(m->add(0), STATUS_SUCCESS);
    // Three start and stop rounds on one added device: each start must succeed from the state the
    // previous stop left, with the same counts every time.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(m->start(0), STATUS_SUCCESS);
        Device& d = device();
        EXPECT_TRUE(d.isStarted());
        EXPECT_EQ(kernel().activeMappings(), 1u);
        EXPECT_EQ(kernel().liveCommonBuffers(), 1u);
        EXPECT_EQ(kernel().connectedInterrupts(), 1u);
        // 8 factories in all: 4 capture and 4 tuner.
        EXPECT_EQ(kernel().filterFactories(m->ksDevice(0)).size(), 8u);  // 4 capture + 4 tuner
        for (int t = 0; t < 4; ++t) EXPECT_NE(d.getTuner(t), nullptr);
        ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
        EXPECT_FALSE(d.isStarted());
        EXPECT_EQ(kernel().activeMappings(), 0u);
        EXPECT_EQ(kernel().liveCommonBuffers(), 0u);
        EXPECT_EQ(kernel().connectedInterrupts(), 0u);
        EXPECT_TRUE(kernel().filterFactories(m->ksDevice(0)).empty()) << "no factory is left after a stop";
        // Device object only: the rings, tuners and resources are gone (the
        // KS device's bag keeps the BDA library's factory records until removal).
        EXPECT_EQ(kernel().outstandingAllocations(platform::tag("Vmrl")), 1u);
        EXPECT_EQ(kernel().outstandingAllocations(platform::tag("VEDT")), 0u);
    }
    // unInit again on a stopped device touches nothing.
    uint64_t before = kernel().registerAccesses();
    device().unInit();
    EXPECT_EQ(kernel().registerAccesses(), before);
}

INSTANTIATE_TEST_SUITE_P(BdaFactoriesKeptOrFreedAtStop, StopAndStart, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Freed" : "Kept"); });

TEST_F(Lifecycle, StartWhileStartedTearsDownFirst)
{
    up();
    Device& d = device();
    BDATuner* oldTuner = d.getTuner(0);
    // As the class driver calls the start: under the device mutex.
    KsAcquireDevice(m->ksDevice(0));
    // init on a started device with no resource list fails, yet the device ends stopped with its
    // tuners gone, so the old state was torn down before the resource check.
    NTSTATUS st = d.init(nullptr);
    KsReleaseDevice(m->ksDevice(0));
    ASSERT_EQ(st, STATUS_INSUFFICIENT_RESOURCES) << "no resource list: no BAR";
    EXPECT_FALSE(d.isStarted());
    EXPECT_EQ(d.getTuner(0), nullptr);
    (void)oldTuner;
    EXPECT_EQ(kernel().outstandingAllocations(platform::tag("Vmrl")), 1u);
    EXPECT_NE(debugText().find(info("ERROR! No allocated translated resources\n")), std::string::npos);
}

TEST_F(Lifecycle, StartRegistersThingsInOrderAndEnablesInterrupts)
{
    up();
    sim::Bridge& b = bridge();
    EXPECT_EQ(b.masterEnable(), 1u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.interruptEnable(i), 1u);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(b.i2cConfig(n), 0x27u);
    Device& d = device();
    for (int p = 0; p < 4; ++p) {
        sim::TsPort& port = b.tsPort(p);
        // Each port gets a 0x5E000-byte window of the common buffer: port 2 starts at the buffer's
        // low address + 0xBC000. All four windows (0x178000 bytes) fit in the 0x400000-byte buffer
        // checked below.
        EXPECT_EQ(port.reg(0x4), 0x5E000u);
        EXPECT_EQ(port.reg(0x8), uint32_t(d.ports().commonBufferPhysical().HighPart));
        EXPECT_EQ(port.reg(0xC), d.ports().commonBufferPhysical().LowPart + uint32_t(p) * 0x5E000u);
        EXPECT_EQ(port.reg(0x10), 0xBC00u);
        EXPECT_EQ(port.reg(0x0), 0u);
        EXPECT_EQ(b.portInterruptEnable(p), 0u);
    }
    // The common buffer is zeroed, the rings are empty.
    for (size_t i = 0; i < 0x400000; i += 4096) ASSERT_EQ(d.ports().commonBuffer()[i], 0);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(d.ports().port(p).ring()->capacity, 0x100000u);
        EXPECT_EQ(d.ports().port(p).ring()->readIndex, 0u);
        EXPECT_EQ(d.ports().port(p).ring()->writeIndex, 0u);
        EXPECT_EQ(kernel().poolTypeOf(d.ports().port(p).ring()), NonPagedPoolNx);
    }
    EXPECT_EQ(kernel().outstandingAllocations(platform::tag("VEDT")), 4u);
    // 0x100014 per ring: the 0x100000-byte capacity plus 0x14 more bytes.
    EXPECT_EQ(kernel().outstandingBytes(platform::tag("VEDT")), 4u * 0x100014u);
    EXPECT_EQ(kernel().poolTypeOf(&d), NonPagedPoolNx);
    EXPECT_EQ(std::memcmp(d.pciConfigSpace(), m->card(0).configSpace().data(), 256), 0);
    // The expectations pair the id's upper 16 bits (2) with the bus number and its lower 16 bits
    // (5) with the device number.
    EXPECT_EQ(d.getBoardId(), 0x00020005u);
    EXPECT_EQ(d.getBusNumber(), 2u);
    EXPECT_EQ(d.getDeviceNumber(), 5u);
}

struct StartFault {
    const char* name;
    // Applied to the machine after add and before start.
    std::function<void(host::Machine&)> inject;
    NTSTATUS expected;
    // A substring that must appear in the debug text after the failed start.
    const char* trace;
};

class StartFailure : public MachineTest, public ::testing::WithParamInterface<StartFault> {};

TEST_P(StartFailure, ReturnsItsStatusLeaksNothingAndCanStartAgain)
{
    const StartFault& f = GetParam();
    build();
    ASSERT_EQ(m->loadDriver(), STATUS_SUCCESS);
    ASSERT_EQ(m->add(0), STATUS_SUCCESS);
    f.inject(*m);
    EXPECT_EQ(m->start(0), f.expected);
    std::string text = debugText();
    EXPECT_NE(text.find(f.trace), std::string::npos) << text;
    EXPECT_FALSE(device().isStarted());
    // A failed start must undo every step it took, leaving only the device object from add.
    EXPECT_EQ(kernel().outstandingAllocations(platform::tag("Vmrl")), 1u) << "only the device object is left";
    EXPECT_EQ(kernel().outstandingAllocations(platform::tag("VEDT")), 0u);
    EXPECT_EQ(kernel().activeMappings(), 0u);
    EXPECT_EQ(kernel().liveCommonBuffers(), 0u);
    EXPECT_EQ(kernel().liveDmaAdapters(), 0u);
    EXPECT_EQ(kernel().connectedInterrupts(), 0u);
    EXPECT_TRUE(kernel().filterFactories(m->ksDevice(0)).empty());
    // Clear the fault: the same device starts.
    m->resourceFaults(0) = host::ResourceFaults{};
    kernel().faults() = platform::Faults{};
    kernel().clearAllocationFaults();
    EXPECT_EQ(m->start(0), STATUS_SUCCESS);
}

const StartFault kStartFaults[] = {
    {"NoMemoryWindow", [](host::Machine& m) { m.resourceFaults(0).noMemory = true; }, STATUS_INSUFFICIENT_RESOURCES,
     "kestrel: ERROR! No memory (BARs) allocated to hardware!\n"},
    {"NoResourceList", [](host::Machine& m) { m.resourceFaults(0).noList = true; }, STATUS_INSUFFICIENT_RESOURCES,
     "kestrel: ERROR! No allocated translated resources\n"},
    {"NoInterrupt", [](host::Machine& m) { m.resourceFaults(0).noInterrupt = true; }, STATUS_DEVICE_CONFIGURATION_ERROR,
     "kestrel (error): InitializeHW: the card has no interrupt resource\n"},
    {"MapIoSpaceFails", [](host::Machine& m) { m.kernel().faults().mapIoSpace = true; }, STATUS_INSUFFICIENT_RESOURCES,
     "kestrel: ERROR! MmMapIoSpace failed!\n"},
    {"ConnectInterruptFails", [](host::Machine& m) { m.kernel().faults().connectInterrupt = true; },
     STATUS_INSUFFICIENT_RESOURCES, "kestrel: ERROR! IoConnectInterrupt failed!\n"},
    {"NoDmaAdapter", [](host::Machine& m) { m.kernel().faults().getDmaAdapter = true; }, STATUS_ADAPTER_HARDWARE_ERROR,
     "kestrel: ERROR IoGetDmaAdapter\n"},
    {"NoCommonBuffer", [](host::Machine& m) { m.kernel().faults().allocateCommonBuffer = true; },
     STATUS_MEMORY_NOT_ALLOCATED, "kestrel: ERROR AllocateCommonBuffer\n"},
    {"FirstRingAllocationFails", [](host::Machine& m) { m.kernel().failNthAllocation(1); },
     STATUS_INSUFFICIENT_RESOURCES, "kestrel: enter InitializeHW\n"},
    {"ThirdRingAllocationFails", [](host::Machine& m) { m.kernel().failNthAllocation(3); },
     STATUS_INSUFFICIENT_RESOURCES, "kestrel: enter InitializeHW\n"},
    // Four rings, tuner A with its demodulator type and link, then tuner B.
    {"TunerAllocationFails", [](host::Machine& m) { m.kernel().failNthAllocation(4 + 3 + 1); },
     STATUS_INSUFFICIENT_RESOURCES, "kestrel: exit InitializeHW (0)\n"},
    {"FilterFactoryFails", [](host::Machine& m) { m.kernel().faults().ksCreateFilterFactoryAfter = 3; },
     STATUS_INSUFFICIENT_RESOURCES, "kestrel: exit InitializeHW (0)\n"},
};

// The parameter name becomes the test name, so each fault shows as its own test.
INSTANTIATE_TEST_SUITE_P(Faults, StartFailure, ::testing::ValuesIn(kStartFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, StartWithoutMemoryWindowMakesNoRegisterAccess)
{
    build();
    ASSERT_EQ(m->loadDriver(), STATUS_SUCCESS);
    ASSERT_EQ(m->add(0), STATUS_SUCCESS);
    m->resourceFaults(0).noMemory = true;
    uint64_t before = kernel().registerAccesses();
    EXPECT_EQ(m->start(0), STATUS_INSUFFICIENT_RESOURCES);
    // With no memory window the start fails before any register is touched.
    EXPECT_EQ(kernel().registerAccesses(), before);
}

TEST_F(Lifecycle, AddFailsWhenTheDeviceCannotBeAllocated)
{
    build();
    ASSERT_EQ(m->loadDriver(), STATUS_SUCCESS);
    // The first allocation after loading is the device object that add makes.
    kernel().failNthAllocation(1);
    EXPECT_EQ(m->add(0), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(m->ksDevice(0), nullptr) << "the class driver drops a device whose add failed";
}

TEST_F(Lifecycle, DriverEntryReportsUnsuccessfulWhenTheClassDriverRefuses)
{
    build();
    kernel().faults().ksInitializeDriver = true;
    EXPECT_EQ(m->loadDriver(), STATUS_UNSUCCESSFUL);
    EXPECT_NE(debugText().find("kestrel: Exiting  DriverEntry\n"), std::string::npos);
    EXPECT_NE(debugText().find("KsInitializeDriver error!\n"), std::string::npos);
    // The exit line carries the "kestrel: " prefix, and the error line is expected without it.
    EXPECT_EQ(debugText().find("kestrel: KsInitializeDriver error!"), std::string::npos) << "printed without prefix";
}

TEST_F(Lifecycle, QueryInterfaceIsNotReadyUntilStartedAndAfterStop)
{
    build();
    ASSERT_EQ(m->loadDriver(), STATUS_SUCCESS);
    ASSERT_EQ(m->add(0), STATUS_SUCCESS);
    EXPECT_EQ(m->queryInterface(0), STATUS_DEVICE_NOT_READY);
    ASSERT_EQ(m->start(0), STATUS_SUCCESS);
    // Once started, the request is passed down, and the simulated bus answers
    // STATUS_NOT_SUPPORTED.
    EXPECT_EQ(m->queryInterface(0), STATUS_NOT_SUPPORTED) << "passed down; the bus has no such interface";
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    EXPECT_EQ(m->queryInterface(0), STATUS_DEVICE_NOT_READY);
}

TEST_F(Lifecycle, RemoveDeletesTheDeviceAndClearsTheContext)
{
    up();
    PKSDEVICE ks = m->ksDevice(0);
    ASSERT_NE(ks, nullptr);
    EXPECT_EQ(m->stop(0), STATUS_SUCCESS);
    EXPECT_EQ(m->remove(0), STATUS_SUCCESS);
    // No allocation of any tag is left: the device object and the BDA records kept after the stop
    // are gone too.
    EXPECT_EQ(kernel().outstandingAllocations(), 0u);
    EXPECT_NE(debugText().find(info("Device::dispatchRemove \n")), std::string::npos);
}

}  // namespace
