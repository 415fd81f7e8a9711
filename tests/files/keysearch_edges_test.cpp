// The key order, the ends and errors of the key searches: empty indexes,
// cycles of sibling links (and long valid runs of empty leaves, which are
// no cycle), deleted nodes on the way, a left link that does not lead back,
// partitioned hosts, the current-key states of stepping, and the re-read of
// the current record.
#include <cstring>
#include <string>
#include <vector>

#include "base/teardown.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "keysearch_fixture.h"

namespace {

using idxbuild::Entry;
using idxbuild::Geometry;
using idxbuild::Node;
using idxbuild::TreeSpec;

Key key_of(const std::string& s, size_t k = 8)
{
    Key v(s.begin(), s.end());
    v.resize(k, ' ');
    return v;
}

Node leaf(uint64_t pos, uint64_t sucesr, uint64_t predsr, std::vector<Entry> es, Key high = {})
{
    Node n;
    n.pos = pos;
    n.sucesr = sucesr;
    n.predsr = predsr;
    n.leaf = true;
    n.entries = std::move(es);
    n.high_key = std::move(high);
    return n;
}

Node inner(uint64_t pos, uint64_t sucesr, std::vector<Entry> es)
{
    Node n = leaf(pos, sucesr, 0, std::move(es));
    n.leaf = false;
    return n;
}

Node deleted_node(uint64_t pos, bool leaf_flag)
{
    Node n;
    n.pos = pos;
    n.predsr = 0xFFFFFFFFu;
    n.leaf = leaf_flag;
    return n;
}

TEST(KeyImageCompare, FirstDifferingByteCappedAt256)
{
    struct Case {
        uint16_t len;
        int at;          // 1-based first differing byte, 0: equal
        int want;
    } cases[] = {
        {20, 18, 18}, {20, 0, 0}, {3, 3, 3}, {8, 1, 1}, {9, 9, 9},
        {16, 16, 16}, {400, 300, 256}, {400, 256, 256}, {400, 255, 255},
    };
    for (const Case& c : cases) {
        FCB f{};
        hset16(&f, hdroff::kKeyLen, c.len);
        std::vector<uint8_t> a(c.len, 0x41), b(c.len, 0x41);
        if (c.at) {
            a[c.at - 1] = 0x90;   // unsigned: 0x90 is above 0x41
            for (size_t i = c.at; i < a.size(); ++i) a[i] = 0x00;   // later bytes do not count
        }
        EXPECT_EQ(kvkeyimgcmp(a.data(), b.data(), &f), c.want) << c.len << "/" << c.at;
        EXPECT_EQ(kvkeyimgcmp(b.data(), a.data(), &f), -c.want) << c.len << "/" << c.at;
    }
}

class KeySearchEdges : public KeySearchTest {
protected:
    // An index of 8-byte keys made of the nodes given, its root at 2048,
    // with its key images.
    FCB* handmade(const std::vector<Node>& nodes, uint64_t entries = 0)
    {
        Geometry g;
        hdrcodec::Header h = idxbuild::index_header(g);
        h.root = 2048;
        h.entries = entries;
        // the first leaf is named, as the engine names it: the leaf without
        // a left neighbour
        for (const Node& n : nodes) {
            if (n.leaf && n.predsr == 0) {
                h.first_leaf = n.pos;
                break;
            }
        }
        FCB* f = index(h, g, nodes);
        EXPECT_EQ(kvkeybufs(f, 8), 0);
        return f;
    }
};

TEST_F(KeySearchEdges, EmptyIndexFindsNothing)
{
    TreeSpec spec;
    FCB* f = open_tree(spec);
    const Key t = key_of("MMMM");
    Key out(8, 0xEE);
    f->curleaf_low = 4096;   // a position that the first-key search clears
    const uint32_t results[] = {
        EQLKEY(1, t.data()), GRTEQKEY(1, t.data(), out.data()), GRTKEY(1, t.data(), out.data()),
        LESEQKEY(1, t.data(), out.data()), LESKEY(1, t.data(), out.data()), FRSKEY(1, out.data()),
        LSTKEY(1, out.data()), NXTKEY(1, out.data()), PRVKEY(1, out.data()),
    };
    for (uint32_t r : results) EXPECT_EQ(r, 0u);
    EXPECT_EQ(inst().high_word, 0u);
    EXPECT_EQ(inst().uerr_cod, 0);
    EXPECT_EQ(out, Key(8, 0xEE));
    EXPECT_EQ(f->curleaf_low, 0u);
}

// The searches on an FCB (what open, the space manager and the partition
// search call, with no public operation clearing the code first) answer a
// miss with uerr_cod 0, whatever an earlier call left there.
TEST_F(KeySearchEdges, MissOnAnFcbClearsTheCode)
{
    const Key a = key_of("AAAA"), m = key_of("MMMM");
    struct Case {
        const char* name;
        std::vector<Node> nodes;   // empty: root 0
    } trees[] = {
        {"keys", {leaf(2048, 0, 0, {{0x10, a}})}},
        {"empty leaves", {inner(2048, 0, {{4096, Key(8, 0xFF)}}), leaf(4096, 0, 0, {})}},
        {"no root", {}},
    };
    for (const Case& c : trees) {
        SCOPED_TRACE(c.name);
        begin(3);
        FCB* f = handmade(c.nodes);
        if (c.nodes.empty()) hset32(f, hdroff::kRoot, 0);
        Key out(8);
        auto miss = [&](const char* what, auto call) {
            inst().uerr_cod = 99;
            EXPECT_EQ(call(), 0u) << what;
            EXPECT_EQ(inst().uerr_cod, 0) << what;
        };
        miss("equal", [&] { return kvfcbeqlkey(f, m.data()); });
        miss("greater", [&] { return kvfcbfindkey(f, a.data(), out.data(), 'H'); });
        miss("less", [&] { return kvfcbfindkey(f, a.data(), out.data(), 'N'); });
        miss("greater or equal", [&] { return fndkey(f, m.data(), 'G', out.data()); });
        if (c.nodes.size() != 1) miss("last", [&] { return ilstkey(f, out.data()); });
    }
}

// Sibling links that loop back end the walk with 527 through the index
// error report (the header marked for rebuild); each row is one walk.
TEST_F(KeySearchEdges, LinkCyclesEndWith527)
{
    const Key a = key_of("AAAA"), b = key_of("BBBB"), m = key_of("MMMM"), z = key_of("ZZZZ");
    struct Case {
        const char* name;
        std::vector<Node> nodes;
        int op;              // 0 GRTEQKEY, 1 FRSKEY, 2 NXTKEY from the root leaf's last key, 3 LESKEY
        Key target;
        const char* message;
    };
    const Case cases[] = {
        // a leaf whose high key is below the target and whose successor is itself
        {"leaf", {leaf(2048, 2048, 0, {{0x10, a}}, b)}, 0, z, "Index node loop found in fndkey..."},
        // a non-leaf node below the target whose successor is itself
        {"upper", {inner(2048, 2048, {{4096, m}}), leaf(4096, 0, 0, {{0x10, a}})}, 0, z,
         "Index node loop found in fndkey..."},
        // the first leaf is empty and the empty leaves after it loop
        {"first", {inner(2048, 0, {{4096, Key(8, 0xFF)}}), leaf(4096, 6144, 0, {}, a), leaf(6144, 4096, 4096, {}, a)},
         1, {}, "in FRSKEY..."},
        // past the last key the right links loop over empty leaves
        {"next", {leaf(2048, 4096, 0, {{0x10, a}}, a), leaf(4096, 6144, 2048, {}, a), leaf(6144, 4096, 4096, {}, a)},
         2, {}, "Index node loop found in NXTKEY..."},
        // before the first key the left links loop over two empty leaves
        {"previous",
         {leaf(2048, 0, 4096, {{0x10, a}}), leaf(4096, 2048, 6144, {}, key_of("0")),
          leaf(6144, 4096, 4096, {}, key_of("0"))},
         3, a, "Index node loop found in fndkey..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(3);
        FCB* f = handmade(c.nodes, 1);
        Key out(8);
        uint32_t r = 1;
        switch (c.op) {
        case 0: r = GRTEQKEY(1, c.target.data(), out.data()); break;
        case 1: r = FRSKEY(1, out.data()); break;
        case 2:
            ASSERT_EQ(EQLKEY(1, a.data()), 0x10u);
            r = NXTKEY(1, out.data());
            break;
        default: r = LESKEY(1, c.target.data(), out.data()); break;
        }
        EXPECT_EQ(r, 0u);
        EXPECT_EQ(inst().uerr_cod, 527);
        EXPECT_EQ(hdr_updflag(f), 'R');
        EXPECT_TRUE(log_has(c.message));
    }
}

TEST_F(KeySearchEdges, MoveRightStopsOnACycle)
{
    FCB* f = handmade({leaf(2048, 4096, 0, {{0x10, key_of("AAAA")}}, key_of("AAAA")),
                       leaf(4096, 2048, 2048, {{0x20, key_of("BBBB")}}, key_of("BBBB"))});
    const Key z = key_of("ZZZZ");
    NodeBuffer* b = kvgetnod(0, 0, 2048, f);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(MOVRGT(z.data(), f, b, 0), nullptr);
    EXPECT_EQ(inst().uerr_cod, 527);
    EXPECT_TRUE(log_has("MOVRGT limit..."));

    // a target inside the chain is found by moving right once
    const Key t = key_of("BBBB");
    b = kvgetnod(0, 0, 2048, f);
    NodeBuffer* at = MOVRGT(t.data(), f, b, 0);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->pos_low, 4096u);
    EXPECT_EQ(inst().key_found_slot, 1);
    EXPECT_EQ(inst().kv_tky, 0);
}

// Far more empty leaves than the cycle check's first mark, in one valid
// run: every walk crosses it.
TEST_F(KeySearchEdges, LongRunOfEmptyLeavesIsNoCycle)
{
    TreeSpec spec;
    spec.g.node_size = 256;
    spec.keys = {key_of("AAAA"), key_of("BBBB")};
    spec.positions = {0x10, 0x20};
    spec.leaf_fill = 1;
    spec.empty_leaf_every = 1;
    spec.empty_leaf_run = 20000;
    spec.empty_first_leaf = true;
    spec.empty_last_leaf = true;
    open_tree(spec);
    Key out(8);
    EXPECT_EQ(FRSKEY(1, out.data()), 0x10u);
    EXPECT_EQ(NXTKEY(1, out.data()), 0x20u);
    EXPECT_EQ(NXTKEY(1, out.data()), 0u);
    EXPECT_EQ(PRVKEY(1, out.data()), 0x10u);
    EXPECT_EQ(GRTKEY(1, key_of("AAAA").data(), out.data()), 0x20u);
    EXPECT_EQ(LESKEY(1, key_of("BBBB").data(), out.data()), 0x10u);
    EXPECT_EQ(LSTKEY(1, out.data()), 0x20u);
    EXPECT_EQ(inst().uerr_cod, 0);
}

// A deleted node on the path makes the search start again from the root (a
// delete may just have taken it out); one that stays there is corruption.
TEST_F(KeySearchEdges, DeletedNodeOnThePathEndsAfterRestarts)
{
    struct Case {
        const char* name;
        bool leaf_flag;
        int op;   // 0 EQLKEY, 1 FRSKEY, 2 LSTKEY
        const char* message;
    } cases[] = {
        {"upper", false, 0, "Deleted node found in upper level..."},
        {"leaf", true, 0, "Deleted node found in leaf level..."},
        {"first", true, 1, "Node on FRSKEY path appears deleted..."},
        {"last", true, 2, "Node on LSTKEY path appears deleted..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(3);
        FCB* f = handmade({inner(2048, 0, {{4096, Key(8, 0xFF)}}), deleted_node(4096, c.leaf_flag)});
        Key out(8);
        const uint32_t r = c.op == 0 ? EQLKEY(1, key_of("AAAA").data())
                           : c.op == 1 ? FRSKEY(1, out.data())
                                       : LSTKEY(1, out.data());
        EXPECT_EQ(r, 0u);
        EXPECT_EQ(inst().uerr_cod, 527);
        EXPECT_TRUE(log_has(c.message));
        EXPECT_EQ(f->curleaf_low, 0u);
    }
}

// A child link that leads back up the tree (to the node itself or to an
// ancestor) would make every descent go round for ever: past the deepest
// tree the insertion builds, the descent stops with 527.
TEST_F(KeySearchEdges, ChildLinkBackUpTheTreeEndsWith527)
{
    const Key top = Key(8, 0xFF);
    struct Case {
        const char* name;
        std::vector<Node> nodes;
    } cases[] = {
        {"itself", {inner(2048, 0, {{2048, top}})}},
        {"ancestor", {inner(2048, 0, {{4096, top}}), inner(4096, 0, {{6144, top}}), inner(6144, 0, {{2048, top}})}},
    };
    for (const Case& c : cases) {
        for (int op = 0; op < 4; ++op) {
            SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(op));
            begin(3);
            FCB* f = handmade(c.nodes);
            Key out(8);
            const Key t = key_of("MMMM");
            const uint32_t r = op == 0   ? EQLKEY(1, t.data())
                               : op == 1 ? LESKEY(1, t.data(), out.data())
                               : op == 2 ? FRSKEY(1, out.data())
                                         : LSTKEY(1, out.data());
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(inst().uerr_cod, 527);
            EXPECT_EQ(hdr_updflag(f), 'R');
            EXPECT_TRUE(log_has("Too many levels in b-tree structure..."));
        }
    }
}

TEST_F(KeySearchEdges, LeftLinkThatDoesNotLeadBackGives34)
{
    // leaves A B C; C's left link skips B, so A's right link does not lead to C
    const Key a = key_of("AAAA"), b = key_of("BBBB"), c = key_of("CCCC");
    FCB* f = handmade({inner(2048, 0, {{4096, a}, {6144, b}, {8192, Key(8, 0xFF)}}),
                       leaf(4096, 6144, 0, {{0x10, a}}, a), leaf(6144, 8192, 4096, {{0x20, b}}, b),
                       leaf(8192, 0, 4096, {{0x30, c}})});
    ASSERT_EQ(kvkeybufs(f, 8), 0);
    Key out(8);
    ASSERT_EQ(EQLKEY(1, c.data()), 0x30u);
    EXPECT_EQ(PRVKEY(1, out.data()), 0u);
    EXPECT_EQ(inst().uerr_cod, 34);
}

TEST_F(KeySearchEdges, PartitionedHostGoesToThePartitionSearch)
{
    TreeSpec spec;
    spec.g.huge = true;   // an extended header carries the x-mode word
    spec.g.key_len = 8;
    spec.keys = {key_of("AAAA"), key_of("BBBB")};
    FCB* f = open_tree(spec);
    xset32(f, xhdroff::kXMode, hdr_xmode(f) | 0x400000);
    const Key a = key_of("AAAA");
    Key out(8);
    // the search across members needs the key map that names the index's
    // host: without it, 614; stepping a host index is refused
    EXPECT_EQ(EQLKEY(1, a.data()), 0u);
    EXPECT_EQ(inst().uerr_cod, 614);
    EXPECT_EQ(FRSKEY(1, out.data()), 0u);
    EXPECT_EQ(inst().uerr_cod, 614);
    EXPECT_EQ(GRTKEY(1, a.data(), out.data()), 0u);
    EXPECT_EQ(inst().uerr_cod, 614);
    EXPECT_EQ(NXTKEY(1, out.data()), 0u);
    EXPECT_EQ(inst().uerr_cod, 454);
    // a host reading its own tree
    f->rtflags2 |= kRt2PartitionHost;
    EXPECT_EQ(FRSKEY(1, out.data()), 1u);
    EXPECT_EQ(NXTKEY(1, out.data()), 2u);
    EXPECT_EQ(inst().uerr_cod, 0);
    EXPECT_EQ(PRVKEY(1, out.data()), 0u);
    EXPECT_EQ(inst().uerr_cod, 454);
}

TEST_F(KeySearchEdges, SteppingNeedsAValidKeyState)
{
    TreeSpec spec;
    spec.keys = {key_of("AAAA"), key_of("BBBB"), key_of("CCCC")};
    spec.positions = {0x10, 0x20, 0x30};
    FCB* f = open_tree(spec);
    struct Case {
        uint16_t state;
        uint16_t code;
    } refusals[] = {{0, 894}, {2, 893}, {0x0102, 893}, {0x0103, 892}, {4, 894}};
    Key out(8);
    for (const Case& c : refusals) {
        f->curkey_state = c.state;
        EXPECT_EQ(kvstepkey(1, out.data(), 1), 0u) << c.state;
        EXPECT_EQ(inst().uerr_cod, c.code) << c.state;
        EXPECT_EQ(kvcurkeyimage(1, out.data()), nullptr) << c.state;
        EXPECT_EQ(inst().uerr_cod, c.code) << c.state;
    }
    // a valid state steps from the key of the current record, not from the
    // key position the index keeps
    f->curkey_state = kKeyStateValid;
    Key img(8, 0xEE);
    ASSERT_EQ(kvcurkeyimage(1, img.data()), img.data());
    EXPECT_EQ(img, Key(8, 0));   // no current key position yet
    ASSERT_EQ(EQLKEY(1, key_of("AAAA").data()), 0x10u);
    std::memcpy(f->workkey1, key_of("BBBB").data(), 8);
    EXPECT_EQ(kvstepkey(1, out.data(), 1), 0x30u);
    EXPECT_EQ(out, key_of("CCCC"));
    EXPECT_EQ(kvstepkey(1, out.data(), 2), 0x10u);
    ASSERT_EQ(kvcurkeyimage(1, img.data()), img.data());
    EXPECT_EQ(img, key_of("BBBB"));   // the record's key, copied in before the image
    // bit 0x20 steps from the index's own image, whatever the state
    f->curkey_state = 0;
    EXPECT_EQ(kvstepkey(1, out.data(), 0x22), 0x10u);
    EXPECT_EQ(kvstepkey(1, out.data(), 0x21), 0x20u);
    // the re-read state reads the record again first; without the ISAM
    // layer's key map there is no data file to read
    f->curkey_state = kKeyStateReread;
    EXPECT_EQ(kvstepkey(1, out.data(), 1), 0u);
    EXPECT_NE(inst().uerr_cod, 0);
}

TEST_F(KeySearchEdges, FileWithoutKeyImagesIsRefused)
{
    FCB* d = open_fcb(2, "d.dat", true);
    hset16(d, hdroff::kFileType, 0);
    Key out(8);
    EXPECT_EQ(FRSKEY(2, out.data()), 0u);
    EXPECT_EQ(inst().uerr_cod, 48);
    EXPECT_EQ(EQLKEY(2, out.data()), 0u);
    EXPECT_EQ(inst().uerr_cod, 48);
    EXPECT_EQ(kvcurkeyimage(2, out.data()), nullptr);
    EXPECT_EQ(inst().uerr_cod, 48);
}

TEST_F(KeySearchEdges, RereadOfTheCurrentRecord)
{
    FCB* d = open_fcb(2, "d.dat", true);
    hset16(d, hdroff::kFileType, 0);
    hset16(d, hdroff::kRecLen, 40);
    // no index of the file asks for it: nothing to do
    EXPECT_EQ(kvrereadcur(2, -1), 0);
    // one index named: the file has no current record, so the read at its
    // position 0 refuses (29), and the words the read runs under are back
    // as they were
    inst().isam_read_mode = 7;
    EXPECT_EQ(kvrereadcur(2, 1), 29);
    EXPECT_EQ(inst().isam_read_mode, 7);
    EXPECT_EQ(inst().reread_buffer_len, 40);
    ASSERT_NE(inst().reread_buffer, nullptr);
    // the engine stop frees it (the leak check of the sanitizer build sees
    // a buffer left behind)
    kvOsCloseFile(d, d->oshandle);
    d->oshandle = kFcbNoHandle;
    kvStopEngineParts();
    EXPECT_EQ(inst().reread_buffer, nullptr);
    EXPECT_EQ(inst().reread_buffer_len, 0);
}

}  // namespace
