// Walks over an index made by the engine whose leaf links were then damaged
// (a link changed in the file): a step that lands on the leaf it left, or on
// a leaf whose keys do not continue the walk in key order, ends with 527 and
// the index marked for rebuilding, instead of serving keys again or out of
// order; a step taken again meets the same link.
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/open.h"
#include "keyinsert_fixture.h"

namespace {

using idxbuild::Geometry;

class KeyWalkLinks : public KeyInsertTest {
protected:
    // An index of 8-byte keys over at least four leaves, closed; its leaves
    // in key order and the keys each holds.
    void make()
    {
        begin(4, 512);
        Geometry g;
        g.node_size = 512;
        g.key_len = 8;
        FCB* f = created_index(g);
        ASSERT_NE(f, nullptr);
        for (uint32_t i = 0; i < 160; ++i) {
            ASSERT_EQ(add(key_of(10 * (i + 1)), 1000 + i), 0);
            keys_.push_back(key_of(10 * (i + 1)));
        }
        const std::string file = flush(f);
        const treecheck::Result r = treecheck::check_index(file);
        ASSERT_TRUE(r.ok()) << r.faults.front();
        ASSERT_GE(r.leaves.size(), 4u);
        leaves_ = r.leaves;
        for (uint64_t leaf : leaves_) {
            counts_.push_back(static_cast<uint8_t>(file[leaf + 8]) | static_cast<uint8_t>(file[leaf + 9]) << 8);
        }
        name_ = f->name;
        ASSERT_EQ(CLOSEFILE(1, 0), 0);
    }
    // Sets a link word (0 right, 4 left) of a leaf in the file.
    void link(size_t leaf, uint32_t word, size_t to)
    {
        std::fstream io(name_, std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(static_cast<std::streamoff>(leaves_[leaf] + word));
        for (int i = 0; i < 4; ++i) io.put(static_cast<char>(leaves_[to] >> (8 * i)));
    }
    // Steps from the first (last) key until a step gives nothing: the keys
    // given, never more than the index holds and one.
    std::vector<Key> walk(bool forward)
    {
        std::vector<Key> out_keys;
        Key out(8);
        uint32_t low = forward ? FRSKEY(1, out.data()) : LSTKEY(1, out.data());
        while (low != 0 && out_keys.size() <= keys_.size()) {
            out_keys.push_back(out);
            low = forward ? NXTKEY(1, out.data()) : PRVKEY(1, out.data());
        }
        return out_keys;
    }
    // The keys of the leaves 0 .. last (forward), or from the last leaf down
    // to leaf `last` (backward), in walking order.
    std::vector<Key> keys_through(bool forward, size_t last)
    {
        size_t n = 0;
        for (size_t i = 0; i < leaves_.size(); ++i) {
            if (forward ? i <= last : i >= last) n += counts_[i];
        }
        return forward ? std::vector<Key>(keys_.begin(), keys_.begin() + n)
                       : std::vector<Key>(keys_.rbegin(), keys_.rbegin() + n);
    }

    std::vector<Key> keys_;
    std::vector<uint64_t> leaves_;
    std::vector<uint32_t> counts_;
    std::string name_;
};

TEST_F(KeyWalkLinks, StepsOverABrokenLinkEndWith527)
{
    struct Case {
        const char* name;
        size_t leaf;
        uint32_t word;      // 0 the right link, 4 the left link
        size_t to;
        size_t also_leaf;   // a second link changed (the left link's partner), or none
        size_t also_to;
        bool forward;
        size_t last_served;   // the leaf whose keys the walk ends with
    };
    constexpr size_t kNone = ~size_t{0};
    constexpr size_t kLast = kNone - 1;   // the last leaf
    const Case cases[] = {
        {"right link onto itself", 0, 0, 0, kNone, 0, true, 0},
        {"right link back to an earlier leaf", 2, 0, 1, kNone, 0, true, 2},
        {"left link onto itself", 3, 4, 3, kNone, 0, false, 3},
        // the left neighbour's right link leads back, but its keys lie
        // above (the walk starts at the first key of leaf 1)
        {"left link to a later leaf", 1, 4, 2, 2, 1, false, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys_.clear();
        leaves_.clear();
        counts_.clear();
        make();
        if (HasFatalFailure()) return;
        auto at = [&](size_t i) { return i == kLast ? leaves_.size() - 1 : i; };
        link(at(c.leaf), c.word, at(c.to));
        if (c.also_leaf != kNone) link(at(c.also_leaf), 0, at(c.also_to));
        ASSERT_EQ(OPENFILE(1, name_.c_str(), 0), 0);
        FCB* f = inst().fcb_table[1];
        if (c.last_served == kNone) {
            // from the first key of the damaged leaf: its first step fails
            Key out(8);
            const size_t first = counts_[0];
            ASSERT_EQ(EQLKEY(1, keys_[first].data()), 1000u + first);
            EXPECT_EQ(PRVKEY(1, out.data()), 0u);
        } else {
            const std::vector<Key> served = walk(c.forward);
            EXPECT_EQ(served, keys_through(c.forward, c.last_served));
        }
        EXPECT_EQ(inst().uerr_cod, 527);
        EXPECT_EQ(hdr_updflag(f), 'R');
        EXPECT_TRUE(log_has(c.forward ? "Leaf chain out of key order in NXTKEY..."
                                      : "Leaf chain out of key order in PRVKEY..."));
        // the position stayed on the last key served: the next step meets
        // the same link
        Key out(8);
        EXPECT_EQ(c.forward ? NXTKEY(1, out.data()) : PRVKEY(1, out.data()), 0u);
        EXPECT_EQ(inst().uerr_cod, 527);
        ASSERT_EQ(CLOSEFILE(1, 0), 0);
    }
}

// The value searches that step across a leaf link check it the same way:
// the key after the last one of a leaf whose right link names itself, and
// the key before the first one of a leaf whose left link names itself.
TEST_F(KeyWalkLinks, SearchesSteppingOverABrokenLinkEndWith527)
{
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "GRTKEY" : "LESKEY");
        keys_.clear();
        leaves_.clear();
        counts_.clear();
        make();
        if (HasFatalFailure()) return;
        const size_t leaf = forward ? 0 : 2;
        link(leaf, forward ? 0 : 4, leaf);
        ASSERT_EQ(OPENFILE(1, name_.c_str(), 0), 0);
        FCB* f = inst().fcb_table[1];
        size_t before = 0;
        for (size_t i = 0; i < leaf; ++i) before += counts_[i];
        const Key& target = forward ? keys_[counts_[0] - 1] : keys_[before];
        Key out(8, 0xEE);
        EXPECT_EQ(forward ? GRTKEY(1, target.data(), out.data()) : LESKEY(1, target.data(), out.data()), 0u);
        EXPECT_EQ(inst().uerr_cod, 527);
        EXPECT_EQ(out, Key(8, 0xEE));
        EXPECT_EQ(hdr_updflag(f), 'R');
        ASSERT_EQ(CLOSEFILE(1, 0), 0);
    }
}

}  // namespace
