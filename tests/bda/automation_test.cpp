// The kernel-streaming pieces the BDA layer stands on: the structures'
// 64-bit layout, the table macros, and merging automation tables.
#include <wdm.h>
#include <windef.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <bdasup.h>
#include <platform/kernel.h>
#include <initguid.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct SizeCase {
    const char* name;
    size_t size;
    size_t expected;
};

TEST(BdaLayout, StructuresHaveTheSizesOfTheTarget)
{
    // Each size is paired with its name, so a mismatch names the structure. The DiSEqC send and
    // response sizes of 16 are the MinData the DiSEqC property items declare below.
    const SizeCase cases[] = {
        {"KSP_NODE", sizeof(KSP_NODE), 32},
        {"KSM_NODE", sizeof(KSM_NODE), 32},
        {"KSM_BDA_PIN_PAIR", sizeof(KSM_BDA_PIN_PAIR), 32},
        {"KSM_BDA_PIN", sizeof(KSM_BDA_PIN), 32},
        {"KSP_BDA_NODE_PIN", sizeof(KSP_BDA_NODE_PIN), 40},
        {"BDANODE_DESCRIPTOR", sizeof(BDANODE_DESCRIPTOR), 36},
        {"KS_DATARANGE_BDA_ANTENNA", sizeof(KS_DATARANGE_BDA_ANTENNA), 64},
        {"KS_DATARANGE_BDA_TRANSPORT", sizeof(KS_DATARANGE_BDA_TRANSPORT), 88},
        {"BDA_DISEQC_SEND", sizeof(BDA_DISEQC_SEND), 16},
        {"BDA_DISEQC_RESPONSE", sizeof(BDA_DISEQC_RESPONSE), 16},
        {"KSPROPERTY_DESCRIPTION", sizeof(KSPROPERTY_DESCRIPTION), 40},
        {"KSPROPERTY_ITEM", sizeof(KSPROPERTY_ITEM), 72},
        {"KSMETHOD_ITEM", sizeof(KSMETHOD_ITEM), 40},
        {"KSAUTOMATION_TABLE", sizeof(KSAUTOMATION_TABLE), 48},
        {"KSNODE_DESCRIPTOR", sizeof(KSNODE_DESCRIPTOR), 24},
        {"BDA_PIN_PAIRING", sizeof(BDA_PIN_PAIRING), 40},
        {"BDA_FILTER_TEMPLATE", sizeof(BDA_FILTER_TEMPLATE), 24},
        {"BDA_CHANGE_STATE", sizeof(BDA_CHANGE_STATE), 4},
        {"ModulationType", sizeof(ModulationType), 4},
    };
    // Uses EXPECT, so all mismatched sizes show in one run.
    for (auto& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
}

// The handlers are never called. Their distinct addresses tell which table an item came from after
// a merge.
NTSTATUS NTAPI handlerA(PIRP, PKSIDENTIFIER, PVOID)
{
    return STATUS_SUCCESS;
}
NTSTATUS NTAPI handlerB(PIRP, PKSIDENTIFIER, PVOID)
{
    return STATUS_UNSUCCESSFUL;
}

TEST(BdaLayout, ItemMacrosDeclareTheStandardSizesAndFlags)
{
    struct PropertyCase {
        const char* name;
        KSPROPERTY_ITEM item;
        ULONG id;
        ULONG minData;
    };
    // Each macro takes the get handler then the set handler. Every item expects a KSP_NODE as its
    // property, and MinData is 4 except for the 16-byte DiSEqC structures.
    const PropertyCase properties[] = {
        {"frequency", DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY(handlerA, handlerB), 0, 4},
        {"multiplier", DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_FREQUENCY_MULTIPLIER(handlerA, handlerB), 5, 4},
        {"bandwidth", DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_BANDWIDTH(handlerA, handlerB), 4, 4},
        {"polarity", DEFINE_KSPROPERTY_ITEM_BDA_RF_TUNER_POLARITY(handlerA, handlerB), 1, 4},
        {"signal present", DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_PRESENT(handlerA, handlerB), 2, 4},
        {"signal locked", DEFINE_KSPROPERTY_ITEM_BDA_SIGNAL_LOCKED(handlerA, handlerB), 3, 4},
        {"symbol rate", DEFINE_KSPROPERTY_ITEM_BDA_SYMBOL_RATE(handlerA, handlerB), 5, 4},
        {"spectral inversion", DEFINE_KSPROPERTY_ITEM_BDA_SPECTRAL_INVERSION(handlerA, handlerB), 6, 4},
        {"LNB switch", DEFINE_KSPROPERTY_ITEM_BDA_LNB_SWITCH_FREQUENCY(handlerA, handlerB), 2, 4},
        {"DiSEqC send", DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_SEND(handlerA, handlerB), 4, 16},
        {"DiSEqC response", DEFINE_KSPROPERTY_ITEM_BDA_DISEQC_RESPONSE(handlerA, handlerB), 5, 16},
    };
    for (auto& c : properties) {
        EXPECT_EQ(c.item.PropertyId, c.id) << c.name;
        EXPECT_EQ(c.item.MinProperty, sizeof(KSP_NODE)) << c.name;
        EXPECT_EQ(c.item.MinData, c.minData) << c.name;
        EXPECT_EQ(c.item.GetPropertyHandler, &handlerA) << c.name;
        EXPECT_EQ(c.item.SetPropertyHandler, &handlerB) << c.name;
    }

    struct MethodCase {
        const char* name;
        KSMETHOD_ITEM item;
        ULONG id;
        ULONG minMethod;
        ULONG flags;
    };
    // The method macros take only a handler. MinMethod is 24, or 32 for creating a topology.
    // MinData is 0, and the flags mark none, read or write.
    const MethodCase methods[] = {
        {"start", DEFINE_KSMETHOD_ITEM_BDA_START_CHANGES(handlerA, NULL), 0, 24, KSMETHOD_TYPE_NONE},
        {"check", DEFINE_KSMETHOD_ITEM_BDA_CHECK_CHANGES(handlerA, NULL), 1, 24, KSMETHOD_TYPE_NONE},
        {"commit", DEFINE_KSMETHOD_ITEM_BDA_COMMIT_CHANGES(handlerA, NULL), 2, 24, KSMETHOD_TYPE_NONE},
        {"change state", DEFINE_KSMETHOD_ITEM_BDA_GET_CHANGE_STATE(handlerA, NULL), 3, 24, KSMETHOD_TYPE_READ},
        {"create topology", DEFINE_KSMETHOD_ITEM_BDA_CREATE_TOPOLOGY(handlerA, NULL), 2, 32, KSMETHOD_TYPE_WRITE},
    };
    for (auto& c : methods) {
        EXPECT_EQ(c.item.MethodId, c.id) << c.name;
        EXPECT_EQ(c.item.MinMethod, c.minMethod) << c.name;
        EXPECT_EQ(c.item.MinData, 0u) << c.name;
        EXPECT_EQ(c.item.Flags, c.flags) << c.name;
        EXPECT_EQ(c.item.MethodHandler, &handlerA) << c.name;
    }
}

// ---------------------------------------------------------------- merging tables

DEFINE_GUID(SetOne, 0x10000001, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
// The three GUIDs differ only in the low digit of Data1, which describe prints as the set number.
DEFINE_GUID(SetTwo, 0x10000002, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
DEFINE_GUID(SetThree, 0x10000003, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);

// A plain property item: a KSPROPERTY-sized property, no minimum data and a get handler only.
#define ITEM(id, get) DEFINE_KSPROPERTY_ITEM(id, get, sizeof(KSPROPERTY), 0, NULL, NULL, 0, NULL, NULL, 0)

// A's set 1 has ids 1 and 2, and B's set 1 has ids 2 and 3, so id 2 collides in the merge.
DEFINE_KSPROPERTY_TABLE(oneOfA){ITEM(1, handlerA), ITEM(2, handlerA)};
DEFINE_KSPROPERTY_TABLE(twoOfA){ITEM(5, handlerA)};
DEFINE_KSPROPERTY_TABLE(oneOfB){ITEM(2, handlerB), ITEM(3, handlerB)};
DEFINE_KSPROPERTY_TABLE(threeOfB){ITEM(7, handlerB)};
DEFINE_KSPROPERTY_SET_TABLE(setsOfA){
    DEFINE_KSPROPERTY_SET(&SetOne, SIZEOF_ARRAY(oneOfA), oneOfA, 0, NULL),
    DEFINE_KSPROPERTY_SET(&SetTwo, SIZEOF_ARRAY(twoOfA), twoOfA, 0, NULL),
};
DEFINE_KSPROPERTY_SET_TABLE(setsOfB){
    DEFINE_KSPROPERTY_SET(&SetOne, SIZEOF_ARRAY(oneOfB), oneOfB, 0, NULL),
    DEFINE_KSPROPERTY_SET(&SetThree, SIZEOF_ARRAY(threeOfB), threeOfB, 0, NULL),
};
// Only B has methods, so its method set must pass through the merge unchanged.
DEFINE_KSMETHOD_TABLE(methodsOfB){DEFINE_KSMETHOD_ITEM(4, KSMETHOD_TYPE_READ, handlerB, sizeof(KSMETHOD), 4, NULL)};
DEFINE_KSMETHOD_SET_TABLE(methodSetsOfB){DEFINE_KSMETHOD_SET(&SetTwo, SIZEOF_ARRAY(methodsOfB), methodsOfB, 0, NULL)};
const KSEVENT_ITEM eventsA[1] = {{1, 0, 0, NULL, NULL, NULL}};
const KSEVENT_ITEM eventsB[2] = {{1, 0, 0, NULL, NULL, NULL}, {2, 0, 0, NULL, NULL, NULL}};
// Both tables have an event set SetOne, A's with one event and B's with two. SetThree is B's
// alone.
const KSEVENT_SET eventSetsA[1] = {{&SetOne, 1, eventsA}};
const KSEVENT_SET eventSetsB[2] = {{&SetOne, 2, eventsB}, {&SetThree, 2, eventsB}};
DEFINE_KSAUTOMATION_TABLE(tableA){DEFINE_KSAUTOMATION_PROPERTIES(setsOfA), DEFINE_KSAUTOMATION_METHODS_NULL,
                                  DEFINE_KSAUTOMATION_EVENTS(eventSetsA)};
DEFINE_KSAUTOMATION_TABLE(tableB){DEFINE_KSAUTOMATION_PROPERTIES(setsOfB), DEFINE_KSAUTOMATION_METHODS(methodSetsOfB),
                                  DEFINE_KSAUTOMATION_EVENTS(eventSetsB)};

// "set: id handler, id handler; ..." of a table's properties, A or B by
// handler.
std::string describe(const KSAUTOMATION_TABLE& t)
{
    // Steps through items by t.PropertyItemSize rather than sizeof(KSPROPERTY_ITEM), so tables
    // with wider items read correctly. tableA gives "1: 1A 2A;2: 5A;".
    std::string out;
    for (ULONG s = 0; s < t.PropertySetsCount; ++s) {
        const KSPROPERTY_SET& set = t.PropertySets[s];
        out += std::to_string(set.Set->Data1 & 0xF) + ":";
        for (ULONG i = 0; i < set.PropertiesCount; ++i) {
            auto* item = reinterpret_cast<const KSPROPERTY_ITEM*>(reinterpret_cast<const UCHAR*>(set.PropertyItem) +
                                                                  size_t(i) * t.PropertyItemSize);
            out += " " + std::to_string(item->PropertyId) + (item->GetPropertyHandler == &handlerA ? "A" : "B");
        }
        out += ";";
    }
    return out;
}

class KsMerge : public ::testing::Test {
protected:
    // Merges with no object bag. Each result is kept so TearDown can free it.
    PKSAUTOMATION_TABLE merge(const KSAUTOMATION_TABLE* a, const KSAUTOMATION_TABLE* b)
    {
        PKSAUTOMATION_TABLE out = nullptr;
        EXPECT_EQ(
            KsMergeAutomationTables(&out, const_cast<PKSAUTOMATION_TABLE>(a), const_cast<PKSAUTOMATION_TABLE>(b), NULL),
            STATUS_SUCCESS);
        merged.push_back(out);
        return out;
    }
    void TearDown() override
    {
        // Frees each merged table with one ExFreePool, then checks that nothing is outstanding,
        // which shows the merge made a single allocation.
        for (auto* t : merged) ExFreePool(t);
        EXPECT_EQ(kernel.outstandingAllocations(), 0u) << "the caller frees a merged table without a bag";
    }
    platform::Kernel kernel;
    std::vector<PKSAUTOMATION_TABLE> merged;
};

TEST_F(KsMerge, SetsOfBothWithTheFirstTablesItemsWinning)
{
    // In set 1, A's 1 and 2 come first and B adds only its 3. Set 2 is A's alone, and set 3 is B's
    // alone, appended after.
    const KSAUTOMATION_TABLE& t = *merge(&tableA, &tableB);
    EXPECT_EQ(describe(t), "1: 1A 2A 3B;2: 5A;3: 7B;") << "item 2 of set 1 is A's; B's other items join";
    ASSERT_EQ(t.MethodSetsCount, 1u);
    EXPECT_TRUE(IsEqualGUID(*t.MethodSets[0].Set, SetTwo));
    EXPECT_EQ(t.MethodSets[0].MethodItem[0].MethodHandler, &handlerB);
    EXPECT_EQ(t.MethodSets[0].MethodItem[0].MinData, 4u);
    // SetOne comes from A whole, with one event, and is not joined with B's two. SetThree is added
    // from B.
    ASSERT_EQ(t.EventSetsCount, 2u) << "event sets are taken whole";
    EXPECT_EQ(t.EventSets[0].EventsCount, 1u) << "A's set where both have one";
    EXPECT_TRUE(IsEqualGUID(*t.EventSets[1].Set, SetThree));

    // Swapping the tables makes B's set 1 come first with its own 2, and A's extra item and set
    // are appended.
    EXPECT_EQ(describe(*merge(&tableB, &tableA)), "1: 2B 3B 1A;3: 7B;2: 5A;") << "the order follows the first table";
}

TEST_F(KsMerge, MissingTablesAndWiderItems)
{
    // A missing table contributes nothing. With both missing, the result is still an allocated,
    // empty table.
    EXPECT_EQ(describe(*merge(&tableA, nullptr)), "1: 1A 2A;2: 5A;");
    const KSAUTOMATION_TABLE& empty = *merge(nullptr, nullptr);
    EXPECT_EQ(empty.PropertySetsCount + empty.MethodSetsCount + empty.EventSetsCount, 0u);

    // A minidriver's items with extra fields: the merge keeps the wider
    // stride and B's items come over zero-extended.
    struct WideItem {
        KSPROPERTY_ITEM item;
        ULONG extra;
    };
    // The extra field 0xABCD lets the test see whether the merge copies whole wide items.
    static const WideItem wide[1] = {{ITEM(9, handlerA), 0xABCD}};
    static const KSPROPERTY_SET wideSets[1] = {{&SetOne, 1, &wide[0].item, 0, NULL}};
    // PropertyItemSize is sizeof(WideItem), so the merge must step by the wider stride.
    static const KSAUTOMATION_TABLE wideTable = {1, sizeof(WideItem), wideSets, DEFINE_KSAUTOMATION_METHODS_NULL,
                                                 DEFINE_KSAUTOMATION_EVENTS_NULL};
    const KSAUTOMATION_TABLE& t = *merge(&wideTable, &tableB);
    EXPECT_EQ(t.PropertyItemSize, sizeof(WideItem));
    EXPECT_EQ(describe(t), "1: 9A 2B 3B;3: 7B;");
    auto* items = reinterpret_cast<const WideItem*>(t.PropertySets[0].PropertyItem);
    // A's item keeps its extra field, and B's narrower items are copied in with the extra field
    // zeroed.
    EXPECT_EQ(items[0].extra, 0xABCDu);
    EXPECT_EQ(items[1].extra, 0u);
}

}  // namespace
