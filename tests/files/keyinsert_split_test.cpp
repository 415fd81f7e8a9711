// Node splits and their rules, new roots, where new nodes come from, the
// level limit, the equal-key cases of an add, and failures: no node to be
// had (the add fails and nothing changes) and node writes failing inside a
// split (the error comes back and the index is marked for rebuilding).
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/keydelete.h"
#include "key_layouts.h"
#include "keyinsert_fixture.h"
#include "kth_failure.h"
#include "platform/seam.h"

namespace {

using idxbuild::Entry;
using idxbuild::Geometry;
using idxbuild::Node;
using idxbuild::TreeSpec;

Key key_of(uint32_t v, uint32_t len = 8)
{
    Key k(len, ' ');
    for (uint32_t i = 0; i < 4 && i < len; ++i) k[3 - i] = static_cast<uint8_t>(v >> (8 * i));
    return k;
}

TreeSpec plain_spec(uint32_t keys, uint32_t node_size = 512)
{
    TreeSpec s;
    s.g.node_size = node_size;
    s.g.key_len = 8;
    for (uint32_t i = 0; i < keys; ++i) {
        s.keys.push_back(key_of(10 * (i + 1)));
        s.positions.push_back(1000 + i);
    }
    return s;
}

// Entries a leaf of the plain geometry holds.
uint32_t leaf_capacity(const Geometry& g)
{
    return g.kbpn() / (g.ptr() + g.stored());
}

class KeyInsertSplit : public KeyInsertTest {};

TEST_F(KeyInsertSplit, FirstAddMakesALeafRootAndSplitsGrowTheTree)
{
    extended_ = true;
    TreeSpec spec = plain_spec(0);
    FCB* f = open_index(spec);
    ASSERT_EQ(add(key_of(5), 77), 0);
    std::string file = flush(f);
    treecheck::Result r = treecheck::check_index(file);
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(r.levels, 1u);
    EXPECT_EQ(hget64(f, hdroff::kRoot), hget64(f, hdroff::kFirstLeaf));
    EXPECT_NE(hget64(f, hdroff::kRoot), 0u);
    EXPECT_EQ(entries(f), 1u);
    EXPECT_EQ(static_cast<int32_t>(xget32(f, xhdroff::kLevelCount)), 1);
    NodeBuffer* root = kvgetnod(kNodeFetch, 0, hget32(f, hdroff::kRoot), f);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Key(root->keyarea + root->capacity, root->keyarea + root->capacity + 8), Key(8, 0xFF));

    // the first split of the root makes a non-leaf root of two entries,
    // the second keyed all ones, and raises the level count
    const uint32_t cap = leaf_capacity(spec.g);
    for (uint32_t i = 1; i <= cap; ++i) ASSERT_EQ(add(key_of(5 + i), 77 + i), 0);
    file = flush(f);
    r = treecheck::check_index(file);
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(r.levels, 2u);
    EXPECT_EQ(static_cast<int32_t>(xget32(f, xhdroff::kLevelCount)), 2);
    root = kvgetnod(kNodeFetch, 0, hget32(f, hdroff::kRoot), f);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->hdr.nodsiz, 2);
    EXPECT_EQ(Key(kvkeyptr(root, 2), kvkeyptr(root, 2) + 8), Key(8, 0xFF));
    EXPECT_GE(inst().node_splits, 1u);
}

// The fill of the leaves (all but the last) after a load in one order.
struct FillCase {
    const char* name;
    int order;            // 1 ascending, -1 descending, 0 random
    double low, high;     // bounds of the mean fill, as a share of a full leaf
};

TEST_F(KeyInsertSplit, RunCountersChooseTheSplitRule)
{
    const FillCase cases[] = {
        {"ascending", 1, 0.80, 0.90},
        {"descending", -1, 0.80, 0.90},
        {"random", 0, 0.55, 0.80},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        begin(4);
        TreeSpec spec = plain_spec(0);
        FCB* f = open_index(spec);
        std::vector<uint32_t> vals(3000);
        for (uint32_t i = 0; i < vals.size(); ++i) vals[i] = i + 1;
        if (c.order < 0) std::reverse(vals.begin(), vals.end());
        if (c.order == 0) std::shuffle(vals.begin(), vals.end(), std::mt19937(5));
        for (uint32_t v : vals) ASSERT_EQ(add(key_of(v), v), 0);
        const treecheck::Result r = treecheck::check_index(flush(f));
        ASSERT_TRUE(r.ok()) << r.faults.front();
        ASSERT_GT(r.leaves.size(), 3u);
        // the leaf at the far end of the run is partly filled: leave out both ends
        const double inner = static_cast<double>(vals.size()) / static_cast<double>(r.leaves.size());
        const double fill = inner / leaf_capacity(spec.g);
        EXPECT_GE(fill, c.low);
        EXPECT_LE(fill, c.high);
    }
}

TEST_F(KeyInsertSplit, CallersRuleHoldsUntilTheRunCounterSpeaks)
{
    // two splits of a full leaf, with a key at its middle, under each rule:
    // the left node keeps (n + 1) / 2, 6n / 7 or n / 7 + 1 entries
    const struct {
        uint32_t flags;
        uint32_t left;   // entries kept in the left node, n = capacity + 1
    } cases[] = {{0, 0}, {1, 1}, {2, 2}};
    for (const auto& c : cases) {
        begin(4);
        TreeSpec spec = plain_spec(0);
        spec.leaf_fill = 0;
        const uint32_t cap = leaf_capacity(spec.g);
        spec = plain_spec(cap);
        FCB* f = open_index(spec);
        ASSERT_EQ(add(key_of(10 * (cap / 2) + 5), 9, c.flags), 0);
        const treecheck::Result r = treecheck::check_index(flush(f));
        ASSERT_TRUE(r.ok()) << r.faults.front();
        ASSERT_EQ(r.leaves.size(), 2u);
        NodeBuffer* left = kvgetnod(kNodeFetch, 0, static_cast<uint32_t>(r.leaves[0]), f);
        ASSERT_NE(left, nullptr);
        const int32_t n = static_cast<int32_t>(cap) + 1;
        const int32_t want = c.left == 0 ? (n + 1) / 2 : c.left == 1 ? 6 * n / 7 : n / 7 + 1;
        EXPECT_EQ(left->hdr.nodsiz, want) << "flags " << c.flags;
    }
}

TEST_F(KeyInsertSplit, NewNodesComeFromTheDeletedListBeforeTheFileGrows)
{
    for (const uint8_t no_list : {0, 1}) {
        SCOPED_TRACE(no_list ? "list not used" : "list used");
        begin(4);
        TreeSpec spec = plain_spec(0);
        const uint32_t cap = leaf_capacity(spec.g);
        spec = plain_spec(cap);
        spec.deleted_nodes = 3;
        idxbuild::Tree t;
        FCB* f = open_index(spec, &t, 0, no_list);
        const uint64_t numrec = hget64(f, hdroff::kNumrec);
        const uint64_t head = hget64(f, hdroff::kDelstk);
        ASSERT_EQ(t.deleted.size(), 3u);
        ASSERT_EQ(add(key_of(3), 1), 0);   // the leaf root splits: a leaf and a root
        const treecheck::Result r = treecheck::check_index(flush(f));
        ASSERT_TRUE(r.ok()) << r.faults.front();
        if (no_list) {
            EXPECT_EQ(hget64(f, hdroff::kDelstk), head);
            EXPECT_EQ(hget64(f, hdroff::kNumrec), numrec + 2 * spec.g.node_size);
        } else {
            EXPECT_EQ(hget64(f, hdroff::kNumrec), numrec);
            EXPECT_EQ(hget64(f, hdroff::kDelstk), t.deleted[2]);
            EXPECT_EQ(hget64(f, hdroff::kRoot) == t.deleted[0] || hget64(f, hdroff::kRoot) == t.deleted[1], true);
        }
    }
}

TEST_F(KeyInsertSplit, NoNodeToBeHadLeavesTheTreeAsItWas)
{
    // a size limit at the present end: the file cannot grow; with one listed
    // node the split takes it and then fails on the root, and gives it back
    for (const uint32_t listed : {0u, 1u}) {
        SCOPED_TRACE(listed);
        begin(3);
        extended_ = true;
        xmode_extra_ = 0x80000;
        TreeSpec spec = plain_spec(0);
        const uint32_t cap = leaf_capacity(spec.g);
        spec = plain_spec(cap);
        spec.deleted_nodes = listed;
        idxbuild::Tree t;
        const idxbuild::Tree probe = idxbuild::build_tree(spec);
        uint64_t end = 0;
        for (const auto& n : probe.nodes) end = std::max<uint64_t>(end, n.pos + spec.g.node_size);
        size_limit_ = end;
        FCB* f = open_index(spec, &t);
        const std::string before = treecheck::check_index(file_).keys.size() == cap ? file_ : std::string();
        const uint64_t head = hget64(f, hdroff::kDelstk);
        EXPECT_EQ(add(key_of(3), 1), 667);
        const treecheck::Result r = treecheck::check_index(flush(f));
        ASSERT_TRUE(r.ok()) << r.faults.front();
        EXPECT_EQ(r.keys.size(), cap);
        EXPECT_EQ(entries(f), cap);
        EXPECT_EQ(hget64(f, hdroff::kDelstk), head);
        EXPECT_EQ(hget64(f, hdroff::kNumrec), end - 1);
        EXPECT_EQ(EQLKEY(1, key_of(3).data()), 0u);
        EXPECT_NE(EQLKEY(1, key_of(10).data()), 0u);
        EXPECT_FALSE(before.empty());
    }
}

// A chain of non-leaf nodes of one entry each above one leaf.
std::vector<Node> chain(const Geometry& g, uint32_t levels)
{
    std::vector<Node> nodes;
    const Key top = idxbuild::top_key(g);
    for (uint32_t i = 0; i < levels; ++i) {
        Node n;
        n.pos = g.node_size * (i + 1);
        n.leaf = false;
        n.entries.push_back(Entry{g.node_size * (i + 2), top});
        nodes.push_back(n);
    }
    Node leaf;
    leaf.pos = g.node_size * (levels + 1);
    leaf.entries.push_back(Entry{42, key_of(10)});
    leaf.high_key = top;
    nodes.push_back(leaf);
    return nodes;
}

TEST_F(KeyInsertSplit, FifteenNonLeafLevelsAreTooMany)
{
    for (const uint32_t levels : {14u, 15u}) {
        begin(4);
        Geometry g;
        g.node_size = 512;
        hdrcodec::Header h = idxbuild::index_header(g);
        h.root = g.node_size;
        h.entries = 1;
        h.first_leaf = g.node_size * (levels + 1);
        const std::vector<Node> nodes = chain(g, levels);
        h.numrec = h.phyrec = g.node_size * (levels + 2) - 1;
        FCB* f = index(h, g, nodes);
        ASSERT_EQ(kvkeybufs(f, 8), 0);
        const int16_t rc = add(key_of(20), 5);
        // a delete descends the same way
        inst().high_word = 0;
        const int16_t drc = DELKEYPOS(1, key_of(10).data(), 42);
        if (levels == 14) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(drc, 0);
        } else {
            EXPECT_EQ(rc, 527);
            EXPECT_EQ(drc, 527);
            EXPECT_NE(log_->text().find("Too many levels in b-tree structure..."), std::string::npos);
            EXPECT_EQ(f->hdr[hdroff::kUpdFlag], 'R');
        }
    }
}

TEST_F(KeyInsertSplit, EqualKeys)
{
    struct Case {
        const char* name;
        bool dup;
        uint16_t xbits;      // extended-mode bits of the index
        uint32_t flags;
        uint64_t pos;        // the second add's position (the first is 100)
        int16_t rc;
        uint64_t found;      // what EQLKEY finds for the key part afterwards
        uint64_t count;
    };
    const Case cases[] = {
        {"unique refused", false, 0, 0, 200, 2, 100, 1},
        {"unique same entry", false, 0x20, 0, 100, 0, 100, 1},
        {"unique other entry", false, 0x20, 0, 200, 2, 100, 1},
        {"unique replaced", false, 0, kAddReplace, 200, 0, 200, 1},
        {"duplicates other position", true, 0, 0, 200, 0, 100, 2},
        {"duplicates same entry", true, 0x20, 0, 100, 0, 100, 1},
        {"duplicates replace: no change", true, 0, kAddReplace, 100, 0, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(3);
        TreeSpec spec;
        spec.g.node_size = 512;
        spec.g.key_len = 12;
        spec.g.dup = c.dup;
        idxbuild::Tree t = idxbuild::build_tree(spec);
        t.header.xmode_bits |= c.xbits;
        t.header.numrec = t.header.phyrec = spec.g.node_size - 1;
        FCB* f = index(t.header, spec.g, {});
        ASSERT_EQ(kvkeybufs(f, 12), 0);
        Key k(12, 'q');
        ASSERT_EQ(add(k, 100), 0);
        inst().sysiocod = 0;
        EXPECT_EQ(add(k, c.pos, c.flags), c.rc);
        EXPECT_EQ(inst().uerr_cod, c.rc);
        if (c.rc == 0 && c.xbits) {
            EXPECT_EQ(inst().sysiocod, static_cast<uint16_t>(-837));
        }
        EXPECT_EQ(entries(f), c.count);
        Key target = k;
        if (c.dup) std::fill(target.end() - 4, target.end(), 0);
        const uint32_t low = c.dup ? GRTEQKEY(1, target.data(), nullptr) : EQLKEY(1, target.data());
        EXPECT_EQ(low, c.found);
        EXPECT_TRUE(treecheck::check_index(flush(f)).ok());
    }
}

TEST_F(KeyInsertSplit, RefusedAdds)
{
    TreeSpec spec = plain_spec(3);
    FCB* f = open_index(spec);
    (void)f;
    EXPECT_EQ(add(key_of(1), 0), 28);
    EXPECT_EQ(add(key_of(1), 5, kAddNotSup), 454);
    EXPECT_EQ(add(key_of(10), 5), 2);
    EXPECT_EQ(entries(f), 3u);
}


TEST_F(KeyInsertSplit, AReadFailingInASplitIsReportedAndMarksTheIndexOrChangesNothing)
{
    // a pool of three buffers: the split's nodes, the right neighbour and
    // the parent are read back from the file, and each read can be failed
    bool failed_some = false;
    for (int k = 1; k < 40; ++k) {
        SCOPED_TRACE(k);
        begin(3);
        TreeSpec spec = plain_spec(0);
        const uint32_t cap = leaf_capacity(spec.g);
        spec = plain_spec(cap * 3);
        spec.leaf_fill = cap;
        spec.fanout = 3;
        FCB* f = open_index(spec);
        SeamGuard guard;
        failing::countdown = k;
        failing::failed = 0;
        plat().file.read_at = failing::read_at;
        const int16_t rc = add(key_of(15), 1);
        plat().file.read_at = plat_defaults().file.read_at;
        if (failing::failed == 0) {
            EXPECT_EQ(rc, 0);
            const treecheck::Result r = treecheck::check_index(flush(f));
            EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.faults.front());
            EXPECT_TRUE(failed_some);
            return;
        }
        failed_some = true;
        EXPECT_NE(rc, 0);
        if (f->hdr[hdroff::kUpdFlag] == 'R') continue;
        const treecheck::Result r = treecheck::check_index(flush(f));
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.faults.front());
        EXPECT_TRUE(r.keys.size() == cap * 3 || r.keys.size() == cap * 3 + 1);
        EXPECT_EQ(entries(f), r.keys.size());
    }
    FAIL() << "the add never succeeded";
}

TEST_F(KeyInsertSplit, AWriteFailingInASplitIsReportedAndMarksTheIndex)
{
    // write-through: every node and header change is written at once, so
    // each write of an add that splits a leaf and its parent can be failed
    bool marked = false;
    for (int k = 1; k < 40; ++k) {
        SCOPED_TRACE(k);
        begin(3);
        TreeSpec spec = plain_spec(0);
        const uint32_t cap = leaf_capacity(spec.g);
        spec = plain_spec(cap * 3);
        spec.leaf_fill = cap;
        spec.fanout = 3;
        FCB* f = open_index(spec, nullptr, 0x40);
        const std::vector<uint8_t> before(file_.begin(), file_.end());
        SeamGuard guard;
        failing::countdown = k;
        failing::failed = 0;
        plat().file.write_at = failing::write_at;
        const int16_t rc = add(key_of(15), 1);
        plat().file.write_at = plat_defaults().file.write_at;
        if (failing::failed == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(treecheck::check_index(flush(f)).ok());
            EXPECT_TRUE(marked) << "no write inside the split was failed";
            return;
        }
        EXPECT_NE(rc, 0);
        if (f->hdr[hdroff::kUpdFlag] == 'R') {
            marked = true;
            continue;
        }
        // not marked: the tree is sound, with the key or without it (a
        // header write after the insertion may be what failed)
        const treecheck::Result r = treecheck::check_index(flush(f));
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.faults.front());
        EXPECT_TRUE(r.keys.size() == cap * 3 || r.keys.size() == cap * 3 + 1);
    }
    FAIL() << "the add never succeeded";
}

}  // namespace

namespace {

TEST_F(KeyInsertSplit, ABrokenDeletedListIsResetAndLogged)
{
    // the list head names a live leaf: logged, the list emptied, and the
    // split takes its nodes from the file end
    begin(4);
    TreeSpec spec = plain_spec(0);
    const uint32_t cap = leaf_capacity(spec.g);
    spec = plain_spec(cap);
    idxbuild::Tree t = idxbuild::build_tree(spec);
    t.header.numrec = t.header.phyrec = t.nodes.back().pos + spec.g.node_size - 1;
    t.header.delstk = t.root;
    FCB* f = index(t.header, spec.g, t.nodes);
    ASSERT_EQ(kvkeybufs(f, 8), 0);
    const uint64_t numrec = hget64(f, hdroff::kNumrec);
    ASSERT_EQ(add(key_of(3), 1), 0);
    EXPECT_EQ(hget64(f, hdroff::kDelstk), 0u);
    EXPECT_EQ(hget64(f, hdroff::kNumrec), numrec + 2 * spec.g.node_size);
    EXPECT_TRUE(log_has("KLNK_ERR: pos="));
    EXPECT_TRUE(log_has("Detected error in deleted node list, fixed list and retrying new node operation"));
    const treecheck::Result r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(r.keys.size(), cap + 1);
}

}  // namespace

namespace {

// Keys longer than 255 bytes with leading compression counted in single
// bytes: a key added in front of one that shares more than 255 bytes with
// it re-encodes that entry with a leading count that still fits its byte.
TEST_F(KeyInsertSplit, ALongSharedRunInFrontOfAnEntryKeepsItsCountInItsByte)
{
    TreeSpec spec;
    spec.g.node_size = 2048;
    spec.g.key_len = 300;
    spec.g.key_flags = 0x4;
    FCB* f = open_index(spec);
    std::vector<Key> keys;
    for (const uint8_t last : {'z', 'b', 'm', 'a'}) {
        Key k(300, 'q');
        k[280] = last;
        ASSERT_EQ(add(k, 100 + last), 0);
        keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    NodeBuffer* root = kvgetnod(kNodeFetch, 0, hget32(f, hdroff::kRoot), f);
    ASSERT_NE(root, nullptr);
    EXPECT_LT(root->bytesused, 2 * 304u) << "the keys should be compressed";
    const treecheck::Result r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
    ASSERT_EQ(r.keys.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(r.keys[i].key, keys[i]) << i;
        EXPECT_EQ(EQLKEY(1, keys[i].data()), 100u + keys[i][280]) << i;
    }
}

}  // namespace

namespace {

// Trailing compression alone: entries of one key differ in size by their
// pad. Two short entries in front of three long ones, split by the
// descending rule (one entry left, four right), would hand the new leaf
// more bytes than it holds; the split point moves until both halves fit.
TEST_F(KeyInsertSplit, TrailingCompressionSplitsWhereBothHalvesFit)
{
    begin(4, 512);
    Geometry g;
    g.node_size = 512;
    g.key_len = 100;
    g.key_flags = 0x8;
    FCB* f = created_index(g);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(hget16(f, hdroff::kKeyBytesPerNode), 319u);
    auto padded = [](uint8_t first, uint8_t rest) {
        Key k(100, rest);
        k[0] = first;
        return k;
    };
    const Key keys[] = {padded('x', 'x'), padded('y', 'y'), padded('b', ' '), padded('a', ' '), padded('z', 'z')};
    std::map<Key, uint64_t> model;
    uint64_t pos = 1000;
    for (const Key& k : keys) {
        ASSERT_EQ(add(k, pos, kSplitDescending), 0) << inst().uerr_cod;
        model.emplace(k, pos++);
    }
    EXPECT_NE(hdr_updflag(f), 'R');
    const treecheck::Result r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(r.levels, 2u);
    ASSERT_EQ(r.keys.size(), model.size());
    expect_walks(1, g.key_len, model);
    for (const auto& [k, p] : model) EXPECT_EQ(got(EQLKEY(1, k.data())), p);
}

}  // namespace

namespace {

// Splits of compressed entries take more nodes than they turn out to need
// (a parent without room for the longest entry may still hold the real
// one): the nodes taken and not used go back where they came from, so the
// file's nodes past the first are every one in the tree, and an insert-only
// run lists none. An index made with key flag 0x10 uses no deleted-node
// list and so shows a node left nowhere at once; the others would list it.
TEST_F(KeyInsertSplit, NodesASplitTookAndDidNotUseGoBack)
{
    struct Case {
        uint8_t flags;
        bool dup;
        bool ascending;
    };
    const Case cases[] = {{0x14, false, false}, {0x18, false, false}, {0x1C, false, false}, {0x1C, true, false},
                          {0x1C, false, true},  {0x0C, false, false}, {0x10, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << int{c.flags} << (c.dup ? " dup" : "")
                                          << (c.ascending ? " ascending" : ""));
        begin(4, 512);
        Geometry g;
        g.node_size = 512;
        g.key_len = 16;
        g.dup = c.dup;
        g.key_flags = c.flags;
        FCB* f = created_index(g);
        ASSERT_NE(f, nullptr);
        // the nodes lie behind the header and the resources create added
        const uint64_t made = hget64(f, hdroff::kNumrec) + 1;
        const uint64_t first = (made + g.node_size - 1) / g.node_size * g.node_size;
        std::mt19937 rng(59 + c.flags + (c.dup ? 7 : 0) + (c.ascending ? 3 : 0));
        std::vector<std::pair<Key, uint64_t>> adds;
        for (uint32_t i = 0; i < 1200; ++i) {
            const uint64_t p = keylayouts::make_position(g, rng);
            adds.emplace_back(keylayouts::with_tail(g, keylayouts::make_value(g, rng), p), p);
        }
        if (c.ascending) std::sort(adds.begin(), adds.end());
        std::map<Key, uint64_t> model;
        for (size_t i = 0; i < adds.size(); ++i) {
            const auto& [key, pos] = adds[i];
            const bool present = model.count(key) != 0;
            ASSERT_EQ(add(key, pos), present ? 2 : 0) << "add " << i;
            if (!present) model.emplace(key, pos);
            if ((i + 1) % 200 != 0) continue;
            const treecheck::Result r = treecheck::check_index(flush(f));
            ASSERT_TRUE(r.ok()) << "after " << i + 1 << ": " << r.faults.front();
            ASSERT_EQ(r.keys.size(), model.size());
            const uint64_t end = hget64(f, hdroff::kNumrec) + 1;
            ASSERT_EQ((end - first) % g.node_size, 0u);
            EXPECT_EQ((end - first) / g.node_size, r.nodes) << "after " << i + 1;
            EXPECT_EQ(r.listed, 0u) << "after " << i + 1;
        }
        EXPECT_GE(treecheck::check_index(flush(f)).levels, 3u) << "the run should split parents";
        expect_walks(1, g.key_len, model);
        ASSERT_EQ(CLOSEFILE(1, 0), 0);
    }
}

}  // namespace
