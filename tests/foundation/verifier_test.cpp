// The hosted kernel checks what a driver verifier checks: routines that leave
// the processor at another level, spin locks taken in reversed orders, and
// pool a driver still holds when it is unloaded.
#include "kernel_fixture.h"

#include <wdm.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Uses the fixture's failures list and asserted() to check what the hosted kernel reported.
class Verifier : public KernelTest {};

// Shared between the test thread and the routine under test. fn is the work done inside the
// routine. irqlAtEntry stays -1 until the routine runs and is atomic because the test polls it
// from another thread.
struct Body {
    std::function<void()> fn;
    std::atomic<int> irqlAtEntry{-1};
    KEVENT done;
};

// Records the entry level and signals done before running fn, so the recorded level is the one the
// kernel called the DPC at, not the level fn leaves behind.
void NTAPI runDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* b = static_cast<Body*>(context);
    b->irqlAtEntry = KeGetCurrentIrql();
    KeSetEvent(&b->done, 0, FALSE);
    b->fn();
}

// Returns TRUE to claim the interrupt after fn has changed the level.
BOOLEAN NTAPI runIsr(PKINTERRUPT, PVOID context)
{
    auto* b = static_cast<Body*>(context);
    b->irqlAtEntry = KeGetCurrentIrql();
    b->fn();
    return TRUE;
}

struct LevelCase {
    const char* name;
    bool interrupt;  // else a DPC
    KIRQL leaveAt;
    const char* expected;  // the assertion, or null when the routine is sound
};

TEST_F(Verifier, ARoutineThatReturnsAtAnotherLevelIsCaughtAndTheLevelPutBack)
{
    // DPCs are called at DISPATCH_LEVEL (2) and the interrupt routine at the line's level 7. A
    // case is only sound when fn leaves the routine at its entry level.
    const LevelCase cases[] = {
        {"DPC that raises and forgets to lower", false, HIGH_LEVEL,
         "DPC routine returned at IRQL 15, it was called at IRQL 2"},
        {"DPC that lowers to passive", false, PASSIVE_LEVEL, "DPC routine returned at IRQL 0, it was called at IRQL 2"},
        {"DPC that keeps its level", false, DISPATCH_LEVEL, nullptr},
        {"interrupt routine that lowers", true, DISPATCH_LEVEL,
         "interrupt service routine returned at IRQL 2, it was called at IRQL 7"},
        {"interrupt routine that keeps its level", true, 7, nullptr},
    };
    // Creates a single level-sensitive line at vector 0x61 and IRQL 7, which every interrupt case
    // connects to in turn.
    auto* line = k->createInterruptLine(0x61, 7, LevelSensitive);
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        Body b;
        KeInitializeEvent(&b.done, NotificationEvent, FALSE);
        KIRQL target = c.leaveAt;
        // Raises when the target is above the current level and otherwise lowers. For the
        // keep-level cases this means lowering to the same level, which changes nothing.
        b.fn = [target] {
            KIRQL old;
            if (target > KeGetCurrentIrql())
                KeRaiseIrql(target, &old);
            else
                KeLowerIrql(target);
        };
        if (c.interrupt) {
            PKINTERRUPT obj = nullptr;
            // Connects with IRQL and SynchronizeIrql both set to 7, the line shareable, and
            // affinity 1.
            ASSERT_EQ(IoConnectInterrupt(&obj, runIsr, &b, nullptr, 0x61, 7, 7, LevelSensitive, TRUE, 1, FALSE),
                      STATUS_SUCCESS);
            // Asserts the line and spins until the routine has recorded its entry. The line is
            // then deasserted so the level-sensitive line does not keep firing.
            line->set(true);
            while (b.irqlAtEntry.load() < 0) std::this_thread::yield();
            line->set(false);
            // Waits for the routine to finish before disconnecting, so the object is not removed
            // while it still runs.
            k->waitIdle();
            IoDisconnectInterrupt(obj);
        } else {
            KDPC dpc;
            KeInitializeDpc(&dpc, runDpc, &b);
            KeInsertQueueDpc(&dpc, nullptr, nullptr);
            k->waitIdle();
        }
        if (c.expected) {
            EXPECT_TRUE(asserted(c.expected)) << (failures.empty() ? "none" : failures.front());
        } else {
            EXPECT_TRUE(failures.empty()) << failures.front();
        }
        // The next routine starts at its own level again.
        Body next;
        KeInitializeEvent(&next.done, NotificationEvent, FALSE);
        next.fn = [] {};
        KDPC dpc;
        KeInitializeDpc(&dpc, runDpc, &next);
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
        k->waitIdle();
        EXPECT_EQ(next.irqlAtEntry.load(), DISPATCH_LEVEL);
    }
}

// Run through KeSynchronizeExecution, so it executes at the interrupt's SynchronizeIrql, which is
// 6 here. That makes it take an ordinary spin lock above DISPATCH_LEVEL.
BOOLEAN NTAPI takeSpinLockInside(PVOID context)
{
    auto* lock = static_cast<PKSPIN_LOCK>(context);
    KeAcquireSpinLockAtDpcLevel(lock);
    KeReleaseSpinLockFromDpcLevel(lock);
    return TRUE;
}
BOOLEAN NTAPI nothing(PVOID)
{
    return TRUE;
}
BOOLEAN NTAPI claim(PKINTERRUPT, PVOID)
{
    return TRUE;
}

TEST_F(Verifier, SpinLocksJoinTheLockOrderCheck)
{
    KSPIN_LOCK a, b;
    KeInitializeSpinLock(&a);
    KeInitializeSpinLock(&b);
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    // The outer acquire raises to DISPATCH_LEVEL and the inner one is taken at that level.
    // Releases go in reverse order, so the outer call restores the caller's level last.
    auto nest = [](PKSPIN_LOCK outer, PKSPIN_LOCK inner) {
        KIRQL old;
        KeAcquireSpinLock(outer, &old);
        KeAcquireSpinLockAtDpcLevel(inner);
        KeReleaseSpinLockFromDpcLevel(inner);
        KeReleaseSpinLock(outer, old);
    };
    // A mutex held around a spin lock, the same order twice: sound.
    for (int i = 0; i < 2; ++i) {
        KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
        nest(&a, &b);
        KeReleaseMutex(&m, FALSE);
    }
    EXPECT_TRUE(failures.empty());
    // Taking b then a on another thread reverses the recorded a-before-b order. Both parts of the
    // inversion message are expected.
    std::thread other([&] { nest(&b, &a); });
    other.join();
    EXPECT_TRUE(asserted("lock order inversion: spin lock"));
    EXPECT_TRUE(asserted("taken while holding spin lock"));

    // The interrupt's spin lock: a synchronised routine that takes a spin
    // lock, and that spin lock's holder synchronising with the interrupt.
    failures.clear();
    // A second line at vector 0x62 and IRQL 6, so its SynchronizeIrql lies between DISPATCH_LEVEL
    // and the level used later in runAtIrql(7).
    k->createInterruptLine(0x62, 6, LevelSensitive);
    PKINTERRUPT obj = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&obj, claim, nullptr, nullptr, 0x62, 6, 6, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
    KSPIN_LOCK c;
    KeInitializeSpinLock(&c);
    KeSynchronizeExecution(obj, takeSpinLockInside, &c);
    EXPECT_TRUE(asserted("ordinary spin lock acquired at an IRQL other than DISPATCH_LEVEL"))
        << "an ordinary spin lock above DISPATCH_LEVEL";
    failures.clear();
    KIRQL old;
    // Earlier, c was taken inside the interrupt's lock. Here the interrupt's lock is taken while c
    // is held, the reverse order, which is why an interrupt spin lock inversion is expected.
    KeAcquireSpinLock(&c, &old);
    KeSynchronizeExecution(obj, nothing, nullptr);
    KeReleaseSpinLock(&c, old);
    EXPECT_TRUE(asserted("interrupt spin lock"));
    // From above the interrupt's own level (another interrupt's routine).
    failures.clear();
    // Level 7 is above the SynchronizeIrql of 6, as it would be inside a higher interrupt's
    // routine.
    k->runAtIrql(7, [&] { KeSynchronizeExecution(obj, nothing, nullptr); });
    EXPECT_TRUE(asserted("KeSynchronizeExecution above the interrupt's SynchronizeIrql"));
    IoDisconnectInterrupt(obj);
}

// A driver whose entry allocates what the test plans and whose unload frees
// the first `freed` of them.
struct Plan {
    // Holds (tag, size) pairs allocated in order. freed counts how many of the first ones the
    // unload routine frees, and held keeps the pointers in allocation order.
    std::vector<std::pair<ULONG, SIZE_T>> blocks;
    size_t freed = 0;
    std::vector<PVOID> held;
};
// Driver entry and unload get no context pointer for the plan, so each case points this global at
// its own plan and clears it afterwards.
Plan* g_plan = nullptr;

void NTAPI planUnload(PDRIVER_OBJECT)
{
    for (size_t i = 0; i < g_plan->freed; ++i) ExFreePool(g_plan->held[i]);
}

NTSTATUS NTAPI planEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // Allocates each block from NonPagedPoolNx, so held[i] matches blocks[i] and the unload loop
    // frees a prefix.
    for (auto& [tag, size] : g_plan->blocks) g_plan->held.push_back(ExAllocatePoolWithTag(NonPagedPoolNx, size, tag));
    driver->DriverUnload = planUnload;
    return STATUS_SUCCESS;
}

struct UnloadCase {
    const char* name;
    std::vector<std::pair<ULONG, SIZE_T>> blocks;
    size_t freed;
    const char* expected;  // the report, or null for none
};

TEST_F(Verifier, UnloadReportsThePoolTheDriverStillHoldsPerTag)
{
    const ULONG a = platform::tag("VtLa"), b = platform::tag("VtLb");
    // Worked example: in "two tags left" nothing is freed, so VtLa holds 2 blocks (16 + 32 = 48
    // bytes) and VtLb holds 1 of 8. In "one of three left" the two 4-byte VtLb blocks are freed,
    // leaving only VtLa at 100.
    const UnloadCase cases[] = {
        {"everything freed", {{a, 16}, {b, 8}}, 2, nullptr},
        {"nothing allocated", {}, 0, nullptr},
        {"two tags left",
         {{a, 16}, {a, 32}, {b, 8}},
         0,
         "driver unloaded with pool allocations outstanding: 'VtLa' 2 (48 bytes), 'VtLb' 1 (8 bytes)"},
        {"one of three left",
         {{b, 4}, {b, 4}, {a, 100}},
         2,
         "driver unloaded with pool allocations outstanding: 'VtLa' 1 (100 bytes)"},
    };
    for (const UnloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        Plan plan{c.blocks, c.freed, {}};
        g_plan = &plan;
        NTSTATUS st = STATUS_UNSUCCESSFUL;
        // loadDriver runs planEntry and passes its status back through st.
        PDRIVER_OBJECT d = k->loadDriver(planEntry, &st);
        ASSERT_EQ(st, STATUS_SUCCESS);
        k->unloadDriver(d);
        if (c.expected) {
            // A leak produces a single report that covers all tags.
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0], c.expected);
        } else {
            EXPECT_TRUE(failures.empty()) << failures.front();
        }
        // The test frees whatever unload left behind, so the leaked blocks are not counted against
        // later cases.
        for (size_t i = c.freed; i < plan.held.size(); ++i) ExFreePool(plan.held[i]);
        g_plan = nullptr;
    }
}

TEST_F(Verifier, ExecutableNonPagedPoolIsFlagged)
{
    struct PoolCase {
        POOL_TYPE type;
        bool flagged;
    } cases[] = {{NonPagedPool, true}, {NonPagedPoolNx, false}, {PagedPool, false}};
    for (const PoolCase& c : cases) {
        failures.clear();
        void* p = ExAllocatePoolWithTag(c.type, 16, platform::tag("VtNx"));
        ExFreePool(p);
        EXPECT_EQ(asserted("executable pool allocation"), c.flagged) << "pool type " << int(c.type);
    }
}

// Each routine the documentation gives PASSIVE_LEVEL for, called at
// DISPATCH_LEVEL with arguments it refuses anyway.
TEST_F(Verifier, RoutinesForPassiveLevelAssertItAboveIt)
{
    // Output locations for the calls that require a non-null pointer to write to.
    BDA_CHANGE_STATE state;
    ULONG value = 0;
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"KsAddItemToObjectBag", [] { KsAddItemToObjectBag(nullptr, nullptr, nullptr); }},
        {"KsRemoveItemFromObjectBag", [] { KsRemoveItemFromObjectBag(nullptr, nullptr, FALSE); }},
        {"KsFilterFactorySetDeviceClassesState", [] { KsFilterFactorySetDeviceClassesState(nullptr, TRUE); }},
        {"KsFilterFactoryUpdateCacheData", [] { KsFilterFactoryUpdateCacheData(nullptr, nullptr); }},
        {"BdaFilterFactoryUpdateCacheData", [] { BdaFilterFactoryUpdateCacheData(nullptr, nullptr); }},
        {"BdaStartChanges", [] { BdaStartChanges(nullptr); }},
        {"BdaCheckChanges", [] { BdaCheckChanges(nullptr); }},
        {"BdaCommitChanges", [] { BdaCommitChanges(nullptr); }},
        {"BdaGetChangeState", [&] { BdaGetChangeState(nullptr, &state); }},
        {"BdaCreateTopology", [] { BdaCreateTopology(nullptr, 0, 1); }},
        {"BdaMethodCreateTopology", [] { BdaMethodCreateTopology(nullptr, nullptr, nullptr); }},
        {"BdaValidateNodeProperty", [] { BdaValidateNodeProperty(nullptr, nullptr); }},
        {"BdaUninitFilter", [] { BdaUninitFilter(nullptr); }},
        {"BdaPropertyNodeTypes", [&] { BdaPropertyNodeTypes(nullptr, nullptr, &value); }},
        {"BdaPropertyGetPinControl", [&] { BdaPropertyGetPinControl(nullptr, nullptr, &value); }},
    };
    for (auto& [name, call] : calls) {
        failures.clear();
        // Runs each call at DISPATCH_LEVEL. The level check must fire, with the routine's name
        // followed by " above PASSIVE_LEVEL", even though the null arguments would make the call
        // fail anyway.
        k->runAtIrql(DISPATCH_LEVEL, call);
        EXPECT_TRUE(asserted(std::string(name) + " above PASSIVE_LEVEL")) << name;
    }
}

}  // namespace
