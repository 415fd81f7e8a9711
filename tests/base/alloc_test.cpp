#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "base/alloc.h"
#include "base/errors.h"
#include "platform/seam.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"
#include "base/helpers_console.h"

namespace {

// The pool a kvAlloc block came from: the descriptor of its chunk.
int pool_of(void* block)
{
    auto* item = static_cast<uint8_t*>(block) - sizeof(AllocHeader);
    PoolChunk* chunk;
    std::memcpy(&chunk, item - sizeof(PoolChunk*), sizeof chunk);
    EngineInstanceState& inst = kvCur();
    for (int id = 0; id < kPoolCount; ++id) {
        if (chunk->owner == &inst.pools[id])
            return id;
    }
    return -1;
}

bool all_zero(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0)
            return false;
    }
    return true;
}

// Walks the ring of a pool and checks the descriptor against its chunks.
void check_pool(int id)
{
    const EngineInstanceState& inst = kvCur();
    const PoolDescriptor& pool = inst.pools[id];
    if (pool.chunks == 0) {
        EXPECT_EQ(pool.current, nullptr);
        EXPECT_EQ(pool.total_items, 0u);
        EXPECT_EQ(pool.free_items, 0u);
        return;
    }
    ASSERT_NE(pool.current, nullptr) << "pool " << id;
    uint32_t chunks = 0, total = 0, free_items = 0, with_free = 0;
    bool search_start_in_ring = pool.search_start == nullptr;
    const PoolChunk* c = pool.current;
    do {
        ++chunks;
        ASSERT_LE(chunks, pool.chunks) << "ring longer than counted, pool " << id;
        EXPECT_EQ(c->owner, &pool);
        EXPECT_EQ(c->next->prev, c);
        uint32_t listed = 0;
        for (void* f = c->free_head; f != nullptr; std::memcpy(&f, f, sizeof f))
            ++listed;
        EXPECT_EQ(c->free_count, c->unused_count + listed) << "pool " << id;
        total += c->capacity;
        free_items += c->free_count;
        with_free += c->free_count != 0;
        search_start_in_ring |= c == pool.search_start;
        c = c->next;
    } while (c != pool.current);
    EXPECT_EQ(chunks, pool.chunks) << "pool " << id;
    EXPECT_EQ(total, pool.total_items) << "pool " << id;
    EXPECT_EQ(free_items, pool.free_items) << "pool " << id;
    EXPECT_EQ(with_free, pool.chunks_with_free) << "pool " << id;
    EXPECT_TRUE(search_start_in_ring) << "pool " << id;
    // The parked blocks: owned by no pool, summed in parked_bytes, within
    // the reserve.
    uint64_t parked = 0;
    for (const PoolChunk* p = pool.parked; p != nullptr; p = p->next) {
        EXPECT_EQ(p->owner, nullptr) << "pool " << id;
        parked += p->block_bytes;
    }
    EXPECT_EQ(parked, pool.parked_bytes) << "pool " << id;
    EXPECT_LE(parked, kMaxParkedBytes) << "pool " << id;
}

// The class pool of a kvAlloc size of 1..8192, from the class table.
int class_pool_of(int32_t size)
{
    int id = 2;
    for (int32_t c = 16; c < size; c *= 2)
        ++id;
    return id;
}

// A block of the size from kvAlloc, or for size 0 an item of the pool.
uint8_t* take_block(int32_t size, int pool)
{
    return static_cast<uint8_t*>(size ? kvAlloc(size) : kvPoolGet(pool));
}

// Gives the blocks of take_block back in random order.
void give_back_shuffled(std::vector<uint8_t*>& blocks, int32_t size, int pool, std::mt19937& rng)
{
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (uint8_t* p : blocks) {
        if (size)
            kvFree(p);
        else
            kvPoolPut(p, pool);
    }
    blocks.clear();
}

void* no_calloc(size_t, size_t) { return nullptr; }

int g_callocs = 0;
void* counting_calloc(size_t n, size_t size)
{
    ++g_callocs;
    return std::calloc(n, size);
}

} // namespace

TEST(Alloc, SizesGoToTheirClassPools)
{
    ScratchInstance scratch;
    struct Case {
        int32_t size;
        int pool;   // -1: a heap block
    } cases[] = {{1, 2},   {16, 2},    {17, 3},    {32, 3},     {33, 4},     {128, 5}, {129, 6},
                 {512, 7}, {1024, 8},  {1025, 9},  {4096, 10},  {4097, 11},  {8192, 11}, {8193, -1}};
    for (const Case& c : cases) {
        void* block = kvAlloc(c.size);
        ASSERT_NE(block, nullptr) << c.size;
        EXPECT_EQ(kvAllocSize(block), static_cast<uint32_t>(c.size));
        EXPECT_TRUE(all_zero(block, static_cast<size_t>(c.size))) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
        if (c.pool >= 0) {
            EXPECT_EQ(pool_of(block), c.pool) << c.size;
        }
        std::memset(block, 0xA5, static_cast<size_t>(c.size));
        kvFree(block);
    }
    for (int id = 0; id < kPoolCount; ++id)
        check_pool(id);
}

TEST(Alloc, ZeroSizeNullAndReusedBlocks)
{
    ScratchInstance scratch;
    scratch.state().uerr_cod = 77;
    EXPECT_EQ(kvAlloc(0), nullptr);
    EXPECT_EQ(scratch.state().uerr_cod, 77);
    kvFree(nullptr);
    EXPECT_EQ(kvAllocSize(nullptr), 0u);

    // A freed and reused item reads as zeros again: fill a whole chunk so
    // the next block must come from the free list.
    std::vector<void*> blocks;
    for (uint32_t i = 0; i < scratch.state().pool_items_per_chunk[5]; ++i) {
        blocks.push_back(kvAlloc(128));
        std::memset(blocks.back(), 0xFF, 128);
    }
    void* a = blocks[3];
    kvFree(a);
    void* b = kvAlloc(120);
    EXPECT_EQ(a, b) << "the item is reused from the free list";
    EXPECT_EQ(kvAllocSize(b), 120u);
    EXPECT_TRUE(all_zero(b, 120));
    kvFreeAndNull(&b);
    EXPECT_EQ(b, nullptr);
    blocks[3] = nullptr;
    for (void* p : blocks)
        kvFree(p);
}

TEST(Alloc, ChunksGrowAndWhollyFreeOnesAreReleased)
{
    ScratchInstance scratch;
    EngineInstanceState& inst = scratch.state();
    const int id = 5;   // the 128-byte class: 136-byte items, 15 per chunk
    const uint32_t per_chunk = inst.pool_items_per_chunk[id];
    ASSERT_EQ(per_chunk, 15u);
    std::vector<void*> first, second;
    for (uint32_t i = 0; i < per_chunk; ++i)
        first.push_back(kvAlloc(128));
    EXPECT_EQ(inst.pools[id].chunks, 1u);
    for (uint32_t i = 0; i < per_chunk; ++i)
        second.push_back(kvAlloc(128));
    EXPECT_EQ(inst.pools[id].chunks, 2u);
    check_pool(id);

    // One item of the first chunk free, then the whole second chunk: it goes.
    kvFree(first.back());
    first.pop_back();
    for (void* p : second)
        kvFree(p);
    EXPECT_EQ(inst.pools[id].chunks, 1u);
    EXPECT_EQ(inst.pools[id].total_items, per_chunk);
    check_pool(id);

    // When only that chunk has free items it stays, even wholly free.
    for (void* p : first)
        kvFree(p);
    EXPECT_EQ(inst.pools[id].chunks, 1u);
    EXPECT_EQ(inst.pools[id].free_items, per_chunk);
    check_pool(id);
}

// Whole chunks freed and taken again, many times over: the blocks of
// released chunks come back as new chunks of the same pool (fewer heap
// blocks than chunks made), every item handed out from them reads as zeros
// although the block was dirtied all over, and the pool counters see only
// live chunks.
TEST(Alloc, ReleasedChunkBlocksComeBackZeroFilled)
{
    ScratchInstance scratch;
    EngineInstanceState& inst = scratch.state();
    struct Case {
        int32_t size;   // a kvAlloc size, or 0: items of the pool taken directly
        int pool;
    } cases[] = {{16, 2}, {1000, 8}, {2048, 9}, {8192, 11}, {0, 9}, {0, kPoolFcb}, {0, kPoolDataPage}};
    SeamGuard guard;
    plat().base.mem_calloc = counting_calloc;
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        const uint32_t per_chunk = inst.pool_items_per_chunk[c.pool];
        const size_t bytes = c.size ? static_cast<size_t>(c.size) : inst.pool_item_size[c.pool];
        const uint32_t count = per_chunk * 6;
        g_callocs = 0;
        uint32_t chunks_made = 0;
        for (int round = 0; round < 8; ++round) {
            std::vector<uint8_t*> blocks;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t before = inst.pools[c.pool].chunks;
                uint8_t* p = take_block(c.size, c.pool);
                ASSERT_NE(p, nullptr);
                chunks_made += inst.pools[c.pool].chunks - before;
                ASSERT_TRUE(all_zero(p, bytes)) << "pool " << c.pool << " round " << round;
                std::memset(p, 0xA5, bytes);
                blocks.push_back(p);
            }
            EXPECT_EQ(inst.pools[c.pool].chunks, 6u);
            EXPECT_EQ(inst.pools[c.pool].total_items, count);
            EXPECT_EQ(inst.pools[c.pool].free_items, 0u);
            give_back_shuffled(blocks, c.size, c.pool, rng);
            check_pool(c.pool);
            EXPECT_EQ(inst.pools[c.pool].chunks, 1u) << "pool " << c.pool;
            EXPECT_EQ(inst.pools[c.pool].free_items, per_chunk);
            EXPECT_EQ(inst.pools[c.pool].total_items, per_chunk);
        }
        // At least one parked block taken up in every round after the first.
        EXPECT_LE(g_callocs + 7, static_cast<int>(chunks_made)) << "pool " << c.pool;
    }
}

TEST(Alloc, ChunkSizesFollowTheChunkBytesSetting)
{
    ScratchInstance scratch;
    const uint32_t expected[22] = {64, 64, 85, 51, 28, 15, 7, 4, 4, 4, 4,
                                   4,  128, 85, 64, 64, 64, 64, 64, 4, 19, 4};
    for (int id = 0; id < 21; ++id)
        EXPECT_EQ(scratch.state().pool_items_per_chunk[id], expected[id]) << id;
    EXPECT_EQ(scratch.state().pool_item_size[2], 24u);
    EXPECT_EQ(scratch.state().pool_item_size[11], 8200u);
    EXPECT_GE(scratch.state().pool_item_size[kPoolFcb], 1456u);
    // Page pools: item sizes rounded to 8, 3 x the memory factor per chunk.
    struct Case {
        uint32_t node, page, index_buffers, data_buffers, items;
    } cases[] = {{3080, 2048, 3, 3, 3},          {1032 + 8192, 8193, 4, 4, 6},
                 {66568, 65536, 100, 100, 12},   {1032, 65536, 0, 40000, 3}};
    for (const Case& c : cases) {
        kvSizePools(c.node, c.page, c.index_buffers, c.data_buffers);
        EXPECT_EQ(scratch.state().pool_item_size[kPoolNodeBuffer], (c.node + 7) / 8 * 8);
        EXPECT_EQ(scratch.state().pool_item_size[kPoolDataPage], (c.page + 7) / 8 * 8);
        EXPECT_EQ(scratch.state().pool_items_per_chunk[kPoolDataPage], c.items) << c.index_buffers;
        EXPECT_GE(scratch.state().pool_items_per_chunk[kPoolNodeBuffer], 3u);
    }
}

TEST(Alloc, NoMemoryForAChunkGives68AndLeavesThePool)
{
    ScratchInstance scratch;
    SeamGuard guard;
    plat().base.mem_calloc = no_calloc;
    EXPECT_EQ(kvAlloc(40), nullptr);
    EXPECT_EQ(scratch.state().uerr_cod, POOL_MEMORY_ERR);
    EXPECT_EQ(scratch.state().pools[3].chunks, 0u);
    scratch.state().uerr_cod = 0;
    EXPECT_EQ(kvAlloc(100000), nullptr);
    EXPECT_EQ(scratch.state().uerr_cod, 0) << "a large block fails without an error word";
    EXPECT_EQ(kvPoolGet(kPoolFcb), nullptr);
    EXPECT_EQ(scratch.state().uerr_cod, POOL_MEMORY_ERR);
}

TEST(Alloc, BrokenBookkeepingStops)
{
    LogCapture log;
    kvSetConsoleStream(stderr);
    EXPECT_EXIT(
        {
            ScratchInstance scratch;
            kvAlloc(-1);
        },
        ::testing::ExitedWithCode(255), "#7490");
    EXPECT_EXIT(
        {
            ScratchInstance scratch;
            void* p = kvAlloc(10);
            static_cast<AllocHeader*>(p)[-1].size = 0;
            kvFree(p);
        },
        ::testing::ExitedWithCode(255), "#7497");
    EXPECT_EXIT(
        {
            ScratchInstance scratch;
            void* p = kvPoolGet(13);
            kvPoolPut(p, 12);
        },
        ::testing::ExitedWithCode(255), "#7495");
    EXPECT_EXIT(
        {
            // Freed while another instance is current.
            ScratchInstance a("kvA");
            void* p = kvAlloc(10);
            ScratchInstance b("kvB");
            kvFree(p);
        },
        ::testing::ExitedWithCode(255), "#7495");
    EXPECT_EXIT(
        {
            // Freed while no instance is current: its pool cannot be found.
            ScratchInstance a("kvNONE");
            void* p = kvAlloc(10);
            kvSetCurrentInstance(nullptr);
            kvFree(p);
        },
        ::testing::ExitedWithCode(255), "#7495");
    kvSetConsoleStream(nullptr);
}

// Without a current instance there are no pools: a pooled request gives
// null (there is no error word to set); a heap-sized one is still served.
TEST(Alloc, NoCurrentInstanceGivesNoPooledBlock)
{
    EngineInstanceState* before = kvGetCurrentInstance();
    kvSetCurrentInstance(nullptr);
    EXPECT_EQ(kvAlloc(10), nullptr);
    EXPECT_EQ(kvPoolGet(kPoolFcb), nullptr);
    void* big = kvAlloc(9000);
    EXPECT_NE(big, nullptr);
    kvFree(big);
    kvSetCurrentInstance(before);
}

namespace {

// The live blocks of a model run: each block's size, its pool (-1 for a
// kvAlloc block) and the byte it was filled with.
struct LiveBlocks {
    struct Live {
        size_t size;
        int pool;
        uint8_t fill;
    };
    std::map<uint8_t*, Live> blocks;

    bool overlaps(uint8_t* p, size_t n) const
    {
        auto it = blocks.upper_bound(p);
        if (it != blocks.end() && it->first < p + n)
            return true;
        return it != blocks.begin() && std::prev(it)->first + std::prev(it)->second.size > p;
    }
    // Fills a block just handed out and keeps it.
    void add(uint8_t* p, size_t size, int pool, std::mt19937& rng)
    {
        const Live l{size, pool, static_cast<uint8_t>(rng() | 1)};
        std::memset(p, l.fill, l.size);
        blocks[p] = l;
    }
    // Gives one live block back, at random, after checking it kept its bytes.
    void release_random(std::mt19937& rng, int step)
    {
        auto it = blocks.begin();
        std::advance(it, rng() % blocks.size());
        const Live& l = it->second;
        for (size_t i = 0; i < l.size; ++i)
            ASSERT_EQ(it->first[i], l.fill) << "block overwritten, step " << step;
        if (l.pool < 0)
            kvFree(it->first);
        else
            EXPECT_EQ(kvPoolPut(it->first, l.pool), 0);
        blocks.erase(it);
    }
    void release_all()
    {
        for (auto& [p, l] : blocks) {
            if (l.pool < 0)
                kvFree(p);
            else
                kvPoolPut(p, l.pool);
        }
        blocks.clear();
    }
};

// Random kvAlloc/kvFree/kvPoolGet/kvPoolPut against a map of live blocks:
// every block arrives zero-filled, never overlaps a live one, keeps the bytes
// written into it, and the pool invariants hold throughout. With tides the
// live set swells to several hundred blocks and drains to a few, again and
// again, so whole chunks are released and their blocks taken up again.
void run_model(uint32_t seed, bool tides)
{
    ScratchInstance scratch;
    LiveBlocks live;
    std::mt19937 rng(seed);
    const int32_t sizes[] = {1, 8, 16, 17, 31, 64, 65, 200, 511, 1000, 2048, 3000, 8000, 8192, 9000};
    // Two size-class pools taken directly too: their users dirty whole
    // items that kvAlloc then hands out again.
    const int pools[] = {0, 2, 8, 12, 13, 19, 20, kPoolFcb, kPoolNodeBuffer, kPoolDataPage};

    bool rising = true;
    for (int step = 0; step < 20000; ++step) {
        bool grow;
        if (tides) {
            if (rising && live.blocks.size() >= 500)
                rising = false;
            else if (!rising && live.blocks.size() <= 5)
                rising = true;
            grow = live.blocks.empty() || rng() % 100 < (rising ? 80u : 20u);
        } else {
            grow = live.blocks.size() < 50 || (live.blocks.size() < 600 && rng() % 100 < 55);
        }
        if (grow) {
            uint8_t* p;
            size_t size;
            int pool;
            if (rng() % 3 == 0) {
                pool = pools[rng() % std::size(pools)];
                size = scratch.state().pool_item_size[pool];
                p = static_cast<uint8_t*>(kvPoolGet(pool));
            } else {
                pool = -1;
                size = static_cast<size_t>(sizes[rng() % std::size(sizes)]);
                p = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(size)));
                ASSERT_EQ(kvAllocSize(p), size);
            }
            ASSERT_NE(p, nullptr);
            ASSERT_TRUE(all_zero(p, size)) << "step " << step;
            ASSERT_FALSE(live.overlaps(p, size)) << "step " << step;
            live.add(p, size, pool, rng);
        } else {
            live.release_random(rng, step);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        if (step % 997 == 0) {
            for (int id = 0; id < kPoolCount; ++id)
                check_pool(id);
        }
    }
    live.release_all();
    for (int id = 0; id < kPoolCount; ++id) {
        check_pool(id);
        EXPECT_EQ(scratch.state().pools[id].free_items, scratch.state().pools[id].total_items);
        EXPECT_LE(scratch.state().pools[id].chunks, 1u) << "pool " << id;
    }
}

} // namespace

TEST(Alloc, ModelOfLiveBlocks)
{
    run_model(20261215, false);
}

TEST(Alloc, ModelOfLiveBlocksInTides)
{
    run_model(4242, true);
}

TEST(Alloc, HeapWrappers)
{
    void* one = kvHeapCalloc(0, 10);
    ASSERT_NE(one, nullptr);
    kvHeapFreeAndNull(&one);
    EXPECT_EQ(one, nullptr);
    kvHeapFreeAndNull(&one);   // null cell content: nothing happens
    EXPECT_EQ(kvHeapCalloc(SIZE_MAX / 2, 4), nullptr);
    auto* p = static_cast<uint8_t*>(kvHeapCalloc(4, 25));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_zero(p, 100));
    kvHeapFree(p);
    kvHeapFree(nullptr);
}

namespace {

// A heap for the pools that refuses requests while armed and keeps the
// blocks it handed out, so that a test can see every one given back.
struct FlakyHeap {
    static bool armed;
    static std::map<void*, size_t>* blocks;
    static int foreign_frees;
    static void* calloc_fn(size_t n, size_t size)
    {
        if (armed)
            return nullptr;
        void* p = std::calloc(n, size);
        if (p != nullptr)
            (*blocks)[p] = n * size;
        return p;
    }
    static void free_fn(void* p)
    {
        if (blocks->erase(p) == 0)
            ++foreign_frees;
        std::free(p);
    }
    // Puts the heap into the pools' seam (a SeamGuard puts it back), unarmed,
    // keeping its blocks in the map.
    static void install(std::map<void*, size_t>& kept)
    {
        blocks = &kept;
        foreign_frees = 0;
        armed = false;
        plat().base.mem_calloc = calloc_fn;
        plat().base.mem_free = free_fn;
    }
};
bool FlakyHeap::armed = false;
std::map<void*, size_t>* FlakyHeap::blocks = nullptr;
int FlakyHeap::foreign_frees = 0;

bool same_descriptor(const PoolDescriptor& a, const PoolDescriptor& b)
{
    return a.current == b.current && a.search_start == b.search_start &&
           a.total_items == b.total_items && a.free_items == b.free_items &&
           a.chunks == b.chunks && a.chunks_with_free == b.chunks_with_free;
}

} // namespace

// Random kvAlloc/kvFree of every size class and both sides of each class
// boundary, and kvPoolGet/kvPoolPut of all 24 pools, against a map of live
// blocks, while the heap refuses chunks at random points. A refused request
// gives null with 68 (pooled) or no error word (a large block) and leaves
// its pool's descriptor as it was; every block that is handed out reads as
// zeros and overlaps no live one; at the end every heap block the pools took
// has gone back to the heap.
TEST(Alloc, ModelWithARefusingHeap)
{
    ScratchInstance scratch;
    EngineInstanceState& inst = scratch.state();
    std::map<void*, size_t> heap_blocks;
    SeamGuard guard;
    FlakyHeap::install(heap_blocks);

    std::vector<int32_t> sizes = {1, 8192, 8193, 20000};
    for (int32_t c = 16; c <= 8192; c *= 2) {
        sizes.push_back(c);
        sizes.push_back(c + 1);
    }
    LiveBlocks live;
    std::mt19937 rng(1216);
    int refused = 0, served_while_armed = 0;
    for (int step = 0; step < 30000; ++step) {
        const bool grow =
            live.blocks.size() < 20 || (live.blocks.size() < 400 && rng() % 100 < 52);
        if (grow) {
            const bool pooled_get = rng() % 3 == 0;
            const int pool_id = static_cast<int>(rng() % kPoolCount);
            const int32_t size = rng() % 4 == 0 ? static_cast<int32_t>(1 + rng() % 9000)
                                                : sizes[rng() % sizes.size()];
            const int target = pooled_get ? pool_id : size <= 8192 ? class_pool_of(size) : -1;
            const PoolDescriptor before = target >= 0 ? inst.pools[target] : PoolDescriptor{};
            inst.uerr_cod = 0;
            FlakyHeap::armed = rng() % 6 == 0;
            auto* p = static_cast<uint8_t*>(pooled_get ? kvPoolGet(pool_id) : kvAlloc(size));
            const bool armed = FlakyHeap::armed;
            FlakyHeap::armed = false;
            if (p == nullptr) {
                ASSERT_TRUE(armed) << "step " << step;
                ++refused;
                EXPECT_EQ(inst.uerr_cod, target >= 0 ? POOL_MEMORY_ERR : 0) << "step " << step;
                if (target >= 0) {
                    EXPECT_TRUE(same_descriptor(before, inst.pools[target]))
                        << "pool " << target << " changed by a refused chunk, step " << step;
                }
                continue;
            }
            served_while_armed += armed;
            EXPECT_EQ(inst.uerr_cod, 0);
            const size_t got = pooled_get ? inst.pool_item_size[pool_id] : static_cast<size_t>(size);
            if (!pooled_get) {
                ASSERT_EQ(kvAllocSize(p), got);
            }
            ASSERT_TRUE(all_zero(p, got)) << "step " << step;
            ASSERT_FALSE(live.overlaps(p, got)) << "step " << step;
            live.add(p, got, pooled_get ? pool_id : -1, rng);
        } else {
            live.release_random(rng, step);
            if (HasFatalFailure())
                return;
        }
        if (step % 1009 == 0) {
            for (int id = 0; id < kPoolCount; ++id)
                check_pool(id);
        }
    }
    EXPECT_GT(refused, 100);
    EXPECT_GT(served_while_armed, 0) << "some armed requests found room in a chunk";
    live.release_all();
    for (int id = 0; id < kPoolCount; ++id) {
        check_pool(id);
        EXPECT_EQ(inst.pools[id].free_items, inst.pools[id].total_items) << "pool " << id;
        EXPECT_LE(inst.pools[id].chunks, 1u) << "pool " << id;
        kvPoolFreeList(id);
    }
    EXPECT_TRUE(heap_blocks.empty()) << heap_blocks.size() << " heap blocks not given back";
    EXPECT_EQ(FlakyHeap::foreign_frees, 0);
}

// Many chunks wholly freed at once: the pool parks their blocks until the
// reserve is as full as a block can make it and gives every other block
// back to the heap; the next chunks take the parked blocks first (every
// item handed out from them reads as zeros) and only the rest from the
// heap. A pool whose chunks are larger than the reserve parks none.
TEST(Alloc, ParkedBlocksStayWithinTheReserve)
{
    ScratchInstance scratch;
    EngineInstanceState& inst = scratch.state();
    kvSizePools(3080, 65536, 100, 100);   // data page chunks: 12 x 64 KiB, beyond the reserve
    std::map<void*, size_t> heap_blocks;
    SeamGuard guard;
    FlakyHeap::install(heap_blocks);
    std::mt19937 rng(1217);

    struct Case {
        int32_t size;   // a kvAlloc size, or 0: items of the pool taken directly
        int pool;
        uint32_t chunks;
    } cases[] = {{8192, 11, 40}, {100, 5, 400}, {0, kPoolFcb, 300}, {0, kPoolDataPage, 3}};
    for (const Case& c : cases) {
        const uint32_t per_chunk = inst.pool_items_per_chunk[c.pool];
        const size_t bytes = c.size ? static_cast<size_t>(c.size) : inst.pool_item_size[c.pool];
        const size_t block = (sizeof(PoolChunk) + 7) / 8 * 8 +
                             static_cast<size_t>(per_chunk) * (sizeof(PoolChunk*) + inst.pool_item_size[c.pool]);
        const size_t fit = block > kMaxParkedBytes ? 0 : kMaxParkedBytes / block;
        for (int round = 0; round < 3; ++round) {
            const size_t heap_before = heap_blocks.size();
            std::vector<uint8_t*> items;
            for (uint32_t i = 0; i < c.chunks * per_chunk; ++i) {
                uint8_t* p = take_block(c.size, c.pool);
                ASSERT_NE(p, nullptr);
                ASSERT_TRUE(all_zero(p, bytes)) << "pool " << c.pool << " round " << round;
                std::memset(p, 0x5A, bytes);
                items.push_back(p);
            }
            EXPECT_EQ(inst.pools[c.pool].chunks, c.chunks);
            EXPECT_EQ(inst.pools[c.pool].parked_bytes, 0u) << "parked blocks are taken first";
            // All but the first round take the parked blocks and the rest
            // from the heap.
            EXPECT_EQ(heap_blocks.size() - heap_before, round == 0 ? c.chunks : c.chunks - 1 - fit)
                << "pool " << c.pool << " round " << round;
            give_back_shuffled(items, c.size, c.pool, rng);
            check_pool(c.pool);
            // One chunk stays; of the others, as many blocks as fit are parked.
            EXPECT_EQ(inst.pools[c.pool].chunks, 1u);
            EXPECT_EQ(inst.pools[c.pool].parked_bytes, fit * block) << "pool " << c.pool;
            EXPECT_EQ(heap_blocks.size(), heap_before + (round == 0 ? 1 + fit : 0))
                << "pool " << c.pool << ": the blocks beyond the reserve go back to the heap";
        }
        kvPoolFreeList(c.pool);
    }
    EXPECT_TRUE(heap_blocks.empty()) << heap_blocks.size() << " heap blocks not given back";
    EXPECT_EQ(FlakyHeap::foreign_frees, 0);
}
