// Batches against a std::map model of the table (id -> {g, v}): retrieval
// in modes 1 to 3 hands out what the kvdbRecordNext walk reads, for every
// buffer size; adds, updates and prefix deletes leave the table the model
// predicts.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "isam/range.h"
#include "tableapi/batch.h"
#include "tableapi/fieldset.h"
#include "tableapi/handles.h"
#include "tableapi/recordnav_fixture.h"
#include "tableapi/recordfilter.h"
#include "tableapi/recordset.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"

namespace {

using navfix::NavTest;

struct Values {
    int32_t g, v;
    bool operator==(const Values&) const = default;
};
using Model = std::map<int32_t, Values>;

const std::vector<recfix::Column> kColumns = {{"id", KV_INT4, 4}, {"g", KV_INT4, 4}, {"v", KV_INT4, 4}};

class BatchModel : public NavTest {
protected:
    void SetUp() override
    {
        NavTest::SetUp();
        t_ = open_indexed("bm", kColumns, {{"byG", {1}, 1}, {"byId", {0}, 0}});
        ASSERT_NE(t_, nullptr);
        std::mt19937 random(11);
        for (int32_t id = 1; id <= 60; ++id) {
            model_[id] = {int32_t(random() % 5), int32_t(random() % 1000)};
            add(t_, {id, model_[id].g, model_[id].v});
        }
        r_ = kvdbRecordAlloc(t_);
        ASSERT_NE(r_, nullptr);
        ASSERT_EQ(kvdbRecordLayout(r_), 0);
    }
    void put(int32_t id, int32_t g, int32_t v)
    {
        ASSERT_EQ(kvdbRecordClear(r_), 0);
        for (auto [n, x] : {std::pair{0, id}, {1, g}, {2, v}})
            ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, n), x), 0);
    }
    // The fixture's rows hold every null bit: rewritten through the setters,
    // id and g take values on every row, v on the rows withV picks.
    template <typename Pick>
    void give_values(Pick withV)
    {
        ASSERT_EQ(kvdbRecordSetIndex(r_, 1), 0);
        for (const auto& [id, values] : model_) {
            put(id, 0, 0);
            ASSERT_EQ(kvdbRecordFind(r_, KVDB_FIND_EQ), 0) << id;
            ASSERT_EQ(kvdbRecordSetFieldAsBigInt(r_, 0, id), 0);
            ASSERT_EQ(kvdbRecordSetFieldAsBigInt(r_, 1, values.g), 0);
            if (withV(id)) {
                ASSERT_EQ(kvdbRecordSetFieldAsBigInt(r_, 2, values.v), 0);
            }
            ASSERT_EQ(kvdbRecordWrite(r_), 0) << id;
        }
    }
    // What the batch hands out until 428: (id, offset) pairs.
    std::vector<std::pair<int32_t, uint64_t>> batch(uint32_t mode, int32_t n, int32_t size)
    {
        std::vector<std::pair<int32_t, uint64_t>> got;
        int32_t code = kvdbBatchBegin(r_, mode, n, size);
        EXPECT_EQ(kvdbBatchIsActive(r_), code == 0 ? 1u : 0u);
        while (code == 0 && got.size() <= model_.size()) {
            code = kvdbBatchNextRecord(r_);
            if (code == 0)
                got.push_back({value(r_, 0), offset_of(r_)});
        }
        EXPECT_EQ(code, 428);
        EXPECT_EQ(kvdbBatchEnd(r_), 0);
        EXPECT_EQ(kvdbBatchIsActive(r_), 0u);
        return got;
    }
    // What first/next read on the record as it is set up.
    std::vector<std::pair<int32_t, uint64_t>> walk()
    {
        std::vector<std::pair<int32_t, uint64_t>> got;
        for (int32_t code = kvdbRecordFirst(r_); code == 0; code = kvdbRecordNext(r_))
            got.push_back({value(r_, 0), offset_of(r_)});
        return got;
    }
    // The table as a model, read by the unique index.
    Model stored()
    {
        Model m;
        EXPECT_EQ(kvdbRecordSetIndex(r_, 1), 0);
        for (int32_t code = kvdbRecordFirst(r_); code == 0; code = kvdbRecordNext(r_))
            m[value(r_, 0)] = {value(r_, 1), value(r_, 2)};
        return m;
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
    Model model_;
};

// Modes 1 to 3 with a growing buffer, one record's room, the default and
// exactly the data: the same records and offsets as the moves read.
TEST_F(BatchModel, RetrievalEqualsTheNextWalk)
{
    const int32_t entry = int32_t(r_->fixedLength) + 4;
    const int32_t sizes[] = {0, entry, -1, entry * int32_t(model_.size())};
    for (int32_t size : sizes) {
        for (int32_t g = 0; g < 5; ++g) {
            ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
            put(0, g, 0);
            const auto got = batch(1, 4, size);
            ASSERT_EQ(kvdbRecordSetOn(r_, 4), 0);
            EXPECT_EQ(got, walk()) << size << " " << g;
            size_t inGroup = 0;
            for (const auto& [id, values] : model_)
                inGroup += values.g == g ? 1 : 0;
            EXPECT_EQ(got.size(), inGroup);
            ASSERT_EQ(kvdbRecordSetOff(r_), 0);
        }
        const auto ordered = batch(2, 0, size);
        EXPECT_EQ(ordered, walk()) << size;
        EXPECT_EQ(ordered.size(), model_.size());
        ASSERT_EQ(kvdbRecordSetIndex(r_, KVDB_INDEX_NONE), 0);
        EXPECT_EQ(batch(3, 0, size), walk()) << size;
    }
}

// On a variable-length table every entry carries its image's length:
// records of different lengths come out as the moves read them, for a
// growable and the default buffer. One record is longer than the default
// buffer: the growable one grows to take it on the engine's 429.
TEST_F(BatchModel, VariableRecordsEqualTheNextWalk)
{
    std::vector<recfix::Column> columns = kColumns;
    columns.push_back({"s", KV_STRING, 9000});
    t_ = open_indexed("bmv", columns, {{"byG", {1}, 1}, {"byId", {0}, 0}});
    ASSERT_NE(t_, nullptr);
    ASSERT_NE(kvdbTableHasVarRecords(t_), 0u);
    for (const auto& [id, values] : model_)
        add(t_, {id, values.g, values.v}, 3, std::string(size_t(id == 30 ? 8000 : values.v % 150), char('a' + id % 26)));
    r_ = kvdbRecordAlloc(t_);
    ASSERT_NE(r_, nullptr);
    ASSERT_EQ(kvdbRecordLayout(r_), 0);
    for (int32_t size : {0, -1}) {
        ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
        std::vector<std::pair<uint64_t, int32_t>> got;
        ASSERT_EQ(kvdbBatchBegin(r_, 2, 0, size), 0);
        int32_t code = 0;
        uint32_t largest = 0;
        while ((code = kvdbBatchNextRecord(r_)) == 0 && got.size() <= model_.size()) {
            got.push_back({offset_of(r_), r_->recordLength});
            largest = std::max(largest, r_->batchBufferSize);
        }
        EXPECT_EQ(code, size == 0 ? 428 : 429) << size;
        if (size == 0) {
            EXPECT_GT(largest, 128 * r_->fixedLength);
        }
        ASSERT_EQ(kvdbBatchEnd(r_), 0);
        std::vector<std::pair<uint64_t, int32_t>> walked;
        for (int32_t code = kvdbRecordFirst(r_); code == 0; code = kvdbRecordNext(r_))
            walked.push_back({offset_of(r_), r_->recordLength});
        if (size == 0) {
            EXPECT_EQ(got, walked);
            EXPECT_EQ(got.size(), model_.size());
        } else {
            // the default buffer hands out what comes before the long one
            ASSERT_LT(got.size(), walked.size());
            EXPECT_EQ(got, decltype(got)(walked.begin(), walked.begin() + long(got.size())));
        }
    }
}

// A batch filter and a batch range narrow a mode-2 retrieval to what the
// model selects; both stay set for the next begin.
TEST_F(BatchModel, FilterAndRangeNarrowTheRetrieval)
{
    give_values([](int32_t) { return true; });
    ASSERT_EQ(kvdbBatchSetFilter(r_, "v > 500"), 0);
    std::vector<int32_t> expected;
    for (const auto& [id, values] : model_) {
        if (values.v > 500)
            expected.push_back(id);
    }
    auto ids = [&] {
        std::vector<int32_t> got;
        for (const auto& [id, offset] : batch(2, 0, 0))
            got.push_back(id);
        return got;
    };
    EXPECT_EQ(ids(), expected);
    EXPECT_EQ(ids(), expected);
    // a data filter cannot join a batch filter: the batch's would replace
    // it on the data file, and its end leave the file with none
    EXPECT_EQ(kvdbRecordSetFilterText(r_, "v < 100"), KVDBRET_BATCHSETUP);
    EXPECT_EQ(kvdbRecordHasFilter(r_), 0u);
    EXPECT_EQ(ids(), expected);
    ASSERT_EQ(kvdbBatchSetFilter(r_, nullptr), 0);

    auto key_of = [&](int32_t id) {
        put(id, 0, 0);
        return built_key(r_);
    };
    const auto low = key_of(10), high = key_of(19);
    uint32_t op = OP_BETWEEN;
    ASSERT_EQ(kvdbBatchSetRange(r_, 1, low.data(), high.data(), &op), 0);
    expected.clear();
    for (int32_t id = 10; id <= 19; ++id)
        expected.push_back(id);
    EXPECT_EQ(ids(), expected);
    // nor a batch range the record's own range on that index: the record's
    // range is kept, the begin refused
    const auto from = key_of(30), to = key_of(35);
    uint32_t own = OP_BETWEEN;
    ASSERT_EQ(kvdbRecordRangeOn(r_, 1, from.data(), to.data(), &own), 0);
    EXPECT_EQ(kvdbBatchBegin(r_, 2, 0, 0), KVDBRET_BATCHSETUP);
    EXPECT_EQ(kvdbBatchIsActive(r_), 0u);
    EXPECT_EQ(walk().size(), 6u);
    ASSERT_EQ(kvdbRecordRangeOff(r_), 0);
    ASSERT_EQ(kvdbBatchClearRange(r_), 0);
}

// Adds through a buffer of two entries' room, updates (one id absent, so
// added) and a prefix delete; after each end the table equals the model.
TEST_F(BatchModel, AddUpdateAndDeleteFollowTheModel)
{
    ASSERT_EQ(kvdbRecordSetIndex(r_, 1), 0);
    const int32_t entry = int32_t(r_->fixedLength) + 4;
    ASSERT_EQ(kvdbBatchBegin(r_, 5, 0, 20 + 2 * entry), 0);
    for (int32_t id = 100; id < 111; ++id) {
        model_[id] = {id % 3, id * 2};
        put(id, id % 3, id * 2);
        ASSERT_EQ(kvdbBatchAddRecord(r_), 0) << id;
    }
    ASSERT_EQ(kvdbBatchEnd(r_), 0);
    EXPECT_EQ(stored(), model_);

    // an update is a find and a change of the record found, or a new one
    ASSERT_EQ(kvdbBatchBegin(r_, 6, 0, -1), 0);
    for (int32_t id : {3, 7, 104, 500}) {
        put(id, 0, 0);
        const int32_t found = kvdbRecordFind(r_, KVDB_FIND_EQ);
        ASSERT_EQ(found, model_.count(id) != 0 ? 0 : 101) << id;
        if (found != 0)
            put(id, 0, 0);
        model_[id] = {4, -id};
        ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 1), 4), 0);
        ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 2), -id), 0);
        ASSERT_EQ(kvdbBatchAddRecord(r_), 0) << id;
    }
    ASSERT_EQ(kvdbBatchEnd(r_), 0);
    EXPECT_EQ(stored(), model_);

    ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
    put(0, 4, 0);
    ASSERT_EQ(kvdbBatchBegin(r_, 4, 4, 0), 0);
    ASSERT_EQ(kvdbBatchEnd(r_), 0);
    std::erase_if(model_, [](const auto& item) { return item.second.g == 4; });
    EXPECT_EQ(stored(), model_);
}

// The codes of the batch calls' misuse; each leaves the state it found.
TEST_F(BatchModel, MisuseCodes)
{
    ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
    EXPECT_EQ(kvdbBatchNextRecord(r_), KVDBRET_NOBATCH);
    EXPECT_EQ(kvdbBatchAddRecord(r_), KVDBRET_NOBATCH);
    for (uint32_t mode : {0u, 7u, 0x200u})
        EXPECT_EQ(kvdbBatchBegin(r_, mode, 0, 0), KVDBRET_BADBATCHMODE) << mode;
    EXPECT_EQ(kvdbBatchBegin(r_, 1, kvdbRecordGetKeyLength(r_) + 1, 0), KVDBRET_NAMELONG);
    EXPECT_EQ(kvdbBatchIsActive(r_), 0u);

    ASSERT_EQ(kvdbBatchBegin(r_, 2, 0, 0), 0);
    EXPECT_EQ(kvdbBatchMode(r_), 0x80002u);   // no size given: the buffer grows
    EXPECT_EQ(kvdbBatchBegin(r_, 2, 0, 0), KVDBRET_BATCHACTIVE);
    EXPECT_EQ(kvdbBatchAddRecord(r_), KVDBRET_BADBATCHMODE);
    EXPECT_EQ(kvdbBatchSetFilter(r_, "v > 3"), KVDBRET_BATCHACTIVE);
    uint32_t op = 193;
    EXPECT_EQ(kvdbBatchSetRange(r_, 1, "abcd", nullptr, &op), KVDBRET_BATCHACTIVE);
    EXPECT_EQ(kvdbBatchClearRange(r_), KVDBRET_BATCHACTIVE);
    EXPECT_EQ(kvdbRecordAddPartialField(r_, 0), KVDBRET_BATCHACTIVE);
    EXPECT_EQ(kvdbRecordClearPartialFields(r_), KVDBRET_BATCHACTIVE);
    EXPECT_EQ(kvdbBatchEnd(r_), 0);

    ASSERT_EQ(kvdbBatchBegin(r_, 5, 0, 0), 0);
    EXPECT_EQ(kvdbBatchNextRecord(r_), KVDBRET_BADBATCHMODE);
    EXPECT_EQ(kvdbBatchLeft(r_), 0u);
    EXPECT_EQ(kvdbBatchEnd(r_), 0);

    EXPECT_EQ(kvdbRecordAddPartialField(r_, -1), KVDBRET_NOSUCHFIELD);
    EXPECT_EQ(kvdbRecordAddPartialField(r_, r_->slotCount + 1), KVDBRET_NOSUCHFIELD);
    ASSERT_EQ(kvdbRecordAddPartialField(r_, 2), 0);
    EXPECT_EQ(kvdbRecordAddPartialField(r_, 2), KVDBRET_DUPFIELD);
    EXPECT_EQ(kvdbRecordHasPartialFields(r_), 1u);
    for (uint32_t mode : {3u, 5u, 6u})
        EXPECT_EQ(kvdbBatchBegin(r_, mode, 0, 0), KVDBRET_NOTSUPPORTED) << mode;
    ASSERT_EQ(kvdbRecordClearPartialFields(r_), 0);
    EXPECT_EQ(kvdbRecordHasPartialFields(r_), 0u);

    ASSERT_EQ(kvdbBatchSetFilter(r_, "v > 3"), 0);
    EXPECT_EQ(kvdbBatchSetFilter(r_, "v > 4"), KVDBRET_BATCHSETUP);
    ASSERT_EQ(kvdbBatchSetFilter(r_, nullptr), 0);
    EXPECT_EQ(kvdbBatchSetRange(r_, 0, "abcd", nullptr, &op), KVDBRET_BADARG);
    EXPECT_EQ(kvdbBatchSetRange(r_, 1, nullptr, nullptr, &op), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbBatchSetRange(r_, 1, "abcd", nullptr, nullptr), KVDBRET_NULLVALUE);
}

// The option bits of the mode word and the engine flags they become.
TEST(BatchFlags, TwelveOptionBits)
{
    const uint32_t table[][2] = {
        {0x200, 0x100},         {0x400, 0x40000},     {0x800, 0x10},          {0x1000, 0x8000},
        {0x2000, 0x800},        {0x4000, 0x1000},     {0x8000, 0x100000},     {0x10000, 0x80000},
        {0x20000, 0x2000},      {0x40000, 0x8000000}, {0x80000, 0x10000000}, {0x100000, 0x20000000},
    };
    uint32_t all = 0, flags = 0;
    for (const auto& [bit, flag] : table) {
        EXPECT_EQ(kvdbBatchEngineFlags(bit | 0x3), flag) << std::hex << bit;
        all |= bit;
        flags |= flag;
    }
    EXPECT_EQ(kvdbBatchEngineFlags(all | 0x200000 | 0xFF), flags);
}

} // namespace

namespace {

// A partial batch fills only the listed fields that are not null: the
// others keep the value clear left (0), for a growing and the default
// buffer; writes and deletes are refused while the list is set.
TEST_F(BatchModel, PartialBatchDeliversOnlyTheListedFields)
{
    give_values([](int32_t id) { return id % 2 != 0; });
    ASSERT_EQ(kvdbRecordAddPartialField(r_, 2), 0);
    ASSERT_EQ(kvdbRecordAddPartialField(r_, 0), 0);
    Model expected;
    for (const auto& [id, values] : model_)
        expected[id] = {0, id % 2 != 0 ? values.v : 0};
    for (int32_t size : {0, -1}) {
        ASSERT_EQ(kvdbBatchBegin(r_, 2, 0, size), 0) << size;
        Model got;
        int32_t code = 0;
        while ((code = kvdbBatchNextRecord(r_)) == 0 && got.size() <= model_.size()) {
            got[value(r_, 0)] = {value(r_, 1), value(r_, 2)};
            EXPECT_NE(offset_of(r_), 0u);
        }
        EXPECT_EQ(code, 428) << size;
        ASSERT_EQ(kvdbBatchEnd(r_), 0);
        EXPECT_EQ(got, expected) << size;
    }
    ASSERT_EQ(kvdbRecordFirst(r_), 0);
    ASSERT_EQ(kvdbRecordSetFieldAsBigInt(r_, 1, 3), 0);
    EXPECT_EQ(kvdbRecordWrite(r_), KVDBRET_PARTIALRECORD);
    EXPECT_EQ(kvdbRecordDelete(r_), KVDBRET_PARTIALRECORD);
    ASSERT_EQ(kvdbRecordClearPartialFields(r_), 0);
}

} // namespace
