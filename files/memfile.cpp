// The record store of memory files: blocks chained in the FCB's hash table.
//
// Invariants: every live block of a file is on exactly one chain, the one
// of its data address's bucket; a chain runs from its newest block (the
// head) to its oldest; `memrecs` counts the blocks on all chains. A
// position is trusted only after it was found on its chain by address, so
// a stray position never makes the store read or free foreign memory.
#include "files/memfile.h"

#include <cstddef>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/header.h"

namespace {

MemBlockHeader** heads_of(FCB* f)
{
    return static_cast<MemBlockHeader**>(f->memhash);
}

uint64_t join(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

uint64_t data_address(const MemBlockHeader* b)
{
    return reinterpret_cast<uint64_t>(b + 1);
}

// The chain cell that points at the block of the address (the bucket head
// or the `next` of the block before it), or null.
MemBlockHeader** link_to(FCB* f, uint64_t address, uint32_t* bucket_out)
{
    if (f->memhash == nullptr || f->membuckets == 0 || address < sizeof(MemBlockHeader)) return nullptr;
    const uint32_t bucket = kvmembucket(f, address);
    if (bucket_out) *bucket_out = bucket;
    for (MemBlockHeader** cell = &heads_of(f)[bucket]; *cell != nullptr; cell = &(*cell)->next) {
        if (data_address(*cell) == address) return cell;
    }
    return nullptr;
}

// The oldest block of a chain (its tail).
MemBlockHeader* tail_of(MemBlockHeader* b)
{
    while (b != nullptr && b->next != nullptr) b = b->next;
    return b;
}

uint32_t give(uint32_t* high, uint64_t position)
{
    *high = static_cast<uint32_t>(position >> 32);
    return static_cast<uint32_t>(position);
}

}  // namespace

uint32_t kvmembucket(FCB* fcb, uint64_t position)
{
    if (fcb->membuckets == 0) return 0;
    uint64_t h = (position << 18) + ~position;
    h = (h ^ (h >> 31)) * 21;
    h = (h ^ (h >> 11)) * 65;
    return static_cast<uint32_t>(h ^ (h >> 22)) % fcb->membuckets;
}

MemBlockHeader* kvmemblock(FCB* fcb, uint64_t address)
{
    MemBlockHeader** cell = link_to(fcb, address, nullptr);
    return cell == nullptr ? nullptr : *cell;
}

void* kvmemfind(FCB* fcb, uint32_t position_high, uint32_t position_low)
{
    MemBlockHeader* b = kvmemblock(fcb, join(position_high, position_low));
    return b == nullptr ? nullptr : b + 1;
}

int16_t kvmemdelete(FCB* fcb, uint32_t position_high, uint32_t position_low)
{
    MemBlockHeader** cell = link_to(fcb, join(position_high, position_low), nullptr);
    if (cell == nullptr) return kvfileerror(160);
    MemBlockHeader* b = *cell;
    *cell = b->next;
    if (fcb->memrecs > 0) --fcb->memrecs;
    const uint64_t phyrec = hget64(fcb, hdroff::kPhyrec) - static_cast<uint32_t>(b->size);
    hset64(fcb, hdroff::kPhyrec, phyrec);
    hset64(fcb, hdroff::kNumrec, phyrec);
    kvFree(b);
    return 0;
}

uint32_t kvmemnext(FCB* fcb, uint32_t* position_high, uint32_t position_low)
{
    const uint64_t from = join(*position_high, position_low);
    if (fcb->memhash == nullptr || fcb->membuckets == 0) return give(position_high, 0);
    MemBlockHeader** heads = heads_of(fcb);
    uint32_t bucket = 0;
    if (from != ~0ull) {
        MemBlockHeader** cell = link_to(fcb, from, &bucket);
        if (cell == nullptr) {
            kvfileerror(160);
            return give(position_high, 0);
        }
        // the block that links to this one is the next newer
        if (cell != &heads[bucket]) {
            auto* before = reinterpret_cast<MemBlockHeader*>(reinterpret_cast<uint8_t*>(cell) -
                                                             offsetof(MemBlockHeader, next));
            return give(position_high, data_address(before));
        }
        ++bucket;
    }
    for (; bucket < fcb->membuckets; ++bucket) {
        if (heads[bucket] != nullptr) return give(position_high, data_address(tail_of(heads[bucket])));
    }
    return give(position_high, 0);
}

void kvmeminsert(FCB* fcb, MemBlockHeader* block)
{
    MemBlockHeader** heads = heads_of(fcb);
    const uint32_t bucket = kvmembucket(fcb, data_address(block));
    block->next = heads[bucket];
    heads[bucket] = block;
    ++fcb->memrecs;
    if (fcb->memrecs > fcb->memrecmax) fcb->memrecmax = fcb->memrecs;
}

void kvmemfreeall(FCB* fcb)
{
    MemBlockHeader** heads = heads_of(fcb);
    if (heads != nullptr) {
        // The blocks lie wherever the heap put them, in no order the buckets
        // follow: the first block of the bucket a few places ahead (and the
        // bytes just before it, where a heap keeps its own words) is asked
        // for while this one is freed, so that the misses of the walk wait
        // on memory side by side instead of one after the other. A prefetch
        // changes nothing and never faults.
        constexpr uint32_t kAhead = 8;
        const uint32_t n = fcb->membuckets;
        auto ask = [&](uint32_t i) {
            if (i >= n || heads[i] == nullptr) return;
            const auto* at = reinterpret_cast<const uint8_t*>(heads[i]);
            __builtin_prefetch(at, 1);
            __builtin_prefetch(at - 16, 1);
        };
        for (uint32_t i = 0; i < kAhead; ++i) ask(i);
        for (uint32_t i = 0; i < n; ++i) {
            ask(i + kAhead);
            for (MemBlockHeader* b = heads[i]; b != nullptr;) {
                MemBlockHeader* next = b->next;
                if (next != nullptr) __builtin_prefetch(next, 1);
                kvFree(b);
                b = next;
            }
        }
        kvFree(heads);
    }
    fcb->memhash = nullptr;
    fcb->membuckets = 0;
    fcb->memrecs = 0;
    fcb->memrecmax = 0;
}
