// Node allocation failing at every point of a load that splits leaves and
// their parents: the k-th extension of the file (its write beyond the
// physical end) or the k-th fetch of a node from the deleted-node list is
// failed at the platform seam. A failed extension fails the add with the
// write's code and leaves the file byte for byte as before the add (the
// positions already taken given back, the list head and the file end as
// they were); a failed fetch counts as a broken list: the list is dropped
// and logged, and the add goes on with nodes from the file's end.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "keyinsert_fixture.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"

namespace {

using idxbuild::TreeSpec;

// Counts the allocations of the file at the seam and fails the k-th.
namespace alloc {
FCB* file = nullptr;
int countdown = 0;
int seen = 0;
bool failed = false;
bool failed_fetch = false;

bool hit(bool fetch)
{
    ++seen;
    if (--countdown != 0) return false;
    failed = true;
    failed_fetch = fetch;
    return true;
}
uint32_t write_at(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (file != nullptr && pos > hget64(file, hdroff::kPhyrec) && hit(false)) {
        *done = 0;
        return 112;
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}
uint32_t read_at(OsHandle h, void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    const uint64_t head = file != nullptr ? hget64(file, hdroff::kDelstk) : 0;
    if (head != 0 && pos == head && hit(true)) {
        *done = 0;
        return 30;
    }
    return plat_defaults().file.read_at(h, b, len, pos, done);
}
}  // namespace alloc

class KeyInsertAlloc : public KeyInsertTest {
protected:
    void TearDown() override
    {
        alloc::file = nullptr;
        KeyInsertTest::TearDown();
    }
};

// The file up to its logical end, without the two header words that differ
// for reasons of their own: the physical end (room an extension already got
// stays) and the update counter (each header write counts).
std::string logical(std::string file)
{
    const uint64_t end = static_cast<uint64_t>(static_cast<uint8_t>(file[8])) |
                         static_cast<uint64_t>(static_cast<uint8_t>(file[9])) << 8 |
                         static_cast<uint64_t>(static_cast<uint8_t>(file[10])) << 16 |
                         static_cast<uint64_t>(static_cast<uint8_t>(file[11])) << 24;
    file.resize(std::min<uint64_t>(file.size(), end + 1));
    std::fill_n(file.begin() + hdroff::kPhyrec, 4, '\0');
    std::fill_n(file.begin() + hdroff::kUpdCounter, 4, '\0');
    return file;
}

// Three 40-byte keys a 160-byte node: a few dozen adds split leaves and
// parents and grow new roots, with listed nodes taken first.
std::vector<Key> load(bool ascending)
{
    std::mt19937 rng(4242);
    std::map<Key, int> keys;
    while (keys.size() < 60) {
        Key k(40, ' ');
        for (int i = 0; i < 6; ++i) k[static_cast<size_t>(i)] = static_cast<uint8_t>('A' + rng() % 20);
        keys.emplace(k, 0);
    }
    std::vector<Key> out;
    for (const auto& [k, n] : keys) out.push_back(k);
    if (!ascending) std::shuffle(out.begin(), out.end(), rng);
    return out;
}

TEST_F(KeyInsertAlloc, EveryAllocationOfALoadCanFail)
{
    for (const bool ascending : {false, true}) {
        SCOPED_TRACE(ascending ? "ascending" : "random");
        const std::vector<Key> keys = load(ascending);
        int total = -1;   // the allocations of the whole load, from the run that failed none
        bool fetch_failed = false;
        bool extend_failed = false;
        for (int k = 1; total < 0; ++k) {
            SCOPED_TRACE(::testing::Message() << "allocation " << k);
            ASSERT_LT(k, 1000);
            begin(3);
            TreeSpec spec;
            spec.g.key_len = 40;
            spec.g.node_size = 160;
            spec.deleted_nodes = 3;
            // a root leaf of two keys, the listed nodes behind it
            spec.keys = {Key(40, '!'), Key(40, '"')};
            spec.positions = {1001, 1002};
            FCB* f = open_index(spec);
            // each extension grows the file by two nodes of 0xFF filler
            hset16(f, hdroff::kExtStep, 320);
            SeamGuard guard;
            alloc::file = f;
            alloc::countdown = k;
            alloc::seen = 0;
            alloc::failed = false;
            plat().file.write_at = alloc::write_at;
            plat().file.read_at = alloc::read_at;
            std::map<Key, uint64_t> model{{spec.keys[0], 1001}, {spec.keys[1], 1002}};
            bool stopped = false;
            for (size_t i = 0; i < keys.size() && !stopped; ++i) {
                const bool failed_before = alloc::failed;
                const std::string before = flush(f);
                const uint64_t head = hget64(f, hdroff::kDelstk);
                const uint64_t numrec = hget64(f, hdroff::kNumrec);
                const int16_t rc = add(keys[i], i + 1);
                if (alloc::failed == failed_before || rc == 0) {
                    ASSERT_EQ(rc, 0) << "add " << i;
                    model.emplace(keys[i], i + 1);
                    if (alloc::failed != failed_before) {
                        // a listed node that cannot be read: the list is dropped
                        ASSERT_TRUE(alloc::failed_fetch) << "add " << i;
                        EXPECT_EQ(hget64(f, hdroff::kDelstk), 0u);
                        fetch_failed = true;
                    }
                    continue;
                }
                // the failed extension fails the add, and nothing changed
                ASSERT_FALSE(alloc::failed_fetch) << "add " << i;
                EXPECT_EQ(rc, inst().uerr_cod);
                EXPECT_EQ(hget64(f, hdroff::kDelstk), head);
                EXPECT_EQ(hget64(f, hdroff::kNumrec), numrec);
                EXPECT_EQ(entries(f), model.size());
                EXPECT_NE(f->hdr[hdroff::kUpdFlag], 'R');
                EXPECT_TRUE(logical(flush(f)) == logical(before)) << "add " << i << ": the file changed";
                extend_failed = true;
                stopped = true;
            }
            plat().file.write_at = plat_defaults().file.write_at;
            plat().file.read_at = plat_defaults().file.read_at;
            alloc::file = nullptr;
            if (!alloc::failed) total = alloc::seen;
            if (alloc::failed_fetch) {
                EXPECT_TRUE(log_has("Detected error in deleted node list"));
            }
            const treecheck::Result r = treecheck::check_index(flush(f));
            ASSERT_TRUE(r.ok()) << r.faults.front();
            ASSERT_EQ(r.keys.size(), model.size());
            auto it = model.begin();
            for (const auto& kr : r.keys) {
                ASSERT_EQ(kr.key, it->first);
                ASSERT_EQ(kr.pos, it->second);
                ++it;
            }
            if (total >= 0) {
                EXPECT_GE(r.levels, 3u) << "the load should split parents";
            }
            if (HasFatalFailure()) return;
        }
        EXPECT_GE(total, 20);
        EXPECT_TRUE(fetch_failed);
        EXPECT_TRUE(extend_failed);
    }
}

// An add that needs a split where no node can be had takes its entry out
// of the leaf again: the leaf's image in the pool (entries, counts, the
// re-encoded entry after the new one, the high key, the mark area) is byte
// for byte what it was, whatever the compression and wherever the key went.
TEST_F(KeyInsertAlloc, AFailedSplitGivesTheLeafBackByteForByte)
{
    struct Where {
        const char* name;
        int base;       // the key of this slot with one more byte (-1: all pads, -2: all 'Z')
    };
    const Where wheres[] = {{"in front", -1}, {"after a shared prefix", 4}, {"before the leaf's last", 8},
                            {"after everything", -2}};
    for (const uint8_t flags : {0x0, 0x4, 0x8, 0xC}) {
        for (const Where& w : wheres) {
            SCOPED_TRACE(::testing::Message() << "key flags " << int(flags) << ", " << w.name);
            begin(4);
            extended_ = true;
            xmode_extra_ = 0x80000;   // a size limit at the present end
            TreeSpec spec;
            spec.g.key_len = 12;
            spec.g.node_size = 512;
            spec.g.key_flags = flags;
            spec.g.node_space = 10;           // ten entries a leaf, a mark area behind the high key
            spec.g.key_bytes_per_node = 240;
            std::mt19937 rng(7);
            std::map<Key, int> keys;
            while (keys.size() < 20) {
                Key k(12, ' ');
                const uint32_t len = 2 + rng() % 8;
                for (uint32_t i = 0; i < len; ++i) k[i] = static_cast<uint8_t>('A' + (i < 2 ? 0 : rng() % 3));
                keys.emplace(k, 0);
            }
            for (const auto& [k, n] : keys) {
                spec.keys.push_back(k);
                spec.positions.push_back(500 + spec.keys.size());
            }
            const idxbuild::Tree probe = idxbuild::build_tree(spec);
            uint64_t end = 0;
            for (const auto& n : probe.nodes) end = std::max<uint64_t>(end, n.pos + spec.g.node_size);
            size_limit_ = end;
            idxbuild::Tree t;
            FCB* f = open_index(spec, &t);
            ASSERT_EQ(t.leaves.size(), 2u);
            const std::string before = file_;

            Key x;
            if (w.base == -1) {
                x = Key(12, ' ');
            } else if (w.base == -2) {
                x = Key(12, 'Z');
            } else {
                x = spec.keys[static_cast<size_t>(w.base)];
                *std::find(x.begin(), x.end(), ' ') = 'A';
            }
            ASSERT_EQ(keys.count(x), 0u);
            EXPECT_EQ(add(x, 99), 667);
            // every node of the tree held in the pool is written as it stands there
            for (NodeBuffer* b = inst().node_buffer_chain; b != nullptr; b = b->next) {
                for (const auto& n : t.nodes) {
                    if (b->filno == f->filno && b->pos_low == n.pos) b->dirty = kNodeDirty;
                }
            }
            const std::string after = flush(f);
            ASSERT_GE(after.size(), end);
            // the bytes between the entries' end and the high key hold nothing
            auto image = [&](const std::string& file, uint64_t pos) {
                std::string img = file.substr(pos, spec.g.node_size);
                const uint32_t used = static_cast<uint8_t>(img[10]) | static_cast<uint8_t>(img[11]) << 8;
                const uint32_t from = spec.g.header() + used;
                const uint32_t to = spec.g.header() + spec.g.kbpn();
                if (from < to) std::fill(img.begin() + from, img.begin() + to, '\0');
                return img;
            };
            for (const auto& n : t.nodes) {
                EXPECT_TRUE(image(after, n.pos) == image(before, n.pos)) << "node " << n.pos << " changed";
            }
            EXPECT_EQ(entries(f), 20u);
            EXPECT_EQ(EQLKEY(1, x.data()), 0u);
        }
    }
}

}  // namespace

// The first key of an empty index makes its root: when a write of that add
// fails (the header's root word among them), the add answers the write's
// code and the index stays empty in memory and on disk, so an ISAM add
// that backs out leaves no entry behind for a record it freed.
TEST_F(KeyInsertAlloc, AFailedWriteOfTheFirstRootLeavesTheIndexEmpty)
{
    begin(4, 512);
    idxbuild::Geometry g;
    g.node_size = 512;
    g.key_len = 8;
    bool failed_once = false;
    for (int k = 1;; ++k) {
        SCOPED_TRACE(::testing::Message() << "write " << k);
        ASSERT_LT(k, 50);
        FCB* f = created_index(g);
        ASSERT_NE(f, nullptr);
        int16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_writes();
            countdown_fault::arm(k);
            rc = add(key_of(10), 1001);
            countdown_fault::countdown = 0;
        }
        std::map<Key, uint64_t> model;
        if (rc == 0)
            model.emplace(key_of(10), 1001);
        else
            failed_once = true;
        EXPECT_EQ(entries(f), model.size());
        expect_walks(1, 8, model);
        const treecheck::Result r = treecheck::check_index(flush(f));
        ASSERT_TRUE(r.ok()) << r.faults.front();
        EXPECT_EQ(r.keys.size(), model.size());
        FCB* again = reopen(f);
        ASSERT_NE(again, nullptr);
        expect_walks(1, 8, model);
        ASSERT_EQ(CLOSEFILE(1, 0), 0);
        created_ = false;
        if (!countdown_fault::fired) {
            ASSERT_EQ(rc, 0);
            break;
        }
    }
    EXPECT_TRUE(failed_once);
}
