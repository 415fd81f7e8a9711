// The engine allocator and the instance's 24 fixed-size pools.
//
// kvAlloc puts an 8-byte AllocHeader (the requested size, then 4 zero bytes)
// in front of every block; sizes 1 to 8192 come from ten size-class pools
// (16 to 8192 bytes, pools 2 to 11), larger ones from the heap. Every block
// and every pool item is handed out zero-filled. The pools belong to the
// current instance: a block must be freed while the instance that allocated
// it is current.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/pools.h"

struct AllocHeader {
    uint32_t size;   // the size the caller asked for, at least 1
    uint32_t zero;
};
static_assert(sizeof(AllocHeader) == 8, "the allocation header is 8 bytes");

constexpr int32_t kMaxPooledAlloc = 8192;
constexpr int kFirstClassPool = 2;      // pool of the 16-byte class
constexpr int kClassCount = 10;

// The size class pool of a kvAlloc request of 1..8192 bytes: 1..16 -> pool
// 2, 17..32 -> 3, ..., 4097..8192 -> 11. Or-ing in 15 folds the sizes up to
// 16 into the first class without a branch.
constexpr int kvClassPool(uint32_t n)
{
    return kFirstClassPool + std::bit_width((n - 1) | 15u) - 4;
}
constexpr int kPoolBatch = 12;          // ISAM batch bookkeeping entries
constexpr int kPoolLockEntry = 13;
constexpr int kPoolNodeControl = 19;
constexpr int kPoolPageControl = 20;
constexpr int kPoolFcb = 21;
constexpr int kPoolNodeBuffer = 22;
constexpr int kPoolDataPage = 23;
constexpr uint32_t kDefaultChunkBytes = 2048;
constexpr uint16_t POOL_MEMORY_ERR = 68;   // a pool chunk could not be allocated

// One heap block of a pool: this header, then the slots. Each slot is a
// back pointer to its chunk followed by the item; a free item's first 8
// bytes link the chunk's free list. All chunks of a pool form one circular
// doubly linked ring. A released chunk's block may be parked in its pool
// (up to kMaxParkedBytes of blocks per pool) and become a later chunk of
// the same pool and block size; the never-used slots of such a reused
// block are not zero and are cleared as they are handed out.
struct PoolChunk {
    PoolChunk* prev;
    PoolChunk* next;
    PoolDescriptor* owner;
    void* free_head;          // freed items
    uint8_t* next_unused;     // next never-used slot
    uint32_t unused_count;    // never-used slots
    uint32_t capacity;        // items per chunk at creation
    uint32_t free_count;      // never-used plus listed items
    uint32_t block_bytes;     // size of the heap block, header included
    uint32_t reused_block;    // 1: the block held an earlier chunk
};
// The reserve of parked blocks of one pool: room for the chunks that 64
// live blocks of the largest class release (16 chunks of 4 blocks, 32896
// bytes each: 15 fit, the pool keeps the 16th), so that a pool which
// swings by that much keeps its pages instead of the C library trimming and
// the kernel faulting them in again; a block that finds no room, or is
// larger, goes back to the C library. A parked block is no larger than a
// chunk the pool once had, so the reserve never holds more than the pool's
// own peak, and never more than 24 x 512 KiB for an instance.
constexpr uint32_t kMaxParkedBytes = 512 * 1024;

// Zero-filled block of at least size bytes, or null: size 0 gives null and
// touches no error word; a negative size is internal error 7490; a pool
// chunk that cannot be allocated gives null with uerr_cod 68; a failing
// heap (sizes above 8192) gives null without an error code. Without a
// current instance a pooled size gives null.
void* kvAlloc(int32_t size);
// Frees a kvAlloc block; null does nothing.
void kvFree(void* block);
// Clears the cell, then frees the block it held.
void kvFreeAndNull(void** cell);
template <typename T>
inline void kvFreeAndNull(T** cell)
{
    void* block = *cell;
    *cell = nullptr;
    kvFree(block);
}
// The size recorded for the block, 0 for null.
uint32_t kvAllocSize(const void* block);

// Zero-filled item of pool id (0..23), or null with uerr_cod 68 (null
// alone when no instance is current).
void* kvPoolGet(int id);
// Gives the item back to its chunk; returns 0. A null item does nothing;
// an item the current instance's pool does not own (none is current, or
// another one) is internal error 7495.
int kvPoolPut(void* item, int id);
// Frees every chunk and parked block of the pool and clears its descriptor.
void kvPoolFreeList(int id);
// Sets the item sizes and items per chunk of all 24 pools of the current
// instance; start-up calls it before the first pool allocation.
void kvSizePools(uint32_t node_buffer_bytes, uint32_t data_page_bytes, uint32_t index_buffers,
                 uint32_t data_buffers);

// C library heap wrappers for blocks kept outside the pools.
// Zero-filled count x size bytes (a 1-byte block when either is 0); null on
// failure or when the product overflows.
void* kvHeapCalloc(size_t count, size_t size);
void* kvHeapAlloc(size_t size);
void kvHeapFree(void* block);
void kvFreeIfSet(void* block);
void kvHeapFreeAndNull(void** cell);
void kvHeapFreeNull(void** cell);
template <typename T>
inline void kvHeapFreeAndNull(T** cell)
{
    void* block = *cell;
    *cell = nullptr;
    kvHeapFree(block);
}
