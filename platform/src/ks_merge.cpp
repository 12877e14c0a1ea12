// Merging two automation tables into one pool block: the sets of both, the
// items of a set present in both merged with the first table's items
// winning.
#include "ks_automation.h"

#include <algorithm>
#include <cstring>

using namespace platform;

namespace {

// Pool tag of the merged block; the bag-failure path frees the block with this same tag.
const ULONG kTagMerged = tag("KSat");

// Rounds up to the next multiple of 8 (13 gives 16, 16 stays 16), so the table, each set array and
// each items region of the block start on an 8-byte boundary.
size_t aligned(size_t n)
{
    return (n + 7) & ~size_t(7);
}

// Gathers, per set GUID in order of first appearance, the distinct item ids of the tables added;
// because table A is added before B, A's item is kept wherever both give the same set and id.
template <typename Set, typename Item>
class MergedSets {
public:
    explicit MergedSets(const AutomationShape<Set, Item>& shape) : shape_(shape) {}

    // Sets and items of a table that the merge does not have yet.
    void add(const KSAUTOMATION_TABLE* table)
    {
        if (!table) return;
        // Items of this table lie this many bytes apart; the merge keeps the widest stride of any
        // table, so every item fits its slot.
        ULONG stride = itemStride(shape_, *table);
        stride_ = std::max(stride_, stride);
        const Set* sets = table->*shape_.sets;
        for (ULONG s = 0; s < table->*shape_.setCount; ++s) {
            // Sets are matched by GUID value, not by pointer, so two tables with separate copies
            // of a set GUID share one entry.
            Entry& e = entry(sets[s].Set);
            // The items are walked as bytes because a table's item stride may be larger than
            // sizeof(Item).
            const auto* base = reinterpret_cast<const UCHAR*>(sets[s].*shape_.items);
            for (ULONG i = 0; i < sets[s].*shape_.itemCount; ++i) {
                const auto* item = base + size_t(i) * stride;
                ULONG id = reinterpret_cast<const Item*>(item)->*shape_.id;
                // The first item seen with an id wins, which also drops a repeated id within a
                // single table.
                bool known = std::any_of(e.items.begin(), e.items.end(), [&](const Source& x) { return x.id == id; });
                // Only a pointer into the source table is kept, so both source tables must stay in
                // place until write has run.
                if (!known) e.items.push_back(Source{item, stride, id});
            }
        }
    }

    // Must equal exactly what write advances: e.g. two sets with 3 and 1 items at stride 40 take
    // aligned(2 * sizeof(Set)) + 120 + 40 bytes.
    size_t bytes() const
    {
        size_t n = aligned(entries_.size() * sizeof(Set));
        for (auto& e : entries_) n += aligned(e.items.size() * stride_);
        return n;
    }

    // Lays the sets and their items out at *at (zeroed memory) and points
    // the table at them.
    void write(UCHAR*& at, KSAUTOMATION_TABLE& table) const
    {
        auto* sets = reinterpret_cast<Set*>(at);
        at += aligned(entries_.size() * sizeof(Set));
        for (size_t k = 0; k < entries_.size(); ++k) {
            const Entry& e = entries_[k];
            for (size_t i = 0; i < e.items.size(); ++i)
                std::memcpy(at + i * stride_, e.items[i].item, std::min(e.items[i].stride, stride_));
            sets[k].Set = e.set;
            sets[k].*shape_.itemCount = ULONG(e.items.size());
            sets[k].*shape_.items = reinterpret_cast<const Item*>(at);
            at += aligned(e.items.size() * stride_);
        }
        table.*shape_.setCount = ULONG(entries_.size());
        table.*shape_.itemSize = stride_;
        // With no sets the count is 0 and the pointer null, and at has moved by aligned(0), which
        // is 0.
        table.*shape_.sets = entries_.empty() ? nullptr : sets;
    }

private:
    struct Source {
        const UCHAR* item;
        ULONG stride;
        ULONG id;
    };
    struct Entry {
        const GUID* set;
        std::vector<Source> items;
    };

    // The returned reference stays valid only until the next call, since push_back may move the
    // entries.
    Entry& entry(const GUID* set)
    {
        for (auto& e : entries_)
            if (IsEqualGUID(*e.set, *set)) return e;
        entries_.push_back(Entry{set, {}});
        return entries_.back();
    }

    const AutomationShape<Set, Item>& shape_;
    std::vector<Entry> entries_;
    // Starts at sizeof(Item), so the merged stride is never smaller than the item struct.
    ULONG stride_ = sizeof(Item);
};

// Event sets are taken whole, the first table's where both have one.
void addEventSets(std::vector<KSEVENT_SET>& out, const KSAUTOMATION_TABLE* table)
{
    // A set is copied whole, so its items pointer still points into the source table.
    if (!table) return;
    for (ULONG s = 0; s < table->EventSetsCount; ++s) {
        const KSEVENT_SET& set = table->EventSets[s];
        bool known =
            std::any_of(out.begin(), out.end(), [&](const KSEVENT_SET& e) { return IsEqualGUID(*e.Set, *set.Set); });
        if (!known) out.push_back(set);
    }
}

}  // namespace

// Either source table may be null. The block holds the table, then property sets and items, method
// sets and items, then the event set array.
EXTERN_C NTSTATUS NTAPI KsMergeAutomationTables(PKSAUTOMATION_TABLE* AutomationTableAB,
                                                PKSAUTOMATION_TABLE AutomationTableA,
                                                PKSAUTOMATION_TABLE AutomationTableB, KSOBJECT_BAG Bag)
{
    assertPassive("KsMergeAutomationTables");
    if (!AutomationTableAB) return STATUS_INVALID_PARAMETER;
    MergedSets<KSPROPERTY_SET, KSPROPERTY_ITEM> properties(kPropertyShape);
    MergedSets<KSMETHOD_SET, KSMETHOD_ITEM> methods(kMethodShape);
    std::vector<KSEVENT_SET> events;
    ULONG eventItemSize = 0;  // event items stay where they are, at their table's size
    for (const KSAUTOMATION_TABLE* t : {AutomationTableA, AutomationTableB}) {
        properties.add(t);
        methods.add(t);
        addEventSets(events, t);
        // The event item size comes from the first table that has event sets; when neither has
        // any, the size of KSEVENT_ITEM is used below.
        if (t && t->EventSetsCount && !eventItemSize) eventItemSize = t->EventItemSize;
    }
    size_t size = aligned(sizeof(KSAUTOMATION_TABLE)) + properties.bytes() + methods.bytes() +
                  aligned(events.size() * sizeof(KSEVENT_SET));
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, size, kTagMerged));
    if (!block) return STATUS_INSUFFICIENT_RESOURCES;
    // Zeroing is required: write relies on zeroed slot tails, and the pointers of empty lists stay
    // null.
    std::memset(block, 0, size);
    auto* table = reinterpret_cast<KSAUTOMATION_TABLE*>(block);
    UCHAR* at = block + aligned(sizeof(KSAUTOMATION_TABLE));
    properties.write(at, *table);
    methods.write(at, *table);
    table->EventSetsCount = ULONG(events.size());
    table->EventItemSize = eventItemSize ? eventItemSize : ULONG(sizeof(KSEVENT_ITEM));
    if (!events.empty()) {
        std::memcpy(at, events.data(), events.size() * sizeof(KSEVENT_SET));
        table->EventSets = reinterpret_cast<const KSEVENT_SET*>(at);
    }
    // With a bag the block is freed with the bag; if adding it fails the block is freed here and
    // *AutomationTableAB is left as it was. Without a bag the caller owns the block.
    if (Bag) {
        NTSTATUS st = KsAddItemToObjectBag(Bag, block, nullptr);
        if (!NT_SUCCESS(st)) {
            ExFreePoolWithTag(block, kTagMerged);
            return st;
        }
    }
    *AutomationTableAB = table;
    return STATUS_SUCCESS;
}
