// Parts of the class driver the capture filters do not reach on their own:
// a minidriver's automation table, descriptor editing and object bags.
#include "capture_fixture.h"

// This test minidriver's own GUIDs are defined here.
#include <initguid.h>

namespace capturetest {
namespace {

DEFINE_GUID(TestFilterGuid, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
DEFINE_GUID(TestCategory, 0x66666666, 0x7777, 0x8888, 0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA);
DEFINE_GUID(TestPropertySet, 0xABCDEF01, 0x2345, 0x6789, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89);

// Set by setValue and read by getValue; it is never reset, so its value carries over between the
// tests of this file.
ULONG g_value = 0;

// Writes the stored value and reports four bytes, which the caller receives as its returned count.
NTSTATUS NTAPI getValue(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    *static_cast<PULONG>(data) = g_value;
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

// Refuses unless the IRP leads to a filter, then stores the data plus the property id; setting 5
// on item 7 leaves 12, which shows that both the data and the request reached the handler.
NTSTATUS NTAPI setValue(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    if (!KsGetFilterFromIrp(irp)) return STATUS_UNSUCCESSFUL;
    g_value = *static_cast<PULONG>(data) + request->Id;
    return STATUS_SUCCESS;
}

// Item 7 of the set, with get and set handlers, a plain KSPROPERTY request and at least four bytes
// of data.
const KSPROPERTY_ITEM items[1] = {
    {7, {getValue}, sizeof(KSPROPERTY), sizeof(ULONG), {setValue}, NULL, 0, NULL, NULL, 0}};
const KSPROPERTY_SET sets[1] = {{&TestPropertySet, 1, items, 0, NULL}};
const KSAUTOMATION_TABLE automation = {1, sizeof(KSPROPERTY_ITEM), sets, 0, 0, NULL, 0, 0, NULL};
const GUID categories[1] = {TestCategory};
// A filter with only the automation table and one category: no pins, nodes or connections.
const KSFILTER_DESCRIPTOR descriptor = {NULL,
                                        &automation,
                                        KSFILTER_DESCRIPTOR_VERSION,
                                        0,
                                        &TestFilterGuid,
                                        0,
                                        sizeof(KSPIN_DESCRIPTOR_EX),
                                        NULL,
                                        1,
                                        categories,
                                        0,
                                        0,
                                        NULL,
                                        0,
                                        NULL,
                                        NULL};

class KsPlatform : public CaptureTest {
protected:
    void SetUp() override
    {
        up();
        openLateFilter(descriptor, TestCategory, filter);
    }
    // Sends a property of TestPropertySet with the given id and flags, with value as its data.
    NTSTATUS property(ULONG id, ULONG flags, ULONG* value, ULONG size, ULONG* returned)
    {
        KSPROPERTY p{TestPropertySet, id, flags};
        return filter.property(&p, sizeof p, value, size, returned);
    }
    platform::ksuser::Filter filter;
};

TEST_F(KsPlatform, PropertiesGoToTheMinidriversHandlers)
{
    ULONG v = 5, n = 0;
    EXPECT_EQ(property(7, KSPROPERTY_TYPE_SET, &v, sizeof v, &n), STATUS_SUCCESS);
    EXPECT_EQ(g_value, 12u) << "the handler sees the request and the filter behind the IRP";
    v = 0;
    EXPECT_EQ(property(7, KSPROPERTY_TYPE_GET, &v, sizeof v, &n), STATUS_SUCCESS);
    EXPECT_EQ(v, 12u);
    EXPECT_EQ(n, sizeof(ULONG));
    // With no buffer, the reply is an overflow that gives the size the item needs.
    EXPECT_EQ(property(7, KSPROPERTY_TYPE_GET, nullptr, 0, &n), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(n, sizeof(ULONG)) << "the size the item needs";
    // Two bytes is less than the item's minimum data size.
    EXPECT_EQ(property(7, KSPROPERTY_TYPE_GET, &v, 2, &n), STATUS_BUFFER_TOO_SMALL);
    // Id 8 is not in the set, and the connection set is not in the table at all, so neither
    // request finds a handler.
    EXPECT_EQ(property(8, KSPROPERTY_TYPE_GET, &v, sizeof v, &n), STATUS_NOT_FOUND);
    KSPROPERTY other{KSPROPSETID_Connection, 0, KSPROPERTY_TYPE_GET};
    EXPECT_EQ(filter.property(&other, sizeof other, &v, sizeof v, &n), STATUS_NOT_FOUND);
}

TEST_F(KsPlatform, EditCopiesIntoTheBagOnceAndBagsFreeWithTheirObject)
{
    // A bare filter with only what KsEdit reads from it: the device's bag and a descriptor
    // pointing at the constant one.
    KSFILTER f{};
    KSOBJECT_BAG bag = m->ksDevice(0)->Bag;
    f.Bag = bag;
    f.Descriptor = &descriptor;
    size_t before = kernel().outstandingAllocations();
    // The device's bag after start: under the device mutex.
    KsAcquireDevice(m->ksDevice(0));
    // The first edit copies the constant descriptor into the bag and points the field at the copy,
    // which keeps the original's contents.
    ASSERT_EQ(KsEdit(&f, &f.Descriptor, 'tseT'), STATUS_SUCCESS);
    const KSFILTER_DESCRIPTOR* copy = f.Descriptor;
    EXPECT_NE(copy, &descriptor);
    EXPECT_EQ(copy->ReferenceGuid, &TestFilterGuid);
    ASSERT_EQ(KsEdit(&f, &f.Descriptor, 'tseT'), STATUS_SUCCESS);
    EXPECT_EQ(f.Descriptor, copy) << "an item the bag holds at its size is edited in place";
    // Asks for twice the size and copies the bytes of the old size.
    ASSERT_EQ(KsEditSized(&f, &f.Descriptor, 2 * sizeof(KSFILTER_DESCRIPTOR), sizeof(KSFILTER_DESCRIPTOR), 'tseT'),
              STATUS_SUCCESS);
    EXPECT_NE(f.Descriptor, copy) << "a larger one is copied, the old copy freed";
    EXPECT_EQ(kernel().outstandingAllocations(), before + 2) << "the copy and its bag entry";
    // Removing the copy with freeing set brings the allocation count back to where it began, once
    // the mutex is released.
    EXPECT_EQ(KsRemoveItemFromObjectBag(bag, const_cast<KSFILTER_DESCRIPTOR*>(f.Descriptor), TRUE), 1u);
    KsReleaseDevice(m->ksDevice(0));
    EXPECT_EQ(kernel().outstandingAllocations(), before);
}

}  // namespace
}  // namespace capturetest
