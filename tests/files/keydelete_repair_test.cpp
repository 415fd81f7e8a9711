// The repair of the levels above a leaf taken out of the tree, on shaped
// trees: the root collapsing onto its other child (header root, level count,
// the old root on the deleted-node list), and trees with nodes reached only
// through a left neighbour's right link (the state an unfinished split
// leaves), where a delete must never drop the entry or the link of a node
// that still holds keys.
#include <map>
#include <string>
#include <vector>

#include "files/keydelete.h"
#include "keyinsert_fixture.h"

namespace {

using idxbuild::Node;
using idxbuild::Tree;
using idxbuild::TreeSpec;



Node& node_at(Tree& t, uint64_t pos)
{
    for (Node& n : t.nodes) {
        if (n.pos == pos) return n;
    }
    throw std::out_of_range("no node there");
}

// Drops entry `gone` of a non-leaf node: the entry before it covers its
// child from now on, which is then reached through the right link only.
void fold_entry(Node& n, size_t gone)
{
    n.entries[gone - 1].key = n.entries[gone].key;
    n.entries.erase(n.entries.begin() + static_cast<std::ptrdiff_t>(gone));
}

class KeyDeleteRepair : public KeyInsertTest {
protected:
    int16_t del(uint32_t v)
    {
        inst().high_word = 0;
        const Key k = key_of(v);
        return DELKEYPOS(1, k.data(), 1000 + v / 10 - 1);
    }

    void expect_sound(FCB* f, const std::map<Key, uint64_t>& model)
    {
        const treecheck::Result r = treecheck::check_index(flush(f));
        ASSERT_TRUE(r.ok()) << r.faults.front();
        ASSERT_EQ(r.keys.size(), model.size());
        for (const auto& [k, p] : model) EXPECT_EQ(EQLKEY(1, k.data()), p) << k[3] + 0;
        expect_walks(1, 8, model);
    }
};

// The root keeps one child when its first child leaves: that child becomes
// the root, the level count word drops by one (a -2, recomputed at the next
// add, stays), and the old root goes onto the deleted-node list after the
// removed node. The first node of every level never leaves through a delete,
// so the shapes are made by hand: an empty first leaf alone under the
// root's first entry (two levels) or under the first upper node (three
// levels), cut out as the delete does before it repairs the levels above.
TEST_F(KeyDeleteRepair, RootCollapsesOntoItsOtherChild)
{
    struct Case {
        const char* name;
        bool three_levels;
        int32_t level_word;   // 0: the tree's depth
    };
    const Case cases[] = {
        {"two levels", false, 0},
        {"three levels", true, 0},
        {"three levels, level count to recompute", true, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(4);
        extended_ = true;
        TreeSpec spec = spec_of(c.three_levels ? 6 : 3, 3, 2);
        spec.empty_first_leaf = true;
        if (c.three_levels) {
            // the first upper node keeps only the empty leaf
            shape_ = [](Tree& t) {
                Node& root = node_at(t, t.root);
                Node& u0 = node_at(t, root.entries[0].ptr);
                Node& u1 = node_at(t, root.entries[1].ptr);
                u1.entries.insert(u1.entries.begin(), u0.entries.back());
                u0.entries.pop_back();
                root.entries[0].key = u0.entries.back().key;
            };
        }
        Tree t;
        FCB* f = open_index(spec, &t);
        shape_ = nullptr;
        ASSERT_EQ(t.levels, c.three_levels ? 3u : 2u);
        if (c.level_word != 0) xset32(f, xhdroff::kLevelCount, static_cast<uint32_t>(c.level_word));
        const uint64_t empty = t.leaves[0];
        const uint64_t next = t.leaves[1];
        const uint64_t old_root = t.root;
        Node& root = node_at(t, t.root);
        ASSERT_EQ(root.entries.size(), 2u);
        const uint64_t kept = root.entries[1].ptr;

        // the path of a descent to the empty leaf
        inst().npath_levels = static_cast<int32_t>(t.levels - 1);
        uint64_t at = t.root;
        for (uint32_t lv = 1; lv < t.levels; ++lv) {
            inst().npath_high[lv] = static_cast<uint32_t>(at >> 32);
            inst().npath_low[lv] = static_cast<uint32_t>(at);
            inst().npath_slot[lv] = 1;
            inst().npath_count[lv] = static_cast<uint32_t>(node_at(t, at).entries.size());
            inst().npath_full[lv] = 0;
            at = node_at(t, at).entries[0].ptr;
        }
        ASSERT_EQ(at, empty);
        NodeBuffer* right = kvgetnod(kNodeNoMarks, 0, static_cast<uint32_t>(next), f);
        ASSERT_NE(right, nullptr);
        right->hdr.predsr_low = 0;
        right->dirty = kNodeDirty;
        NodeBuffer* gone = kvgetnod(kNodeNoMarks, 0, static_cast<uint32_t>(empty), f);
        ASSERT_NE(gone, nullptr);
        ASSERT_EQ(rtnode81(gone, 0, static_cast<uint32_t>(empty), f), 0);

        ASSERT_EQ(kvdelupl81_rcv(0, static_cast<uint32_t>(next), f), 0);
        EXPECT_EQ(hget64(f, hdroff::kRoot), kept);
        const int32_t want = c.level_word != 0 ? c.level_word : static_cast<int32_t>(t.levels) - 1;
        EXPECT_EQ(static_cast<int32_t>(xget32(f, xhdroff::kLevelCount)), want);
        EXPECT_EQ(hget64(f, hdroff::kDelstk), old_root);
        const std::string img = flush(f);
        EXPECT_EQ(hdrcodec::decode(std::vector<uint8_t>(img.begin(), img.begin() + 512)).root, kept);
        const treecheck::Result r = treecheck::check_index(img);
        ASSERT_TRUE(r.ok()) << r.faults.front();
        EXPECT_EQ(r.levels, t.levels - 1);
        EXPECT_EQ(r.keys.size(), spec.keys.size());
        std::map<Key, uint64_t> model;
        for (size_t i = 0; i < spec.keys.size(); ++i) model.emplace(spec.keys[i], spec.positions[i]);
        expect_walks(1, 8, model);
        // the next add finds the depth again where the word was -2
        ASSERT_EQ(add(key_of(1000), 5), 0);
        EXPECT_EQ(static_cast<int32_t>(xget32(f, xhdroff::kLevelCount)), static_cast<int32_t>(t.levels) - 1);
        EXPECT_TRUE(treecheck::check_index(flush(f)).ok());
    }
}

// Trees in which a node is reached through its left neighbour's right link
// only, its keys covered by the neighbour's parent entry. Emptying a leaf
// next to such a node must keep every other key reachable: the leaf stays
// (empty) where its parent entry does not cover it alone, and an upper node
// that leaves is linked past from the node whose right link named it.
TEST_F(KeyDeleteRepair, NodesReachedByRightLinksKeepTheirKeys)
{
    struct Case {
        const char* name;
        uint32_t keys, leaf_fill, fanout;
        std::function<void(Tree&)> shape;
        uint32_t unlinked_upper_every;
        std::vector<uint32_t> deletes;
    };
    const Case cases[] = {
        // root [L0+L1, L2]: the emptied L1 hangs off the root's first entry,
        // and the root has two entries (the collapse's conditions)
        {"emptied leaf after a left neighbour, two-entry root", 9, 3, 8,
         [](Tree& t) { fold_entry(node_at(t, t.root), 1); }, 0, {40, 50, 60}},
        // root [L0, L1+L2, L3]: the emptied L1's right neighbour hangs off
        // L1's entry
        {"emptied leaf before a right-linked neighbour", 12, 3, 8,
         [](Tree& t) { fold_entry(node_at(t, t.root), 2); }, 0, {40, 50, 60}},
        // 26 leaves of two keys under U0 .. U5 of five leaves (U5: one),
        // root [U0, U1, U2+U3, U4, U5]: U4 empties and leaves; the node
        // whose right link names it is U3, not U2
        {"emptied upper node after a right-linked one", 52, 2, 5, nullptr, 3,
         {410, 420, 430, 440, 450, 460, 470, 480, 490, 500}},
        // U3 emptied: it sits in U2's run
        {"emptied upper node reached by a right link", 52, 2, 5, nullptr, 3,
         {310, 320, 330, 340, 350, 360, 370, 380, 390, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(4);
        shape_ = c.shape;
        Tree t;
        TreeSpec spec = spec_of(c.keys, c.leaf_fill, c.fanout);
        spec.unlinked_upper_every = c.unlinked_upper_every;
        FCB* f = open_index(spec, &t);
        ASSERT_EQ(t.levels, c.unlinked_upper_every ? 3u : 2u);
        shape_ = nullptr;
        ASSERT_TRUE(treecheck::check_index(file_).ok());
        std::map<Key, uint64_t> model;
        for (size_t i = 0; i < spec.keys.size(); ++i) model.emplace(spec.keys[i], spec.positions[i]);
        for (uint32_t v : c.deletes) {
            ASSERT_EQ(del(v), 0) << v;
            model.erase(key_of(v));
        }
        EXPECT_EQ(entries(f), model.size());
        expect_sound(f, model);
        // and adds go on into the repaired tree
        for (uint32_t v : c.deletes) {
            ASSERT_EQ(add(key_of(v), 1000 + v / 10 - 1), 0);
            model.emplace(key_of(v), 1000 + v / 10 - 1);
        }
        expect_sound(f, model);
    }
}

}  // namespace
