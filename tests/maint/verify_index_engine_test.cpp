// Index tree verification over indexes the engine made (keys added one by
// one with ADDKEYPOS, or loaded in order by the key loader), sound and then
// damaged in one place in the file written back: the nodes are found with
// the independent tree walker, the damage is a byte change, and the verdict
// is the one the catalogue's row of that damage gives. Then a seeded sweep
// of flipped bits in links, key counts and the header's root and key count:
// never a crash or a hang, always reported; the same over the further
// indexes of an index file that holds several. Also the space index of a
// variable-length data file, and its unit of space length 0.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "files/keyinsert.h"
#include "files/superfile.h"
#include "files/varrec.h"
#include "keyload_fixture.h"
#include "maint/verify.h"
#include "support/damage_injector.h"
#include "support/tempdir.h"

namespace {

std::vector<std::string> g_said;
int keep(const char* text)
{
    g_said.emplace_back(text);
    return 0;
}

struct Verdict {
    int16_t rc = 0;
    std::vector<int> locations;
    IndexVerifyCounters c{};
};

Verdict verify(int16_t n, uint32_t options)
{
    g_said.clear();
    IndexVerifyOptions o{};
    o.version = 1;
    o.options = options;
    o.levels = 15;
    o.output = keep;
    Verdict v;
    v.rc = kvVerifyIndex(static_cast<uint16_t>(n), &o, &v.c);
    for (const auto& m : g_said) {
        int loc = 0;
        if (std::sscanf(m.c_str(), "<%d>...", &loc) == 1) v.locations.push_back(loc);
    }
    return v;
}

std::string said()
{
    std::string s;
    for (const auto& m : g_said) s += m + "\n";
    return s;
}

bool has(const std::vector<int>& v, std::initializer_list<int> any)
{
    for (int x : any)
        if (std::find(v.begin(), v.end(), x) != v.end()) return true;
    return false;
}

class VerifyEngineIndex : public KeyLoadTest {
protected:
    // An index of the shape holding n keys: loaded in order, or added in a
    // random order.
    int16_t made(const LoadShape& s, size_t n, bool loaded, uint32_t seed)
    {
        begin(s.node, 16);
        const int16_t idx = create(s);
        EXPECT_GE(idx, 0);
        keys_ = make_keys(n, seed);
        if (loaded) {
            EXPECT_EQ(load_all(idx, keys_), 0) << inst().uerr_cod;
        } else {
            auto order = keys_;
            std::shuffle(order.begin(), order.end(), std::mt19937(seed));
            for (const auto& [k, p] : order) {
                const Key full = stored(k, p);
                inst().high_word = static_cast<uint32_t>(p >> 32);
                EXPECT_EQ(ADDKEYPOS(static_cast<uint16_t>(idx), full.data(), static_cast<uint32_t>(p), 0), 0);
            }
            inst().high_word = 0;
        }
        return idx;
    }

    // Writes the index back, closes it and keeps its bytes.
    std::string closed(int16_t n)
    {
        flush(n);
        name_ = fcb(n)->name;
        EXPECT_EQ(CLOSEFILE(n, 0), 0);
        std::ifstream in(name_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void reopen(int16_t n, const std::string& bytes)
    {
        write_file(name_, bytes);
        ASSERT_EQ(OPENFILE(n, name_.c_str(), 0), 0) << inst().uerr_cod;
    }

    // Starts the file layer with 512-byte pages and creates the superfile
    // host "host.dat" (its directory on the number after it).
    void host()
    {
        begin(512, 16);
        XCREblk hx{};
        hx.x8mode = 0x2u;
        ASSERT_EQ(CREATEDATFILX(kHost, path("host.dat").c_str(), 0, 0, 0x200, 0, nullptr, nullptr, &hx), 0)
            << inst().uerr_cod;
    }

    std::vector<std::pair<Key, uint64_t>> keys_;
    std::string name_;
};

void put32(std::string& b, uint64_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
uint16_t get16(const std::string& b, uint64_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// The key of entry i (1-based) of the non-leaf node at `node`, whose
// entries are plain (a child position, then the key), and its length.
uint64_t separator_at(const std::string& f, uint64_t node, uint32_t i)
{
    const uint32_t entry = get16(f, node + 10) / get16(f, node + 8);
    return node + 18 + (i - 1) * entry + 4;
}
uint32_t separator_length(const std::string& f, uint64_t node)
{
    return get16(f, node + 10) / get16(f, node + 8) - 4;
}

// Every non-leaf node of the tree from the root down, as the image holds it.
std::vector<uint64_t> non_leaf_nodes(const std::string& f, uint64_t root)
{
    std::vector<uint64_t> out;
    std::vector<uint64_t> todo{root};
    while (!todo.empty()) {
        const uint64_t at = todo.back();
        todo.pop_back();
        if (f[at + 17] != 0) continue;
        out.push_back(at);
        const auto* bytes = reinterpret_cast<const uint8_t*>(f.data());
        for (uint32_t i = 1; i <= get16(f, at + 8); ++i) todo.push_back(rd32(bytes + separator_at(f, at, i) - 4));
    }
    return out;
}

TEST_F(VerifyEngineIndex, EngineMadeTreesAreSoundAndTheirByteDamagesGetTheCatalogueVerdicts)
{
    struct Damage {
        const char* name;
        uint32_t options;
        int16_t rc;
        std::initializer_list<int> any;   // one of these locations is printed (empty: none asked)
        void (*apply)(std::string& file, const treewalk::Result& r, uint64_t root, uint32_t kbpn);
    };
    const Damage damages[] = {
        {"wrong successor", 2, 601, {9988, 9986},
         [](std::string& f, const treewalk::Result& r, uint64_t, uint32_t) { put32(f, r.leaves[3], r.leaves[5]); }},
        {"wrong predecessor", 2, 601, {9990, 9989},
         [](std::string& f, const treewalk::Result& r, uint64_t, uint32_t) { put32(f, r.leaves[6] + 4, r.leaves[2]); }},
        {"over-full leaf", 2, 601, {9985},
         [](std::string& f, const treewalk::Result& r, uint64_t, uint32_t kbpn) {
             f[r.leaves[4] + 10] = static_cast<char>((kbpn + 1) & 0xFF);
             f[r.leaves[4] + 11] = static_cast<char>((kbpn + 1) >> 8);
         }},
        {"header key count one too high", 8, 601, {},
         [](std::string& f, const treewalk::Result&, uint64_t, uint32_t) { f[24] = static_cast<char>(f[24] + 1); }},
        {"empty non-leaf node", 2, -3, {},
         [](std::string& f, const treewalk::Result&, uint64_t root, uint32_t) { f[root + 8] = f[root + 9] = 0; }},
        {"zero child", 2, -1, {},
         [](std::string& f, const treewalk::Result&, uint64_t root, uint32_t) { put32(f, root + 18, 0); }},
        // the root's first separator made equal to its second: searches
        // still find every key of the first child
        {"separator not above the one before it", 2, 601, {9984},
         [](std::string& f, const treewalk::Result&, uint64_t root, uint32_t) {
             f.replace(separator_at(f, root, 1), separator_length(f, root), f, separator_at(f, root, 2),
                       separator_length(f, root));
         }},
        // the root's first separator lowered below every key of its child
        // (still below the second)
        {"separator below its child's keys", 2, 601, {9983},
         [](std::string& f, const treewalk::Result&, uint64_t root, uint32_t) {
             f.replace(separator_at(f, root, 1), separator_length(f, root), separator_length(f, root), '\0');
         }},
        // non-leaf nodes without right links, as earlier loads wrote them
        {"non-leaf nodes without links", 15, 0, {},
         [](std::string& f, const treewalk::Result&, uint64_t root, uint32_t) {
             for (const uint64_t at : non_leaf_nodes(f, root)) put32(f, at, 0);
         }},
    };
    struct Shape {
        LoadShape s;
        bool loaded;
    };
    LoadShape dup;
    dup.node = 512;
    dup.dup = true;
    dup.key_len = 28;
    LoadShape plain;
    plain.node = 512;
    plain.key_len = 24;
    for (const Shape& sh : {Shape{plain, false}, Shape{plain, true}, Shape{dup, false}, Shape{dup, true}}) {
        SCOPED_TRACE(testing::Message() << (sh.loaded ? "loaded" : "added") << " dup " << sh.s.dup);
        const int16_t n = made(sh.s, 1500, sh.loaded, 5);
        const Verdict sound = verify(n, 15);
        ASSERT_EQ(sound.rc, 0) << said();
        EXPECT_EQ(sound.c.level_nodes[0], 1u);
        const std::string file = closed(n);
        const treewalk::Result r = treewalk::walk(file);
        ASSERT_TRUE(r.ok()) << r.faults.front();
        ASSERT_GE(r.levels, 3u);
        const uint64_t root = rd32(reinterpret_cast<const uint8_t*>(file.data()) + 28);
        for (const Damage& d : damages) {
            SCOPED_TRACE(d.name);
            std::string damaged = file;
            d.apply(damaged, r, root, r.key_bytes_per_node);
            reopen(n, damaged);
            const Verdict v = verify(n, d.options);
            EXPECT_EQ(v.rc, d.rc) << said();
            if (d.any.size() != 0) {
                EXPECT_TRUE(has(v.locations, d.any)) << said();
            }
            ASSERT_EQ(CLOSEFILE(n, 0), 0);
        }
        stop();
    }
}

TEST_F(VerifyEngineIndex, FlippedAndLostLinksCountsAndHeaderWordsAreAlwaysReported)
{
    for (bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "loaded" : "added");
        LoadShape s;
        s.node = 512;
        const int16_t n = made(s, 900, loaded, 9);
        ASSERT_EQ(verify(n, 15).rc, 0) << said();
        const std::string sound = closed(n);
        const treewalk::Result r = treewalk::walk(sound);
        ASSERT_TRUE(r.ok());
        std::mt19937 rng(20261217);
        int reported = 0;
        for (int round = 0; round < 48; ++round) {
            std::string file = sound;
            const uint64_t leaf = r.leaves[rng() % r.leaves.size()];
            uint32_t bit = 1u << (rng() % 8);
            uint64_t at = 0;
            const char* what = "";
            switch (rng() % 6) {
            case 5:
                // a link lost (of a leaf with neighbours on both sides)
                at = r.leaves[1 + rng() % (r.leaves.size() - 2)] + 4 * (rng() % 2);
                for (int i = 0; i < 4; ++i) file[at + i] = 0;
                bit = 0;
                what = "lost link";
                break;
            case 0: at = leaf + rng() % 4; what = "successor"; break;
            case 1: at = leaf + 4 + rng() % 4; what = "predecessor"; break;
            case 2: at = leaf + 8 + rng() % 2; what = "key count"; break;
            case 3: at = 28 + rng() % 4; what = "root"; break;
            default: at = 24 + rng() % 2; what = "header key count"; break;
            }
            file[at] = static_cast<char>(file[at] ^ bit);
            SCOPED_TRACE(testing::Message() << round << " " << what << " at " << at << " bit " << bit);
            reopen(n, file);
            const Verdict v = verify(n, 15);
            EXPECT_NE(v.rc, 0) << said();
            reported += v.rc != 0;
            ASSERT_EQ(CLOSEFILE(n, 0), 0);
        }
        EXPECT_EQ(reported, 48);
        // and random bytes anywhere in the nodes: no crash, no hang
        for (int round = 0; round < 24; ++round) {
            std::string file = sound;
            for (int i = 0; i < 4; ++i) {
                const uint64_t at = s.node + rng() % (file.size() - s.node);
                file[at] = static_cast<char>(rng());
            }
            reopen(n, file);
            (void)verify(n, 15);
            ASSERT_EQ(CLOSEFILE(n, 0), 0);
        }
        stop();
    }
}

// Adds n variable-length records of 40 and more bytes (lengths spread over
// `spread`) and frees every other one: the units, in the order added.
void every_other_freed(int16_t v, int n, int spread, std::vector<uint64_t>& units)
{
    for (int i = 0; i < n; ++i) {
        kvCur().high_word = 0;
        const uint32_t low = NEWVARREC(v, 40 + i % spread);
        ASSERT_NE(low, 0u) << kvCur().uerr_cod;
        units.push_back((uint64_t{kvCur().high_word} << 32) | low);
    }
    for (size_t i = 1; i < units.size(); i += 2) {
        kvCur().high_word = 0;
        ASSERT_EQ(FREEVARREC(v, static_cast<uint32_t>(units[i])), 0) << kvCur().uerr_cod;
    }
}

// The verifier reads and never writes: a child position that names no node
// (inside a node, in the header, past the end) may make the node layer
// refuse what it finds there, but the file open for writing keeps the
// update mark it had, in memory and, after the close, on disk.
TEST_F(VerifyEngineIndex, AGarbageChildLeavesTheFileMarkedAsItWasFound)
{
    LoadShape s;
    s.node = 512;
    s.key_len = 24;
    const int16_t n = made(s, 1500, false, 5);
    const std::string file = closed(n);
    const treewalk::Result r = treewalk::walk(file);
    ASSERT_TRUE(r.ok());
    const uint64_t root = rd32(reinterpret_cast<const uint8_t*>(file.data()) + 28);
    ASSERT_EQ(file[56], 0);
    for (const uint64_t garbage : {r.leaves[3] + 37, uint64_t{1}, uint64_t{file.size() + 3 * 512},
                                   r.leaves[5] + 18}) {
        SCOPED_TRACE(garbage);
        for (uint32_t options : {2u, 8u, 15u}) {
            SCOPED_TRACE(options);
            std::string damaged = file;
            put32(damaged, root + 18, static_cast<uint32_t>(garbage));
            reopen(n, damaged);
            EXPECT_NE(verify(n, options).rc, 0) << said();
            EXPECT_EQ(fcb(n)->hdr[hdroff::kUpdFlag], 0);
            ASSERT_EQ(CLOSEFILE(n, 0), 0);
            std::ifstream in(name_, std::ios::binary);
            in.seekg(56);
            EXPECT_EQ(in.get(), 0) << "the close wrote a rebuild mark";
        }
    }
}

// The space index of a variable-length data file lives in its units; a unit
// whose space length reads 0 is passed by looking for the next unit mark,
// and so is one whose length is negative or reaches past the logical end
// (stepping by it would pass over every node after it).
TEST_F(VerifyEngineIndex, TheSpaceIndexOfAVariableLengthFileAndAUnitOfLengthZero)
{
    begin(512, 16);
    const int16_t v = 8;
    ASSERT_EQ(CREATEDATFIL(v, path("v.dat").c_str(), 8, 0, 0x4), 0) << inst().uerr_cod;
    std::vector<uint64_t> units;
    ASSERT_NO_FATAL_FAILURE(every_other_freed(v, 400, 50, units));
    const Verdict sound = verify(v, 15);
    ASSERT_EQ(sound.rc, 0) << said();
    ASSERT_GT(sound.c.level_nodes[0], 0u);

    const std::string file = closed(v);
    // a record unit's space length made 0, negative, or too long
    const uint64_t u = units[10];
    ASSERT_EQ(get16(file, u), VR_ACTIVE_MARK);
    for (const uint32_t length : {0u, 0x80000000u, 0xFFFFFFF0u, 0x7FFFFFF0u}) {
        SCOPED_TRACE(length);
        std::string damaged = file;
        put32(damaged, u + 2, length);
        reopen(v, damaged);
        const Verdict after = verify(v, 4);
        EXPECT_EQ(after.rc, 0) << said();
        EXPECT_EQ(after.c.bad_nodes, 0u);
        ASSERT_EQ(CLOSEFILE(v, 0), 0);
    }
}

// The indexes inside a superfile host (its directory, a variable-length
// member's space index, the host's own) verify as they stand, their nodes
// still in the cache: the leaf scan flushes the host, which writes them.
TEST_F(VerifyEngineIndex, TheIndexesOfASuperfileHostVerifyBeforeAnyFlush)
{
    ASSERT_NO_FATAL_FAILURE(host());
    const int16_t v = 8;
    const std::string member = path("host.dat") + "!V";
    ASSERT_EQ(CREATEDATFIL(v, member.c_str(), 8, 0, 0x4), 0) << inst().uerr_cod;
    std::vector<uint64_t> units;
    ASSERT_NO_FATAL_FAILURE(every_other_freed(v, 600, 90, units));
    // members made and deleted: the directory's keys added and taken away
    for (int i = 0; i < 40; ++i) {
        const std::string m = path("host.dat") + "!D" + std::to_string(i);
        ASSERT_EQ(CREATEDATFIL(9, m.c_str(), 32, 0, 0), 0) << inst().uerr_cod;
        ASSERT_EQ(CLOSEFILE(9, 0), 0);
        if (i % 2 == 0) {
            ASSERT_EQ(kvmbrdelete(fcb(kHost), m.c_str()), 0) << inst().uerr_cod;
        }
    }
    for (int16_t n : {kHost, static_cast<int16_t>(kHost + 1), v}) {
        SCOPED_TRACE(n);
        FCB* f = fcb(n);
        ASSERT_NE(f, nullptr);
        const Verdict sound = verify(n, 15);
        EXPECT_EQ(sound.rc, 0) << said();
        if (n == v) {
            EXPECT_GT(hget64(f, hdroff::kEntries), 100u);
            EXPECT_GT(sound.c.level_nodes[1], 0u) << said();
        }
    }
}

// The further indexes of an index file that holds three: each verifies
// sound, and each damage the injector makes to one of them (a flipped bit
// in a leaf's links or key count or in the index's own header root or key
// count, a lost leaf link, a cut of the file) is reported, without a crash
// or a hang and without a byte of the file changed by the verification
// and the close that follows it.
TEST_F(VerifyEngineIndex, DamageToTheFurtherIndexesOfAnIndexFileIsReportedAndNothingIsWritten)
{
    begin(512, 16);
    XCREblk x{};
    x.x8mode = 0x10000u;
    const std::string name = path("m.idx");
    ASSERT_EQ(CREATEIDXFILX(kIdx, name.c_str(), 24, 0, 0, 2, 4096, 0, 0, nullptr, nullptr, &x), 0)
        << inst().uerr_cod;
    ASSERT_EQ(CREATEIDXMBR(kIdx, 16, 0, 0, 1), 0) << inst().uerr_cod;
    ASSERT_EQ(CREATEIDXMBR(kIdx, 12, 0, 0, 2), 0) << inst().uerr_cod;
    std::mt19937 rng(4848);
    for (int16_t m = 0; m < 3; ++m) {
        const uint16_t keyno = static_cast<uint16_t>(kIdx + m);
        const uint32_t len = hget16(fcb(kIdx + m), hdroff::kKeyLen);
        std::vector<uint32_t> ids(700);
        for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i * 7 + 1;
        std::shuffle(ids.begin(), ids.end(), rng);
        for (uint32_t id : ids) {
            Key k(len, ' ');
            for (int b = 0; b < 4; ++b) k[b] = static_cast<uint8_t>(id >> (8 * (3 - b)));
            k[4] = static_cast<uint8_t>('a' + m);
            inst().high_word = 0;
            ASSERT_EQ(ADDKEYPOS(keyno, k.data(), id * 16, 0), 0) << m << " " << id;
        }
    }
    struct Member {
        uint64_t header;
        treewalk::Result tree;
    };
    std::vector<Member> members;
    for (int16_t m = 1; m < 3; ++m) {
        ASSERT_EQ(verify(kIdx + m, 15).rc, 0) << said();
        members.push_back({hdr_position(fcb(kIdx + m)), {}});
    }
    const std::string sound = closed(kIdx);
    for (int16_t m = 1; m < 3; ++m) {
        treewalk::Where w;
        w.header = members[m - 1].header;
        w.member_no = static_cast<uint8_t>(m);
        members[m - 1].tree = treewalk::walk(sound, w);
        ASSERT_TRUE(members[m - 1].tree.ok()) << members[m - 1].tree.faults.front();
        ASSERT_GE(members[m - 1].tree.leaves.size(), 4u);
    }
    const uint64_t logical_end = rd32(reinterpret_cast<const uint8_t*>(sound.data()) + 8);
    // a cut keeps the indexes' headers: the file still opens
    const uint64_t nodes_from = std::max(members[0].header, members[1].header) + 128;

    int reported = 0;
    const int rounds = 36;
    for (int round = 0; round < rounds; ++round) {
        const int16_t m = static_cast<int16_t>(1 + round % 2);
        const Member& mb = members[m - 1];
        const std::vector<uint64_t>& leaves = mb.tree.leaves;
        const uint64_t leaf = leaves[rng() % leaves.size()];
        const uint8_t bit = static_cast<uint8_t>(1u << (rng() % 8));
        damage::Damage d;
        switch (rng() % 7) {
        case 0: d = damage::flip(leaf + rng() % 4, bit); break;          // successor
        case 1: d = damage::flip(leaf + 4 + rng() % 4, bit); break;      // predecessor
        case 2: d = damage::flip(leaf + 8 + rng() % 2, bit); break;      // key count
        case 3: d = damage::flip(mb.header + 28 + rng() % 4, bit); break;   // root
        case 4: d = damage::flip(mb.header + 24 + rng() % 2, bit); break;   // key count
        case 5:
            // a link lost, of a leaf with neighbours on both sides
            d = damage::bytes_at(leaves[1 + rng() % (leaves.size() - 2)] + 4 * (rng() % 2), {0, 0, 0, 0});
            break;
        default: d = damage::cut_at(nodes_from + rng() % (logical_end - nodes_from)); break;
        }
        SCOPED_TRACE(testing::Message() << "round " << round << " index " << m << " " << d.name);
        write_file(name_, sound);
        ASSERT_TRUE(d.apply(name_));
        const std::vector<uint8_t> damaged = damage::FileImage(name_).bytes();
        ASSERT_EQ(OPENFILE(kIdx, name_.c_str(), 0), 0) << inst().uerr_cod;
        const Verdict v = verify(kIdx + m, 15);
        EXPECT_NE(v.rc, 0) << said();
        reported += v.rc != 0;
        ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
        const std::vector<uint8_t> after = damage::FileImage(name_).bytes();
        const auto differ = std::mismatch(after.begin(), after.end(), damaged.begin(), damaged.end());
        EXPECT_TRUE(after == damaged) << "the file changed: " << after.size() << " bytes against " << damaged.size()
                                      << ", first at " << (differ.first - after.begin());
    }
    EXPECT_EQ(reported, rounds);
}

// A superfile host's own space index keeps its nodes in units with the
// superfile's unit header, under member id 0 (not in the 10-byte units of
// a plain variable-length file): the leaf scan finds every one of its
// leaves and the search of each key proves it.
TEST_F(VerifyEngineIndex, AHostsOwnSpaceIndexIsFoundInTheSuperfileUnits)
{
    ASSERT_NO_FATAL_FAILURE(host());
    std::vector<uint64_t> units;
    ASSERT_NO_FATAL_FAILURE(every_other_freed(kHost, 600, 90, units));
    const uint64_t header = hget64(fcb(kHost), hdroff::kEntries);
    ASSERT_GT(header, 200u);
    const Verdict v = verify(kHost, 15);
    EXPECT_EQ(v.rc, 0) << said();
    EXPECT_GT(v.c.level_nodes[1], 0u);
    const std::string found = "Index page scan finds entries=" + std::to_string(header) +
                              "  header=" + std::to_string(header);
    EXPECT_NE(said().find(found), std::string::npos) << said();
    EXPECT_EQ(said().find("MBR_SUPER"), std::string::npos) << said();
}

}  // namespace
