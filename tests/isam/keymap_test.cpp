// The ISAM key maps: allocation at ISAM start, growth with the file table
// (with every allocation failing in turn through the platform seam),
// release at engine stop, reservation of file numbers, the lock step and
// the segment accessors over files the file layer opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fcb.h"
#include "files/open.h"
#include "isam/isam.h"
#include "platform/seam.h"
#include "support/heap_watch.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

namespace {

EngineInstanceState& inst()
{
    return kvCur();
}

// Every block the key-map tables hold: the four arrays and each slot's three.
std::set<void*> table_blocks()
{
    std::set<void*> b;
    EngineInstanceState& s = inst();
    b.insert(s.key_maps);
    b.insert(s.key_segs);
    b.insert(s.index_lists);
    b.insert(s.phys_lists);
    for (int32_t i = 0; i < s.key_map_slots; ++i) {
        b.insert(s.key_segs[i]);
        b.insert(s.index_lists[i]);
        b.insert(s.phys_lists[i]);
    }
    return b;
}

void expect_free_slot(int32_t i)
{
    const IsamKeyMap& m = inst().key_maps[i];
    EXPECT_EQ(m.kv_dtmap, 0) << i;
    EXPECT_EQ(m.kv_rvmap, -1) << i;
    EXPECT_EQ(m.relative_key, 0xFFFF) << i;
    EXPECT_EQ(m.key_type, 0xFFFF) << i;
    EXPECT_EQ(m.index_name, nullptr) << i;
    for (int s = 0; s < kIndexListSlots; ++s) ASSERT_EQ(inst().index_lists[i][s], 0xFFFF) << i;
}

void expect_no_tables()
{
    EngineInstanceState& s = inst();
    EXPECT_EQ(s.key_maps, nullptr);
    EXPECT_EQ(s.key_segs, nullptr);
    EXPECT_EQ(s.index_lists, nullptr);
    EXPECT_EQ(s.phys_lists, nullptr);
    EXPECT_EQ(s.key_map_slots, 0);
    EXPECT_EQ(s.isam_flags & kIsamFlagKeyMaps, 0u);
}

class KeyMaps : public ::testing::Test {
protected:
    void SetUp() override { drop_all_instances(); }
    void TearDown() override
    {
        if (kvGetCurrentInstance() != nullptr && inst().engine_started) kvstopfiles();
        drop_all_instances();
    }
    uint16_t start(int16_t files) { return kvkeymapalloc(6, files, 16, 6, 33); }
    LogCapture log_;
};

TEST_F(KeyMaps, StartChecksTheFileCount)
{
    struct Case {
        int16_t files;
        uint16_t code;
    };
    const Case cases[] = {{30001, 182}, {30003, 182}, {30004, 104}, {32767, 104}, {-1, 11}};
    for (const Case& c : cases) {
        drop_all_instances();
        EXPECT_EQ(start(c.files), c.code) << c.files;
        EXPECT_EQ(inst().uerr_cod, c.code) << c.files;
        EXPECT_EQ(inst().engine_started, 0u) << c.files;
        expect_no_tables();
    }

    drop_all_instances();
    ASSERT_EQ(start(30000), 0) << inst().uerr_cod;
    EXPECT_EQ(inst().key_map_slots, 30003);
    EXPECT_EQ(inst().file_table_size, 30003);
    EXPECT_NE(inst().isam_flags & kIsamFlagKeyMaps, 0u);
    EXPECT_EQ(inst().isam_file_words[0], 30002);
    EXPECT_EQ(inst().isam_file_words[1], 30001);
    EXPECT_EQ(inst().isam_file_words[2], 30000);
    for (int32_t i = 0; i < 30003; ++i) expect_free_slot(i);

    // a second start while the engine runs changes nothing
    IsamKeyMap* maps = inst().key_maps;
    EXPECT_EQ(start(3), 125);
    EXPECT_EQ(inst().uerr_cod, 125);
    EXPECT_EQ(inst().key_maps, maps);
    EXPECT_EQ(inst().key_map_slots, 30003);
}

// A start whose engine start fails leaves neither tables nor the started
// bit, so that file-table growth does not take tables for granted; the
// instance can be started afterwards.
TEST_F(KeyMaps, FailedEngineStartLeavesNoTablesAndTheBitClear)
{
    HeapWatch heap;
    EXPECT_EQ(kvkeymapalloc(3, 2, 16, 0x8000, 33), 10);   // too many data buffers
    EXPECT_EQ(inst().uerr_cod, 10);
    EXPECT_EQ(inst().engine_started, 0u);
    expect_no_tables();

    ASSERT_EQ(start(2), 0) << inst().uerr_cod;
    EXPECT_EQ(inst().key_map_slots, 5);
    const std::set<void*> blocks = table_blocks();
    for (void* b : blocks) EXPECT_EQ(heap.live.count(b), 1u);
}

// Engine stop calls the release with a count of 0: every slot's tables go,
// not only the arrays.
TEST_F(KeyMaps, EngineStopFreesEverySlot)
{
    HeapWatch heap;
    ASSERT_EQ(start(40), 0);
    char* name = kvstrdup("customer_by_name");
    ASSERT_NE(name, nullptr);
    inst().key_maps[7].index_name = name;
    const std::set<void*> blocks = table_blocks();
    ASSERT_EQ(blocks.size(), 4u + 3u * 43u);
    ASSERT_EQ(kvstopfiles(), 0);
    for (void* b : blocks) EXPECT_EQ(heap.live.count(b), 0u) << "table block left behind";
}

// The tables of 131 slots with every byte set from a seed, names included.
void fill_tables(uint32_t seed)
{
    std::mt19937 rng(seed);
    EngineInstanceState& s = inst();
    for (int32_t i = 0; i < s.key_map_slots; ++i) {
        IsamKeyMap& m = s.key_maps[i];
        m.kv_dtmap = static_cast<uint16_t>(rng() % 4);
        m.kv_rvmap = static_cast<int16_t>(rng());
        m.relative_key = static_cast<uint16_t>(rng());
        m.key_type = static_cast<uint16_t>(rng());
        m.key_flags = static_cast<uint16_t>(rng());
        m.pad_byte = static_cast<uint8_t>(rng());
        m.seg_beyond_fixed = static_cast<uint8_t>(rng() & 1);
        if (i % 10 == 3) m.index_name = kvstrdup(("idx" + std::to_string(i)).c_str());
        for (int k = 0; k < kMaxKeySegs; ++k)
            s.key_segs[i][k] = {static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
                                static_cast<int16_t>(rng()), static_cast<int32_t>(rng())};
        for (int k = 0; k < kIndexListSlots; ++k) {
            s.index_lists[i][k] = static_cast<uint16_t>(rng());
            s.phys_lists[i][k] = static_cast<uint16_t>(rng());
        }
    }
}

struct TableImage {
    std::vector<IsamKeyMap> maps;
    std::vector<std::vector<uint8_t>> slots;   // segments, list, physical list
};

TableImage image_of(int32_t slots)
{
    EngineInstanceState& s = inst();
    TableImage t;
    t.maps.assign(s.key_maps, s.key_maps + slots);
    for (int32_t i = 0; i < slots; ++i) {
        std::vector<uint8_t> b(kMaxKeySegs * sizeof(IsamKeySeg) + 2 * kIndexListSlots * 2);
        std::memcpy(b.data(), s.key_segs[i], kMaxKeySegs * sizeof(IsamKeySeg));
        std::memcpy(b.data() + kMaxKeySegs * sizeof(IsamKeySeg), s.index_lists[i], 256);
        std::memcpy(b.data() + kMaxKeySegs * sizeof(IsamKeySeg) + 256, s.phys_lists[i], 256);
        t.slots.push_back(std::move(b));
    }
    return t;
}

void expect_same(const TableImage& before, int32_t slots)
{
    const TableImage now = image_of(slots);
    ASSERT_EQ(std::memcmp(now.maps.data(), before.maps.data(), slots * sizeof(IsamKeyMap)), 0);
    for (int32_t i = 0; i < slots; ++i) ASSERT_EQ(now.slots[i], before.slots[i]) << i;
}

TEST_F(KeyMaps, GrowthKeepsEveryEntryAndFreesTheOldTables)
{
    HeapWatch heap;
    ASSERT_EQ(start(128), 0);
    ASSERT_EQ(inst().key_map_slots, 131);
    fill_tables(7);
    const TableImage before = image_of(131);
    const std::set<void*> old_blocks = table_blocks();

    // the file table grows to the needed number + 128
    ASSERT_EQ(kvgrowfcbs(131), 1);
    EXPECT_EQ(inst().file_table_size, 259);
    EXPECT_EQ(inst().key_map_slots, 259);
    expect_same(before, 131);
    for (int32_t i = 131; i < 259; ++i) expect_free_slot(i);
    for (void* b : old_blocks) EXPECT_EQ(heap.live.count(b), 0u) << "old table kept";
    EXPECT_STREQ(inst().key_maps[3].index_name, "idx3");

    // a number the tables already hold needs nothing
    IsamKeyMap* maps = inst().key_maps;
    EXPECT_EQ(kvkeymapgrow(200), 1);
    EXPECT_EQ(inst().key_maps, maps);
}

// Each allocation of the growth fails in turn: 0, the old tables as they
// were, and every block the failed growth took given back.
TEST_F(KeyMaps, GrowthFailingAtEachAllocationKeepsTheOldTables)
{
    HeapWatch heap;
    ASSERT_EQ(start(128), 0);
    fill_tables(11);
    const TableImage before = image_of(131);
    const std::set<void*> blocks = table_blocks();
    const std::set<void*> live = heap.live;

    // fail the first, second, ... allocation until the growth gets them all
    long k = 0;
    for (;; ++k) {
        HeapWatch::countdown = k;
        const int rc = kvkeymapgrow(259);
        HeapWatch::countdown = -1;
        if (rc == 1) break;
        ASSERT_EQ(rc, 0) << k;
        ASSERT_EQ(inst().key_map_slots, 131) << k;
        ASSERT_EQ(table_blocks(), blocks) << k;
        ASSERT_EQ(heap.live, live) << "blocks leaked at allocation " << k;
        expect_same(before, 131);
    }
    EXPECT_EQ(k, 4 + 3 * 259);   // four arrays, three tables per slot
    EXPECT_EQ(inst().key_map_slots, 259);
    expect_same(before, 131);
}

// Without tables there is nothing to grow: the growth refuses rather than
// building tables nobody allocated.
TEST_F(KeyMaps, GrowthWithoutTablesRefuses)
{
    ASSERT_EQ(kvInitEngine(3, 4, 16), 0);
    EXPECT_EQ(kvkeymapgrow(200), 0);
    kvkeymapfree(0);   // nothing held: nothing happens
    expect_no_tables();
}

TEST_F(KeyMaps, ReservationOfConsecutiveNumbers)
{
    ASSERT_EQ(start(20), 0);   // 23 slots
    struct Case {
        int16_t first, count;
        int16_t busy;          // slot in use before the call, -1 none
        uint16_t code;
        uint16_t file;         // isamerr_fil after an error
        std::vector<int> reserved;
    };
    const Case cases[] = {
        {10, 2, -1, 0, 0, {10, 11, 12}},
        {10, 2, 12, 46, 12, {}},
        {10, 2, 10, 46, 10, {}},
        {0, 0, -1, 0, 0, {0}},
        {20, 2, -1, 0, 0, {20, 21, 22}},
        {20, 3, -1, 22, 20, {}},            // first + count = N
        {-1, 2, -1, 22, 0xFFFF, {}},
        {5, -1, -1, 0, 0, {}},              // a negative count reserves nothing
    };
    for (const Case& c : cases) {
        for (int32_t i = 0; i < 23; ++i) inst().key_maps[i].kv_dtmap = 0;
        if (c.busy >= 0) inst().key_maps[c.busy].kv_dtmap = 3;
        inst().isamerr_cod = 0;
        inst().isamerr_fil = 0;
        EXPECT_EQ(kvisamreserve(c.first, c.count), c.code) << c.first << "," << c.count;
        if (c.code != 0) {
            EXPECT_EQ(inst().isamerr_cod, c.code);
            EXPECT_EQ(inst().isamerr_fil, c.file);
        }
        for (int32_t i = 0; i < 23; ++i) {
            const bool want = std::count(c.reserved.begin(), c.reserved.end(), i) != 0;
            const uint16_t expected = i == c.busy ? 3 : want ? 1 : 0;
            EXPECT_EQ(inst().key_maps[i].kv_dtmap, expected) << c.first << "," << c.count << " slot " << i;
        }
    }
}

TEST_F(KeyMaps, LockStep)
{
    ASSERT_EQ(start(4), 0);
    struct Case {
        int32_t mode;
        uint16_t pending_error;
        uint32_t high, low;
        uint16_t code;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},           // mode 0 never looks at the position
        {5, 0, 0, 0, 0},
        {1, 0, 0, 0, 29},
        {1, 0, 0, 0x200, 0},
        {1, 0, 1, 0, 0},
        {1, 158, 0, 0x200, 158},   // a failed read's code is passed on
        {0, 36, 0, 0, 36},
    };
    for (const Case& c : cases) {
        inst().isam_lock_mode = c.mode;
        inst().uerr_cod = c.pending_error;
        inst().isamerr_cod = 0;
        inst().isamerr_fil = 0;
        inst().new_record_lock = 1;
        EXPECT_EQ(kvisamlockrec(nullptr, c.high, c.low, 2), c.code) << c.mode << " " << c.low;
        EXPECT_EQ(inst().uerr_cod, c.code);
        if (c.code != 0) {
            EXPECT_EQ(inst().isamerr_cod, c.code);
            EXPECT_EQ(inst().isamerr_fil, 2);
        }
        EXPECT_EQ(inst().new_record_lock, c.pending_error != 0 ? 1 : 0);
    }
    inst().isam_lock_mode = 0;
    inst().uerr_cod = 0;
}

// Key maps built through the accessors over a data and an index file that
// the file layer created and opened.
TEST_F(KeyMaps, SegmentsOverOpenedFiles)
{
    ASSERT_EQ(start(8), 0);
    const std::string dat = log_.dir().file("k.dat");
    const std::string idx = log_.dir().file("k.idx");
    XCREblk x{};
    ASSERT_EQ(CREATEDATFILX(1, dat.c_str(), 32, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
    ASSERT_EQ(CREATEIDXFILX(2, idx.c_str(), 12, 0, 0, 0, 4096, 0, 0, nullptr, nullptr, &x), 0)
        << inst().uerr_cod;
    ASSERT_EQ(CLOSEFILE(1, 0), 0);

    // the data file's list as an ISAM open leaves it, then a plain open
    uint16_t* list = inst().index_lists[1];
    list[0] = 2;
    list[1] = kIndexListMember;
    list[2] = 5;
    kvidxlistclear(1, 2);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[1], kIndexListMember);
    for (int s = 2; s < kIndexListSlots; ++s) ASSERT_EQ(list[s], 0xFFFF);
    ASSERT_EQ(OPENFILE(1, dat.c_str(), 0), 0) << inst().uerr_cod;
    for (int s = 0; s < kIndexListSlots; ++s) ASSERT_EQ(list[s], 0xFFFF);

    EXPECT_EQ(kvsegset(2, -1, 0x11, ' ', 1), 1);   // data file 1, null-key rule 1, pad blank
    EXPECT_EQ(inst().key_maps[2].kv_rvmap, 1);
    EXPECT_EQ(inst().key_maps[2].key_flags, 0x11);
    EXPECT_EQ(inst().key_maps[2].pad_byte, ' ');
    EXPECT_EQ(kvsegset(2, 0, 4, 4, 8), 8);
    EXPECT_EQ(kvsegset(2, 1, 0, 8, 0x10D), 0x10D);
    EXPECT_EQ(kvsegset(2, 2, 3, 20, 13), 13);
    EXPECT_EQ(kvsegend(2, 3), 0);
    EXPECT_EQ(kvsegcount(2), 3);
    EXPECT_EQ(kvsegget(2, 1, 1), 8);
    EXPECT_EQ(kvsegget(2, 1, 2), 0x10D);
    EXPECT_EQ(kvsegget(2, 2, 3), 3);
    EXPECT_EQ(kvsegget(2, 3, 3), 0xFFFF);
    EXPECT_EQ(kvsegget(2, 1, 4), 0xFFFF);
    EXPECT_EQ(kvsegget(2, 16, 1), 0xFFFF);

    // segment 0 cannot be ended; 16 segments count as 16
    EXPECT_EQ(kvsegend(2, 0), 0);
    EXPECT_EQ(kvsegget(2, 0, 3), 4);
    for (int16_t s = 0; s < kMaxKeySegs; ++s) kvsegset(2, s, s, 1, 0);
    EXPECT_EQ(kvsegcount(2), 16);
    EXPECT_EQ(kvsegset(2, 16, 1, 1, 2), 2);   // past the table: nothing stored
    EXPECT_EQ(kvsegend(2, 16), 0);
    EXPECT_EQ(kvsegcount(2), 16);

    // numbers outside the tables touch nothing
    EXPECT_EQ(kvsegend(11, 1), 22);
    EXPECT_EQ(kvsegend(-1, 1), 22);
    EXPECT_EQ(kvsegget(11, 0, 1), 0xFFFF);
    EXPECT_EQ(kvsegset(-2, 0, 1, 1, 7), 7);
    EXPECT_EQ(kvsegcount(11), 0);
    kvidxlistclear(11, 0);
    kvidxlistclear(-1, 0);

    ASSERT_EQ(CLOSEFILE(1, 0), 0);
    ASSERT_EQ(CLOSEFILE(2, 0), 0);
}

TEST_F(KeyMaps, NameCopies)
{
    ASSERT_EQ(start(2), 0);
    EXPECT_EQ(kvstrdup(nullptr), nullptr);
    const char text[] = "first_field";
    char* copy = kvstrdup(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    EXPECT_EQ(kvAllocSize(copy), sizeof text);
    kvFree(copy);
    char* empty = kvstrdup("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    kvFree(empty);
}

}  // namespace
