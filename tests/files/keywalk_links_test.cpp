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
#include "files/keydelete.h"
#include "files/open.h"
#include "keyinsert_fixture.h"
#include "support/damage_injector.h"

namespace {

using idxbuild::Geometry;

class KeyWalkLinks : public KeyInsertTest {
protected:
    // An index of 8-byte keys over at least four leaves, closed; its leaves
    // in key order and the keys each holds.
    // With empty_last the keys of the last leaf are deleted again: the
    // leaf stays in the chain, empty.
    void make(bool empty_last = false)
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
        std::string file = flush(f);
        treecheck::Result r = treecheck::check_index(file);
        ASSERT_TRUE(r.ok()) << r.faults.front();
        ASSERT_GE(r.leaves.size(), 4u);
        if (empty_last) {
            const uint32_t n = static_cast<uint8_t>(file[r.leaves.back() + 8]);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t at = static_cast<uint32_t>(keys_.size()) - 1;
                inst().high_word = 0;
                ASSERT_EQ(DELKEYPOS(1, keys_.back().data(), 1000 + at), 0);
                keys_.pop_back();
            }
            file = flush(f);
            r = treecheck::check_index(file);
            ASSERT_TRUE(r.ok()) << r.faults.front();
        }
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

// One byte of a leaf's left link zeroed in the file (the link names a leaf
// below 64 KB at a multiple of the node size: one byte of it is not 0). A
// left link of 0 belongs to the first leaf alone; a walk to the left that
// meets it on another leaf has not reached the first key: 527, the index
// marked for rebuilding, and a step taken again meets the same link. The
// walks that end at the first leaf's link of 0 end without an error.
TEST_F(KeyWalkLinks, AZeroLeftLinkOffTheFirstLeafEndsABackwardWalkWith527)
{
    enum class Walk { Prv, Les, Lst };
    struct Case {
        const char* name;
        bool damaged;
        size_t leaf;          // the leaf whose left link is zeroed (kLast: the last)
        Walk walk;
        bool empty_last;      // the last leaf emptied before the damage
        const char* message;
    };
    constexpr size_t kLast = ~size_t{0};
    const Case cases[] = {
        {"undamaged", false, 0, Walk::Prv, false, nullptr},
        {"undamaged, last leaf empty", false, 0, Walk::Lst, true, nullptr},
        {"PRVKEY from the last key", true, kLast, Walk::Prv, false,
         "Zero left link on a leaf other than the first in PRVKEY..."},
        {"PRVKEY through a middle leaf", true, 2, Walk::Prv, false,
         "Zero left link on a leaf other than the first in PRVKEY..."},
        {"LESKEY below the leaf's first key", true, 2, Walk::Les, false,
         "Zero left link on a leaf other than the first in fndkey..."},
        {"LSTKEY over an empty last leaf", true, kLast, Walk::Lst, true,
         "Zero left link on a leaf other than the first in ilstkey..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys_.clear();
        leaves_.clear();
        counts_.clear();
        make(c.empty_last);
        if (HasFatalFailure()) return;
        const size_t leaf = c.leaf == kLast ? leaves_.size() - 1 : c.leaf;
        if (c.damaged) {
            damage::FileImage image(name_);
            const std::vector<uint8_t>& b = image.bytes();
            const uint64_t at = leaves_[leaf] + 4;
            ASSERT_EQ(b[at] | b[at + 2] << 16 | b[at + 3] << 24, 0) << "a left link of one byte";
            ASSERT_EQ(static_cast<uint64_t>(b[at + 1]) << 8, leaves_[leaf - 1]);
            ASSERT_TRUE(damage::bytes_at(at + 1, {0}).apply(image));
            ASSERT_TRUE(image.save());
        }
        ASSERT_EQ(OPENFILE(1, name_.c_str(), 0), 0);
        FCB* f = inst().fcb_table[1];
        Key out(8, 0xEE);
        size_t beyond = 0;   // keys of the leaves before the damaged one
        for (size_t i = 0; i < leaf; ++i) beyond += counts_[i];
        switch (c.walk) {
        case Walk::Prv: {
            const std::vector<Key> served = walk(false);
            EXPECT_EQ(served, std::vector<Key>(keys_.rbegin(), keys_.rend() - static_cast<ptrdiff_t>(beyond)));
            break;
        }
        case Walk::Les:
            EXPECT_EQ(LESKEY(1, keys_[beyond].data(), out.data()), 0u);
            EXPECT_EQ(out, Key(8, 0xEE));
            break;
        case Walk::Lst: {
            const uint32_t low = LSTKEY(1, out.data());
            if (c.damaged) {
                EXPECT_EQ(low, 0u);
            } else {
                EXPECT_EQ(low, 1000u + keys_.size() - 1);
                EXPECT_EQ(out, keys_.back());
            }
            break;
        }
        }
        if (!c.damaged) {
            EXPECT_EQ(inst().uerr_cod, 0);
            EXPECT_NE(hdr_updflag(f), 'R');
        } else {
            EXPECT_EQ(inst().uerr_cod, 527);
            EXPECT_EQ(hdr_updflag(f), 'R');
            EXPECT_TRUE(log_has(c.message));
            if (c.walk == Walk::Prv) {
                // the position stayed on the damaged leaf's first key
                EXPECT_EQ(PRVKEY(1, out.data()), 0u);
                EXPECT_EQ(inst().uerr_cod, 527);
            }
        }
        ASSERT_EQ(CLOSEFILE(1, 0), 0);
    }
}

}  // namespace

namespace {

// Every new leaf root is named in the header as the index's first leaf, and
// that leaf stays in the chain when it empties: a header that names no first
// leaf while the index holds keys is damaged. A backward walk or a
// less-than search that reaches the left link of 0 then cannot tell it
// reached the first key: 527 and the index marked for rebuilding, though
// every key was served; the forward walk, which needs no first leaf, serves
// them all without an error.
TEST_F(KeyWalkLinks, AHeaderNamingNoFirstLeafEndsABackwardWalkWith527)
{
    make();
    if (HasFatalFailure()) return;
    constexpr damage::Field kFirstLeaf{72, 8};
    {
        damage::FileImage image(name_);
        ASSERT_EQ(image.get(kFirstLeaf), leaves_.front());
        ASSERT_TRUE(damage::header_field(kFirstLeaf, 0).apply(image));
        ASSERT_TRUE(image.save());
    }
    ASSERT_EQ(OPENFILE(1, name_.c_str(), 0), 0);
    FCB* f = inst().fcb_table[1];
    EXPECT_EQ(walk(true), keys_);
    EXPECT_EQ(inst().uerr_cod, 0);
    EXPECT_NE(hdr_updflag(f), 'R');

    EXPECT_EQ(walk(false), std::vector<Key>(keys_.rbegin(), keys_.rend()));
    EXPECT_EQ(inst().uerr_cod, 527);
    EXPECT_EQ(hdr_updflag(f), 'R');
    EXPECT_TRUE(log_has("Zero left link on a leaf other than the first in PRVKEY..."));
    Key out(8, 0xEE);
    EXPECT_EQ(LESKEY(1, keys_.front().data(), out.data()), 0u);
    EXPECT_EQ(inst().uerr_cod, 527);
    EXPECT_TRUE(log_has("Zero left link on a leaf other than the first in fndkey..."));
    ASSERT_EQ(CLOSEFILE(1, 0), 0);
}

}  // namespace
