// Node entries against the builder's reading of the node layout: random key
// sets in every entry layout (leaves and non-leaf nodes, unique and
// duplicates indexes, 4- and 8-byte pointers, leading and trailing
// compression in units of one byte or more) expand to the keys the builder
// was given; the node header's bytes; corrupt entries and header fields,
// decoded from images copied into blocks of their exact size, give 527 or 69
// and never a byte outside the image.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/header_io.h"
#include "files/nodepool.h"
#include "files_fixture.h"
#include "index_fixture.h"
#include "support/index_builder.h"
#include "support/tempdir.h"

namespace {

using idxbuild::Entry;
using idxbuild::Geometry;
using idxbuild::Node;

class NodeEntries : public IndexFileTest {
protected:
    // Overwrites bytes of the file behind the engine's back.
    void patch(uint64_t pos, const std::vector<uint8_t>& bytes)
    {
        const int fd = ::open(path("t.idx").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(pos)),
                  static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
};

// Moves a buffer's image into a block of exactly the image's size, so that a
// sanitizer build sees any byte read or written past it; restores it on
// destruction.
class ExactImage {
public:
    explicit ExactImage(NodeBuffer* b, uint32_t page)
        : b_(b), image_(b->image), keys_(b->keyarea), marks_(b->markarea),
          bytes_(b->image, b->image + kvnodeimagebytes(page + kNodeOverflowBytes))
    {
        b->keyarea = bytes_.data() + (keys_ - image_);
        if (marks_ != nullptr) b->markarea = bytes_.data() + (marks_ - image_);
        b->image = bytes_.data();
    }
    ~ExactImage()
    {
        b_->image = image_;
        b_->keyarea = keys_;
        b_->markarea = marks_;
    }
    ExactImage(const ExactImage&) = delete;
    ExactImage& operator=(const ExactImage&) = delete;

private:
    NodeBuffer* b_;
    uint8_t* image_;
    uint8_t* keys_;
    uint8_t* marks_;
    std::vector<uint8_t> bytes_;
};

uint64_t be_tail(const std::vector<uint8_t>& key, uint32_t p)
{
    uint64_t v = 0;
    for (size_t i = key.size() - p; i < key.size(); ++i) v = (v << 8) | key[i];
    return v;
}

// Sorted random keys of the index's compressible part that share prefixes
// of every length and end in runs of pad bytes (the pad byte also turns up
// inside), with the record position as a big-endian tail in a duplicates
// index; pointers random, some above 4 GB with 8-byte offsets.
std::vector<Entry> random_entries(const Geometry& g, std::mt19937& rng, size_t count)
{
    const uint32_t p = g.ptr();
    const uint32_t part = g.key_len - (g.dup ? p : 0);
    const uint8_t alphabet[] = {'a', 'b', 'c', g.pad};
    std::vector<std::vector<uint8_t>> bases(3, std::vector<uint8_t>(part));
    for (auto& base : bases) {
        for (auto& c : base) c = alphabet[rng() % 3];
    }
    std::vector<std::vector<uint8_t>> parts;
    for (size_t i = 0; i < count; ++i) {
        const auto& base = bases[rng() % bases.size()];
        const uint32_t cut = rng() % (part + 1);
        std::vector<uint8_t> k(base.begin(), base.begin() + cut);
        const uint32_t more = rng() % 3 == 0 ? 0 : rng() % (part - cut + 1);
        for (uint32_t j = 0; j < more; ++j) k.push_back(alphabet[rng() % 4]);
        k.resize(part, g.pad);
        parts.push_back(k);
    }
    std::sort(parts.begin(), parts.end());
    std::vector<Entry> out;
    for (auto& k : parts) {
        Entry e;
        e.ptr = (rng() % 0xFFFFFFu) + 1;
        if (g.huge && rng() % 2) e.ptr |= static_cast<uint64_t>(rng() % 7 + 1) << 32;
        e.key = k;
        if (g.dup) {
            const uint64_t rec = (rng() % 0xFFFFFFu) + 1 + (g.huge ? static_cast<uint64_t>(rng() % 3) << 32 : 0);
            for (int b = static_cast<int>(p) - 1; b >= 0; --b) e.key.push_back(static_cast<uint8_t>(rec >> (8 * b)));
        }
        out.push_back(e);
    }
    return out;
}

// The most entries (in order) whose stored bytes fit the room.
size_t fitting(const Geometry& g, Node n, size_t room)
{
    size_t lo = 0;
    size_t hi = n.entries.size();
    const std::vector<Entry> all = n.entries;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        n.entries.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(mid));
        if (idxbuild::encode_entries(g, n).size() <= room) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

struct Layout {
    bool leaf, dup, huge;
    uint8_t flags;
    bool long_keys;   // keys of 256 bytes or more: compression in units
};

std::vector<Layout> every_layout()
{
    std::vector<Layout> out;
    for (bool leaf : {true, false}) {
        for (bool dup : {false, true}) {
            for (bool huge : {false, true}) {
                for (uint8_t flags : {uint8_t{0}, uint8_t{0x4}, uint8_t{0x8}, uint8_t{0xC}}) {
                    for (bool long_keys : {false, true}) out.push_back({leaf, dup, huge, flags, long_keys});
                }
            }
        }
    }
    return out;
}

TEST_F(NodeEntries, EveryLayoutExpandsRandomKeySetsToTheBuildersKeys)
{
    std::mt19937 rng(4140);
    int n_case = 0;
    for (const Layout& c : every_layout()) {
        for (int round = 0; round < 2; ++round, ++n_case) {
            SCOPED_TRACE(testing::Message() << "leaf " << c.leaf << " dup " << c.dup << " huge " << c.huge
                                            << " flags " << int(c.flags) << " long " << c.long_keys
                                            << " round " << round);
            Geometry g;
            g.node_size = c.long_keys ? 16384 : 2048;
            g.dup = c.dup;
            g.huge = c.huge;
            g.key_flags = c.flags;
            g.pad = n_case % 2 ? ' ' : 0;
            const uint32_t p = g.ptr();
            const uint32_t tail = c.dup ? p : 0;
            g.key_len = static_cast<uint16_t>(c.long_keys ? 256 + tail + rng() % (1024 - 255 - tail)
                                                          : tail + 4 + rng() % 36);
            const uint32_t part = g.key_len - tail;
            if (c.long_keys && c.flags != 0) g.unit = (part - 1) / 255 + 1;
            begin(3, g.node_size);

            Node n;
            n.pos = g.node_size;
            n.leaf = c.leaf;
            n.entries = random_entries(g, rng, c.long_keys ? 60 : 400);
            n.entries.resize(fitting(g, n, c.leaf ? g.kbpn() : g.usable()));
            ASSERT_GE(n.entries.size(), 3u);
            hdrcodec::Header h = idxbuild::index_header(g);
            // leading counts in units of 2 bytes or more with prefix
            // statistics keep the predecessor's differing unit in front of
            // the expanded key
            const bool unit_stats = g.unit >= 2 && (c.flags & 0x4) && round == 1;
            if (unit_stats) h.key_kind = c.dup ? 3 : 4;
            FCB* f = index(h, g, {n});
            NodeBuffer* b = kvgetnod(0, 0, n.pos, f);
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(b->hdr.nodsiz, n.entries.size());
            ASSERT_EQ(b->bytesused, idxbuild::encode_entries(g, n).size());
            // the builder's own reading of the node (the fuzz targets' oracle)
            // gives back what it was built from
            const std::vector<uint8_t> stored = idxbuild::encode_entries(g, n);
            const idxbuild::Decoded back =
                idxbuild::decode_entries(g, c.leaf, stored.data(), stored.size(), n.entries.size());
            ASSERT_TRUE(back.whole);
            for (size_t i = 0; i < n.entries.size(); ++i) {
                ASSERT_EQ(back.entries[i].key, n.entries[i].key) << i;
                ASSERT_EQ(back.entries[i].ptr, c.leaf && c.dup ? 0 : n.entries[i].ptr) << i;
            }

            const int count = static_cast<int>(n.entries.size());
            std::vector<int> order;
            for (int s = 1; s <= count; ++s) order.push_back(s);
            for (int s = count; s >= 1; s -= 3) order.push_back(s);
            for (int i = 0; i < count; ++i) order.push_back(1 + static_cast<int>(rng() % count));
            for (int slot : order) {
                const Entry& e = n.entries[slot - 1];
                const uint8_t* k = kvkeyptr(b, slot);
                ASSERT_NE(k, nullptr) << slot;
                ASSERT_EQ(std::vector<uint8_t>(k, k + g.key_len), e.key) << "slot " << slot;
                if (unit_stats) {
                    // the first unit in which the key differs from its predecessor
                    uint8_t want[kExpUnitBytes] = {};
                    if (slot > 1) {
                        const auto& prev = n.entries[slot - 2].key;
                        uint32_t d = 0;
                        while (d < part && prev[d] == e.key[d]) ++d;
                        const uint32_t at = d / g.unit * g.unit;
                        const uint32_t len = std::min({g.unit, part - at, kExpUnitBytes});
                        std::memcpy(want, prev.data() + at, len);
                    }
                    ASSERT_EQ(std::memcmp(b->expansion, want, kExpUnitBytes), 0) << "slot " << slot;
                }
                uint32_t lo = 0, hi = 0;
                if (!c.leaf) {
                    ASSERT_EQ(kvchildnode(&lo, &hi, b, slot), 0) << slot;
                    EXPECT_EQ((static_cast<uint64_t>(hi) << 32) | lo, e.ptr) << slot;
                } else {
                    ASSERT_NE(kvkeyrecpos(&lo, &hi, b, slot), nullptr) << slot;
                    EXPECT_EQ((static_cast<uint64_t>(hi) << 32) | lo, c.dup ? be_tail(e.key, p) : e.ptr) << slot;
                }
            }
            EXPECT_NE(f->hdr[hdroff::kUpdFlag], 'R');
            if (HasFailure()) return;
            recorder_.reset();
        }
    }
}

// Every field of the node header, read from and written to its place: 18
// bytes, or 28 with 8-byte offsets (the two carried bytes included), the key
// area behind it left as it was.
TEST_F(NodeEntries, NodeHeaderFieldsByteForByte)
{
    for (bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "8-byte offsets" : "4-byte offsets");
        begin(3);
        Geometry g;
        g.huge = huge;
        Node n;
        n.pos = 2048;
        n.leaf = true;
        n.member = 5;
        n.sucesr = huge ? 0x0000000312345678ull : 0x12345678ull;
        n.predsr = huge ? 0x00000004456789ABull : 0x456789ABull;
        n.firstmark = 0x1234;
        n.entries = {{0x111, std::vector<uint8_t>(8, 'A')}, {0x222, std::vector<uint8_t>(8, 'B')}};
        hdrcodec::Header h = idxbuild::index_header(g);
        h.member_no = 5;
        h.numrec = 0x1000000;   // past the links, which are not nodes of the file here
        FCB* f = index(h, g, {n});
        if (huge) patch(2048 + 18, {0xAB, 0xCD});
        NodeBuffer* b = kvgetnod(kNodeNoMarks, 0, 2048, f);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->hdr.sucesr_low, 0x12345678u);
        EXPECT_EQ(b->hdr.predsr_low, 0x456789ABu);
        EXPECT_EQ(b->hdr.sucesr_high, huge ? 3u : 0u);
        EXPECT_EQ(b->hdr.predsr_high, huge ? 4u : 0u);
        EXPECT_EQ(b->hdr.nodsiz, 2);
        EXPECT_EQ(b->hdr.bytes, 2 * (g.ptr() + 8));
        EXPECT_EQ(b->bytesused, 2 * (g.ptr() + 8));
        EXPECT_EQ(b->hdr.firstmark, 0x1234);
        EXPECT_EQ(b->hdr.member, 5);
        EXPECT_EQ(b->hdr.leaf, 1);
        if (huge) {
            EXPECT_EQ(b->hdr.spare[0], 0xAB);
            EXPECT_EQ(b->hdr.spare[1], 0xCD);
        }

        b->hdr.sucesr_low = 0xA1A2A3A4u;
        b->hdr.predsr_low = 0xB1B2B3B4u;
        b->hdr.sucesr_high = 0xC1C2C3C4u;
        b->hdr.predsr_high = 0xD1D2D3D4u;
        b->hdr.numexc = 0xE1E2;
        b->hdr.firstmark = static_cast<int16_t>(0xF1F2);
        b->hdr.bytes = 0x0101;   // the working count is the one written
        b->bytesused = 0x0203;
        ASSERT_EQ(putnod(b, 0x0405, 0, 0), 0);
        ASSERT_EQ(wrtnod(b), 0);
        EXPECT_EQ(b->dirty, kNodeClean);
        const std::string d = read_file(path("t.idx"));
        std::vector<uint8_t> want = {0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1, 0x05, 0x04, 0x03, 0x02,
                                     0xE2, 0xE1, 0xF2, 0xF1, 5,    1};
        if (huge) {
            for (uint8_t v : {0xAB, 0xCD, 0xC4, 0xC3, 0xC2, 0xC1, 0xD4, 0xD3, 0xD2, 0xD1}) want.push_back(v);
        }
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + 2048, d.begin() + 2048 + static_cast<long>(want.size())), want);
        // the key area and the rest of the file as built
        EXPECT_EQ(d.substr(2048 + want.size()), file_.substr(2048 + want.size()));
        EXPECT_EQ(d.substr(0, 2048), file_.substr(0, 2048));
        recorder_.reset();
    }
}

// A compression unit from the header so large that a count times the unit
// passes 32 bits: the counts of the entry still exceed the key part, which
// is corruption, not a copy to a place far outside the expansion area.
TEST_F(NodeEntries, CountsTimesAHugeUnitAreCorruption)
{
    for (uint32_t unit : {0x80000000u, 0x40000000u}) {
        SCOPED_TRACE(testing::Message() << "unit " << std::hex << unit);
        begin(3);
        Geometry g;
        g.key_flags = 0xC;
        Node n;
        n.pos = 2048;
        n.count = 2;
        // pointer 1, L 0, T 0, "AAAAAAAA"; pointer 2, L 1, T 1, nothing stored
        n.raw_keys = {1, 0, 0, 0, 0, 0, 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 2, 0, 0, 0, 1, 1};
        if (unit == 0x40000000u) n.raw_keys.back() = 3;   // 1 + 3 units: 2^32 again
        hdrcodec::Header h = idxbuild::index_header(g);
        h.format = 0x91;
        h.xmode_bits |= 0x02;
        h.xmode |= 0x02;
        h.features |= 0x100;
        h.long_key_count = unit;
        FCB* f = index(h, g, {n});
        NodeBuffer* b = kvgetnod(0, 0, 2048, f);
        ASSERT_NE(b, nullptr);
        const uint8_t* k = kvkeyptr(b, 1);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(std::memcmp(k, "AAAAAAAA", 8), 0);
        EXPECT_EQ(kvkeyptr(b, 2), nullptr);
        EXPECT_EQ(inst().uerr_cod, 527);
        EXPECT_TRUE(log_has("expval[233]"));
        EXPECT_EQ(f->hdr[hdroff::kUpdFlag], 'R');
        recorder_.reset();
    }
}

// A decode that meets a corrupt entry has moved the cursor's entry and
// overwritten the expansion area on its way: the cursor must not go on
// claiming the slot it held before, or the next access to that slot (or
// past it) serves another entry's key and position.
TEST_F(NodeEntries, AFailedDecodeLeavesNoCursorBehind)
{
    Geometry g;
    g.key_flags = 0xC;
    Node n;
    n.pos = 2048;
    for (char c : {'A', 'B', 'C', 'D', 'E'}) n.entries.push_back({static_cast<uint64_t>(c), std::vector<uint8_t>(8, c)});
    std::vector<uint8_t> raw = idxbuild::encode_entries(g, n);
    // a sixth entry whose counts add up beyond the key: pointer 'F', L 5, T 6
    raw.insert(raw.end(), {'F', 0, 0, 0, 5, 6});
    n.raw_keys = raw;
    n.count = 6;
    for (int from : {2, 5}) {
        SCOPED_TRACE(testing::Message() << "cursor at " << from);
        begin(3);
        FCB* f = index(idxbuild::index_header(g), g, {n});
        NodeBuffer* b = kvgetnod(0, 0, 2048, f);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(kvkeyptr(b, from), nullptr);
        EXPECT_EQ(kvkeyptr(b, 6), nullptr);   // continues from the cursor, meets the bad entry
        EXPECT_EQ(inst().uerr_cod, 527);
        for (int slot : {from, 3, from, 1, 5}) {
            uint32_t lo = 0, hi = 0;
            const uint8_t* k = kvkeyrecpos(&lo, &hi, b, slot);
            ASSERT_NE(k, nullptr) << slot;
            const char want = static_cast<char>('A' + slot - 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(k), 8), std::string(8, want)) << slot;
            EXPECT_EQ(lo, static_cast<uint32_t>(want)) << slot;
        }
        recorder_.reset();
    }
}

// Every byte of the stored entries (and a few past them) and the key count
// mutated: each slot either expands or gives 527, and nothing is read or
// written outside the image.
TEST_F(NodeEntries, MutatedEntriesStayInsideTheImage)
{
    struct Case {
        const char* what;
        bool leaf, dup, huge;
        uint8_t flags;
        uint16_t key_len;
    };
    const Case cases[] = {
        {"unique leaf, 8-byte pointers, both compressions", true, false, true, 0xC, 24},
        {"duplicates leaf, leading compression", true, true, false, 0x4, 20},
        {"duplicates non-leaf, 8-byte pointers, trailing compression", false, true, true, 0x8, 30},
        {"unique non-leaf, uncompressed", false, false, false, 0, 16},
    };
    std::mt19937 rng(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin(3);
        Geometry g;
        g.dup = c.dup;
        g.huge = c.huge;
        g.key_flags = c.flags;
        g.key_len = c.key_len;
        Node n;
        n.pos = 2048;
        n.leaf = c.leaf;
        n.entries = random_entries(g, rng, 400);
        n.entries.resize(fitting(g, n, c.leaf ? g.kbpn() : g.usable()));
        FCB* f = index(idxbuild::index_header(g), g, {n});
        NodeBuffer* b = kvgetnod(0, 0, 2048, f);
        ASSERT_NE(b, nullptr);
        const int count = b->hdr.nodsiz;
        const uint32_t used = b->bytesused;
        ExactImage exact(b, 2048);
        auto walk = [&](int upto) {
            b->cur_slot = 0;
            for (int s = 1; s <= upto; ++s) {
                uint32_t lo = 0, hi = 0;
                const uint8_t* k = c.leaf ? kvkeyrecpos(&lo, &hi, b, s)
                                          : (kvchildnode(&lo, &hi, b, s) == 0 ? kvkeyptr(b, s) : nullptr);
                if (k == nullptr) {
                    if (inst().uerr_cod != 527) return false;
                    break;
                }
            }
            // one access after the others, from wherever the cursor was left
            const int s = 1 + static_cast<int>(rng() % static_cast<uint32_t>(upto));
            uint32_t lo = 0, hi = 0;
            return kvkeyrecpos(&lo, &hi, b, s) != nullptr || inst().uerr_cod == 527;
        };
        for (uint32_t off = 0; off < used + 16; ++off) {
            uint8_t& byte = b->keyarea[off];
            const uint8_t was = byte;
            for (uint8_t v : {uint8_t{0}, uint8_t{1}, uint8_t{0x7F}, uint8_t{0xFF}, static_cast<uint8_t>(was ^ 0xA5)}) {
                byte = v;
                ASSERT_TRUE(walk(count + 1)) << "byte " << off << " = " << int(v) << ": " << inst().uerr_cod;
            }
            byte = was;
        }
        for (int claimed : {count + 1, count + 40, 0x7FFF, 0xFFFF}) {
            b->hdr.nodsiz = static_cast<uint16_t>(claimed);
            b->cur_slot = 0;
            uint32_t lo = 0, hi = 0;
            const uint8_t* k = kvkeyrecpos(&lo, &hi, b, claimed);
            EXPECT_TRUE(k != nullptr || inst().uerr_cod == 527) << claimed;
            ASSERT_TRUE(walk(std::min(claimed, count + 60))) << claimed;
        }
        b->hdr.nodsiz = static_cast<uint16_t>(count);
        recorder_.reset();
    }
}

// Every byte of the node header mutated on disk: the fetch serves the node
// or refuses it with 69 or 527, and a served node's entries expand or give
// 527 inside the image.
TEST_F(NodeEntries, MutatedHeaderBytesAreServedOrRefused)
{
    for (bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "8-byte offsets" : "4-byte offsets");
        begin(3);
        Geometry g;
        g.dup = true;
        g.huge = huge;
        g.key_flags = 0xC;
        g.key_len = 20;
        std::mt19937 rng(huge ? 2 : 1);
        Node n;
        n.pos = 2048;
        n.entries = random_entries(g, rng, 400);
        n.entries.resize(fitting(g, n, g.kbpn()));
        FCB* f = index(idxbuild::index_header(g), g, {n});
        const std::vector<uint8_t> image = idxbuild::encode_node(g, n);
        for (uint32_t off = 0; off < g.header(); ++off) {
            for (uint8_t v : {uint8_t{0}, uint8_t{1}, uint8_t{0x7F}, uint8_t{0xFF}, static_cast<uint8_t>(image[off] ^ 0xA5)}) {
                patch(2048 + off, {v});
                NodeBuffer* b = kvgetnod(0, 0, 2048, f);
                if (b == nullptr) {
                    const uint16_t e = inst().uerr_cod;
                    ASSERT_TRUE(e == 69 || e == 527) << "byte " << off << " = " << int(v) << ": " << e;
                    continue;
                }
                {
                    ExactImage exact(b, 2048);
                    const int claimed = std::min<int>(b->hdr.nodsiz, 400);
                    for (int s = 1; s <= claimed + 1; ++s) {
                        if (kvkeyptr(b, s) == nullptr) {
                            ASSERT_EQ(inst().uerr_cod, 527) << "byte " << off << " = " << int(v) << " slot " << s;
                            break;
                        }
                    }
                }
                kvreleasenode(b);
            }
            patch(2048 + off, {image[off]});
        }
        recorder_.reset();
    }
}

}  // namespace

// The pool against a model of its least-recently-used order (free buffers
// included), the node each buffer holds, its dirty byte and the counters,
// under random fetches, probes, changes, releases and new nodes, with reads
// and write-backs failing now and then: every victim is the least recently
// used buffer, written first when dirty, and the seam sees exactly the
// transfers the model expects.
TEST_F(NodeEntries, PoolFollowsAModelOfItsOrderAndCounters)
{
    constexpr int kNodes = 7;
    for (uint32_t buffers : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(testing::Message() << buffers << " buffers");
        begin(buffers);
        Geometry g;
        std::vector<Node> nodes;
        for (int i = 0; i < kNodes; ++i) {
            Node n;
            n.pos = 2048u * (i + 1);
            n.entries = {{static_cast<uint64_t>(i + 1), std::vector<uint8_t>(8, static_cast<uint8_t>('a' + i))}};
            nodes.push_back(n);
        }
        FCB* f = index(idxbuild::index_header(g), g, nodes);
        struct Slot {
            NodeBuffer* b;
            uint32_t pos;   // 0: free
            bool dirty;
        };
        std::vector<Slot> lru;   // least recently used first
        for (KvLink* l = inst().node_lru->next; l != inst().node_lru; l = l->next) {
            lru.push_back({static_cast<NodeBuffer*>(l->owner), 0, false});
        }
        ASSERT_EQ(lru.size(), buffers);
        uint32_t requests = inst().node_requests, hits = inst().node_hits;
        uint32_t in_use = 0, high = inst().node_buffers_high;
        auto find = [&](uint32_t pos) {
            return std::find_if(lru.begin(), lru.end(), [&](const Slot& s) { return s.pos == pos; });
        };
        auto to_back = [&](std::vector<Slot>::iterator it) {
            const Slot s = *it;
            lru.erase(it);
            lru.push_back(s);
        };
        auto to_front = [&](std::vector<Slot>::iterator it) {
            const Slot s = *it;
            lru.erase(it);
            lru.insert(lru.begin(), s);
        };
        std::mt19937 rng(buffers);
        IoRecorder& rec = record_io();
        for (int op = 0; op < 600; ++op) {
            SCOPED_TRACE(testing::Message() << "op " << op);
            const uint32_t pos = 2048u * (1 + rng() % kNodes);
            const bool fail_r = rng() % 10 == 0, fail_w = rng() % 6 == 0;
            rec.fail_reads(fail_r);
            rec.fail_writes(fail_w);
            io().clear();
            std::vector<Transfer> want;
            // the victim of a miss: to the most recent end, written first when dirty
            auto take_victim = [&]() -> bool {
                Slot& v = lru.front();
                if (v.dirty) {
                    want.push_back({true, v.pos, 2048});
                    if (fail_w) {
                        to_back(lru.begin());
                        return false;
                    }
                    v.dirty = false;
                }
                to_back(lru.begin());
                return true;
            };
            const auto what = rng() % 10;
            if (what < 5) {   // fetch
                ++requests;
                auto it = find(pos);
                NodeBuffer* got = kvgetnod(0, 0, pos, f);
                if (it != lru.end()) {
                    ++hits;
                    ASSERT_EQ(got, it->b);
                    to_back(it);
                } else if (take_victim()) {
                    want.push_back({false, pos, 2048});
                    Slot& s = lru.back();
                    if (s.pos == 0) high = std::max(high, ++in_use);
                    if (fail_r) {
                        ASSERT_EQ(got, nullptr);
                        --in_use;   // counted in use for the read, free again
                        s.pos = 0;
                    } else {
                        ASSERT_EQ(got, s.b);
                        s.pos = pos;
                    }
                } else {
                    ASSERT_EQ(got, nullptr);
                }
                if (got != nullptr) {
                    uint32_t lo = 0, hi = 0;
                    ASSERT_NE(kvkeyrecpos(&lo, &hi, got, 1), nullptr);
                    ASSERT_EQ(lo, pos / 2048);
                }
            } else if (what == 5) {   // probe
                auto it = find(pos);
                EXPECT_EQ(kvgetnod(kNodeProbe, 0, pos, f), it == lru.end() ? nullptr : it->b);
            } else if (what == 6 || what == 7) {   // change a pooled node
                auto it = find(pos);
                if (it == lru.end()) continue;
                const int move = static_cast<int>(rng() % 2);
                it->dirty = true;
                NodeBuffer* b = it->b;
                if (move) to_back(it);
                ASSERT_EQ(putnod(b, 1, move, 0), 0);
            } else if (what == 8) {   // release a pooled node
                auto it = find(pos);
                if (it == lru.end()) continue;
                NodeBuffer* b = it->b;
                --in_use;
                it->pos = 0;
                it->dirty = false;
                to_front(it);
                kvreleasenode(b);
            } else {   // a new node at the position
                auto it = find(pos);
                if (it != lru.end()) {   // the old image is forgotten first
                    --in_use;
                    it->pos = 0;
                    it->dirty = false;
                    to_front(it);
                }
                NodeBuffer* got = kvgetfreenod(0, 0, pos, f);
                if (!take_victim()) {
                    ASSERT_EQ(got, nullptr);
                } else {
                    Slot& s = lru.back();
                    ASSERT_EQ(got, s.b);
                    ASSERT_EQ(kvnewnodbuf(got, f, 0, pos), got);
                    kvnodparms(got, f, 1);
                    wr32(got->keyarea, pos / 2048);
                    std::memset(got->keyarea + 4, 'n', 8);
                    got->bytesused = 12;
                    std::memset(got->keyarea + got->capacity, 0xFF, 8);
                    got->hdr.nodsiz = 1;
                    if (s.pos == 0) high = std::max(high, ++in_use);
                    s.pos = pos;
                    s.dirty = true;
                }
            }
            rec.fail_reads(false);
            rec.fail_writes(false);
            ASSERT_EQ(io().size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(io()[i].write, want[i].write) << i;
                EXPECT_EQ(io()[i].pos, want[i].pos) << i;
            }
            size_t i = 0;
            for (KvLink* l = inst().node_lru->next; l != inst().node_lru; l = l->next, ++i) {
                ASSERT_LT(i, lru.size());
                auto* b = static_cast<NodeBuffer*>(l->owner);
                ASSERT_EQ(b, lru[i].b) << "place " << i;
                EXPECT_EQ(b->filno, lru[i].pos ? 1 : -1) << "place " << i;
                if (lru[i].pos) {
                    EXPECT_EQ(b->pos_low, lru[i].pos) << "place " << i;
                }
                EXPECT_EQ(b->dirty, lru[i].dirty ? kNodeDirty : kNodeClean) << "place " << i;
            }
            ASSERT_EQ(i, lru.size());
            EXPECT_EQ(inst().node_requests, requests);
            EXPECT_EQ(inst().node_hits, hits);
            EXPECT_EQ(inst().node_buffers_in_use, in_use);
            EXPECT_EQ(inst().node_buffers_high, high);
            if (HasFailure()) return;
        }
    }
}
