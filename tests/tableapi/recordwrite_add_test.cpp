// Adds and rewrites as the data file sees them: duplicate keys and the
// index that refused them, refusals of the hidden indexes, writes that
// store nothing, the identity field's null bit, a variable record that
// moves when it grows, and a virtual table's view filter.
#include <cstring>

#include "base/instance.h"
#include "tableapi/eng.h"
#include "tableapi/recordwrite_fixture.h"
#include "tableapi/virtualfilter.h"

namespace {

using rwfix::Column;
using rwfix::Index;

constexpr int16_t kDuplicateKey = 2;

const std::vector<Column> kKeys = {
    {"a", KV_INT4U, 4}, {"b", KV_INT4U, 4}, {"c", KV_INT4U, 4}, {"d", KV_INT4U, 4}};
// A duplicates index first, so that the unique ones lie at positions 1..3.
const std::vector<Index> kKeyIndexes = {{"byD", {3}, 1}, {"byA", {0}}, {"byB", {1}}, {"byC", {2}}};

class RecordWrite : public rwfix::RecordWriteTest {
protected:
    void add_row(kvdbRecord* r, uint32_t a, uint32_t b, uint32_t c)
    {
        ASSERT_EQ(kvdbRecordClear(r), 0);
        put(r, 0, u32(a));
        put(r, 1, u32(b));
        put(r, 2, u32(c));
        put(r, 3, u32(7));
    }
};

TEST_F(RecordWrite, ADuplicateOnEachUniqueIndexGivesThatIndexsPosition)
{
    kvdbTable* t = open_defined("keys", kKeys, kKeyIndexes);
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = fresh(t);
    add_row(r, 1, 1, 1);
    ASSERT_EQ(kvdbRecordWrite(r), 0);
    EXPECT_EQ(kvdbRecordGetFailingIndex(r), -1);
    const auto before = stored(t);
    ASSERT_EQ(before.size(), 1u);
    struct Row {
        uint32_t a, b, c;
        int32_t index;
    };
    const Row rows[] = {{1, 2, 2, 1}, {2, 1, 2, 2}, {2, 2, 1, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        add_row(r, row.a, row.b, row.c);
        EXPECT_EQ(kvdbRecordWrite(r), kDuplicateKey);
        EXPECT_EQ(kvdbRecordGetFailingIndex(r), row.index);
        EXPECT_EQ(session_->lastError, uint32_t(kDuplicateKey));
        // nothing stored, and the record can be written again
        EXPECT_EQ(stored(t), before);
        EXPECT_EQ(r->isNew, 1u);
        EXPECT_EQ(r->isChanged, 1u);
    }
    // once the cause is gone the same record goes in, and the mark with it
    put(r, 0, u32(9));
    put(r, 1, u32(9));
    put(r, 2, u32(9));
    ASSERT_EQ(kvdbRecordWrite(r), 0);
    EXPECT_EQ(kvdbRecordGetFailingIndex(r), -1);
    const auto after = stored(t);
    ASSERT_EQ(after.size(), 2u);
    ASSERT_EQ(after.count(r->currentOffset), 1u);
    EXPECT_EQ(values(t, after.at(r->currentOffset))[2], u32(9));
    EXPECT_EQ(kvdbRecordGetFailingIndex(nullptr), -1);
}

// The engine's add refuses the record at the file the test names: the
// failing index is the position of a user index, 10001 the $ROWID$ index,
// 10000 the $RECBYT$ index, -1 for a file that is none of them.
int16_t g_refusingFile = 0;
int16_t refuse_add(int16_t, void*)
{
    kvCur().isamerr_fil = g_refusingFile;
    kvCur().uerr_cod = kDuplicateKey;
    return kDuplicateKey;
}

TEST_F(RecordWrite, HiddenIndexRefusalsForcedAtTheSeam)
{
    kvdbTable* t = open_defined("hidden", kKeys, kKeyIndexes);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->hasRowid, 0u);
    ASSERT_NE(t->hasRecbytIndex, 0u);
    kvdbRecord* r = fresh(t);
    add_row(r, 1, 2, 3);
    const auto* byB = static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, 2));
    struct Row {
        const char* name;
        int32_t file;
        int32_t index;
    };
    const Row rows[] = {
        {"$ROWID$", t->rowidFileNumber, KVDB_INDEX_ROWID},
        {"$RECBYT$", t->recbytFileNumber, KVDB_INDEX_RECBYT},
        {"user index 2", byB->fileNumber, 2},
        {"the data file", t->dataFile, -1},
    };
    g_kvdbEngineCalls.kvAddRecord = refuse_add;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_refusingFile = int16_t(row.file);
        EXPECT_EQ(kvdbRecordWrite(r), kDuplicateKey);
        EXPECT_EQ(kvdbRecordGetFailingIndex(r), row.index);
    }
    kvdbEngineCallsReset();
    EXPECT_TRUE(stored(t).empty());
    // a failed rewrite names the index the same way; a success clears it
    ASSERT_EQ(kvdbRecordWrite(r), 0);
    kvdbRecord* other = fresh(t);
    add_row(other, 5, 6, 7);
    ASSERT_EQ(kvdbRecordWrite(other), 0);
    put(other, 1, u32(2));
    EXPECT_EQ(kvdbRecordWrite(other), kDuplicateKey);
    EXPECT_EQ(kvdbRecordGetFailingIndex(other), 2);
    put(other, 1, u32(8));
    EXPECT_EQ(kvdbRecordWrite(other), 0);
    EXPECT_EQ(kvdbRecordGetFailingIndex(other), -1);
}

// Counts the engine's add and rewrite calls.
int g_stores = 0;
int16_t count_add(int16_t file, void* image)
{
    ++g_stores;
    return kvdbEngineCallDefaults().kvAddRecord(file, image);
}
int16_t count_rewrite(int16_t file, void* image)
{
    ++g_stores;
    return kvdbEngineCallDefaults().kvRewriteRecord(file, image);
}

TEST_F(RecordWrite, ClearThenWriteAndASecondWriteStoreNothing)
{
    kvdbTable* t = open_defined("nothing", kKeys, kKeyIndexes);
    ASSERT_NE(t, nullptr);
    g_stores = 0;
    g_kvdbEngineCalls.kvAddRecord = count_add;
    g_kvdbEngineCalls.kvRewriteRecord = count_rewrite;
    kvdbRecord* r = fresh(t);
    EXPECT_EQ(kvdbRecordWrite(r), 0);
    EXPECT_EQ(r->isNew, 1u);
    EXPECT_TRUE(stored(t).empty());
    add_row(r, 1, 2, 3);
    ASSERT_EQ(kvdbRecordWrite(r), 0);
    EXPECT_EQ(g_stores, 1);
    const auto once = stored(t);
    EXPECT_EQ(kvdbRecordWrite(r), 0);
    EXPECT_EQ(g_stores, 1);
    EXPECT_EQ(stored(t), once);
    // an unchanged record that was never laid out is written as nothing too
    kvdbRecord* bare = kvdbRecordAlloc(t);
    EXPECT_EQ(kvdbRecordWrite(bare), 0);
    EXPECT_EQ(g_stores, 1);
}

TEST_F(RecordWrite, TheIdentityFieldsNullBitIsClearInTheStoredImage)
{
    kvdbTable* t = open_defined("ident", kKeys, {{"byA", {0}}}, 0, "b");
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->hasNullFlags, 0u);
    ASSERT_NE(t->identityField, nullptr);
    int64_t nulls = -1, bits = 0;
    for (int32_t k = 0; k < t->dodaCount; ++k) {
        if (std::strcmp(t->doda[k].fsymb, "$NULFLD$") == 0)
            nulls = int64_t(t->doda[k].fadr), bits = int64_t(t->doda[k].flen) * 8;
    }
    ASSERT_GE(nulls, 0);
    ASSERT_GE(bits, 4);
    kvdbRecord* r = fresh(t);
    put(r, 0, u32(1));   // b, the identity field, never set
    ASSERT_EQ(kvdbRecordWrite(r), 0);
    const auto images = stored(t);
    ASSERT_EQ(images.size(), 1u);
    const std::vector<uint8_t>& image = images.begin()->second;
    const auto bit = [&](int32_t n) { return (image[size_t(nulls + n / 8)] >> (n % 8)) & 1; };
    EXPECT_EQ(bit(0), 0) << "a was set";
    EXPECT_EQ(bit(1), 0) << "the identity field b";
    EXPECT_EQ(bit(2), 1) << "c was never set";
    EXPECT_EQ(bit(3), 1) << "d was never set";
    EXPECT_NE(values(t, image)[1], u32(0)) << "the engine gave b its value";
}

TEST_F(RecordWrite, AGrowingVariableRewriteMovesAndTheOffsetFollows)
{
    const std::vector<Column> columns = {{"id", KV_INT4U, 4}, {"note", KV_4STRING, 10}};
    kvdbTable* t = open_defined("grow", columns, {{"byId", {0}}}, KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    kvdbRecord* a = fresh(t);
    kvdbRecord* b = fresh(t);
    put(a, 0, u32(1));
    put(a, 1, "short");
    ASSERT_EQ(kvdbRecordWrite(a), 0);
    put(b, 0, u32(2));
    put(b, 1, "neighbour");
    ASSERT_EQ(kvdbRecordWrite(b), 0);
    const uint64_t before = a->currentOffset;
    ASSERT_NE(before, 0u);
    EXPECT_EQ(stored(t).count(before), 1u);
    const std::string longer(3000, 'x');
    put(a, 1, longer);
    ASSERT_EQ(a->repackNeeded, 1u);
    ASSERT_EQ(kvdbRecordWrite(a), 0);
    EXPECT_NE(a->currentOffset, before);
    const auto images = stored(t);
    ASSERT_EQ(images.size(), 2u);
    ASSERT_EQ(images.count(a->currentOffset), 1u);
    EXPECT_EQ(values(t, images.at(a->currentOffset))[1], longer);
    EXPECT_EQ(values(t, images.at(b->currentOffset))[1], "neighbour");
    EXPECT_EQ(images.count(before), 0u);
    EXPECT_EQ(a->repackNeeded, 0u);
    EXPECT_EQ(kvdbRecordGetFieldLength(a, 1), 3000);
}

// A table given a view filter by the test, as a loaded view would have it.
class ViewFilter : public rwfix::RecordWriteTest {
protected:
    void TearDown() override
    {
        if (t_ != nullptr) {
            if (filter_.compiled != nullptr)
                kvcondfree(filter_.compiled, filter_.compiledKind);
            kvdbFree(filter_.fieldNames);
            t_->virtualFilter = saved_;
            t_->virtualKind = 0;
        }
        rwfix::RecordWriteTest::TearDown();
    }
    void make(const char* text)
    {
        t_ = open_defined("view", kKeys, {{"byA", {0}}});
        ASSERT_NE(t_, nullptr);
        // records come before the table turns virtual: their allocation
        // would set the view filter on them
        r_ = fresh(t_);
        void* names = nullptr;
        ASSERT_EQ(kvdbEngReadFieldNames(t_->dataFile, &names, nullptr), 0);
        filter_.fieldNames = static_cast<uint8_t*>(names);
        filter_.layoutImage = t_->layoutImage;
        filter_.filterText = const_cast<char*>(text);
        filter_.firstValue = filter_.secondValue = -1;
        saved_ = t_->virtualFilter;
        t_->virtualFilter = &filter_;
        t_->virtualKind = 0x10000;
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
    kvdbVirtualFilter filter_ = {};
    void* saved_ = nullptr;
};

TEST_F(ViewFilter, AnImageOutsideTheFilterIsRefusedAndOneInsideStored)
{
    make("a > 10");
    put(r_, 0, u32(5));
    EXPECT_EQ(kvdbRecordWrite(r_), KVDB_ENG_VIEW_REFUSED);
    EXPECT_EQ(session_->lastError, uint32_t(KVDB_ENG_VIEW_REFUSED));
    EXPECT_TRUE(stored(t_).empty());
    EXPECT_EQ(r_->isNew, 1u);
    void* compiled = filter_.compiled;
    ASSERT_NE(compiled, nullptr);
    put(r_, 0, u32(20));
    ASSERT_EQ(kvdbRecordWrite(r_), 0);
    EXPECT_EQ(filter_.compiled, compiled) << "compiled once and kept";
    const auto images = stored(t_);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(values(t_, images.begin()->second)[0], u32(20));
    // a rewrite is held to the filter as well
    put(r_, 0, u32(3));
    EXPECT_EQ(kvdbRecordWrite(r_), KVDB_ENG_VIEW_REFUSED);
    EXPECT_EQ(stored(t_), images);
}

TEST_F(ViewFilter, AFilterThatDoesNotCompileGivesTheEnginesError)
{
    make("a >");
    put(r_, 0, u32(20));
    const int32_t code = kvdbRecordWrite(r_);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, KVDB_ENG_VIEW_REFUSED);
    EXPECT_LT(code, 4000);
    EXPECT_EQ(filter_.compiled, nullptr);
    EXPECT_TRUE(stored(t_).empty());
}

} // namespace
