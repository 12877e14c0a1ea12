// The card's interrupt enables at a stop and in the low-power state: every
// enable the start and a pin's run set is clear, and an interrupt routine
// that runs afterwards (another device on the shared line) sets none again.
#include "capture_fixture.h"

#include <card/device.h>
#include <core/interrupts.h>

namespace capturetest {
namespace {

class InterruptTeardown : public CaptureTest {
protected:
    void SetUp() override { up(); }
    void expectEveryEnableClear(const std::string& when)
    {
        SCOPED_TRACE(when);
        EXPECT_EQ(bridge().masterEnable(), 0u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bridge().interruptEnable(i), 0u) << "I2C master " << i;
        for (int p = 0; p < 4; ++p) EXPECT_EQ(bridge().portInterruptEnable(p), 0u) << "port " << p;
    }
    void expectCardEnablesSet()
    {
        EXPECT_EQ(bridge().masterEnable(), 1u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bridge().interruptEnable(i), 1u) << "I2C master " << i;
    }
    // The line is shared: the routine runs for an interrupt that is not the card's.
    void interruptFromAnotherDevice()
    {
        BOOLEAN claimed = TRUE;
        kernel().runAtIrql(m->resources(0).irql,
                           [&] { claimed = InterruptDispatch::interruptService(nullptr, &device().interrupts()); });
        EXPECT_FALSE(claimed);
    }
};

TEST_F(InterruptTeardown, LowPowerClearsEveryEnableAndD0SetsTheCardsAgain)
{
    Capture c;
    openRunning(c, 0, 2);
    ASSERT_EQ(bridge().portInterruptEnable(0), 1u);
    ASSERT_EQ(m->setPower(0, PowerDeviceD3), STATUS_SUCCESS);
    expectEveryEnableClear("in D3");
    interruptFromAnotherDevice();
    expectEveryEnableClear("in D3, after a routine ran");
    ASSERT_EQ(m->setPower(0, PowerDeviceD0), STATUS_SUCCESS);
    expectCardEnablesSet();
}

// The driver's own part of the low-power state, before the bus takes the
// card's power (which clears the registers whatever the driver left): a pin
// left running (here the class driver does not pause it first) has its
// port's enable back in D0.
TEST_F(InterruptTeardown, TheDriversLowPowerStepClearsEveryEnableBeforeThePowerGoes)
{
    Capture c;
    manualPort(0);
    openRunning(c, 0, 2);
    PKSDEVICE ks = m->ksDevice(0);
    Device::dispatchSetPower(ks, nullptr, PowerDeviceD3, PowerDeviceD0);
    expectEveryEnableClear("in D3");
    interruptFromAnotherDevice();
    expectEveryEnableClear("in D3, after a routine ran");
    Device::dispatchSetPower(ks, nullptr, PowerDeviceD0, PowerDeviceD3);
    expectCardEnablesSet();
    EXPECT_EQ(bridge().portInterruptEnable(0), 1u);
    push(0, 2);
    c.collect();
    EXPECT_EQ(c.frames, 1u) << "the port's blocks arrive again";
}

TEST_F(InterruptTeardown, StopClearsEveryEnableAndStartSetsTheCardsAgain)
{
    Capture c;
    openRunning(c, 0, 2);
    ASSERT_EQ(bridge().portInterruptEnable(0), 1u);
    ASSERT_EQ(m->stop(0), STATUS_SUCCESS);
    expectEveryEnableClear("after the stop, with the pin left running");
    ASSERT_EQ(m->start(0), STATUS_SUCCESS);
    expectCardEnablesSet();
    EXPECT_EQ(bridge().portInterruptEnable(0), 1u) << "the pin that ran runs on";
}

}  // namespace
}  // namespace capturetest
