// Deletion cases: the only key, a key with another position (3, logged),
// an absent key (4, or 0 where the index allows it), a middle leaf emptied
// and reused by the next split, the root collapsing onto its other child,
// and the unique-value delete.
#include <string>
#include <vector>

#include "files/keydelete.h"
#include "kth_failure.h"
#include "platform/seam.h"
#include "keyinsert_fixture.h"

namespace {

using idxbuild::TreeSpec;



class KeyDeleteEdges : public KeyInsertTest {
protected:
    int16_t del(uint32_t v, uint64_t pos)
    {
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        const Key k = key_of(v);
        return DELKEYPOS(1, k.data(), static_cast<uint32_t>(pos));
    }
};

TEST_F(KeyDeleteEdges, OnlyKeyLeavesAnEmptyLeafRoot)
{
    FCB* f = open_index(spec_of(1));
    const uint64_t root = hget64(f, hdroff::kRoot);
    ASSERT_EQ(del(10, 1000), 0);
    const treecheck::Result r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(hget64(f, hdroff::kRoot), root);
    EXPECT_EQ(entries(f), 0u);
    EXPECT_EQ(FRSKEY(1, nullptr), 0u);
    EXPECT_EQ(del(10, 1000), 4);
}

TEST_F(KeyDeleteEdges, WrongPositionAndAbsentKeys)
{
    FCB* f = open_index(spec_of(5));
    EXPECT_EQ(del(20, 7), 3);
    EXPECT_TRUE(log_has("KMAT_ERR:   indx: 0 3e9x  call: 0 7x"));
    EXPECT_EQ(del(25, 1), 4);
    EXPECT_EQ(entries(f), 5u);
    f->hdr[hdroff::kXModeBits] |= 0x20;
    EXPECT_EQ(del(25, 1), 0);
    EXPECT_EQ(entries(f), 5u);
}

// The KMAT_ERR line names the stored and the given position with their high
// words; recovery and the partition-maintenance override keep it out of the
// log (the error stays 3).
TEST_F(KeyDeleteEdges, WrongPositionLineAndWhenItIsKept)
{
    struct Case {
        const char* name;
        bool huge, recovery, override_;
        const char* line;   // null: none
    };
    const Case cases[] = {
        {"8-byte positions", true, false, false, "KMAT_ERR:   indx: 1 3e9x  call: 2 7x"},
        {"recovery", false, true, false, nullptr},
        {"partition maintenance", false, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(3);
        TreeSpec spec = spec_of(5);
        spec.g.huge = c.huge;
        if (c.huge) spec.positions[1] |= 1ull << 32;
        FCB* f = open_index(spec);
        inst().recovery_active = c.recovery ? 1 : 0;
        inst().partition_override = c.override_ ? 1 : 0;
        EXPECT_EQ(del(20, c.huge ? (2ull << 32) | 7 : 7), 3);
        inst().recovery_active = 0;
        inst().partition_override = 0;
        if (c.line != nullptr) {
            EXPECT_TRUE(log_has(c.line));
        } else {
            EXPECT_FALSE(log_has("KMAT_ERR"));
        }
        EXPECT_EQ(entries(f), 5u);
    }
}

TEST_F(KeyDeleteEdges, EmptiedMiddleLeafGoesToTheListAndIsReused)
{
    begin(4);
    idxbuild::Tree t;
    FCB* f = open_index(spec_of(12, 3, 8), &t);   // four leaves of three keys under one root
    ASSERT_EQ(t.leaves.size(), 4u);
    for (uint32_t i = 4; i <= 6; ++i) ASSERT_EQ(del(10 * i, 1000 + i - 1), 0);
    treecheck::Result r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(r.leaves.size(), 3u);
    EXPECT_EQ(hget64(f, hdroff::kDelstk), t.leaves[1]);
    EXPECT_EQ(entries(f), 9u);
    // the first leaf emptied stays in the chain
    for (uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(del(10 * i, 1000 + i - 1), 0);
    r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(r.leaves.front(), t.leaves[0]);
    // fill the last leaf until it splits: the listed leaf is taken again
    const uint64_t numrec = hget64(f, hdroff::kNumrec);
    uint32_t v = 200;
    while (hget64(f, hdroff::kDelstk) != 0) ASSERT_EQ(add(key_of(v++), 5), 0);
    EXPECT_EQ(hget64(f, hdroff::kNumrec), numrec);
    r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
}

// An index made with key flag 0x10 (byte 59 of its header 16) keeps an
// emptied middle leaf in the chain rather than listing it.
TEST_F(KeyDeleteEdges, IndexCreatedWithKeyFlag10KeepsEmptiedLeaves)
{
    begin(4, 512);
    idxbuild::Geometry g;
    g.node_size = 512;
    g.key_len = 8;
    g.key_flags = 0x10;
    FCB* f = created_index(g);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->hdr[hdroff::kKeyFlag10], 0x10);
    std::map<Key, uint64_t> model;
    for (uint32_t i = 1; i <= 160; ++i) {
        ASSERT_EQ(add(key_of(10 * i), 1000 + i), 0);
        model.emplace(key_of(10 * i), 1000 + i);
    }
    treecheck::Result r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
    ASSERT_GE(r.leaves.size(), 3u);
    const std::vector<uint64_t> leaves = r.leaves;
    // every key of the second leaf
    const std::string file = flush(f);
    const uint32_t first_count = static_cast<uint8_t>(file[leaves[0] + 8]);
    const uint32_t second_count = static_cast<uint8_t>(file[leaves[1] + 8]);
    for (uint32_t i = first_count + 1; i <= first_count + second_count; ++i) {
        ASSERT_EQ(del(10 * i, 1000 + i), 0);
        model.erase(key_of(10 * i));
    }
    EXPECT_EQ(hget64(f, hdroff::kDelstk), 0u);
    r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(r.leaves, leaves);
    EXPECT_EQ(r.empty_inner_leaves, 1u);
    expect_walks(1, 8, model);
}

// With a node on the deleted-node list, a split takes it unless byte 59 of
// the index header says the list is not used (1, or the key flag 0x10 that
// create stores there); then the file grows instead and the list stays.
TEST_F(KeyDeleteEdges, ByteFiftyNineDecidesWhetherASplitTakesAListedNode)
{
    for (const uint8_t byte59 : {0, 1, 0x10}) {
        SCOPED_TRACE(static_cast<int>(byte59));
        begin(4);
        idxbuild::Tree t;
        FCB* f = open_index(spec_of(12, 3, 8), &t);   // four leaves of three keys under one root
        for (uint32_t i = 4; i <= 6; ++i) ASSERT_EQ(del(10 * i, 1000 + i - 1), 0);
        const uint64_t listed = hget64(f, hdroff::kDelstk);
        ASSERT_EQ(listed, t.leaves[1]);
        f->hdr[hdroff::kKeyFlag10] = byte59;
        const uint64_t numrec = hget64(f, hdroff::kNumrec);
        const uint32_t splits = inst().node_splits;
        for (uint32_t v = 200; inst().node_splits == splits; ++v) ASSERT_EQ(add(key_of(v), 5), 0);
        if (byte59 == 0) {
            EXPECT_EQ(hget64(f, hdroff::kDelstk), 0u);
            EXPECT_EQ(hget64(f, hdroff::kNumrec), numrec);
        } else {
            EXPECT_EQ(hget64(f, hdroff::kDelstk), listed);
            EXPECT_GT(hget64(f, hdroff::kNumrec), numrec);
        }
        const treecheck::Result r = treecheck::check_index(flush(f));
        ASSERT_TRUE(r.ok()) << r.faults.front();
    }
}

TEST_F(KeyDeleteEdges, EmptiedUpperNodeLeavesAndItsLeftNeighbourLinksPast)
{
    begin(4);
    idxbuild::Tree t;
    // nine leaves of two keys, three nodes of three leaves above them, a root
    FCB* f = open_index(spec_of(18, 2, 3), &t);
    ASSERT_EQ(t.levels, 3u);
    const uint64_t nodes = treecheck::check_index(file_).nodes;
    // every leaf under the middle upper node: the node leaves too, the root
    // keeps two entries, and the first upper node's right link skips it
    for (uint32_t i = 7; i <= 12; ++i) ASSERT_EQ(del(10 * i, 1000 + i - 1), 0);
    const treecheck::Result r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(r.keys.size(), 12u);
    EXPECT_EQ(r.levels, 3u);
    EXPECT_EQ(r.nodes, nodes - 4);
    NodeBuffer* root = kvgetnod(kNodeFetch, 0, hget32(f, hdroff::kRoot), f);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->hdr.nodsiz, 2);
    for (uint32_t i = 1; i <= 18; ++i) {
        const bool gone = i >= 7 && i <= 12;
        EXPECT_EQ(EQLKEY(1, key_of(10 * i).data()), gone ? 0u : 1000 + i - 1) << i;
    }
}

TEST_F(KeyDeleteEdges, UniqueValueDelete)
{
    FCB* f = open_index(spec_of(4));
    const Key k = key_of(30);
    EXPECT_EQ(DELUNIQKEY(1, k.data()), 1002u);
    EXPECT_EQ(entries(f), 3u);
    EXPECT_EQ(DELUNIQKEY(1, k.data()), 0u);
    EXPECT_EQ(inst().uerr_cod, 4);
}

// A value names no one entry of a duplicates index (5), and a superfile's
// directory index is changed only through its own routines (416): nothing
// is removed.
TEST_F(KeyDeleteEdges, UniqueValueDeleteRefusesDuplicatesAndDirectoryIndexes)
{
    for (const bool dup : {true, false}) {
        SCOPED_TRACE(dup ? "duplicates" : "directory");
        begin(3);
        TreeSpec spec = spec_of(4);
        spec.g.dup = dup;
        FCB* f = open_index(spec);
        if (!dup) hset16(f, hdroff::kSuperRole, 6);
        inst().high_word = 9;
        EXPECT_EQ(DELUNIQKEY(1, spec.keys[1].data()), 0u);
        EXPECT_EQ(inst().uerr_cod, dup ? 5 : 416);
        EXPECT_EQ(inst().high_word, 0u);
        EXPECT_EQ(entries(f), 4u);
        hset16(f, hdroff::kSuperRole, 0);   // a directory index has no header of its own to write
        EXPECT_EQ(treecheck::check_index(flush(f)).keys.size(), 4u);
    }
}

}  // namespace

namespace {

// The level count kept in a 384-byte extended header: read at open, raised
// by a new root and written with the header (the checker compares it with
// the tree's depth in the file).
TEST_F(KeyDeleteEdges, LevelCountIsReadAtOpenAndFollowsTheRoot)
{
    extended_ = true;
    idxbuild::Tree t;
    FCB* f = open_index(spec_of(18, 2, 3), &t);
    ASSERT_EQ(t.levels, 3u);
    EXPECT_EQ(static_cast<int32_t>(xget32(f, xhdroff::kLevelCount)), 3);
    // -2: recomputed from the descent at the next add
    xset32(f, xhdroff::kLevelCount, static_cast<uint32_t>(-2));
    ASSERT_EQ(add(key_of(999), 5), 0);
    EXPECT_EQ(static_cast<int32_t>(xget32(f, xhdroff::kLevelCount)), 3);
    treecheck::Result r;
    std::string img;
    uint32_t v = 1000;
    // ascending adds until the root splits (the tree checked once, at the end)
    const uint64_t root = hget64(f, hdroff::kRoot);
    while (hget64(f, hdroff::kRoot) == root && v < 200000) ASSERT_EQ(add(key_of(v++), 5), 0);
    img = flush(f);
    r = treecheck::check_index(img);
    ASSERT_TRUE(r.ok()) << r.faults.front();
    ASSERT_EQ(r.levels, 4u);
    EXPECT_EQ(static_cast<int32_t>(xget32(f, xhdroff::kLevelCount)), 4);
    EXPECT_EQ(hdrcodec::decode(std::vector<uint8_t>(img.begin(), img.begin() + 512)).level_count, 4);
}

}  // namespace

namespace {

// A delete that empties a leaf and its upper node (the upper node's left
// neighbour relinked, the root's entry removed, both pushed on the list),
// one that removes an upper node's last child (its new last key carried up
// as the separator), and one that changes a leaf's last key, with the
// k-th write or read failing (write-through, or writes made when the pool
// evicts): the error comes
// back, and either the index is marked for rebuild or the tree is sound.
TEST_F(KeyDeleteEdges, AFailingWriteOrReadInADeleteIsReported)
{
    struct Case {
        const char* name;
        bool reads;
        uint32_t first, last;   // keys 10*first .. 10*last deleted, the last under failure
        uint16_t file_mode;     // 0x40 write-through; 0: writes when the pool of 3 evicts
        uint8_t key_flags = 0;  // 0xC: leading and trailing compression
    };
    const Case cases[] = {
        {"emptied upper node, writes", false, 7, 12, 0x40},
        {"emptied upper node, reads", true, 7, 12, 0x40},
        {"last child of an upper node, writes", false, 5, 6, 0x40},
        {"last key of a leaf, reads", true, 4, 4, 0x40},
        {"emptied upper node, evictions", false, 7, 12, 0},
        {"emptied upper node, reads, evictions", true, 7, 12, 0},
        {"compressed, emptied upper node, writes", false, 7, 12, 0x40, 0xC},
        {"compressed, last child of an upper node, reads", true, 5, 6, 0x40, 0xC},
        {"compressed, last child of an upper node, evictions", false, 5, 6, 0, 0xC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool failed_some = false;
        for (int k = 1; k < 60; ++k) {
            SCOPED_TRACE(k);
            begin(3);
            TreeSpec spec = spec_of(18, 2, 3);
            spec.g.key_flags = c.key_flags;
            FCB* f = open_index(spec, nullptr, c.file_mode);
            for (uint32_t i = c.first; i < c.last; ++i) ASSERT_EQ(del(10 * i, 1000 + i - 1), 0);
            SeamGuard guard;
            failing::countdown = k;
            failing::failed = 0;
            if (c.reads) plat().file.read_at = failing::read_at;
            else plat().file.write_at = failing::write_at;
            const int16_t rc = del(10 * c.last, 1000 + c.last - 1);
            plat().file.read_at = plat_defaults().file.read_at;
            plat().file.write_at = plat_defaults().file.write_at;
            if (failing::failed == 0) {
                EXPECT_EQ(rc, 0);
                const treecheck::Result r = treecheck::check_index(flush(f));
                EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.faults.front());
                break;
            }
            failed_some = true;
            EXPECT_NE(rc, 0);
            if (f->hdr[hdroff::kUpdFlag] == 'R') continue;
            const treecheck::Result r = treecheck::check_index(flush(f));
            EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.faults.front());
        }
        EXPECT_TRUE(failed_some);
    }
}

}  // namespace
