#include "base/alloc.h"

#include <cstring>

#include "base/errors.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "platform/seam.h"

namespace {

constexpr uint32_t kSlotHeader = sizeof(PoolChunk*);

// Header bytes of a chunk, rounded so the slots stay 8-byte aligned.
constexpr size_t kChunkHeader = (sizeof(PoolChunk) + 7) & ~size_t{7};

constexpr uint32_t round8(uint32_t n)
{
    return (n + 7u) & ~7u;
}

// Item sizes of pools 0..21; 22 and 23 are set from the page sizes.
constexpr uint32_t kFixedItemSize[22] = {
    32,   32,                                                    // 0, 1
    24,   40, 72, 136, 264, 520, 1032, 2056, 4104, 8200,         // size classes
    16,                                                          // 12 batch entries
    24,                                                          // 13 lock entries
    32,   32, 32, 32, 32,                                        // 14..18
    1232,                                                        // 19 node control blocks
    104,                                                         // 20 page control blocks
    1456,                                                        // 21 FCB
};

uint32_t fixed_item_size(int id)
{
    // The FCB of this build may be larger than the original's 1456 bytes.
    if (id == kPoolFcb) {
        uint32_t fcb = round8(static_cast<uint32_t>(sizeof(FCB)));
        return fcb > kFixedItemSize[id] ? fcb : kFixedItemSize[id];
    }
    return kFixedItemSize[id];
}

uint32_t items_for(uint32_t chunk_bytes, uint32_t item_size)
{
    uint32_t n = chunk_bytes / item_size;
    return n < 4 ? 4 : n;
}

// A fixed pool used before kvSizePools ran takes its table size.
bool ensure_sized(EngineInstanceState& inst, int id)
{
    if (inst.pool_item_size[id] != 0 && inst.pool_items_per_chunk[id] != 0)
        return true;
    if (id >= kPoolNodeBuffer)
        return false;
    uint32_t chunk_bytes = inst.pool_chunk_bytes ? inst.pool_chunk_bytes : kDefaultChunkBytes;
    inst.pool_item_size[id] = fixed_item_size(id);
    inst.pool_items_per_chunk[id] = items_for(chunk_bytes, inst.pool_item_size[id]);
    return true;
}

static_assert(kvClassPool(1) == 2 && kvClassPool(16) == 2 && kvClassPool(17) == 3 &&
              kvClassPool(33) == 4 && kvClassPool(4096) == 10 && kvClassPool(4097) == 11 &&
              kvClassPool(8192) == 11);

// 1..8192 in one unsigned compare.
constexpr bool pooled_size(int32_t size)
{
    return static_cast<uint32_t>(size) - 1u < static_cast<uint32_t>(kMaxPooledAlloc);
}

// Takes an item of a chunk that has one: the next never-used slot (its
// back pointer is written now; still zero from the chunk's allocation
// unless the block held an earlier chunk), or the head of the free list.
// *reused tells the caller to clear the item's bytes.
inline uint8_t* take_item(PoolChunk* chunk, uint32_t stride, bool* reused)
{
    if (chunk->unused_count != 0) {
        uint8_t* slot = chunk->next_unused;
        std::memcpy(slot, &chunk, sizeof chunk);
        chunk->next_unused += stride;
        --chunk->unused_count;
        *reused = chunk->reused_block != 0;
        return slot + kSlotHeader;
    }
    auto* item = static_cast<uint8_t*>(chunk->free_head);
    if (item == nullptr)
        kvInternalError(7479);
    std::memcpy(&chunk->free_head, item, sizeof(void*));
    *reused = true;
    return item;
}

// Zeros n bytes through the C library's memset, which picks its stores for
// the processor at run time. The size's range is hidden from the compiler:
// knowing it below 8 KiB, it would write an inline "rep stos" instead, which
// is slow to start on many processors.
inline void clear_bytes(void* p, size_t n)
{
    asm("" : "+r"(n));
    std::memset(p, 0, n);
}

// Clears the caller's bytes of a reused kvAlloc block. The three smallest
// classes clear their whole data part, a constant size the compiler writes
// inline; the others clear the requested size.
inline void zero_block(uint8_t* data, int id, uint32_t size)
{
    switch (id) {
    case kFirstClassPool:
        std::memset(data, 0, 16);
        break;
    case kFirstClassPool + 1:
        std::memset(data, 0, 32);
        break;
    case kFirstClassPool + 2:
        std::memset(data, 0, 64);
        break;
    default:
        clear_bytes(data, size);
        break;
    }
}

void unlink_chunk(PoolChunk* c)
{
    c->prev->next = c->next;
    c->next->prev = c->prev;
    c->prev = c->next = c;
}

void link_before(PoolChunk* c, PoolChunk* at)
{
    c->next = at;
    c->prev = at->prev;
    at->prev->next = c;
    at->prev = c;
}

void move_before(PoolChunk* c, PoolChunk* at)
{
    if (c == at || at->prev == c)
        return;
    unlink_chunk(c);
    link_before(c, at);
}

// A block of bytes for a new chunk of the pool: a parked block of that
// size (parked blocks of another size, left from an earlier sizing, are
// freed), else a zero-filled heap block. *reused tells which.
PoolChunk* chunk_block(PoolDescriptor& pool, size_t bytes, bool* reused)
{
    while (PoolChunk* parked = pool.parked) {
        pool.parked = parked->next;
        pool.parked_bytes -= parked->block_bytes;
        if (parked->block_bytes == bytes) {
            *reused = true;
            return parked;
        }
        plat().base.mem_free(parked);
    }
    *reused = false;
    return static_cast<PoolChunk*>(plat().base.mem_calloc(1, bytes));
}

// Keeps the block of a released chunk for the pool while the reserve has
// room, else frees it.
void release_block(PoolDescriptor& pool, PoolChunk* chunk)
{
    if (chunk->block_bytes <= kMaxParkedBytes - pool.parked_bytes) {
        chunk->owner = nullptr;   // no item of it may be given back now
        chunk->next = pool.parked;
        pool.parked = chunk;
        pool.parked_bytes += chunk->block_bytes;
        return;
    }
    plat().base.mem_free(chunk);
}

// The chunk the next item of the pool comes from when the current one has
// none: the first chunk with a free item from the search start on, else a
// new chunk; it becomes the current one. Null with uerr_cod 68 when the
// heap refuses the new chunk.
[[gnu::noinline]] PoolChunk* refill_current(EngineInstanceState& inst, int id)
{
    PoolDescriptor& pool = inst.pools[id];
    if (pool.free_items != 0) {
        PoolChunk* start = pool.search_start;
        if (start == nullptr)
            kvInternalError(7502);
        PoolChunk* chunk = start;
        while (chunk->free_count == 0) {
            chunk = chunk->next;
            if (chunk == start)
                kvInternalError(7503);
        }
        pool.current = chunk;
        return chunk;
    }
    const uint32_t capacity = inst.pool_items_per_chunk[id];
    const size_t bytes =
        kChunkHeader + static_cast<size_t>(capacity) * (kSlotHeader + inst.pool_item_size[id]);
    bool reused_block;
    PoolChunk* chunk = chunk_block(pool, bytes, &reused_block);
    if (chunk == nullptr) {
        inst.uerr_cod = POOL_MEMORY_ERR;
        return nullptr;
    }
    chunk->owner = &pool;
    chunk->free_head = nullptr;
    chunk->next_unused = reinterpret_cast<uint8_t*>(chunk) + kChunkHeader;
    chunk->unused_count = capacity;
    chunk->capacity = capacity;
    chunk->free_count = capacity;
    // A block beyond the reserve's cap is never parked: its size only has
    // to stay above the cap.
    chunk->block_bytes = bytes > kMaxParkedBytes ? UINT32_MAX : static_cast<uint32_t>(bytes);
    chunk->reused_block = reused_block ? 1u : 0u;
    if (pool.search_start != nullptr)
        link_before(chunk, pool.search_start);
    else if (pool.current != nullptr)
        link_before(chunk, pool.current);
    else
        chunk->prev = chunk->next = chunk;
    pool.total_items += capacity;
    pool.free_items += capacity;
    ++pool.chunks;
    ++pool.chunks_with_free;
    pool.current = chunk;
    return chunk;
}

// Takes an item of a sized pool, or null with uerr_cod 68; *reused tells
// the caller to clear its bytes. A chunk left without a free item stops
// being the search start, or moves to just before it when the item came
// from its free list.
[[gnu::always_inline]] inline uint8_t* pool_take(EngineInstanceState& inst, int id, bool* reused)
{
    PoolDescriptor& pool = inst.pools[id];
    PoolChunk* chunk = pool.current;
    if (chunk == nullptr || chunk->free_count == 0) {
        chunk = refill_current(inst, id);
        if (chunk == nullptr)
            return nullptr;
    }
    const bool from_list = chunk->unused_count == 0;
    uint8_t* item = take_item(chunk, kSlotHeader + inst.pool_item_size[id], reused);
    if (--chunk->free_count == 0) {
        --pool.chunks_with_free;
        if (chunk == pool.search_start)
            pool.search_start = pool.free_items > 1 ? chunk->next : nullptr;
        else if (from_list && pool.search_start != nullptr)
            move_before(chunk, pool.search_start);
    }
    if (pool.free_items == 0)
        kvInternalError(7492);
    --pool.free_items;
    return item;
}

// Takes the wholly free chunk out of its pool, which has other chunks with
// free items, and releases its block.
[[gnu::noinline]] void release_chunk(PoolDescriptor& pool, PoolChunk* chunk)
{
    if (chunk->next == chunk)
        kvInternalError(7480);
    PoolChunk* next = chunk->next;
    unlink_chunk(chunk);
    if (pool.current == chunk)
        pool.current = next;
    --pool.chunks;
    --pool.chunks_with_free;
    if (pool.free_items < chunk->capacity)
        kvInternalError(7493);
    pool.free_items -= chunk->capacity;
    pool.total_items -= chunk->capacity;
    if (pool.search_start == chunk) {
        if (next->free_count != 0) {
            pool.search_start = next;
        } else if (pool.free_items == 0) {
            pool.search_start = nullptr;
        } else if (pool.chunks_with_free == 1 && pool.current != nullptr &&
                   pool.current->free_count != 0) {
            pool.search_start = pool.current->free_count > pool.current->unused_count
                                    ? pool.current
                                    : nullptr;
        } else {
            pool.search_start = next->next;
        }
    }
    release_block(pool, chunk);
}

// Gives an item back to its chunk of the pool: on its free list; a chunk
// that gains its first free item becomes the search start (unless it is
// the current one), a wholly free one is released while other chunks of
// the pool have free items.
[[gnu::always_inline]] inline void pool_give(PoolDescriptor& pool, PoolChunk* chunk, void* item)
{
    std::memcpy(item, &chunk->free_head, sizeof(void*));
    chunk->free_head = item;
    ++pool.free_items;
    if (++chunk->free_count == 1) {
        ++pool.chunks_with_free;
        if (chunk != pool.current) {
            if (pool.search_start != nullptr)
                move_before(chunk, pool.search_start);
            pool.search_start = chunk;
        }
    } else if (chunk->free_count == chunk->capacity && pool.chunks_with_free > 1) {
        release_chunk(pool, chunk);
    }
}

} // namespace

void* kvPoolGet(int id)
{
    // Without a current instance there are no pools and no error word.
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr)
        return nullptr;
    EngineInstanceState& inst = *current;
    if (id < 0 || id >= kPoolCount || !ensure_sized(inst, id)) {
        inst.uerr_cod = POOL_MEMORY_ERR;
        return nullptr;
    }
    bool reused;
    uint8_t* item = pool_take(inst, id, &reused);
    if (item != nullptr && reused)
        clear_bytes(item, inst.pool_item_size[id]);
    return item;
}

int kvPoolPut(void* item, int id)
{
    if (item == nullptr)
        return 0;
    // No current instance, no pool that owns the item.
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr || id < 0 || id >= kPoolCount)
        kvInternalError(7495);
    PoolDescriptor& pool = current->pools[id];
    PoolChunk* chunk;
    std::memcpy(&chunk, static_cast<uint8_t*>(item) - kSlotHeader, sizeof chunk);
    if (chunk == nullptr || chunk->owner != &pool)
        kvInternalError(7495);
    pool_give(pool, chunk, item);
    return 0;
}

void kvPoolFreeList(int id)
{
    if (id < 0 || id >= kPoolCount || kvGetCurrentInstance() == nullptr)
        return;
    PoolDescriptor& pool = kvCur().pools[id];
    PoolChunk* start = pool.current ? pool.current : pool.search_start;
    if (start != nullptr) {
        PoolChunk* chunk = start;
        do {
            PoolChunk* next = chunk->next;
            plat().base.mem_free(chunk);
            chunk = next;
        } while (chunk != start);
    }
    while (PoolChunk* parked = pool.parked) {
        pool.parked = parked->next;
        plat().base.mem_free(parked);
    }
    pool = PoolDescriptor{};
}

void kvSizePools(uint32_t node_buffer_bytes, uint32_t data_page_bytes, uint32_t index_buffers,
                 uint32_t data_buffers)
{
    EngineInstanceState& inst = kvCur();
    inst.pool_item_size[kPoolNodeBuffer] = round8(node_buffer_bytes);
    inst.pool_item_size[kPoolDataPage] = round8(data_page_bytes);
    // The memory factor in 32-bit signed arithmetic, as stored sizes expect;
    // a sum that wraps negative is taken as the smallest factor rather than
    // giving a chunk of no items.
    const uint32_t sum = data_page_bytes * data_buffers + node_buffer_bytes * index_buffers;
    int32_t factor = static_cast<int32_t>(sum) / 65536 + 1;
    if (factor > 4)
        factor = 4;
    if (factor < 1)
        factor = 1;
    inst.pool_items_per_chunk[kPoolNodeBuffer] = 3u * static_cast<uint32_t>(factor);
    inst.pool_items_per_chunk[kPoolDataPage] = 3u * static_cast<uint32_t>(factor);

    const uint32_t chunk_bytes = inst.pool_chunk_bytes ? inst.pool_chunk_bytes : kDefaultChunkBytes;
    for (int id = 0; id < kPoolNodeBuffer; ++id) {
        inst.pool_item_size[id] = fixed_item_size(id);
        inst.pool_items_per_chunk[id] = items_for(chunk_bytes, inst.pool_item_size[id]);
    }
}

namespace {

// The kvAlloc work that is not the common case: the heap sizes, the bad
// sizes, no current instance, and a pooled request whose pool has no
// current chunk with a free item.
[[gnu::noinline]] void* alloc_slow(int32_t size)
{
    if (size == 0)
        return nullptr;
    if (size < 0)
        kvInternalError(7490);
    AllocHeader* header;
    if (size <= kMaxPooledAlloc) {
        EngineInstanceState* inst = kvGetCurrentInstance();
        const int id = kvClassPool(static_cast<uint32_t>(size));
        if (inst == nullptr || !ensure_sized(*inst, id))
            return nullptr;
        bool reused;
        auto* item = pool_take(*inst, id, &reused);
        if (item == nullptr)
            return nullptr;
        if (reused)
            zero_block(item + sizeof(AllocHeader), id, static_cast<uint32_t>(size));
        header = reinterpret_cast<AllocHeader*>(item);
    } else {
        header = static_cast<AllocHeader*>(
            plat().base.mem_calloc(1, static_cast<size_t>(size) + sizeof(AllocHeader)));
        if (header == nullptr)
            return nullptr;
    }
    header->size = static_cast<uint32_t>(size);
    header->zero = 0;
    return header + 1;
}

[[gnu::noinline]] void free_slow(AllocHeader* header, int32_t size)
{
    if (size < 0)
        kvInternalError(7491);
    if (size == 0)
        kvInternalError(7497);
    if (size > kMaxPooledAlloc)
        plat().base.mem_free(header);
    else
        kvPoolPut(header, kvClassPool(static_cast<uint32_t>(size)));
}

} // namespace

void* kvAlloc(int32_t size)
{
    // Fast path: the pool's current chunk has a free item. A never-used
    // slot is still zero from the chunk's allocation; a reused item needs
    // zeros only over the bytes the caller gets, at least (the header is
    // written and the slack is never read: each reuse clears its own
    // requested size again).
    if (EngineInstanceState* inst = kvGetCurrentInstance(); inst != nullptr && pooled_size(size)) {
        const int id = kvClassPool(static_cast<uint32_t>(size));
        const PoolChunk* chunk = inst->pools[id].current;
        if (chunk != nullptr && chunk->free_count != 0) {
            bool reused;
            uint8_t* item = pool_take(*inst, id, &reused);
            if (reused)
                zero_block(item + sizeof(AllocHeader), id, static_cast<uint32_t>(size));
            auto* header = reinterpret_cast<AllocHeader*>(item);
            header->size = static_cast<uint32_t>(size);
            header->zero = 0;
            return header + 1;
        }
    }
    return alloc_slow(size);
}

void kvFree(void* block)
{
    if (block == nullptr)
        return;
    AllocHeader* header = static_cast<AllocHeader*>(block) - 1;
    const int32_t size = static_cast<int32_t>(header->size);
    // Fast path: a pooled block of the current instance goes back to its
    // chunk; anything else is checked on the slow path.
    if (EngineInstanceState* inst = kvGetCurrentInstance(); inst != nullptr && pooled_size(size)) {
        PoolDescriptor& pool = inst->pools[kvClassPool(static_cast<uint32_t>(size))];
        PoolChunk* chunk;
        std::memcpy(&chunk, reinterpret_cast<uint8_t*>(header) - kSlotHeader, sizeof chunk);
        if (chunk != nullptr && chunk->owner == &pool) {
            pool_give(pool, chunk, header);
            return;
        }
    }
    free_slow(header, size);
}

void kvFreeAndNull(void** cell)
{
    if (cell == nullptr)
        return;
    void* block = *cell;
    *cell = nullptr;
    kvFree(block);
}

uint32_t kvAllocSize(const void* block)
{
    if (block == nullptr)
        return 0;
    return (static_cast<const AllocHeader*>(block) - 1)->size;
}

void* kvHeapCalloc(size_t count, size_t size)
{
    if (count == 0 || size == 0)
        return plat().base.mem_calloc(1, 1);
    if (count > SIZE_MAX / size)
        return nullptr;
    return plat().base.mem_calloc(count, size);
}

void* kvHeapAlloc(size_t size)
{
    return plat().base.mem_calloc(1, size ? size : 1);
}

void kvHeapFree(void* block)
{
    if (block != nullptr)
        plat().base.mem_free(block);
}

void kvFreeIfSet(void* block)
{
    kvHeapFree(block);
}

void kvHeapFreeAndNull(void** cell)
{
    if (cell == nullptr || *cell == nullptr)
        return;
    void* block = *cell;
    *cell = nullptr;
    plat().base.mem_free(block);
}

void kvHeapFreeNull(void** cell)
{
    kvHeapFreeAndNull(cell);
}
