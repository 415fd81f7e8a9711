// Batch requests: the mode word's refusals, the release mark, the refusals
// an active batch gives, the filter and range a failed start must not leave
// behind, the start position of an extended physical-order request, and
// the numbered batch contexts.
//
// The set: a 16-byte record with a u32 id at 0 (unique index) and a 12-byte
// text; its layout lets a filter on "id" compile. Where a test needs an
// active batch it files one itself (an operation and kept entries through
// kvbatchKeep), so the contexts can be told apart by what they hold.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/records.h"
#include "isam/batch.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/range.h"
#include "isam/records.h"

#include "ifilset_fixture.h"

namespace {

using setfix::inst;

constexpr uint16_t kRecLen = 16;
constexpr uint32_t kMarkPattern = 0xFCB4;

// An extended request block with its pointers.
struct Extended {
    uint8_t block[batchreq::kExtBytes] = {};
    explicit Extended(uint32_t mode) { kvbatchsetword(block, batchreq::kExtMode, mode); }
    void half(uint32_t offset, uint16_t v) { std::memcpy(block + offset, &v, 2); }
    void pointer(uint32_t offset, const void* p) { std::memcpy(block + offset, &p, sizeof p); }
};

class Batches : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        ifilbuild::Set s;
        s.data = path("bat");
        s.reclen = kRecLen;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("bat_id")));
        built_ = std::make_unique<ifilbuild::Built>(s);
        ASSERT_EQ(kvCreateIfil(&built_->ifil), 0) << inst().isamerr_cod;
        d_ = built_->ifil.tfilno;
        std::vector<DODA> doda(2);
        const char* names[] = {"id", "txt"};
        const uint16_t types[] = {KV_INT4U, KV_FSTRING};
        const uint16_t lengths[] = {4, 12};
        for (size_t i = 0; i < 2; ++i) {
            doda[i].fsymb = const_cast<char*>(names[i]);
            doda[i].ftype = types[i];
            doda[i].flen = lengths[i];
            doda[i].fadr = i * 4;
        }
        ASSERT_EQ(kvPutDoda(d_, doda.data(), 2), 0) << inst().uerr_cod;
        inst().user_profile &= ~1;
    }
    int16_t ids() const { return static_cast<int16_t>(d_ + 1); }
    FCB* fcb(int16_t n) const { return inst().fcb_table[n]; }

    int16_t request(int16_t file, uint32_t mode, void* block, int32_t length = sizeof buffer_)
    {
        return kvbatchRequest(static_cast<uint16_t>(file), block, buffer_, length, mode);
    }
    // Files an active retrieval batch on the index with `entries` kept
    // positions, none returned yet.
    void activate(uint32_t entries, uint32_t first = 100)
    {
        BatchState& b = inst().batch;
        b.operation = BATCH_READ;
        b.file = ids();
        b.position_width = 4;
        for (uint32_t i = 0; i < entries; ++i) ASSERT_EQ(kvbatchKeep(0, first + i, nullptr, 0), 0);
        b.kept = b.pending = entries;
        b.resume = b.kept_head;
    }
    uint32_t pool_in_use() const
    {
        const auto& p = inst().pools[kPoolBatch];
        return p.total_items - p.free_items;
    }

    std::unique_ptr<ifilbuild::Built> built_;
    int16_t d_ = -1;
    uint8_t block_[128] = {};
    uint8_t buffer_[256] = {};
};

// Every refusal of the mode word and the request, none of which leaves a
// batch active: the argument and (for an extended request) the block's
// mode word, the file, the length.
TEST_F(Batches, ModeRefusals)
{
    struct Case {
        const char* what;
        uint32_t mode;
        uint32_t extended_mode;   // 0: a plain request
        bool on_data_file;
        int32_t length;
        uint16_t code;
        uint16_t field_count = 0;
    };
    const Case cases[] = {
        {"extended bit with another bit", BATCH_EXTENDED | BATCH_READ, 0, false, 256, 430},
        {"extended insert", BATCH_EXTENDED, BATCH_INSERT, true, 256, 430},
        {"extended positions list", BATCH_EXTENDED, BATCH_READ | BATCH_BY_POSITIONS | BATCH_SEL_RECORDS, true, 256, 430},
        {"extended key list", BATCH_EXTENDED, BATCH_READ | BATCH_BY_KEYS | BATCH_SEL_RECORDS, false, 256, 430},
        {"extended field list with the fixed part", BATCH_EXTENDED, BATCH_READ | BATCH_SEL_FIXEDPART, false, 256, 430, 1},
        {"two selection bits", BATCH_READ | BATCH_SEL_RECORDS | BATCH_SEL_POSITIONS, 0, false, 256, 430},
        {"keys by physical order", BATCH_READ | BATCH_SEL_KEYS | BATCH_BY_PHYSICAL, 0, true, 256, 430},
        {"two kinds", BATCH_READ | BATCH_BY_KEY_UP | BATCH_BY_KEY_DOWN, 0, false, 256, 430},
        {"both pair bits", BATCH_READ | 0x800 | 0x1000, 0, false, 256, 430},
        {"0x100000 without a pair bit", BATCH_READ | 0x100000, 0, false, 256, 430},
        {"key given outside update", BATCH_READ | BATCH_KEY_GIVEN, 0, false, 256, 430},
        {"0x800 with update", BATCH_UPDATE | 0x800, 0, false, 256, 430},
        {"0x80000 without physical order", BATCH_READ | 0x80000, 0, false, 256, 430},
        {"reverse without a range", BATCH_READ | BATCH_SEL_RECORDS | BATCH_REVERSE, 0, false, 256, 430},
        {"stored records outside physical order", BATCH_READ | BATCH_SEL_STORED, 0, false, 256, 430},
        {"positions list of positions", BATCH_READ | BATCH_BY_POSITIONS | BATCH_SEL_POSITIONS, 0, true, 256, 430},
        {"unsupported kind", BATCH_READ | BATCH_SEL_RECORDS | BATCH_BY_UNSUPPORTED, 0, false, 256, 421},
        {"operation 0", BATCH_SEL_RECORDS, 0, false, 256, 422},
        {"operation 7", 7 | BATCH_SEL_RECORDS, 0, false, 256, 422},
        {"next without a batch", BATCH_NEXT | BATCH_SEL_RECORDS, 0, false, 256, 426},
        {"free without a batch", BATCH_FREE, 0, false, 256, 426},
        {"negative length", BATCH_READ | BATCH_SEL_RECORDS, 0, false, -1, 749},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extended ext(c.extended_mode);
        if (c.field_count != 0) {
            static const uint32_t fields[] = {0};
            ext.half(batchreq::kExtFieldCount, c.field_count);
            ext.pointer(batchreq::kExtFieldsPtr, fields);
        }
        void* block = c.extended_mode != 0 ? static_cast<void*>(ext.block) : block_;
        const int16_t file = c.on_data_file ? d_ : ids();
        EXPECT_EQ(request(file, c.mode, block, c.length), c.code);
        EXPECT_EQ(inst().isamerr_cod, c.code);
        EXPECT_EQ(inst().isamerr_fil, static_cast<uint16_t>(file));
        EXPECT_EQ(inst().batch.operation, 0u);
        EXPECT_EQ(inst().batch.kept_head, nullptr);
    }
    // every operation but free needs a request block
    EXPECT_EQ(request(ids(), BATCH_READ | BATCH_SEL_RECORDS, nullptr), 430);
}

// BATCH_FREE ends the batch, gives every kept entry back and leaves the
// mark; the next request clears it, whatever it answers.
TEST_F(Batches, FreeLeavesTheMarkUntilTheNextRequest)
{
    const uint32_t before = pool_in_use();
    activate(3);
    EXPECT_EQ(pool_in_use(), before + 3);
    ASSERT_EQ(request(ids(), BATCH_FREE, nullptr), 0);
    EXPECT_EQ(inst().sysiocod, kMarkPattern);
    EXPECT_EQ(inst().batch.operation, 0u);
    EXPECT_EQ(inst().batch.kept_head, nullptr);
    EXPECT_EQ(pool_in_use(), before);
    EXPECT_EQ(request(ids(), BATCH_NEXT | BATCH_SEL_RECORDS, block_), 426);
    EXPECT_EQ(inst().sysiocod, 0u);
    // another code in sysiocod is not the request's to clear
    inst().sysiocod = 7;
    EXPECT_EQ(request(ids(), BATCH_FREE, nullptr), 426);
    EXPECT_EQ(inst().sysiocod, 7u);
}

// What an active batch refuses: new reads and deletes while records are
// pending (425), a chunk without any selection (427); a chunk with nothing
// pending ends it (428, with the mark).
TEST_F(Batches, ActiveBatchRefusals)
{
    activate(3);
    inst().batch.pending = 2;   // one returned
    EXPECT_EQ(request(ids(), BATCH_READ | BATCH_SEL_RECORDS, block_), 425);
    EXPECT_EQ(request(d_, BATCH_READ | BATCH_SEL_RECORDS | BATCH_BY_PHYSICAL, block_), 425);
    EXPECT_EQ(request(ids(), BATCH_DELETE, block_), 425);
    EXPECT_EQ(request(ids(), 7 | BATCH_SEL_RECORDS, block_), 425);
    EXPECT_EQ(request(ids(), BATCH_NEXT, block_), 427);
    EXPECT_EQ(inst().batch.operation, static_cast<uint32_t>(BATCH_READ));
    EXPECT_EQ(inst().batch.kept, 3u);

    inst().batch.pending = 0;
    inst().batch.resume = nullptr;
    EXPECT_EQ(request(ids(), BATCH_NEXT | BATCH_SEL_POSITIONS, block_), 428);
    EXPECT_EQ(inst().sysiocod, kMarkPattern);
    EXPECT_EQ(inst().batch.operation, 0u);
    EXPECT_EQ(inst().batch.kept_head, nullptr);
}

// A start that fails after the extended request set its filter and defined
// its range takes both back: the data file reads unfiltered, the index has
// no range, and later requests do not turn into range requests.
TEST_F(Batches, FailedStartLeavesNoFilterOrRange)
{
    uint8_t lower[4] = {5, 0, 0, 0};
    uint32_t ops[1] = {OP_GREATER_EQUAL};
    struct Case {
        const char* what;
        uint32_t mode;
        bool operators;
        uint16_t code;
    };
    const Case cases[] = {
        {"operation 0", BATCH_SEL_RECORDS, true, 422},
        {"unsupported kind", BATCH_READ | BATCH_SEL_RECORDS | BATCH_BY_UNSUPPORTED, true, 421},
        {"range without operators", BATCH_READ | BATCH_SEL_RECORDS, false, 430},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extended ext(c.mode);
        ext.pointer(batchreq::kExtFilterPtr, "id > 3");
        ext.half(batchreq::kExtRangeSegments, 1);
        ext.pointer(batchreq::kExtKeyPtr, lower);
        if (c.operators) ext.pointer(batchreq::kExtOperatorsPtr, ops);
        EXPECT_EQ(request(ids(), BATCH_EXTENDED, ext.block), c.code);
        EXPECT_EQ(fcb(d_)->filter, nullptr);
        EXPECT_EQ(fcb(ids())->range_list, nullptr);
        EXPECT_EQ(inst().batch.filter_set, 0);
        EXPECT_EQ(inst().batch.range_set, 0);
        EXPECT_EQ(inst().batch.operation, 0u);
        // a range batch would take the reverse bit; this read must refuse it
        EXPECT_EQ(request(ids(), BATCH_READ | BATCH_SEL_RECORDS | BATCH_REVERSE, block_), 430);
    }
    // the filter and range of a parked batch go with its context
    ASSERT_EQ(SETRECFILTER(d_, "id > 3"), 0);
    ASSERT_EQ(kvrangeDefine(ids(), 1, lower, nullptr, ops), 0);
    ASSERT_EQ(kvbatchSelect(4), 0);
    activate(1);
    inst().batch.filter_set = inst().batch.range_set = 1;
    ASSERT_EQ(kvbatchSelect(5), 0);
    EXPECT_NE(fcb(d_)->filter, nullptr);
    ASSERT_EQ(kvbatchFree(4), 0);
    EXPECT_EQ(fcb(d_)->filter, nullptr);
    EXPECT_EQ(fcb(ids())->range_list, nullptr);
}

// Bytes 20 to 27 of an extended physical-order request are its start
// position alone: a high word of 65536 or more is no range segment count,
// a low word with low bits set no field count.
TEST_F(Batches, ExtendedPhysicalPositionIsNoCount)
{
    const uint32_t positions[][2] = {{0x10000, 0}, {0, 0x10}, {0x30002, 0x10020}};
    for (const auto& p : positions) {
        SCOPED_TRACE(p[0]);
        Extended ext(BATCH_READ | BATCH_SEL_RECORDS | BATCH_BY_PHYSICAL);
        kvbatchsetword(ext.block, batchreq::kExtPosition, p[0]);
        kvbatchsetword(ext.block, batchreq::kExtPosition + 4, p[1]);
        const int16_t rc = request(d_, BATCH_EXTENDED, ext.block);
        EXPECT_NE(rc, 430);
        EXPECT_EQ(fcb(d_)->range_list, nullptr);
        EXPECT_EQ(inst().batch.range_set, 0);
        kvbatchRequest(static_cast<uint16_t>(d_), nullptr, nullptr, 0, BATCH_FREE);
    }
}

// Batch contexts: the first selection files the batch active before it as
// batch 0; selecting the current number changes nothing; freeing another
// batch keeps the current one; freeing the current one leaves none active;
// numbers that share a chain stay apart.
TEST_F(Batches, Contexts)
{
    const uint32_t before = pool_in_use();
    activate(2, 100);
    BatchKept* zero_head = inst().batch.kept_head;
    ASSERT_EQ(kvbatchSelect(7), 0);
    EXPECT_EQ(inst().batch.operation, 0u);
    EXPECT_EQ(kvbatchInit(), 184);
    activate(1, 700);
    ASSERT_EQ(kvbatchSelect(1), 0);   // shares the chain of 7 (6 buckets)
    activate(3, 300);
    ASSERT_EQ(kvbatchSelect(0xFFFF), 0);
    activate(1, 900);

    ASSERT_EQ(kvbatchSelect(0), 0);
    EXPECT_EQ(inst().batch.kept_head, zero_head);
    EXPECT_EQ(inst().batch.kept, 2u);
    inst().batch.pending = 1;   // changed while current
    ASSERT_EQ(kvbatchSelect(0), 0);
    EXPECT_EQ(inst().batch.pending, 1u);
    EXPECT_EQ(inst().batch.kept_head, zero_head);

    ASSERT_EQ(kvbatchFree(7), 0);
    EXPECT_EQ(inst().batch_current->number, 0);
    EXPECT_EQ(inst().batch.kept_head, zero_head);
    ASSERT_EQ(kvbatchSelect(1), 0);
    EXPECT_EQ(inst().batch.kept_head->pos.low, 300u);
    ASSERT_EQ(kvbatchSelect(0xFFFF), 0);
    EXPECT_EQ(inst().batch.kept_head->pos.low, 900u);
    ASSERT_EQ(kvbatchSelect(7), 0);   // a new, empty batch
    EXPECT_EQ(inst().batch.operation, 0u);

    ASSERT_EQ(kvbatchFree(7), 0);     // the current one
    EXPECT_EQ(inst().batch_current, nullptr);
    EXPECT_EQ(inst().batch.operation, 0u);
    EXPECT_EQ(pool_in_use(), before + 2 + 3 + 1);

    kvbatchFreeAll();
    EXPECT_EQ(inst().batch_table, nullptr);
    EXPECT_EQ(inst().batch.operation, 0u);
    EXPECT_EQ(pool_in_use(), before);
}

}  // namespace
