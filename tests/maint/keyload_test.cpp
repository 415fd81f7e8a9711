// The loader's edges: one key, a full leaf and one more, equal keys, the
// order of its refusals, the right-edge walk of a continued index with its
// limits, the level limit above the leaves, and the node probe of physical
// scans over plain, variable-length and superfile files.
#include <gtest/gtest.h>

#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keysearch.h"
#include "files/memfile.h"
#include "files/varrec.h"
#include "base/alloc.h"
#include "base/winfile.h"
#include "keyload_fixture.h"
#include "support/index_builder.h"
#include "support/tempdir.h"

namespace {

class KeyLoad : public KeyLoadTest {
protected:
    void SetUp() override { begin(512); }

    // Keys 8 bytes long: v big-endian, blanks after.
    static Key key8(uint32_t v)
    {
        Key k(8, ' ');
        for (int i = 0; i < 4; ++i) k[3 - i] = static_cast<uint8_t>(v >> (8 * i));
        return k;
    }

    int16_t plain8(int16_t filno = kIdx, const char* name = "t.idx")
    {
        LoadShape s;
        s.node = 512;
        s.key_len = 8;
        s.extended = true;
        return create(s, filno, name);
    }

    int16_t finish(int16_t n) { return loadkey(static_cast<uint16_t>(n), nullptr, 0, kLoadFinish); }
};

TEST_F(KeyLoad, OneKeyIsOneLeafWithTheAllOnesHighKeyAndHeightOne)
{
    const int16_t n = plain8();
    ASSERT_EQ(load(n, key8(7), 70, kLoadFirst), 0);
    uint32_t high = 9;
    uint32_t low = 9;
    ASSERT_EQ(loadkeyx(static_cast<uint16_t>(n), nullptr, 0, 0, kLoadFinish, &high, &low), 0);
    EXPECT_EQ(low, 1u) << "the root is a leaf: its key count";
    EXPECT_EQ(high, 0u);
    const treewalk::Result r = walk(n);
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(r.levels, 1u);
    ASSERT_EQ(r.leaves.size(), 1u);
    EXPECT_EQ(hget64(fcb(n), hdroff::kRoot), r.leaves[0]);
    EXPECT_EQ(xget32(fcb(n), xhdroff::kLevelCount), 1u);
    EXPECT_EQ(hget64(fcb(n), hdroff::kEntries), 1u);
}

TEST_F(KeyLoad, AFullLeafAndOneMoreMakeTheFirstLevelAboveTheLeaves)
{
    const int16_t n = plain8();
    const uint32_t full = hget16(fcb(n), hdroff::kKeyBytesPerNode) / 12;
    for (uint32_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        const int16_t m = extra == 0 ? n : plain8(2, "u.idx");
        for (uint32_t i = 0; i < full + extra; ++i) ASSERT_EQ(load(m, key8(10 + i), 100 + i, i ? kLoadNext : kLoadFirst), 0);
        uint32_t high = 9;
        uint32_t low = 9;
        ASSERT_EQ(loadkeyx(static_cast<uint16_t>(m), nullptr, 0, 0, kLoadFinish, &high, &low), 0);
        const treewalk::Result r = walk(m);
        ASSERT_TRUE(r.ok()) << r.faults.front();
        EXPECT_EQ(r.levels, 1u + extra);
        EXPECT_EQ(xget32(fcb(m), xhdroff::kLevelCount), 1u + extra);
        const std::vector<uint32_t> want = extra == 0 ? std::vector<uint32_t>{full} : std::vector<uint32_t>{full, 1};
        EXPECT_EQ(r.leaf_keys, want);
        EXPECT_EQ(low, extra == 0 ? full : 0u);
    }
}

TEST_F(KeyLoad, AKeyNotAboveThePreviousIsRefusedAndTheLoadGoesOn)
{
    const int16_t n = plain8();
    ASSERT_EQ(load(n, key8(5), 50, kLoadFirst), 0);
    EXPECT_EQ(load(n, key8(5), 51, kLoadNext), 59);
    EXPECT_EQ(inst().uerr_cod, 59);
    EXPECT_EQ(load(n, key8(4), 52, kLoadNext), 59);
    EXPECT_EQ(inst().rebuild_word, n);
    ASSERT_EQ(load(n, key8(6), 60, kLoadNext), 0);
    ASSERT_EQ(finish(n), 0);
    const treewalk::Result r = walk(n);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.keys.size(), 2u);
    EXPECT_EQ(r.keys[0].pos, 50u);
    EXPECT_EQ(r.keys[1].pos, 60u);
}

// 58 for a load in the wrong state, and the refusals' order: the file's
// number, its open mode (62), its kind (48), then the loader's state.
TEST_F(KeyLoad, RefusalsComeInTheirOrder)
{
    const int16_t a = plain8();
    const int16_t b = plain8(2, "u.idx");
    EXPECT_EQ(load(a, key8(1), 1, kLoadNext), 58);
    EXPECT_EQ(finish(a), 58);
    ASSERT_EQ(load(a, key8(1), 1, kLoadFirst), 0);
    EXPECT_EQ(load(a, key8(2), 2, kLoadFirst), 58) << "a second start";
    EXPECT_EQ(load(b, key8(2), 2, kLoadFirst), 58) << "another index";
    EXPECT_EQ(load(b, key8(2), 2, kLoadNext), 58);
    EXPECT_EQ(finish(b), 58);
    ASSERT_EQ(finish(a), 0);
    EXPECT_EQ(inst().rebuild_word, -1);

    // a data file
    ASSERT_EQ(CREATEDATFIL(3, path("d.dat").c_str(), 16, 0, 0), 0);
    EXPECT_EQ(load(3, key8(1), 1, kLoadFirst), 48);
    // an index opened shared, while another load runs: 62 comes first
    const std::string name = fcb(b)->name;
    ASSERT_EQ(CLOSEFILE(b, 0), 0);
    ASSERT_EQ(OPENFILE(b, name.c_str(), 1), 0) << inst().uerr_cod;
    ASSERT_EQ(load(a, key8(9), 9, kLoadFirst), 0);
    EXPECT_EQ(load(b, key8(1), 1, kLoadFirst), 62);
    EXPECT_EQ(load(3, key8(1), 1, kLoadFirst), 48);
    ASSERT_EQ(finish(a), 0);
    const treewalk::Result r = walk(a);
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(r.keys.size(), 2u);
}

// Continuing an index below (or at) its last key changes nothing.
TEST_F(KeyLoad, ContinuingBelowTheLastKeyIsRefusedBeforeAnyChange)
{
    const int16_t n = plain8();
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(load(n, key8(10 + i), 100 + i, i ? kLoadNext : kLoadFirst), 0);
    ASSERT_EQ(finish(n), 0);
    const std::string before = flush(n);
    const uint64_t entries = hget64(fcb(n), hdroff::kEntries);
    const uint64_t root = hget64(fcb(n), hdroff::kRoot);
    const uint64_t end = hget64(fcb(n), hdroff::kNumrec);
    EXPECT_EQ(load(n, key8(209), 1, kLoadFirst), 59);
    EXPECT_EQ(load(n, key8(100), 1, kLoadFirst), 59);
    EXPECT_EQ(inst().rebuild_word, -1);
    const std::string after = flush(n);
    // the header's update counter moves with every write: the nodes and the
    // tree's header fields stay
    EXPECT_TRUE(after.size() == before.size() && after.compare(512, std::string::npos, before, 512) == 0);
    EXPECT_EQ(hget64(fcb(n), hdroff::kEntries), entries);
    EXPECT_EQ(hget64(fcb(n), hdroff::kRoot), root);
    EXPECT_EQ(hget64(fcb(n), hdroff::kNumrec), end);
}

TEST_F(KeyLoad, AMemoryIndexThatHoldsKeysIsNotContinued)
{
    // an empty index of 12-byte keys and 8-byte positions, kept in memory
    idxbuild::Geometry g;
    g.node_size = 512;
    g.key_len = 12;
    g.huge = true;
    hdrcodec::Header h = idxbuild::index_header(g);
    h.features |= 0x100;
    write_file(path("m.idx"), hdrcodec::file_image({{0, h}}, 512, '\0'));
    FCB* f = open_fcb(5, "m.idx", false);
    ASSERT_EQ(kvreadhdr(f, 1), 0);
    kvnodesize(f);
    ASSERT_EQ(kvkeybufs(f, 12), 0);
    kvOsCloseFile(f, f->oshandle);
    f->oshandle = kFcbMemoryFile;
    xset32(f, xhdroff::kXMode, hdr_xmode(f) | 0x80000000u | 0x40u);
    hset64(f, hdroff::kNumrec, 0);
    hset64(f, hdroff::kPhyrec, 0);
    hset64(f, hdroff::kRoot, 0);
    hset64(f, hdroff::kEntries, 0);
    f->memhash = kvAlloc(13 * sizeof(void*));
    f->membuckets = 13;
    Key k(12, 'a');
    inst().high_word = 0;
    ASSERT_EQ(ADDKEYPOS(5, k.data(), 7, 0), 0) << inst().uerr_cod;
    Key up(12, 'b');
    inst().high_word = 0;
    EXPECT_EQ(loadkey(5, up.data(), 8, kLoadFirst), 454);
    EXPECT_EQ(inst().rebuild_word, -1);
    kvmemfreeall(f);
}

// An index whose keys were all deleted keeps its first leaf in the header:
// a new load takes the old leaves again while they follow one another, and
// the tree it builds holds the new keys alone.
TEST_F(KeyLoad, AnIndexEmptiedByDeletionsIsLoadedAgain)
{
    const int16_t n = plain8();
    for (uint32_t i = 0; i < 400; ++i) ASSERT_EQ(load(n, key8(10 + i), 100 + i, i ? kLoadNext : kLoadFirst), 0);
    ASSERT_EQ(finish(n), 0);
    for (uint32_t i = 0; i < 400; ++i) {
        inst().high_word = 0;
        ASSERT_EQ(DELKEYPOS(n, key8(10 + i).data(), 100 + i), 0) << i;
    }
    const uint64_t end = hget64(fcb(n), hdroff::kNumrec);
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(load(n, key8(5000 + i), 7000 + i, i ? kLoadNext : kLoadFirst), 0);
    ASSERT_EQ(finish(n), 0);
    const treewalk::Result r = walk(n);
    ASSERT_TRUE(r.ok()) << r.faults.front();
    ASSERT_EQ(r.keys.size(), 300u);
    EXPECT_EQ(r.keys.front().key, key8(5000));
    EXPECT_EQ(r.keys.back().pos, 7299u);
    EXPECT_EQ(hget64(fcb(n), hdroff::kNumrec), end) << "the old nodes served the new tree";
}

// The right-edge walk keeps 14 nodes from the root down: a tree of 15
// levels is refused, logged with the file, and the loader stays idle; an
// index without a root reaches no node.
TEST_F(KeyLoad, TheRightEdgeWalkRefusesTreesTooHighAndTreesWithoutANode)
{
    idxbuild::TreeSpec spec;
    spec.g.node_size = 512;
    spec.g.key_len = 8;
    spec.leaf_fill = 1;
    spec.fanout = 2;
    for (uint32_t i = 0; i < 16384; ++i) {
        spec.keys.push_back(key8(10 + i));
        spec.positions.push_back(1 + i);
    }
    idxbuild::Tree t = idxbuild::build_tree(spec);
    ASSERT_EQ(t.levels, 15u);
    uint64_t end = 512;
    for (const auto& nd : t.nodes) end = std::max<uint64_t>(end, nd.pos + 512);
    t.header.numrec = t.header.phyrec = end - 1;
    write_file(path("deep.idx"), idxbuild::build_file(t.header, spec.g, t.nodes, end));
    FCB* f = open_fcb(6, "deep.idx", false);
    ASSERT_EQ(kvreadhdr(f, 1), 0);
    kvnodesize(f);
    ASSERT_EQ(kvkeybufs(f, 8), 0);
    EXPECT_EQ(load(6, key8(100000), 5, kLoadFirst), 527);
    EXPECT_EQ(inst().rebuild_word, -1);

    const int16_t n = plain8();
    EXPECT_EQ(skim(fcb(n)), nullptr);
    EXPECT_EQ(inst().uerr_cod, 527);

    const auto entries = log_entries();
    auto logged = [&](const std::string& text, int code) {
        for (size_t i = 0; i + 1 < entries.size(); ++i) {
            if (entries[i].message.find(text) != std::string::npos && entries[i].code == code &&
                entries[i + 1].code == 527) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(logged("Maximum tree height exceed in skim()  [247]", 15));
    EXPECT_TRUE(log_has("Zero node pointer in skim()"));
}

// The state holds 14 levels above the leaves: a 15th is refused before any
// level moves or a node is taken.
TEST_F(KeyLoad, AFifteenthLevelAboveTheLeavesIsRefusedBeforeAnyLevelMoves)
{
    const int16_t n = plain8();
    ASSERT_EQ(load(n, key8(1), 1, kLoadFirst), 0);
    KeyLoaderState& s = inst().key_loader;
    s.count = kLoaderLevels;
    for (int i = 1; i <= kLoaderLevels; ++i) s.level_pos[i] = OffsetPair{0, static_cast<uint32_t>(512 * i)};
    const KeyLoaderState before = s;
    const uint64_t end = hget64(fcb(n), hdroff::kNumrec);
    uint8_t sep[1024];
    EXPECT_EQ(kvloadpushup(fcb(n), 0, sep, s.cur.high, s.cur.low), 527);
    EXPECT_EQ(s.count, kLoaderLevels);
    EXPECT_EQ(std::memcmp(s.level_pos, before.level_pos, sizeof s.level_pos), 0);
    EXPECT_EQ(hget64(fcb(n), hdroff::kNumrec), end) << "no node taken";
    EXPECT_TRUE(log_has("Too many levels in b-tree structure..."));
    kvloadreset();
}

// The probe of a physical scan: a plain node's header; a node of a
// variable-length data file's space index (0xFBBF) and a record unit of that
// file; a superfile member's node, read as this member's and as another's.
TEST_F(KeyLoad, TheProbeReadsNodesOfThisIndexOnly)
{
    const int16_t n = plain8();
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(load(n, key8(10 + i), 100 + i, i ? kLoadNext : kLoadFirst), 0);
    ASSERT_EQ(finish(n), 0);
    flush(n);
    NodeBuffer probe{};
    const uint64_t root = hget64(fcb(n), hdroff::kRoot);
    ASSERT_EQ(kvprobenode(fcb(n), static_cast<uint32_t>(root >> 32), static_cast<uint32_t>(root), &probe, nullptr, 0, 0), 0);
    EXPECT_EQ(probe.hdr.leaf, 0);
    EXPECT_GE(probe.hdr.nodsiz, 2);
    EXPECT_EQ(probe.bytesused, probe.hdr.bytes);
    const uint64_t first = hget64(fcb(n), hdroff::kFirstLeaf);
    ASSERT_EQ(kvprobenode(fcb(n), 0, static_cast<uint32_t>(first), &probe, nullptr, 0, 0), 0);
    EXPECT_EQ(probe.hdr.leaf, 1);
    EXPECT_EQ(probe.hdr.predsr_low, 0u);
    EXPECT_NE(probe.hdr.sucesr_low, 0u);

    // a variable-length data file: freed records put keys in its space index
    ASSERT_EQ(CREATEDATFIL(8, path("v.dat").c_str(), 8, 0, 0x4), 0) << inst().uerr_cod;
    std::vector<uint64_t> units;
    for (int i = 0; i < 6; ++i) {
        inst().high_word = 0;
        const uint32_t low = NEWVARREC(8, 40);
        ASSERT_NE(low, 0u) << inst().uerr_cod;
        units.push_back((uint64_t{inst().high_word} << 32) | low);
    }
    inst().high_word = 0;
    ASSERT_EQ(FREEVARREC(8, static_cast<uint32_t>(units[1])), 0) << inst().uerr_cod;
    ASSERT_EQ(FREEVARREC(8, static_cast<uint32_t>(units[3])), 0) << inst().uerr_cod;
    FCB* v = fcb(8);
    flush(8);
    const uint64_t vroot = hget64(v, hdroff::kRoot);
    ASSERT_NE(vroot, 0u);
    VarRecHeader unit{};
    ASSERT_EQ(kvprobenode(v, 0, static_cast<uint32_t>(vroot), &probe, &unit, 0, 0), 0);
    EXPECT_EQ(unit.mark, VR_NODE_MARK);
    EXPECT_EQ(probe.hdr.leaf, 1);
    EXPECT_GE(probe.hdr.nodsiz, 1);
    // a record's unit, probed as if a node lay behind its header
    ASSERT_EQ(kvprobenode(v, 0, static_cast<uint32_t>(units[2] + 10), &probe, &unit, 0, 0), 0);
    EXPECT_EQ(unit.mark, VR_ACTIVE_MARK);
    EXPECT_EQ(probe.hdr.leaf, 0) << "a record's unit holds no node";

    // two member indexes of one host
    LoadShape s;
    s.node = 512;
    s.key_len = 8;
    s.member = true;
    const int16_t m1 = create(s, 10, "one");
    const int16_t m2 = create(s, 12, "two");
    ASSERT_GE(m1, 0);
    ASSERT_GE(m2, 0);
    for (int16_t m : {m1, m2}) {
        for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(load(m, key8(10 + i), 100 + i, i ? kLoadNext : kLoadFirst), 0);
        ASSERT_EQ(finish(m), 0);
        const treewalk::Result r = walk(m);
        ASSERT_TRUE(r.ok()) << r.faults.front();
        EXPECT_EQ(r.keys.size(), 100u);
    }
    const uint64_t r1 = hget64(fcb(m1), hdroff::kRoot);
    ASSERT_EQ(kvprobenode(fcb(m1), 0, static_cast<uint32_t>(r1), &probe, &unit, 0, 0), 0);
    EXPECT_EQ(unit.mark, VR_ACTIVE_MARK);
    EXPECT_EQ(probe.hdr.leaf, 0);
    EXPECT_GE(probe.hdr.nodsiz, 2);
    const uint64_t f1 = hget64(fcb(m1), hdroff::kFirstLeaf);
    ASSERT_EQ(kvprobenode(fcb(m1), 0, static_cast<uint32_t>(f1), &probe, &unit, 0, 0), 0);
    EXPECT_EQ(probe.hdr.leaf, 1);
    ASSERT_EQ(kvprobenode(fcb(m2), 0, static_cast<uint32_t>(f1), &probe, &unit, 0, 0), 0);
    EXPECT_EQ(probe.hdr.leaf, 0) << "another member's unit";
    EXPECT_EQ(probe.hdr.nodsiz, 0);
}

}  // namespace
