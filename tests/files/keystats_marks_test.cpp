// Marked entries resolved when a leaf is fetched: the distinct-key counters
// drop with a removed entry only where the removal is kept (a writable file,
// marked updated, the node dirty); on a read-only file every fetch from disk
// resolves the marks again and must not lower the counters again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/header.h"
#include "files/keystats.h"
#include "files/nodepool.h"
#include "index_fixture.h"
#include "support/index_builder.h"

namespace {

using idxbuild::Entry;
using idxbuild::Geometry;
using idxbuild::Node;

std::vector<uint8_t> dup_key(const char* part, uint32_t pos)
{
    std::vector<uint8_t> k(part, part + 8);
    for (int i = 3; i >= 0; --i) k.push_back(static_cast<uint8_t>(pos >> (8 * i)));
    return k;
}

class ResolveMarks : public IndexFileTest {
protected:
    // A key-kind-3 index of one leaf (at 2048) holding three values, the
    // middle entry marked for removal; one prefix statistic of 4 bytes.
    FCB* open_marked(uint16_t file_mode)
    {
        Geometry g;
        g.key_len = 12;
        g.dup = true;
        g.key_bytes_per_node = 1500;   // a mark area behind the high key
        g.node_space = 129;
        Node leaf;
        leaf.pos = 2048;
        leaf.leaf = true;
        leaf.entries = {{0, dup_key("aaaaaaaa", 16)}, {0, dup_key("bbbbbbbb", 32)}, {0, dup_key("cccccccc", 48)}};
        leaf.numexc = 1;
        leaf.firstmark = 2;
        leaf.marks = {{0, 0, 0, 0}, {0x05, 0, 0, 0x02}, {0, 0, 0, 0}};
        hdrcodec::Header h = idxbuild::index_header(g);
        h.key_kind = 3;
        h.format = 0x91;
        h.xmode_bits |= 0x02;
        h.xmode |= 0x02;
        h.features |= 0x100 | 0x6000;
        h.root = 2048;
        h.first_leaf = 2048;
        h.entries = 3;
        h.file_mode = file_mode;
        FCB* f = index(h, g, {leaf});
        EXPECT_EQ(f->statkind, 3);
        xset32(f, 152, 3);
        xset32(f, 164, 1);
        xset32(f, 168, 1);
        xset32(f, 184, 4);
        xset32(f, 200, 3);
        return f;
    }
};

TEST_F(ResolveMarks, WritableFileKeepsTheRemovalAndItsCounts)
{
    FCB* f = open_marked(0);
    NodeBuffer* b = kvgetnod(kNodeFetch, 0, 2048, f);
    ASSERT_NE(b, nullptr) << inst().uerr_cod;
    EXPECT_EQ(b->hdr.nodsiz, 2);
    EXPECT_EQ(keystat::total(f), 2u);
    EXPECT_EQ(keystat::prefix_count(f, 0), 2u);
    EXPECT_EQ(b->dirty, kNodeDirty);
    EXPECT_EQ(hdr_updflag(f), -1);   // marked updated before the node changed
    // fetched again from the pool: nothing is resolved twice
    b = kvgetnod(kNodeFetch, 0, 2048, f);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(keystat::total(f), 2u);
}

TEST_F(ResolveMarks, ReadOnlyFileResolvesInMemoryOnly)
{
    FCB* f = open_marked(0x8);
    for (int fetch = 0; fetch < 3; ++fetch) {
        SCOPED_TRACE(fetch);
        NodeBuffer* b = kvgetnod(kNodeFetch, 0, 2048, f);
        ASSERT_NE(b, nullptr) << inst().uerr_cod;
        EXPECT_EQ(b->hdr.nodsiz, 2);   // the marked entry is not served
        EXPECT_EQ(b->dirty, kNodeClean);
        EXPECT_EQ(keystat::total(f), 3u);
        EXPECT_EQ(keystat::prefix_count(f, 0), 3u);
        EXPECT_EQ(hdr_updflag(f), 0);
        kvreleasenode(b);   // the next fetch reads the node from disk
    }
}

}  // namespace
