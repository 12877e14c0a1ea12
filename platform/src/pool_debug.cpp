// Pool allocation with tags and accounting, breakpoints, assertions.
#include "state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

using namespace platform;

namespace platform {

size_t Kernel::outstandingAllocations() const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    return s_->pool.size();
}

size_t Kernel::outstandingAllocations(ULONG t) const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    size_t n = 0;
    for (auto& [p, b] : s_->pool) n += b.tag == t;
    return n;
}

size_t Kernel::outstandingBytes(ULONG t) const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    size_t n = 0;
    for (auto& [p, b] : s_->pool)
        if (b.tag == t) n += b.size;
    return n;
}

std::map<ULONG, size_t> Kernel::outstandingByTag() const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    std::map<ULONG, size_t> m;
    for (auto& [p, b] : s_->pool) ++m[b.tag];
    return m;
}

uint64_t Kernel::allocationCount() const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    return s_->allocations;
}

// The count is relative to allocations made so far: with 10 already made, n = 3 fails only the
// 13th. Zero disables this fault.
void Kernel::failNthAllocation(uint64_t n)
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    s_->failAt = n ? s_->allocations + n : 0;
}

// Every allocation with this tag fails until the tag is cleared; nullopt also clears it.
void Kernel::failAllocationsWithTag(std::optional<ULONG> t)
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    s_->failTag = t;
}

void Kernel::clearAllocationFaults()
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    s_->failAt = 0;
    s_->failTag.reset();
}

POOL_TYPE Kernel::poolTypeOf(const void* p) const
{
    std::lock_guard<std::mutex> g(s_->miscLock);
    auto it = s_->pool.find(p);
    // POOL_TYPE(-1) marks a pointer that is not an outstanding block.
    return it == s_->pool.end() ? POOL_TYPE(-1) : it->second.pool;
}

// The cache is keyed by exact address, so each call site is resolved once. Driver images take
// precedence over dladdr, and a failed lookup caches null.
const void* moduleOf(const void* address)
{
    // Callers are few; each one's image is looked up once.
    static std::mutex lock;
    static std::map<const void*, const void*> known;
    std::lock_guard<std::mutex> g(lock);
    auto it = known.find(address);
    if (it != known.end()) return it->second;
    if (const void* image = driverImageOf(address)) return known[address] = image;
    Dl_info info{};
    const void* base = dladdr(address, &info) ? info.dli_fbase : nullptr;
    known[address] = base;
    return base;
}

std::string outstandingPoolOf(const void* module)
{
    auto& s = kernelState();
    std::map<ULONG, std::pair<size_t, size_t>> perTag;  // count, bytes
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        for (auto& [p, b] : s.pool)
            if (b.module == module) {
                ++perTag[b.tag].first;
                perTag[b.tag].second += b.size;
            }
    }
    std::string text;
    for (auto& [t, n] : perTag) {
        // The bytes are printed lowest first: tag 0x64636261 prints as 'abcd'.
        char tagText[5] = {char(t & 0xFF), char((t >> 8) & 0xFF), char((t >> 16) & 0xFF), char(t >> 24), 0};
        char item[96];
        std::snprintf(item, sizeof item, "%s'%s' %zu (%zu bytes)", text.empty() ? "" : ", ", tagText, n.first,
                      n.second);
        text += item;
    }
    return text;
}

}  // namespace platform

EXTERN_C PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    KIRQL irql = KeGetCurrentIrql();
    bool paged = (PoolType & 1) != 0;
    if (paged ? irql > APC_LEVEL : irql > DISPATCH_LEVEL)
        assertionFailed(paged ? "paged pool allocation above APC_LEVEL" : "pool allocation above DISPATCH_LEVEL");
    // As the verifier's code-integrity check: non-paged pool that is not
    // NonPagedPoolNx is executable.
    if (!paged && !(PoolType & NonPagedPoolNx))
        assertionFailed("executable pool allocation: non-paged pool without NonPagedPoolNx");
    auto& s = kernelState();
    // The caller's image is resolved before miscLock is taken; moduleOf takes its own lock.
    const void* module = moduleOf(__builtin_return_address(0));
    std::lock_guard<std::mutex> g(s.miscLock);
    // Every attempt gets an ordinal, including those that fail, so failAt counts attempts.
    uint64_t ordinal = ++s.allocations;
    if ((s.failAt && ordinal == s.failAt) || (s.failTag && *s.failTag == Tag)) return nullptr;
    // A zero-byte request still gets a distinct pointer that can be recorded and freed.
    void* p = std::malloc(NumberOfBytes ? NumberOfBytes : 1);
    if (!p) return nullptr;
    // Fresh pool holds whatever was there before: never zero.
    std::memset(p, 0xA5, NumberOfBytes);
    s.pool[p] = PoolBlock{Tag, NumberOfBytes, PoolType, module};
    return p;
}

// Tag is null for ExFreePool, which skips the tag check. Reports are made through the labels after
// the lock is released.
static void freePool(PVOID P, const ULONG* Tag)
{
    auto& s = kernelState();
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        auto it = s.pool.find(P);
        if (it == s.pool.end()) {
            // fall through to report outside the lock
        } else if (Tag && it->second.tag != *Tag) {
            // A block freed with the wrong tag is still freed before the mismatch is reported.
            s.pool.erase(it);
            std::free(P);
            goto mismatch;
        } else {
            // A paged block freed above APC_LEVEL is not freed and stays outstanding.
            if ((it->second.pool & 1) && KeGetCurrentIrql() > APC_LEVEL) goto paged_high;
            s.pool.erase(it);
            std::free(P);
            return;
        }
    }
    assertionFailed("ExFreePool of memory that is not an outstanding pool allocation");
    return;
mismatch:
    assertionFailed("ExFreePoolWithTag with a tag that differs from the allocation's");
    return;
paged_high:
    assertionFailed("paged pool freed above APC_LEVEL");
}

EXTERN_C void NTAPI ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    freePool(P, &Tag);
}
EXTERN_C void NTAPI ExFreePool(PVOID P)
{
    freePool(P, nullptr);
}

EXTERN_C void NTAPI DbgBreakPoint(void)
{
    recordBreakpoint();
}

EXTERN_C void NTAPI RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PSTR Message)
{
    char text[512];
    // The text is truncated to fit 512 bytes, and the Message prefix appears only when one is
    // given.
    std::snprintf(text, sizeof text, "*** Assertion failed: %s%s%s\n***   Source File: %s, line %u",
                  Message ? Message : "", Message ? " " : "", static_cast<const char*>(FailedAssertion),
                  static_cast<const char*>(FileName), unsigned(LineNumber));
    assertionFailed(text);
}
