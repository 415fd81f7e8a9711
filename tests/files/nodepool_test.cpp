// The node pool over handcrafted index files: decoding of plain and
// compressed entries against the builder's keys, leaf marks, LRU reuse with
// write-back, the errors of bad nodes and the rebuild mark they leave.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/fileio.h"
#include "files/header_io.h"
#include "files/keysearch.h"
#include "files/memfile.h"
#include "files/nodepool.h"
#include "files_fixture.h"
#include "index_fixture.h"
#include "platform/seam.h"
#include "support/index_builder.h"
#include "support/tempdir.h"

namespace {

using idxbuild::Entry;
using idxbuild::Geometry;
using idxbuild::Node;

std::vector<uint8_t> key_of(const std::string& s, size_t k, uint8_t fill = ' ')
{
    std::vector<uint8_t> v(s.begin(), s.end());
    v.resize(k, fill);
    return v;
}

Node node_at(uint64_t pos, uint64_t sucesr, uint64_t predsr, bool leaf)
{
    Node n;
    n.pos = pos;
    n.sucesr = sucesr;
    n.predsr = predsr;
    n.leaf = leaf;
    return n;
}

class NodePool : public IndexFileTest {};

TEST_F(NodePool, PlainTreeOfThreeNodes)
{
    Geometry g;
    Node root = node_at(2048, 0, 0, false);
    root.entries = {{4096, key_of("BBBB", 8)}, {6144, std::vector<uint8_t>(8, 0xFF)}};
    Node left = node_at(4096, 6144, 0, true);
    left.entries = {{0x111, key_of("AAAA", 8)}, {0x222, key_of("BBBB", 8)}};
    left.high_key = key_of("BBBB", 8);
    Node right = node_at(6144, 0, 4096, true);
    right.entries = {{0x333, key_of("CCCC", 8)}};
    FCB* f = index(idxbuild::index_header(g), g, {root, left, right});

    NodeBuffer* r = kvgetnod(0, 0, 2048, f);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->hdr.leaf);
    EXPECT_EQ(r->hdr.nodsiz, 2);
    uint32_t lo = 0, hi = 0;
    ASSERT_EQ(kvchildnode(&lo, &hi, r, 1), 0);
    EXPECT_EQ(lo, 4096u);
    ASSERT_EQ(kvchildnode(&lo, &hi, r, 2), 0);
    EXPECT_EQ(lo, 6144u);

    NodeBuffer* l = kvgetnod(0, 0, 4096, f);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->hdr.leaf);
    EXPECT_EQ(l->hdr.sucesr_low, 6144u);
    EXPECT_EQ(std::memcmp(kvkeyptr(l, 2), "BBBB    ", 8), 0);
    ASSERT_NE(kvkeyrecpos(&lo, &hi, l, 1), nullptr);
    EXPECT_EQ(lo, 0x111u);
    EXPECT_EQ(std::memcmp(l->keyarea + l->capacity, "BBBB    ", 8), 0);   // high key

    // the root is still pooled: a hit, no read
    const uint32_t hits = inst().node_hits;
    io().clear();
    EXPECT_EQ(kvgetnod(0, 0, 2048, f), r);
    EXPECT_EQ(inst().node_hits, hits + 1);
    EXPECT_TRUE(io().empty());
    EXPECT_EQ(kvgetnod(3, 0, 6144, f), nullptr);   // probe: not pooled, not read
    EXPECT_TRUE(io().empty());
}

struct CompressionCase {
    uint8_t flags;
    bool dup;
    bool huge;
};

TEST_F(NodePool, CompressedEntriesExpandToTheBuildersKeys)
{
    const CompressionCase cases[] = {
        {0x4, false, false}, {0x8, false, false}, {0xC, false, false},
        {0xC, true, false},  {0xC, true, true},   {0x4, false, true},
    };
    std::mt19937 rng(77);
    for (const CompressionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " dup " << c.dup << " huge " << c.huge);
        begin(3);
        Geometry g;
        g.key_len = 24;
        g.key_flags = c.flags;
        g.dup = c.dup;
        g.huge = c.huge;
        const uint32_t part = g.key_len - (c.dup ? g.ptr() : 0);
        // sorted keys sharing prefixes, with blank tails of varying length
        std::vector<std::vector<uint8_t>> keys;
        for (int i = 0; i < 60; ++i) {
            std::string s = "CUSTOMER-" + std::to_string(100 + rng() % 40);
            s.resize(std::min<size_t>(s.size() + rng() % 4, part), 'x');
            keys.push_back(key_of(s, part));
        }
        std::sort(keys.begin(), keys.end());
        Node leaf = node_at(2048, 0, 0, true);
        for (size_t i = 0; i < keys.size(); ++i) {
            Entry e;
            e.ptr = c.huge ? (0x100000000ull * (i + 1) + i) : i + 1;
            e.key = keys[i];
            if (c.dup) {
                for (int b = static_cast<int>(g.ptr()) - 1; b >= 0; --b) e.key.push_back(static_cast<uint8_t>(e.ptr >> (8 * b)));
            }
            leaf.entries.push_back(e);
        }
        hdrcodec::Header h = idxbuild::index_header(g);
        FCB* f = index(h, g, {leaf});
        NodeBuffer* b = kvgetnod(0, 0, 2048, f);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->hdr.nodsiz, leaf.entries.size());
        std::vector<int> order(leaf.entries.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i) + 1;
        std::vector<int> shuffled = order;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        order.insert(order.end(), shuffled.begin(), shuffled.end());
        for (int slot : order) {
            const Entry& e = leaf.entries[slot - 1];
            uint32_t lo = 0, hi = 0;
            const uint8_t* k = kvkeyrecpos(&lo, &hi, b, slot);
            ASSERT_NE(k, nullptr) << slot;
            ASSERT_EQ(std::memcmp(k, e.key.data(), g.key_len), 0) << slot;
            EXPECT_EQ((static_cast<uint64_t>(hi) << 32) | lo, e.ptr) << slot;
        }
        recorder_.reset();
    }
}

TEST_F(NodePool, NodeLargerThanThePageIsRefused)
{
    Geometry g;
    g.node_size = 4096;
    Node leaf = node_at(4096, 0, 0, true);
    leaf.entries = {{1, key_of("A", 8)}};
    FCB* f = index(idxbuild::index_header(g), g, {leaf});
    EXPECT_EQ(kvgetnod(0, 0, 4096, f), nullptr);
    EXPECT_EQ(inst().uerr_cod, 40);
    EXPECT_EQ(inst().node_buffers_in_use, 0u);
}

TEST_F(NodePool, LongKeysCompressInUnits)
{
    begin(3, 16384);
    Geometry g;
    g.node_size = 16384;
    g.key_len = 600;
    g.key_flags = 0xC;
    g.unit = (600 - 1) / 255 + 1;   // one count byte spans the whole key
    std::vector<std::vector<uint8_t>> keys;
    for (int i = 0; i < 12; ++i) {
        std::string s(300 + i * 7, 'k');
        s[299] = static_cast<char>('a' + i);
        keys.push_back(key_of(s, 600));
    }
    Node leaf = node_at(16384, 0, 0, true);
    for (size_t i = 0; i < keys.size(); ++i) leaf.entries.push_back({i + 10, keys[i]});
    const std::vector<uint8_t> stored = idxbuild::encode_entries(g, leaf);
    ASSERT_LT(stored.size(), 12u * 600 / 2);   // the units did compress
    FCB* f = index(idxbuild::index_header(g), g, {leaf});
    EXPECT_EQ(xget32(f, xhdroff::kLongKeyCount), 3u);
    NodeBuffer* b = kvgetnod(0, 0, 16384, f);
    ASSERT_NE(b, nullptr);
    for (int slot : {1, 2, 7, 12, 3, 12, 1}) {
        const uint8_t* k = kvkeyptr(b, slot);
        ASSERT_NE(k, nullptr) << slot;
        EXPECT_EQ(std::memcmp(k, keys[slot - 1].data(), 600), 0) << slot;
    }
}

TEST_F(NodePool, PrefixStatisticsKeepThePredecessorsDifferingUnit)
{
    Geometry g;
    g.node_size = 16384;
    g.key_len = 600;
    g.key_flags = 0xC;
    g.unit = 3;
    // keys that agree up to byte 299 (inside the unit of bytes 297-299)
    std::vector<std::vector<uint8_t>> keys;
    for (int i = 0; i < 6; ++i) {
        std::string s(300 + i * 7, 'k');
        s[298] = static_cast<char>('0' + i);
        s[299] = static_cast<char>('a' + i);
        keys.push_back(key_of(s, 600));
    }
    Node leaf = node_at(16384, 0, 0, true);
    for (size_t i = 0; i < keys.size(); ++i) leaf.entries.push_back({i + 10, keys[i]});
    for (uint8_t kind : {uint8_t{4}, uint8_t{0}}) {
        SCOPED_TRACE(testing::Message() << "key kind " << int(kind));
        begin(3, 16384);
        hdrcodec::Header h = idxbuild::index_header(g);
        h.key_kind = kind;
        FCB* f = index(h, g, {leaf});
        NodeBuffer* b = kvgetnod(0, 0, 16384, f);
        ASSERT_NE(b, nullptr);
        for (int slot : {1, 2, 3, 6, 2}) {
            ASSERT_NE(kvkeyptr(b, slot), nullptr);
            uint8_t want[5] = {};
            if (kind == 4 && slot > 1) std::memcpy(want, keys[slot - 2].data() + 297, 3);
            EXPECT_EQ(std::memcmp(b->expansion, want, 5), 0) << slot;
            EXPECT_EQ(std::memcmp(b->expansion + kExpKeyOffset, keys[slot - 1].data(), 600), 0);
        }
        recorder_.reset();
    }
}

TEST_F(NodePool, AccessorsThatStopTheProcess)
{
    Geometry g;
    Node root = node_at(2048, 0, 0, false);
    root.entries = {{0, std::vector<uint8_t>(8, 0xFF)}};   // a zero child pointer
    Node leaf = node_at(4096, 0, 0, true);
    leaf.entries = {{0, key_of("A", 8)}};                 // a zero record pointer
    FCB* f = index(idxbuild::index_header(g), g, {root, leaf});
    NodeBuffer* r = kvgetnod(0, 0, 2048, f);
    ASSERT_NE(r, nullptr);
    uint32_t lo = 1, hi = 1;
    EXPECT_EXIT(kvchildnodefatal(&lo, &hi, r, 1), ::testing::ExitedWithCode(209), "");
    NodeBuffer* l = kvgetnod(0, 0, 4096, f);
    ASSERT_NE(l, nullptr);
    EXPECT_EXIT(kvkeyrecposfatal(&lo, &hi, l, 1), ::testing::ExitedWithCode(210), "");
}

TEST_F(NodePool, DroppingAFilesBuffersEmptiesTheIndexWithoutWriting)
{
    Geometry g;
    Node root = node_at(2048, 0, 0, false);
    root.entries = {{4096, std::vector<uint8_t>(8, 0xFF)}};
    Node leaf = node_at(4096, 0, 0, true);
    leaf.entries = {{7, key_of("A", 8)}};
    hdrcodec::Header h = idxbuild::index_header(g);
    h.root = 2048;
    h.entries = 1;
    FCB* f = index(h, g, {root, leaf});

    uint32_t hi = 9, lo = 9;
    EXPECT_EQ(kvdelnodavail(f, &hi, &lo), 0);
    EXPECT_EQ(hi | lo, 0u);
    hset64(f, hdroff::kDelstk, 0x0000000200003000ull);
    EXPECT_EQ(kvdelnodavail(f, &hi, &lo), 1);
    EXPECT_EQ(hi, 2u);
    EXPECT_EQ(lo, 0x3000u);
    hset64(f, hdroff::kDelstk, 0);

    NodeBuffer* r = kvgetnod(0, 0, 2048, f);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(putnod(r, 1, 1, 0), 0);   // dirty
    ASSERT_NE(kvgetnod(0, 0, 4096, f), nullptr);
    EXPECT_EQ(inst().node_buffers_in_use, 2u);
    io().clear();
    EXPECT_EQ(kvnodesdrop(1), 0);
    EXPECT_TRUE(io().empty());   // the dirty node is dropped, not written
    EXPECT_EQ(inst().node_buffers_in_use, 0u);
    for (NodeBuffer* b = inst().node_buffer_chain; b; b = b->next) EXPECT_EQ(b->filno, -1);
    EXPECT_EQ(hget64(f, hdroff::kEntries), 0u);
    EXPECT_EQ(hget64(f, hdroff::kRoot), 0u);
    EXPECT_EQ(kvgetnod(3, 0, 2048, f), nullptr);   // no longer pooled
    ASSERT_NE(kvgetnod(0, 0, 2048, f), nullptr);   // read again
    EXPECT_EQ(io().size(), 1u);
    EXPECT_EQ(kvnodesdrop(-1), 22);
}

TEST_F(NodePool, DuplicateKeysCarryTheRecordPositionBigEndian)
{
    Geometry g;
    g.dup = true;
    g.huge = true;
    g.key_len = 16;
    FCB* f = index(idxbuild::index_header(g), g, {});
    uint8_t key[16] = {};
    kvputkeypos(key, f, 1, 2);
    const uint8_t want[8] = {0, 0, 0, 1, 0, 0, 0, 2};
    EXPECT_EQ(std::memcmp(key + 8, want, 8), 0);
}

TEST_F(NodePool, ZeroAndOutOfRangePositions)
{
    Geometry g;
    Node leaf = node_at(2048, 0, 0, true);
    leaf.entries = {{1, key_of("K", 8)}};
    FCB* f = index(idxbuild::index_header(g), g, {leaf});
    EXPECT_EQ(kvgetnod(0, 0, 0, f), nullptr);
    EXPECT_EQ(inst().uerr_cod, 527);
    EXPECT_EQ(kvgetnod(0, 0, 4096, f), nullptr);
    EXPECT_EQ(inst().uerr_cod, 519);
    const auto entries = log_entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].message, "Zero node request (kvgetnod)...");
    EXPECT_FALSE(entries[0].has_code);
    EXPECT_EQ(entries[1].message, f->name);
    EXPECT_EQ(entries[2].message, "node exceeds logical index EOF");
    EXPECT_EQ(entries[2].code, 519);
}

TEST_F(NodePool, ForeignMemberIsReadThreeTimesThenRefused)
{
    Geometry g;
    Node foreign = node_at(2048, 0, 0, true);
    foreign.member = 3;
    Node deleted = node_at(4096, 0x1800, 0xFFFFFFFF, true);
    deleted.member = 9;
    FCB* f = index(idxbuild::index_header(g), g, {foreign, deleted});
    EXPECT_EQ(kvgetnod(kNodeQuiet, 0, 2048, f), nullptr);
    EXPECT_EQ(inst().uerr_cod, 69);
    EXPECT_EQ(io().size(), 3u);
    EXPECT_TRUE(log_entries().empty());
    EXPECT_EQ(inst().node_buffers_in_use, 0u);

    EXPECT_EQ(kvgetnod(0, 0, 2048, f), nullptr);
    const auto entries = log_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].message.rfind("E69: f#=1 km=0 bm=3 node=800x", 0), 0u) << entries[1].message;

    NodeBuffer* d = kvgetnod(0, 0, 4096, f);   // a deleted node is anybody's
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->hdr.predsr_high, 0xFFFFFFFFu);
}

TEST_F(NodePool, CorruptNodesAreReportedAndTheIndexMarkedForRebuild)
{
    Geometry g;
    g.key_flags = 0xC;
    Node nonleaf = node_at(2048, 0, 0, false);
    nonleaf.numexc = 1;
    nonleaf.entries = {{4096, key_of("A", 8)}};
    Node bad = node_at(4096, 0, 0, true);
    bad.entries = {{1, key_of("A", 8)}};
    bad.raw_keys = {1, 0, 0, 0, 5, 6, 'x'};   // pointer, L 5, T 6: more than the key
    Node good = node_at(6144, 0, 0, true);
    good.entries = {{1, key_of("A", 8)}, {2, key_of("B", 8)}};
    FCB* f = index(idxbuild::index_header(g), g, {nonleaf, bad, good});

    EXPECT_EQ(kvgetnod(0, 0, 2048, f), nullptr);
    EXPECT_EQ(inst().uerr_cod, 527);
    EXPECT_TRUE(log_has("Invalid numexc node control field..."));

    NodeBuffer* b = kvgetnod(0, 0, 4096, f);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kvkeyptr(b, 1), nullptr);
    EXPECT_EQ(inst().uerr_cod, 527);
    EXPECT_TRUE(log_has("expval[233]: O1 len=11 kls=8"));

    NodeBuffer* ok = kvgetnod(0, 0, 6144, f);
    ASSERT_NE(ok, nullptr);
    EXPECT_NE(expval(ok, 3), nullptr);   // the place after the last entry
    EXPECT_EQ(expval(ok, 4), nullptr);
    EXPECT_TRUE(log_has("expval[232]: kl=8 n=4 nkv=2"));
    EXPECT_EQ(f->hdr[hdroff::kUpdFlag], 'R');
    ASSERT_EQ(kvwritehdr(f), 0);
    EXPECT_EQ(read_file(path("t.idx"))[56], 'R');
}

TEST_F(NodePool, OneBufferWritesTheVictimBeforeReuse)
{
    begin(1);
    Geometry g;
    Node a = node_at(2048, 0, 0, true);
    a.entries = {{1, key_of("A", 8)}};
    Node b = node_at(4096, 0, 0, true);
    b.entries = {{2, key_of("B", 8)}};
    FCB* f = index(idxbuild::index_header(g), g, {a, b});
    NodeBuffer* na = kvgetnod(0, 0, 2048, f);
    ASSERT_NE(na, nullptr);
    std::memcpy(kvkeyptr(na, 1), "ZZZZZZZZ", 8);
    ASSERT_EQ(putnod(na, 1, 1, 0), 0);
    io().clear();
    NodeBuffer* nb = kvgetnod(0, 0, 4096, f);
    ASSERT_EQ(nb, na);   // the same buffer
    ASSERT_EQ(io().size(), 2u);
    EXPECT_TRUE(io()[0].write);
    EXPECT_EQ(io()[0].pos, 2048u);
    EXPECT_FALSE(io()[1].write);
    EXPECT_EQ(io()[1].pos, 4096u);
    EXPECT_EQ(read_file(path("t.idx")).substr(2048 + 18 + 4, 8), "ZZZZZZZZ");

    // a failing write-back keeps the node dirty and fetches nothing
    std::memcpy(kvkeyptr(nb, 1), "YYYYYYYY", 8);
    ASSERT_EQ(putnod(nb, 1, 1, 0), 0);
    recorder_->fail_writes(true);
    EXPECT_EQ(kvgetnod(0, 0, 2048, f), nullptr);
    EXPECT_EQ(nb->dirty, kNodeDirty);
    EXPECT_EQ(nb->pos_low, 4096u);
    EXPECT_TRUE(log_has("FAILED IO: wrtnod..."));
    recorder_->fail_writes(false);
    EXPECT_EQ(putnod(nb, -1, 0, 0), 527);
    EXPECT_TRUE(log_has("nodsiz < 0 in putnod()"));
}

// A node taken from the deleted-node list was fetched to learn its
// successor, so its old image is pooled when a new node is built at its
// position, for this index or for another member of the file (the list is
// shared): that image must go, or it is served again once the new node's
// buffer leaves the pool (here when the node is emptied and listed again),
// and the list would hand out a node that is in use.
TEST_F(NodePool, NewNodeAtAPooledPositionReplacesTheOldImage)
{
    for (bool other_member : {false, true}) {
        SCOPED_TRACE(other_member ? "new node of a further member" : "new node of the same index");
        begin(3);
        Geometry g;
        Node root = node_at(2048, 0, 0, false);
        root.entries = {{8192, std::vector<uint8_t>(8, 0xFF)}};
        Node d1 = node_at(4096, 6144, 0xFFFFFFFF, true);   // list: 4096 -> 6144 -> end
        Node d2 = node_at(6144, 0, 0xFFFFFFFF, true);
        Node leaf = node_at(8192, 0, 0, true);
        leaf.entries = {{7, key_of("A", 8)}};
        hdrcodec::Header h = idxbuild::index_header(g);
        h.delstk = 4096;
        FCB* f = index(h, g, {root, d1, d2, leaf});
        FCB* owner = f;
        if (other_member) {
            owner = kvallocfcb(2);
            std::memcpy(owner->hdr, f->hdr, sizeof owner->hdr);
            std::memcpy(owner->xhdr, f->xhdr, sizeof owner->xhdr);
            hset16(owner, hdroff::kMemberNo, 1);
            owner->first = f;
            owner->status = kFcbOpen;
            owner->nodesize = f->nodesize;
            owner->dupflag = f->dupflag;
            f->nextmbr = owner;
        }

        // pop 4096 as the insertion code does: fetch the head, take its successor
        NodeBuffer* head = kvgetnod(kNodeNoMarks, 0, 4096, f);
        ASSERT_NE(head, nullptr);
        ASSERT_EQ(head->hdr.sucesr_low, 6144u);
        ASSERT_NE(kvgetnod(0, 0, 2048, f), nullptr);   // the descent keeps other nodes in use
        NodeBuffer* n = kvgetfreenod(0, 0, 4096, owner);
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(kvnewnodbuf(n, owner, 0, 4096), n);
        kvnodparms(n, owner, 1);
        int holders = 0;
        for (NodeBuffer* b = inst().node_buffer_chain; b; b = b->next) {
            holders += b->filno != -1 && b->pos_low == 4096 && b->pos_high == 0;
        }
        EXPECT_EQ(holders, 1);

        // 6144 is popped too (the list is empty), then 4096 emptied and listed
        // again, as the deletion code lists a node: owned by the file's first
        // index, written and released
        n->hdr.sucesr_low = 0;
        n->hdr.predsr_low = n->hdr.predsr_high = 0xFFFFFFFFu;
        n->fcb = f;
        n->filno = f->filno;
        ASSERT_EQ(putnod(n, 0, 2, 0), 0);
        ASSERT_EQ(wrtnod(n), 0);
        kvreleasenode(n);

        NodeBuffer* again = kvgetnod(kNodeNoMarks, 0, 4096, f);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->hdr.sucesr_low, 0u) << "the image of the earlier listing came back";
        recorder_.reset();
    }
}

// Nodes of an index with 8-byte offsets on both sides of the 4 GB line, two
// of them with the same low word: each position has its own buffer, and the
// write-backs land at the 64-bit positions.
TEST_F(NodePool, NodesAboveFourGigabytesKeepTheirHighWord)
{
    // three buffers: every read takes a victim and writes it back; eight:
    // the four nodes stay and the later rounds find them in the pool
    for (const uint32_t buffers : {3u, 8u}) {
        SCOPED_TRACE(testing::Message() << buffers << " buffers");
        begin(buffers);
        Geometry g;
        g.huge = true;
        const uint64_t positions[] = {0x800, 0x1000, 0x100000800ull, 0x100001000ull};
        std::vector<Node> low_nodes;
        std::vector<Node> high_nodes;
        for (uint64_t pos : positions) {
            Node n = node_at(pos, 0, 0, true);
            n.entries = {{pos, key_of(std::to_string(pos), 8)}};
            (pos >> 32 ? high_nodes : low_nodes).push_back(n);
        }
        hdrcodec::Header h = idxbuild::index_header(g);
        h.numrec = positions[3] + g.node_size - 1;
        write_file(path("t.idx"), idxbuild::build_file(h, g, low_nodes, 0));
        const int fd = ::open(path("t.idx").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const Node& n : high_nodes) {
            const std::vector<uint8_t> img = idxbuild::encode_node(g, n);
            ASSERT_EQ(::pwrite(fd, img.data(), img.size(), static_cast<off_t>(n.pos)),
                      static_cast<ssize_t>(img.size()));
        }
        ::close(fd);
        FCB* f = open_fcb(1, "t.idx", false);
        ASSERT_EQ(kvreadhdr(f, 1), 0);
        kvnodesize(f);
        record_io();

        for (int round = 0; round < 3; ++round) {
            for (uint64_t pos : positions) {
                SCOPED_TRACE(testing::Message() << "round " << round << " node " << std::hex << pos);
                NodeBuffer* b = kvgetnod(0, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), f);
                ASSERT_NE(b, nullptr);
                uint32_t lo = 0, hi = 0;
                uint8_t* key = kvkeyrecpos(&lo, &hi, b, 1);
                ASSERT_NE(key, nullptr);
                EXPECT_EQ((static_cast<uint64_t>(hi) << 32) | lo, pos);
                const std::vector<uint8_t> want =
                    round == 0 ? key_of(std::to_string(pos), 8) : std::vector<uint8_t>(8, static_cast<uint8_t>('0' + round - 1));
                ASSERT_EQ(std::vector<uint8_t>(key, key + 8), want);
                std::memset(key, '0' + round, 8);
                ASSERT_EQ(putnod(b, 1, 1, 0), 0);
            }
        }
        for (NodeBuffer* b = inst().node_buffer_chain; b; b = b->next) {
            if (b->dirty == kNodeDirty) {
                ASSERT_EQ(wrtnod(b), 0);
            }
        }
        const int rd = ::open(path("t.idx").c_str(), O_RDONLY);
        ASSERT_GE(rd, 0);
        for (uint64_t pos : positions) {
            char key[8];
            ASSERT_EQ(::pread(rd, key, 8, static_cast<off_t>(pos + 28 + 8)), 8);
            EXPECT_EQ(std::string(key, 8), std::string(8, '2')) << std::hex << pos;
        }
        ::close(rd);
    }
}

// With three buffers the pool has one bucket, so nodes of two index files at
// the same position share it. Reading them in turn must give each file its
// own node: the buffer remembered from the other file's read does not serve.
TEST_F(NodePool, TwoFilesAtOnePositionShareABucketButNotABuffer)
{
    Geometry g;
    ASSERT_EQ(inst().node_buckets, 1u);
    FCB* files[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "a.idx" : "b.idx";
        Node n = node_at(0x800, 0, 0, true);
        n.entries = {{0x1000u + i, key_of(name, 8)}};
        hdrcodec::Header h = idxbuild::index_header(g);
        h.numrec = 0x800 + g.node_size - 1;
        write_file(path(name), idxbuild::build_file(h, g, {n}, 0x800 + g.node_size));
        files[i] = open_fcb(static_cast<int16_t>(i + 1), name, false);
        ASSERT_EQ(kvreadhdr(files[i], 1), 0);
        kvnodesize(files[i]);
    }
    for (int step = 0; step < 6; ++step) {
        const int i = step % 2;
        SCOPED_TRACE(testing::Message() << "step " << step);
        NodeBuffer* b = kvgetnod(0, 0, 0x800, files[i]);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->filno, files[i]->filno);
        uint32_t lo = 0, hi = 0;
        uint8_t* key = kvkeyrecpos(&lo, &hi, b, 1);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(lo, 0x1000u + i);
        EXPECT_EQ(std::vector<uint8_t>(key, key + 8), key_of(i == 0 ? "a.idx" : "b.idx", 8));
    }
    EXPECT_EQ(inst().node_hits, 4u);   // each file read its node once
}

// An insertion writes its entry before the split moves entries out, and the
// split reads every entry back. The largest such entry (8-byte pointer, two
// count bytes, 1024 key bytes) behind a non-leaf node filled to its usable
// bytes must decode, not be taken for corruption.
TEST_F(NodePool, EntryWrittenPastAFullNodeBeforeItsSplitDecodes)
{
    begin(3, 4096);
    Geometry g;
    g.node_size = 4096;
    g.key_len = 1024;
    g.huge = true;
    g.key_flags = 0xC;
    Node n = node_at(4096, 0, 0, false);
    for (char c : {'A', 'B', 'C'}) n.entries.push_back({0x200000000ull + c, key_of("", 1024, static_cast<uint8_t>(c))});
    n.entries.push_back({0x200000000ull + 'D', key_of(std::string(956, 'D'), 1024)});   // 68 pad bytes
    ASSERT_EQ(idxbuild::encode_entries(g, n).size(), g.usable());   // the node is full
    FCB* f = index(idxbuild::index_header(g), g, {n});
    NodeBuffer* b = kvgetnod(0, 0, 4096, f);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->bytesused, g.usable());

    // the entry an insertion appends: pointer high and low, L 0, T 0, the key
    uint8_t* at = b->keyarea + b->bytesused;
    wr32(at, 3);
    wr32(at + 4, 0x45);
    at[8] = 0;
    at[9] = 0;
    std::memset(at + 10, 'E', 1024);
    b->hdr.nodsiz = 5;
    b->bytesused += 1034;
    const uint8_t* k = kvkeyptr(b, 5);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(k, k + 1024), std::vector<uint8_t>(1024, 'E'));
    uint32_t lo = 0, hi = 0;
    ASSERT_EQ(kvchildnode(&lo, &hi, b, 5), 0);
    EXPECT_EQ(hi, 3u);
    EXPECT_EQ(lo, 0x45u);
    EXPECT_NE(f->hdr[hdroff::kUpdFlag], 'R');
}

// A key count that claims entries past the overflow room: the walk stops at
// the room's end with 527 and reads nothing beyond it for the report.
TEST_F(NodePool, EntriesClaimedPastTheOverflowRoomAreRefused)
{
    begin(3, 4096);
    Geometry g;
    g.node_size = 4096;
    g.key_len = 1024;
    g.huge = true;
    g.key_flags = 0xC;
    Node n = node_at(4096, 0, 0, false);
    n.entries = {{0x45, key_of("", 1024, 'A')}};
    FCB* f = index(idxbuild::index_header(g), g, {n});
    NodeBuffer* b = kvgetnod(0, 0, 4096, f);
    ASSERT_NE(b, nullptr);
    // the image moved into a block of its exact size, so that a sanitizer
    // build sees any byte read past it
    std::vector<uint8_t> exact(b->image, b->image + kvnodeimagebytes(4096 + kNodeOverflowBytes));
    uint8_t* const pooled = b->image;
    uint8_t* const pooled_keys = b->keyarea;
    b->keyarea = exact.data() + (b->keyarea - b->image);
    b->image = exact.data();
    // entries up to the last byte of the room, and one more claimed
    const uint32_t room = g.usable() + kNodeOverflowBytes + kNodeImageSlack;
    ASSERT_EQ(b->keyarea + room, exact.data() + exact.size());
    uint32_t off = 0;
    int count = 0;
    while (off < room) {
        const uint32_t len = std::min<uint32_t>(1034, room - off);
        uint8_t* e = b->keyarea + off;
        std::memset(e, 0, 8);
        e[3] = 1;
        e[8] = 0;
        e[9] = static_cast<uint8_t>(1034 - len);   // pad bytes stand for what is not stored
        std::memset(e + 10, 'K', len - 10);
        off += len;
        ++count;
    }
    ASSERT_EQ(off, room);
    b->hdr.nodsiz = static_cast<uint16_t>(count + 1);
    b->bytesused = room + 1034;   // the bytes used claim the last entry too
    EXPECT_NE(kvkeyptr(b, count), nullptr);
    EXPECT_EQ(kvkeyptr(b, count + 1), nullptr);
    EXPECT_EQ(inst().uerr_cod, 527);
    b->image = pooled;
    b->keyarea = pooled_keys;
    EXPECT_TRUE(log_has("expval[233]"));
}

TEST_F(NodePool, MarksAreReadAndResolvedOnFetch)
{
    Geometry g;
    g.key_bytes_per_node = 1504;   // a mark area behind the high key (4 x 126 keys)
    g.node_space = 129;
    Node leaf = node_at(2048, 0, 0, true);
    leaf.entries = {{1, key_of("A", 8)}, {2, key_of("B", 8)}, {3, key_of("C", 8)}};
    leaf.numexc = 1;
    leaf.firstmark = 1;
    leaf.marks = {{0, 0, 0, 0}, {0x05, 0, 0, 0x01 | (0x3 << 2)}, {0, 0, 0, 0}};
    FCB* f = index(idxbuild::index_header(g), g, {leaf});
    NodeBuffer* b = kvgetnod(kNodeNoMarks, 0, 2048, f);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->markarea, nullptr);
    uint32_t hi = 0, lo = 0;
    EXPECT_EQ(kvslotmark(b, 2, &hi, &lo), 1);
    EXPECT_EQ(lo, 0x05u | (3u << 24));
    EXPECT_EQ(kvslotmark(b, 1, &hi, &lo), 0);
    kvreleasenode(b);

    b = kvgetnod(0, 0, 2048, f);   // resolves: the entry stays, its mark goes
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->hdr.numexc, 0);
    EXPECT_EQ(b->hdr.nodsiz, 3);
    EXPECT_EQ(kvslotmark(b, 2, &hi, &lo), 0);

    kvsetslotmark(b, 1, 2, 1, 0x42);   // insert before slot 1
    EXPECT_EQ(kvslotmark(b, 1, &hi, &lo), 2);
    EXPECT_EQ(lo, 0x42u);
    kvdelslotmark(b, 1);
    EXPECT_EQ(kvslotmark(b, 1, &hi, &lo), 0);
}

TEST_F(NodePool, CorruptLeafGeometryIsRefusedNotOverrun)
{
    struct Case {
        const char* what;
        uint16_t node_space, kbpn;
        uint16_t usable, header_kbpn;   // header figures unlike the nodes (0: as built)
        int slot_size;
        int32_t count;
        uint16_t numexc;
        std::vector<std::vector<uint8_t>> marks;
        uint16_t want;   // uerr_cod after kvgetnod; 0: the node is served
    };
    const Case cases[] = {
        // an empty leaf whose delete fails stays in the tree: the error, not a
        // loop (the header names no root, so the delete finds nothing: 4)
        {"empty leaf, failed delete", 129, 1504, 0, 0, 4, 0, 1, {{0, 0, 0, 0x01}}, 4},
        {"count beyond the mark slots", 129, 1504, 0, 0, 4, 5000, 1, {}, 527},
        {"usable bytes beyond the node", 0, 0, 4000, 0, 4, -1, 0, {}, 527},
        {"high key beyond the node", 0, 0, 0, 2025, 4, -1, 0, {}, 527},
        // a mark area that cannot fit the node is not used
        {"mark area beyond the node", 511, 0, 0, 0, 6, -1, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin(3);
        Geometry g;
        g.node_space = c.node_space;
        g.key_bytes_per_node = c.kbpn;
        g.slot_size = c.slot_size;
        Node leaf = node_at(2048, 0, 0, true);
        if (c.count != 0) leaf.entries = {{1, key_of("A", 8)}, {2, key_of("B", 8)}};
        leaf.count = c.count;
        leaf.numexc = c.numexc;
        leaf.firstmark = 1;
        leaf.marks = c.marks;
        hdrcodec::Header h = idxbuild::index_header(g);
        if (c.usable) h.usable_node_bytes = c.usable;
        if (c.header_kbpn) h.key_bytes_per_node = c.header_kbpn;
        FCB* f = index(h, g, {leaf});
        NodeBuffer* b = kvgetnod(0, 0, 2048, f);
        EXPECT_EQ(inst().uerr_cod, c.want);
        if (c.want == 0) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->markarea, nullptr);
            kvclearnod(f, b);
        } else {
            EXPECT_EQ(b, nullptr);
            if (c.want == 527) {
                EXPECT_EQ(f->hdr[hdroff::kUpdFlag], 'R');
            }
            if (c.usable || c.header_kbpn) {
                EXPECT_EQ(inst().node_buffers_in_use, 0u);   // a refused read holds nothing
            }
            if (c.usable) {
                EXPECT_EQ(kvnewnodbuf(inst().node_buffer_chain, f, 0, 4096), nullptr);   // nor a new node
            }
        }
        recorder_.reset();
    }
}

TEST_F(NodePool, MemoryFileNodesStayOutOfThePool)
{
    Geometry g;
    std::vector<Node> nodes;
    for (uint64_t pos : {2048u, 4096u, 6144u, 8192u}) {
        Node n = node_at(pos, 0, 0, true);
        n.entries = {{pos, key_of("D", 8)}};
        nodes.push_back(n);
    }
    FCB* disk = index(idxbuild::index_header(g), g, nodes);

    // a memory-file index of the same geometry with one node record
    FCB* mem = kvallocfcb(2);
    std::memcpy(mem->hdr, disk->hdr, sizeof mem->hdr);
    std::memcpy(mem->xhdr, disk->xhdr, sizeof mem->xhdr);
    mem->first = mem;
    mem->status = kFcbOpen;
    mem->oshandle = kFcbMemoryFile;
    mem->nodesize = disk->nodesize;
    mem->dupflag = disk->dupflag;
    MemBlockHeader* heads[4] = {};
    mem->memhash = heads;
    mem->membuckets = 4;
    const size_t record_bytes = sizeof(NodeBuffer) + 2048 + kNodeOverflowBytes;
    std::vector<uint64_t> block((sizeof(MemBlockHeader) + record_bytes) / 8 + 1, 0);
    auto* bh = reinterpret_cast<MemBlockHeader*>(block.data());
    bh->size = static_cast<int32_t>(record_bytes);
    const uint64_t record = reinterpret_cast<uint64_t>(bh + 1);
    const uint32_t bucket = kvmembucket(mem, record);
    bh->next = heads[bucket];
    heads[bucket] = bh;
    const auto hi = static_cast<uint32_t>(record >> 32);
    const auto lo = static_cast<uint32_t>(record);

    NodeBuffer* m = kvgetfreenod(0, hi, lo, mem);
    ASSERT_EQ(reinterpret_cast<uint64_t>(m), record);
    ASSERT_EQ(kvnewnodbuf(m, mem, hi, lo), m);
    kvnodparms(m, mem, 1);
    kvnodelink(m, 2, 0);
    kvnodelink(m, 0, 0);
    std::memcpy(m->keyarea, "MEMKEY..", 8);
    EXPECT_EQ(inst().node_buffers_in_use, 0u);
    for (KvLink* l = inst().node_lru->next; l != inst().node_lru; l = l->next) EXPECT_NE(l, &m->lru);
    EXPECT_FALSE(kvlinked(&m->hash));

    // the disk index's fetches go round the three buffers and never take the record
    for (int round = 0; round < 2; ++round) {
        for (const Node& n : nodes) ASSERT_NE(kvgetnod(0, 0, static_cast<uint32_t>(n.pos), disk), nullptr);
    }
    EXPECT_EQ(std::memcmp(m->keyarea, "MEMKEY..", 8), 0);
    EXPECT_EQ(kvgetnod(0, hi, lo, mem), m);
    EXPECT_EQ(inst().node_buffers_in_use, 3u);
}

TEST_F(NodePool, KeysTheNodesCannotHoldAreRefused)
{
    struct Case {
        const char* what;
        uint16_t key_len;
        bool dup;
    };
    const Case cases[] = {
        {"a key beyond the expansion area", 2000, false},
        {"a duplicates key shorter than its record position", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin(3);
        Geometry g;
        g.key_len = c.key_len;
        g.key_flags = 0x4;
        g.dup = c.dup;
        Node leaf = node_at(2048, 0, 0, true);
        if (c.dup) {
            leaf.count = 1;   // the builder cannot compress such a key: the bytes as given
            leaf.raw_keys = {0, 0, 'K', 'K'};
        } else {
            leaf.entries = {{1, key_of("K", c.key_len, 'K')}};
        }
        leaf.high_key = key_of("", c.key_len, 0xFF);
        FCB* f = index(idxbuild::index_header(g), g, {leaf});
        EXPECT_EQ(kvgetnod(0, 0, 2048, f), nullptr);
        EXPECT_EQ(inst().uerr_cod, 527);
        EXPECT_EQ(inst().node_buffers_in_use, 0u);
        EXPECT_EQ(kvnewnodbuf(inst().node_buffer_chain, f, 0, 4096), nullptr);
        EXPECT_EQ(inst().uerr_cod, 527);
        recorder_.reset();
    }
}

TEST_F(NodePool, FirstNodeAndEntryCount)
{
    struct Case {
        uint16_t members;
        uint16_t xbits;
        uint32_t features, node, first;
    };
    const Case cases[] = {{2, 0x02, 0x100, 8192, 8192}, {0, 0, 0, 128, 128},
                          {3, 0, 0, 256, 512},          {1, 0x02, 0, 256, 512}};
    for (const Case& c : cases) {
        FCB f{};
        f.first = &f;
        f.nodesize = c.node;
        hset16(&f, hdroff::kMembers, c.members);
        hset16(&f, hdroff::kXModeBits, c.xbits);
        hset32(&f, hdroff::kFeatures, c.features);
        EXPECT_EQ(kvfirstnode(&f), c.first) << c.members << "/" << c.node;
    }
    FCB f{};
    hset16(&f, hdroff::kXModeBits, 0x02);
    hset32(&f, hdroff::kEntries, 0xFFFFFFFFu);
    kvaddentries(&f, 1);
    EXPECT_EQ(hget64(&f, hdroff::kEntries), 0x100000000ull);
    kvaddentries(&f, -2);
    EXPECT_EQ(hget64(&f, hdroff::kEntries), 0xFFFFFFFEull);
    EXPECT_EQ(kvbytepos(reinterpret_cast<const uint8_t*>("abc"), 'c', 3), 3);
    EXPECT_EQ(kvbytepos(reinterpret_cast<const uint8_t*>("abc"), 'z', 3), 0);
}

// A node read from the file keeps within its limits: its bytes used within
// its capacity (a leaf's up to its high key, a non-leaf node's up to the
// node's end) and its count within its entry limit (a leaf's node-space
// figure, node size / 4 for a non-leaf node). One past either is
// corruption: 527, the index marked for rebuild, the buffer given back. A
// deleted node has no entries to hold to them.
TEST_F(NodePool, NodesReadBeyondTheirLimitsAreRefused)
{
    // 2048-byte nodes, 8-byte keys, 4-byte pointers: a leaf's high key at
    // 2020, 2030 usable bytes, 512 entries at most
    struct Case {
        const char* what;
        bool leaf, deleted;
        int32_t count, bytes;
        uint16_t want;
    };
    const Case cases[] = {
        {"leaf bytes up to its high key", true, false, -1, 2020, 0},
        {"leaf bytes into its high key", true, false, -1, 2021, 527},
        {"leaf count at the node-space figure", true, false, 512, -1, 0},
        {"leaf count past the node-space figure", true, false, 513, -1, 527},
        {"non-leaf bytes up to the node's end", false, false, -1, 2030, 0},
        {"non-leaf bytes past the node's end", false, false, -1, 2031, 527},
        {"non-leaf count at node size / 4", false, false, 512, -1, 0},
        {"non-leaf count past node size / 4", false, false, 513, -1, 527},
        {"deleted node", true, true, 0, 4000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin(3);
        Geometry g;
        Node n = node_at(2048, 0, c.deleted ? 0xFFFFFFFFu : 0, c.leaf);
        if (!c.deleted) n.entries = {{4096, key_of("A", 8)}, {6144, key_of("B", 8)}};
        n.count = c.count;
        n.bytes_used = c.bytes;
        FCB* f = index(idxbuild::index_header(g), g, {n});
        NodeBuffer* b = kvgetnod(kNodeNoMarks, 0, 2048, f);
        EXPECT_EQ(inst().uerr_cod, c.want);
        if (c.want == 0) {
            EXPECT_NE(b, nullptr);
            EXPECT_NE(f->hdr[hdroff::kUpdFlag], 'R');
        } else {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(f->hdr[hdroff::kUpdFlag], 'R');
            EXPECT_EQ(inst().node_buffers_in_use, 0u);
            EXPECT_TRUE(log_has("Node beyond its limits"));
        }
        recorder_.reset();
    }
}

// The entries of slots 1 .. count lie within the bytes used: a slot that
// the count claims and the bytes used do not hold is refused with 527
// (else it would serve the bytes another node left in the buffer), while
// the place after the last entry, count + 1, is still given.
TEST_F(NodePool, SlotsPastTheBytesUsedAreRefused)
{
    for (uint8_t flags : {uint8_t{0}, uint8_t{0xC}}) {
        SCOPED_TRACE(testing::Message() << "key flags " << int(flags));
        begin(1);
        Geometry g;
        g.key_flags = flags;
        Node full = node_at(2048, 0, 0, true);
        for (char c : {'A', 'B', 'C', 'D'}) full.entries.push_back({static_cast<uint64_t>(c), key_of(std::string(1, c), 8)});
        Node shorter = full;
        shorter.pos = 4096;
        Node two = shorter;
        two.entries.resize(2);
        shorter.bytes_used = static_cast<int32_t>(idxbuild::encode_entries(g, two).size());
        FCB* f = index(idxbuild::index_header(g), g, {full, shorter});
        // the one buffer holds the full node first, and keeps its bytes
        NodeBuffer* b = kvgetnod(0, 0, 2048, f);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(kvkeyptr(b, 4), nullptr);
        b = kvgetnod(0, 0, 4096, f);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->hdr.nodsiz, 4);
        for (int slot : {1, 2}) {
            const uint8_t* k = kvkeyptr(b, slot);
            ASSERT_NE(k, nullptr) << slot;
            EXPECT_EQ(k[0], 'A' + slot - 1);
        }
        for (int slot : {3, 4, 6}) {
            EXPECT_EQ(kvkeyptr(b, slot), nullptr) << slot;
            EXPECT_EQ(inst().uerr_cod, 527);
        }
        EXPECT_NE(kvkeyptr(b, 5), nullptr);   // the place after the last entry
        EXPECT_EQ(f->hdr[hdroff::kUpdFlag], 'R');
        recorder_.reset();
    }
}

// The search inside an uncompressed node reads its entries by slot: one
// whose count claims more entries than its bytes used hold is refused
// before a key is compared, rather than finding (or moving right past) the
// bytes left behind the last entry, in a leaf or a non-leaf node.
TEST_F(NodePool, SearchOfANodeWhoseCountPassesItsBytesUsedIsRefused)
{
    for (bool leaf : {true, false}) {
        SCOPED_TRACE(leaf ? "leaf" : "non-leaf");
        begin(1);
        Geometry g;
        Node n = node_at(2048, 0, 0, leaf);
        for (char c : {'A', 'B', 'C', 'D'}) n.entries.push_back({static_cast<uint64_t>(c) << 12, key_of(std::string(1, c), 8)});
        Node two = n;
        two.entries.resize(2);
        n.bytes_used = static_cast<int32_t>(idxbuild::encode_entries(g, two).size());
        FCB* f = index(idxbuild::index_header(g), g, {n});
        NodeBuffer* b = kvgetnod(0, 0, 2048, f);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->hdr.nodsiz, 4);
        const std::vector<uint8_t> target = key_of("C", 8);
        EXPECT_EQ(kvnodesearch(b, target.data(), 'E', 0), kNodeError);
        EXPECT_EQ(inst().uerr_cod, 527);
        EXPECT_TRUE(log_has("Node count beyond the node"));
        EXPECT_EQ(f->hdr[hdroff::kUpdFlag], 'R');
        recorder_.reset();
    }
}

// A node's first entry shares nothing with an entry before it: a leading
// count there is corruption, not a count to be taken as 0.
TEST_F(NodePool, ALeadingCountOnTheFirstEntryIsCorruption)
{
    Geometry g;
    g.key_flags = 0x4;
    Node n = node_at(2048, 0, 0, true);
    n.count = 1;
    n.raw_keys = {1, 0, 0, 0, 1, 'B', 'B', 'B', 'B', 'B', 'B', 'B'};   // pointer 1, L 1, 7 bytes
    Node good = node_at(4096, 0, 0, true);
    good.entries = {{1, key_of("AB", 8)}, {2, key_of("AC", 8)}};
    FCB* f = index(idxbuild::index_header(g), g, {n, good});
    NodeBuffer* ok = kvgetnod(0, 0, 4096, f);
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(kvkeyptr(ok, 2), nullptr);   // a leading count after the first entry
    NodeBuffer* b = kvgetnod(0, 0, 2048, f);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kvkeyptr(b, 1), nullptr);
    EXPECT_EQ(inst().uerr_cod, 527);
    EXPECT_TRUE(log_has("First entry with a leading count 1"));
    EXPECT_EQ(f->hdr[hdroff::kUpdFlag], 'R');
}

}  // namespace
