// Memory files: records allocated by kvextend, read and written by
// position, walked with kvmemnext, found and deleted, against a std::map
// model, on a memory file made by create and on one set up by hand with a
// small bucket table (create gives one bucket per record length + 100
// bytes of the memory size, so its chains stay short); positions that are no record of the
// file give 160 and touch nothing. Then an index kept in memory, its nodes
// taken through the node pool.
#include <map>
#include <random>
#include <set>
#include <vector>

#include "base/alloc.h"
#include "files/create.h"
#include "files/close.h"
#include "files/fileio.h"
#include "files/filehelpers.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/memfile.h"
#include "files/nodepool.h"
#include "keyinsert_fixture.h"

namespace {

uint64_t at(uint32_t low)
{
    return (static_cast<uint64_t>(kvCur().high_word) << 32) | low;
}
uint32_t hi(uint64_t p) { return static_cast<uint32_t>(p >> 32); }
uint32_t lo(uint64_t p) { return static_cast<uint32_t>(p); }

// Makes an FCB a memory file of `buckets` chains.
void make_memory_file(FCB* f, uint32_t buckets)
{
    f->first = f;
    f->status = kFcbOpen;
    f->oshandle = kFcbMemoryFile;
    hset16(f, hdroff::kXModeBits, static_cast<uint16_t>(hget16(f, hdroff::kXModeBits) | kXbHuge | kXbExtended));
    xset32(f, xhdroff::kXMode, hdr_xmode(f) | 0x80000000u | 0x40u);
    hset64(f, hdroff::kNumrec, 0);
    hset64(f, hdroff::kPhyrec, 0);
    f->memhash = kvAlloc(static_cast<int32_t>(buckets * sizeof(void*)));
    f->membuckets = buckets;
}

class MemFile : public FilesTest {
protected:
    FCB* memory(uint16_t file_type = 0, uint16_t mode = 0)
    {
        FCB* f = kvallocfcb(2);
        std::strcpy(f->name, "memory");
        hset16(f, hdroff::kFileType, file_type);
        hset16(f, hdroff::kFileMode, mode);
        hset16(f, hdroff::kRecLen, 128);
        make_memory_file(f, 7);
        return f;
    }
    void TearDown() override
    {
        if (created_) {
            if (inst().fcb_table[2]->status != kFcbFree) {
                EXPECT_EQ(CLOSEFILE(2, 0), 0);
            }
        } else if (FCB* f = inst().fcb_table[2]; f != nullptr && f->memhash != nullptr) {
            kvmemfreeall(f);
        }
        FilesTest::TearDown();
    }
    // A fixed-length memory file of 128-byte records made by CREATEDATFILX
    // as file number 2 from an explicit memory block of `size` bytes.
    FCB* created_memory(uint32_t size)
    {
        XCREblk x{};
        x.x8mode = 0x80000000u;
        x.lmtsize_low = size;
        inst().sector_factor = 16;
        const int16_t rc = CREATEDATFILX(2, "memory", 128, 0, 0, 0, nullptr, nullptr, &x);
        EXPECT_EQ(rc, 0) << inst().uerr_cod;
        if (rc != 0) return nullptr;
        created_ = true;
        FCB* f = inst().fcb_table[2];
        EXPECT_EQ(f->oshandle, kFcbMemoryFile);
        EXPECT_EQ(f->membuckets, size / (128 + 100));
        return f;
    }
    // The model run: random adds and deletes on `f`; the records the file
    // held before (a created file's own resources) stay as they were.
    void run_model(FCB* f);
    bool created_ = false;
    // Every position of a walk from the all-ones position.
    std::vector<uint64_t> walk(FCB* f)
    {
        std::vector<uint64_t> out;
        uint32_t h = 0xFFFFFFFFu;
        uint32_t l = 0xFFFFFFFFu;
        for (;;) {
            l = kvmemnext(f, &h, l);
            const uint64_t p = (static_cast<uint64_t>(h) << 32) | l;
            if (p == 0) return out;
            out.push_back(p);
            if (out.size() > 100000) return out;
        }
    }
};

void MemFile::run_model(FCB* f)
{
    // what the file held before the run
    const std::vector<uint64_t> own = walk(f);
    const std::set<uint64_t> held(own.begin(), own.end());
    const uint64_t recs0 = f->memrecs;
    const uint64_t bytes0 = hget64(f, hdroff::kNumrec);
    std::mt19937 rng(5);
    std::map<uint64_t, std::vector<uint8_t>> model;
    std::vector<uint64_t> order;   // allocation order
    for (int round = 0; round < 400; ++round) {
        if (model.empty() || rng() % 3 != 0) {
            const uint32_t len = 1 + rng() % 300;
            const uint64_t p = at(kvextend(f, len, 0, 0));
            ASSERT_NE(p, 0u);
            ASSERT_EQ(model.count(p), 0u);
            // a fresh fixed-length record starts with 0xFF bytes
            std::vector<uint8_t> fresh(len);
            ASSERT_EQ(ikvio81x(0, f, hi(p), lo(p), fresh.data(), static_cast<int32_t>(len), nullptr, 0), 0);
            for (uint32_t i = 0; i < std::min(len, 16u); ++i) ASSERT_EQ(fresh[i], 0xFF);
            std::vector<uint8_t> data(len);
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            ASSERT_EQ(ikvio81x(1, f, hi(p), lo(p), data.data(), static_cast<int32_t>(len), nullptr, 0), 0);
            model[p] = data;
            order.push_back(p);
        } else {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            ASSERT_EQ(kvmemdelete(f, hi(it->first), lo(it->first)), 0);
            // the deleted position is no record any more
            EXPECT_EQ(kvmemfind(f, hi(it->first), lo(it->first)), nullptr);
            model.erase(it);
        }
        uint64_t bytes = bytes0;
        for (const auto& [p, d] : model) bytes += d.size();
        ASSERT_EQ(f->memrecs, recs0 + model.size());
        ASSERT_EQ(hget64(f, hdroff::kPhyrec), bytes);
        ASSERT_EQ(hget64(f, hdroff::kNumrec), bytes);
    }
    EXPECT_GE(f->memrecmax, f->memrecs);

    // the walk lists every record once: buckets in order, oldest first
    const std::vector<uint64_t> all = walk(f);
    ASSERT_EQ(all.size(), held.size() + model.size());
    std::vector<uint64_t> w;
    for (uint64_t p : all) {
        if (held.count(p) == 0) w.push_back(p);
    }
    ASSERT_EQ(w.size(), model.size());
    std::map<uint64_t, size_t> rank;
    for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
    for (size_t i = 0; i < w.size(); ++i) {
        ASSERT_EQ(model.count(w[i]), 1u);
        if (i == 0) continue;
        const uint32_t b0 = kvmembucket(f, w[i - 1]);
        const uint32_t b1 = kvmembucket(f, w[i]);
        ASSERT_LE(b0, b1);
        if (b0 == b1) {
            EXPECT_LT(rank[w[i - 1]], rank[w[i]]);
        }
    }
    // every record reads back as written, in part too
    for (const auto& [p, d] : model) {
        std::vector<uint8_t> back(d.size());
        ASSERT_EQ(ikvio81x(0, f, hi(p), lo(p), back.data(), static_cast<int32_t>(d.size()), nullptr, 0), 0);
        ASSERT_EQ(back, d);
        ASSERT_EQ(kvmemfind(f, hi(p), lo(p)), reinterpret_cast<void*>(p));
        if (d.size() > 4) {
            uint8_t two[2];
            const uint64_t q = p + 3;
            ASSERT_EQ(ikvio81x(0, f, hi(q), lo(q), two, 2, nullptr, 3), 0);
            ASSERT_EQ(two[0], d[3]);
        }
    }
}

TEST_F(MemFile, RecordsAgainstAModel)
{
    FCB* f = created_memory(1u << 20);
    ASSERT_NE(f, nullptr);
    run_model(f);
}

// Handcrafted: seven chains, so that many records share one.
TEST_F(MemFile, RecordsAgainstAModelInLongChains)
{
    run_model(memory());
}

TEST_F(MemFile, PositionsThatAreNoRecordGive160)
{
    FCB* f = memory();
    const uint64_t p = at(kvextend(f, 64, 0, 0));
    ASSERT_NE(p, 0u);
    uint8_t outside[32] = {};
    struct Case {
        const char* what;
        uint64_t pos;
        int32_t origin;
        bool stranger;   // the position itself is no record
    };
    const Case cases[] = {
        {"inside a record", p + 4, 0, true},
        {"memory of no record", reinterpret_cast<uint64_t>(outside + 16), 0, true},
        {"position 0", 0, 0, true},
        {"a negative origin", p - 8, -8, true},
        {"a negative origin reaching the record's prefix", p, -16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t buf[8] = {};
        uint32_t done = 99;
        EXPECT_EQ(ikvio81x(1, f, hi(c.pos), lo(c.pos), buf, 8, &done, c.origin), 160);
        EXPECT_EQ(done, 0u);
        if (!c.stranger) continue;
        EXPECT_EQ(kvmemfind(f, hi(c.pos), lo(c.pos)), nullptr);
        EXPECT_EQ(kvmemdelete(f, hi(c.pos), lo(c.pos)), 160);
        EXPECT_EQ(inst().uerr_cod, 160);
        uint32_t h = hi(c.pos);
        EXPECT_EQ(kvmemnext(f, &h, lo(c.pos)), 0u);
        EXPECT_EQ(h, 0u);
    }
    for (uint8_t b : outside) EXPECT_EQ(b, 0);
    EXPECT_EQ(f->memrecs, 1u);
    EXPECT_EQ(hget64(f, hdroff::kNumrec), 64u);
    // a deleted record's position is a stranger too, and its freed block is never read
    ASSERT_EQ(kvmemdelete(f, hi(p), lo(p)), 0);
    EXPECT_EQ(kvmemdelete(f, hi(p), lo(p)), 160);
    uint8_t buf[8];
    EXPECT_EQ(ikvio81x(0, f, hi(p), lo(p), buf, 8, nullptr, 0), 160);
}

TEST_F(MemFile, BlockMarksFlagsAndLimits)
{
    // a variable-length record starts with the free-space mark; the flag -1 marks the block
    FCB* v = memory(2);
    const uint64_t p = at(kvextend(v, 40, 0, -1));
    ASSERT_NE(p, 0u);
    const auto* data = reinterpret_cast<const uint8_t*>(p);
    EXPECT_EQ(data[0], 0xFD);
    EXPECT_EQ(data[1], 0xFD);
    EXPECT_EQ(data[2], 0);
    const auto* block = reinterpret_cast<const MemBlockHeader*>(p) - 1;
    EXPECT_EQ(block->size, 40);
    EXPECT_EQ(block->flags, kMemBlockFlagged);
    EXPECT_EQ(kvposshift(v), 4u);
    const uint64_t q = at(kvextend(v, 10, 0, 0));
    EXPECT_EQ((reinterpret_cast<const MemBlockHeader*>(q) - 1)->flags, 0u);

    // a record past the read end is cut (36), a memory size caps the file (667)
    uint8_t buf[64];
    uint32_t done = 0;
    EXPECT_EQ(ikvio81x(0, v, hi(q), lo(q), buf, 12, &done, 0), 36);
    EXPECT_EQ(done, 10u);
    xset32(v, xhdroff::kXMode, hdr_xmode(v) | 0x80000u);
    xset32(v, xhdroff::kSizeLimitLow, 100);
    EXPECT_EQ(kvextend(v, 50, 0, 0), 0u);
    EXPECT_EQ(inst().uerr_cod, 667);
    EXPECT_EQ(v->memrecs, 2u);
    EXPECT_EQ(hget64(v, hdroff::kNumrec), 50u);
    EXPECT_NE(kvextend(v, 49, 0, 0), 0u);
}

// The space index of a variable-length memory file keeps its nodes as the
// index of a memory file does: each node a memory record of its own, with
// no record header of a disk file's space index in front.
TEST_F(MemFile, SpaceIndexNodesOfAVariableLengthMemoryFileAreMemoryRecords)
{
    FCB* v = memory(2);
    v->nodesize = 512;
    uint32_t h = 0;
    uint32_t l = 0;
    NodeBuffer* b = kvpopdelnod(v, &h, &l);
    ASSERT_NE(b, nullptr) << inst().uerr_cod;
    const uint64_t pos = (static_cast<uint64_t>(h) << 32) | l;
    const MemBlockHeader* block = kvmemblock(v, pos);
    ASSERT_NE(block, nullptr) << "the node position is a record of the file";
    EXPECT_EQ(reinterpret_cast<uint64_t>(b), pos);
    EXPECT_EQ(v->memrecs, 1u);
    EXPECT_GE(static_cast<uint32_t>(block->size), v->nodesize + 2264);
}

// An index kept in memory: every node a memory record (its control area and
// image), taken through kvpopdelnod's memory-file branch, never hashed in
// the pool and never written.
class MemIndex : public KeyInsertTest {
protected:
    // An empty index of 12-byte keys in 512-byte nodes kept in memory.
    FCB* memory_index()
    {
        idxbuild::TreeSpec spec;
        spec.g.key_len = 12;
        spec.g.huge = true;       // memory addresses need 8-byte positions
        spec.g.node_size = 512;
        FCB* f = open_index(spec);
        kvOsCloseFile(f, f->oshandle);
        make_memory_file(f, 13);
        hset64(f, hdroff::kRoot, 0);
        hset64(f, hdroff::kEntries, 0);
        hset64(f, hdroff::kFirstLeaf, 0);
        hset64(f, hdroff::kDelstk, 0);
        record_io();
        return f;
    }
    // The records a walk of the store finds.
    static uint32_t records_of(FCB* f)
    {
        uint32_t h = 0xFFFFFFFFu;
        uint32_t l = 0xFFFFFFFFu;
        uint32_t n = 0;
        while (((l = kvmemnext(f, &h, l)) != 0 || h != 0) && n < 100000) ++n;
        return n;
    }
    static Key key_of(int i)
    {
        Key k(12, ' ');
        for (int d = 7, v = i; d >= 0; --d, v /= 10) k[d] = static_cast<uint8_t>('0' + v % 10);
        return k;
    }
};

TEST_F(MemIndex, InsertWalkAndDeleteThroughTheNodePool)
{
    FCB* f = memory_index();

    std::mt19937 rng(11);
    std::map<Key, uint64_t> model;
    for (int i = 0; i < 600; ++i) {
        Key k(12, ' ');
        for (int j = 0; j < 8; ++j) k[j] = static_cast<uint8_t>('A' + rng() % 26);
        const uint64_t pos = 1 + rng() % 100000;
        const int16_t rc = add(k, pos);
        ASSERT_EQ(rc, model.count(k) ? 2 : 0) << i;
        model.emplace(k, pos);
    }
    expect_walks(1, 12, model);
    EXPECT_TRUE(io().empty()) << "a memory index reaches no file";
    EXPECT_EQ(inst().node_buffers_in_use, 0u);

    // every node is one memory record sized for a node buffer's control
    // area, overflow room and image slack besides the node
    ASSERT_GT(f->memrecs, 3u);
    uint32_t h = 0xFFFFFFFFu;
    uint32_t l = 0xFFFFFFFFu;
    uint32_t records = 0;
    while ((l = kvmemnext(f, &h, l)) != 0 || h != 0) {
        const auto* block = reinterpret_cast<const MemBlockHeader*>((static_cast<uint64_t>(h) << 32) | l) - 1;
        EXPECT_EQ(static_cast<uint32_t>(block->size), f->nodesize + 2264 + kNodeImageSlack);
        ++records;
    }
    EXPECT_EQ(records, f->memrecs);

    // half the keys go again; the rest still walk both ways
    std::vector<Key> keys;
    for (const auto& [k, p] : model) keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (size_t i = 0; i < keys.size() / 2; ++i) {
        const uint64_t p = model[keys[i]];
        inst().high_word = hi(p);
        ASSERT_EQ(DELKEYPOS(1, keys[i].data(), lo(p)), 0) << i;
        model.erase(keys[i]);
    }
    expect_walks(1, 12, model);
    EXPECT_TRUE(io().empty());
}

// A split whose nodes cannot all be had (the memory size cap lets one
// more node record in, the first split of a root leaf needs two) fails with
// the cap's code and gives the record it took back: the store, its counts
// and the logical end are as before, and the add goes through once the cap
// is lifted. Positions reserved and not used go back to the store they came
// from: its records, counts and logical end as before, nothing listed.
TEST_F(MemIndex, ReservedNodesAreGivenBackToTheStore)
{
    FCB* f = memory_index();
    const uint32_t record = f->nodesize + 2264 + kNodeImageSlack;
    std::map<Key, uint64_t> model;
    int i = 0;
    for (;; ++i) {
        ASSERT_LT(i, 200) << "the root leaf never split";
        const uint32_t recs = f->memrecs;
        const uint64_t end = hget64(f, hdroff::kNumrec);
        xset32(f, xhdroff::kXMode, hdr_xmode(f) | 0x80000u);
        xset32(f, xhdroff::kSizeLimitLow, static_cast<uint32_t>(end + record + 1));
        const int16_t rc = add(key_of(i), 100 + i);
        if (rc == 0) {
            model.emplace(key_of(i), 100 + i);
            continue;
        }
        ASSERT_EQ(rc, 667) << i;
        EXPECT_EQ(f->memrecs, recs);
        EXPECT_EQ(records_of(f), recs);
        EXPECT_EQ(hget64(f, hdroff::kNumrec), end);
        EXPECT_EQ(hget64(f, hdroff::kPhyrec), end);
        break;
    }
    expect_walks(1, 12, model);
    xset32(f, xhdroff::kXMode, hdr_xmode(f) & ~0x80000u);
    ASSERT_EQ(add(key_of(i), 100 + i), 0);
    model.emplace(key_of(i), 100 + i);
    EXPECT_EQ(records_of(f), f->memrecs);
    EXPECT_EQ(hget64(f, hdroff::kNumrec), static_cast<uint64_t>(f->memrecs) * record);

    // two positions reserved and released: freed again, nothing listed
    const uint32_t recs = f->memrecs;
    const uint64_t end = hget64(f, hdroff::kNumrec);
    ASSERT_EQ(kvreservenodes(f, 2), 0);
    EXPECT_EQ(f->memrecs, recs + 2);
    kvreleasereserve(f);
    EXPECT_EQ(f->memrecs, recs);
    EXPECT_EQ(hget64(f, hdroff::kNumrec), end);
    EXPECT_EQ(hget64(f, hdroff::kDelstk), 0u);
    // and the splits that follow take records of the store as before
    for (int n = 0; n < 300; ++n) {
        ++i;
        ASSERT_EQ(add(key_of(i), 100 + i), 0) << i;
        model.emplace(key_of(i), 100 + i);
    }
    EXPECT_GT(f->memrecs, recs);
    EXPECT_EQ(hget64(f, hdroff::kDelstk), 0u);
    expect_walks(1, 12, model);
    EXPECT_EQ(records_of(f), f->memrecs);
    EXPECT_TRUE(io().empty());
}

// The space index of a variable-length data file kept in memory: its nodes
// are memory records like any memory index's (no record header before them,
// which would put the node off its record's address).
TEST_F(MemIndex, SpaceIndexOfAMemoryFileTakesMemoryRecords)
{
    FCB* f = memory_index();
    hset16(f, hdroff::kFileType, 2);
    std::map<Key, uint64_t> model;
    for (int i = 0; i < 300; ++i) {
        inst().high_word = 0;
        ASSERT_EQ(iaddkey(1, key_of(i * 7 % 300).data(), 100 + i, 0), 0) << i;
        model.emplace(key_of(i * 7 % 300), 100 + i);
    }
    ASSERT_GT(f->memrecs, 3u);
    EXPECT_EQ(records_of(f), f->memrecs);
    EXPECT_EQ(hget64(f, hdroff::kNumrec), static_cast<uint64_t>(f->memrecs) * (f->nodesize + 2264 + kNodeImageSlack));
    expect_walks(1, 12, model);
    EXPECT_TRUE(io().empty());
}

}  // namespace
