// The 24 fixed-size pools of an engine instance: their descriptors live in
// the instance state block; the pool routines are in base/alloc.h.
#pragma once

#include <cstdint>

struct PoolChunk;

// One pool's bookkeeping. Invariants: free_items is the sum of the free
// counts of the pool's chunks; chunks_with_free counts the chunks whose free
// count is not zero.
struct PoolDescriptor {
    PoolChunk* current;       // the chunk items are taken from
    PoolChunk* search_start;  // a chunk known or believed to have free items; null when none
    uint32_t total_items;     // items of all chunks
    uint32_t free_items;      // free items of all chunks
    uint32_t chunks;          // number of chunks
    uint32_t chunks_with_free;
    // Blocks of released chunks kept for the pool's next chunks (linked
    // through PoolChunk::next); no counter above includes them.
    PoolChunk* parked;
    uint32_t parked_bytes;    // their sum of block sizes
};

constexpr int kPoolCount = 24;
