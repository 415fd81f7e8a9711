// What a write or delete does around the engine's own rules: the record
// callbacks before and after a write, a failure after the engine stored
// the record, a clone that moved the shared context, a failure before the
// repack, and a changed write after a delete.
#include <cstring>

#include "base/instance.h"
#include "tableapi/eng.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite_fixture.h"

namespace {

using rwfix::Column;
using rwfix::Index;

const std::vector<Column> kColumns = {{"id", KV_INT4U, 4}, {"qty", KV_INT4U, 4}};
const std::vector<Column> kVarColumns = {{"id", KV_INT4U, 4}, {"note", KV_4STRING, 10}};

class RecordWriteMend : public rwfix::RecordWriteTest {
protected:
    void SetUp() override
    {
        rwfix::RecordWriteTest::SetUp();
        t_ = open_defined("m", kColumns, {{"byId", {0}}});
        ASSERT_NE(t_, nullptr);
        t_->tableKind = 4;   // callbacks on
    }
    void set_row(kvdbRecord* r, uint32_t id, uint32_t qty)
    {
        put(r, 0, u32(id));
        put(r, 1, u32(qty));
    }
    // A new record {id, qty} of table t, added.
    kvdbRecord* added(kvdbTable* t, uint32_t id, uint32_t qty)
    {
        kvdbRecord* r = fresh(t);
        set_row(r, id, qty);
        EXPECT_EQ(kvdbRecordWrite(r), 0);
        return r;
    }
    // {id, qty} of every stored record of the table (default t_), by offset.
    std::map<uint64_t, std::pair<std::string, std::string>> rows(kvdbTable* t = nullptr)
    {
        t = t != nullptr ? t : t_;
        std::map<uint64_t, std::pair<std::string, std::string>> out;
        for (const auto& [offset, image] : stored(t)) {
            const auto v = values(t, image);
            out[offset] = {v[0], v[1]};
        }
        return out;
    }
    kvdbTable* t_ = nullptr;
};

int g_calls[10] = {};
int32_t g_answer[10] = {};
int32_t on_write(void*) { return ++g_calls[8], g_answer[8]; }
int32_t after_write(void*) { return ++g_calls[9], g_answer[9]; }
int32_t after_read(void*) { return ++g_calls[7], g_answer[7]; }

TEST_F(RecordWriteMend, CallbacksBeforeAndAfterTheWrite)
{
    std::memset(g_calls, 0, sizeof g_calls);
    std::memset(g_answer, 0, sizeof g_answer);
    kvdbRecord* r = fresh(t_);
    ASSERT_EQ(kvdbCallbackSet(r, 8, on_write), 0);
    ASSERT_EQ(kvdbCallbackSet(r, 9, after_write), 0);
    set_row(r, 1, 10);
    // kind 8 stops the write before the engine sees it
    g_answer[8] = 4321;
    EXPECT_EQ(kvdbRecordWrite(r), 4321);
    EXPECT_EQ(g_calls[8], 1);
    EXPECT_EQ(g_calls[9], 0);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(r->isNew, 1u);
    g_answer[8] = 0;
    ASSERT_EQ(kvdbRecordWrite(r), 0);
    EXPECT_EQ(g_calls[9], 1);
    // callbacks are off on a table outside kind 4
    t_->tableKind = 0;
    set_row(r, 1, 11);
    ASSERT_EQ(kvdbRecordWrite(r), 0);
    EXPECT_EQ(g_calls[8], 2);
    EXPECT_EQ(g_calls[9], 1);
}

// Mend: a failure after the engine stored the record (callback kind 9, the
// release of the new record's lock) is the result, but the record is
// stored: not new, not changed, at its offset, so a retry does not add it
// a second time.
int16_t g_releaseAnswer = 0;
int16_t failing_release(int16_t file, int32_t mode, uint32_t low)
{
    return mode == 0 ? g_releaseAnswer : kvdbEngineCallDefaults().RECLOCK(file, mode, low);
}

TEST_F(RecordWriteMend, AFailureAfterTheEngineStoredTheRecordLeavesItStored)
{
    struct Row {
        const char* name;
        int32_t callback;
        int16_t release;
        int32_t code;
    };
    const Row cases[] = {
        {"callback kind 9", 777, 0, 777},
        {"the lock release", 0, 42, 42},
        {"a release of a lock not held", 0, 41, 0},
    };
    g_kvdbEngineCalls.RECLOCK = failing_release;
    uint32_t id = 0;
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        g_answer[9] = row.callback;
        g_releaseAnswer = row.release;
        kvdbRecord* r = fresh(t_);
        ASSERT_EQ(kvdbCallbackSet(r, 9, after_write), 0);
        set_row(r, ++id, 5);
        EXPECT_EQ(kvdbRecordWrite(r), row.code);
        EXPECT_EQ(r->isNew, 0u);
        EXPECT_EQ(r->isChanged, 0u);
        auto now = rows();
        ASSERT_EQ(now.count(r->currentOffset), 1u);
        EXPECT_EQ(now.at(r->currentOffset).first, u32(id));
        // the retry after a change rewrites the one stored record
        g_answer[9] = 0;
        g_releaseAnswer = 0;
        put(r, 1, u32(6));
        EXPECT_EQ(kvdbRecordWrite(r), 0);
        now = rows();
        EXPECT_EQ(now.size(), size_t(id));
        EXPECT_EQ(now.at(r->currentOffset).second, u32(6));
    }
}

// The engine stored the record but its offset could not be had: the
// record must not keep an offset that is another's (the one it held before
// its clear, the place a growing variable record left), or the retry
// rewrites the wrong place.
uint32_t g_positionCalls = 0;
uint32_t g_positionFailsAt = 0;
uint32_t failing_position(int16_t file)
{
    if (++g_positionCalls == g_positionFailsAt) {
        kvCur().isamerr_cod = 77;
        return 0;
    }
    return kvdbEngineCallDefaults().kvGetCurrentPos(file);
}

TEST_F(RecordWriteMend, AStoreWhoseOffsetIsLostKeepsNoStaleOffset)
{
    const std::string longer(3000, 'x');
    kvdbTable* variable = open_defined("lost", kVarColumns, {{"byId", {0}}}, KVDB_CREATE_VARIABLE);
    ASSERT_NE(variable, nullptr);
    struct Row {
        const char* name;
        kvdbTable* table;
        uint32_t failsAt;   // the offset question that fails: the add's, or the rewrite's second
    };
    const Row cases[] = {{"an add after a clear", t_, 1}, {"a growing variable rewrite", variable, 2}};
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        kvdbRecord* r = fresh(row.table);
        put(r, 0, u32(1));
        put(r, 1, row.table == t_ ? u32(10) : std::string("short"));
        ASSERT_EQ(kvdbRecordWrite(r), 0);
        const uint64_t first = r->currentOffset;
        if (row.table == t_) {
            ASSERT_EQ(kvdbRecordClear(r), 0);
            set_row(r, 2, 20);
        } else {
            kvdbRecord* neighbour = fresh(row.table);
            put(neighbour, 0, u32(2));
            put(neighbour, 1, "neighbour");
            ASSERT_EQ(kvdbRecordWrite(neighbour), 0);
            put(r, 1, longer);
        }
        g_positionCalls = 0;
        g_positionFailsAt = row.failsAt;
        g_kvdbEngineCalls.kvGetCurrentPos = failing_position;
        EXPECT_EQ(kvdbRecordWrite(r), 77);
        kvdbEngineCallsReset();
        EXPECT_EQ(r->isChanged, 0u);
        EXPECT_NE(r->currentOffset, first);
        // the retry rewrites the record just stored, not another place
        put(r, 1, row.table == t_ ? u32(21) : longer + "y");
        EXPECT_EQ(kvdbRecordWrite(r), 0);
        const auto now = stored(row.table);
        ASSERT_EQ(now.size(), 2u);
        ASSERT_EQ(now.count(r->currentOffset), 1u);
        const auto written = values(row.table, now.at(r->currentOffset));
        EXPECT_EQ(written[0], u32(row.table == t_ ? 2 : 1));
        EXPECT_EQ(written[1], row.table == t_ ? u32(21) : longer + "y");
        if (row.table == t_) {
            EXPECT_EQ(rows().at(first), std::make_pair(u32(1), u32(10)));
        }
    }
}

// Mend: a rewrite or delete acts on the record's own current record even
// when a clone on the same context moved the engine's current record.
TEST_F(RecordWriteMend, ACloneThatMovedTheContextDoesNotTakeTheWrite)
{
    std::vector<Column> withNote = kColumns;
    withNote.push_back({"note", KV_4STRING, 10});
    kvdbTable* variable = open_defined("mv", withNote, {{"byId", {0}}}, KVDB_CREATE_VARIABLE);
    ASSERT_NE(variable, nullptr);
    for (kvdbTable* t : {t_, variable}) {
        SCOPED_TRACE(t == t_ ? "fixed-length records" : "variable-length records");
        kvdbRecord* a = fresh(t);
        set_row(a, 1, 10);
        ASSERT_EQ(kvdbRecordWrite(a), 0);
        kvdbRecord* b = kvdbRecordClone(a);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->contextSlot, a->contextSlot);
        ASSERT_EQ(kvdbRecordClear(b), 0);
        set_row(b, 2, 20);
        ASSERT_EQ(kvdbRecordWrite(b), 0);
        ASSERT_NE(a->currentOffset, b->currentOffset);
        put(a, 1, u32(11));
        ASSERT_EQ(kvdbRecordWrite(a), 0);
        auto now = rows(t);
        ASSERT_EQ(now.size(), 2u);
        EXPECT_EQ(now.at(a->currentOffset), std::make_pair(u32(1), u32(11)));
        EXPECT_EQ(now.at(b->currentOffset), std::make_pair(u32(2), u32(20)));
        // the keys are the stored records' own: id 1 is still a's
        kvdbRecord* c = fresh(t);
        set_row(c, 1, 99);
        EXPECT_EQ(kvdbRecordWrite(c), 2);
        EXPECT_EQ(kvdbRecordGetFailingIndex(c), 0);
        // b moves the context again; a's delete removes a's record
        put(b, 1, u32(21));
        ASSERT_EQ(kvdbRecordWrite(b), 0);
        ASSERT_EQ(kvdbRecordDelete(a), 0);
        now = rows(t);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now.begin()->first, b->currentOffset);
        EXPECT_EQ(now.begin()->second, std::make_pair(u32(2), u32(21)));
    }
}

// Mend: a write that fails before the image is repacked leaves the slots
// alone, so a longer value not yet repacked is still there to be written.
int32_t refuse_context(uint32_t, int16_t, uint16_t)
{
    kvCur().isamerr_cod = 47;
    return -1;
}

TEST_F(RecordWriteMend, AFailureBeforeTheRepackKeepsALongerValue)
{
    kvdbTable* t = open_defined("var", kVarColumns, {{"byId", {0}}}, KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    const std::string longer(500, 'y');
    struct Row {
        const char* name;
        int32_t code;
    };
    const Row cases[] = {{"a partial field list", KVDBRET_PARTIALRECORD},
                         {"an identity field without a slot", KVDBRET_BADFIELD},
                         {"the context switch", 47}};
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        kvdbRecord* r = fresh(t);
        put(r, 0, u32(uint32_t(r->setNumber)));
        put(r, 1, longer);
        ASSERT_EQ(r->repackNeeded, 1u);
        char* identity = t->identityField;
        if (row.code == KVDBRET_PARTIALRECORD) {
            r->partialFields = PtrArrayCreate();
            PtrArrayAppend(r->partialFields, reinterpret_cast<void*>(uintptr_t(2)));
        } else if (row.code == KVDBRET_BADFIELD) {
            t->identityField = const_cast<char*>("nosuch");
        } else {
            g_kvdbEngineCalls.IsamContextOpen = refuse_context;
        }
        EXPECT_EQ(kvdbRecordWrite(r), row.code);
        t->identityField = identity;
        kvdbEngineCallsReset();
        r->partialFields = PtrArrayFree(r->partialFields);
        EXPECT_EQ(r->repackNeeded, 1u);
        EXPECT_EQ(kvdbRecordGetFieldLength(r, 1), int32_t(longer.size()));
        // the cause gone, the value is written whole
        ASSERT_EQ(kvdbRecordWrite(r), 0);
        const auto images = stored(t);
        ASSERT_EQ(images.count(r->currentOffset), 1u);
        EXPECT_EQ(values(t, images.at(r->currentOffset))[1], longer);
    }
}

// Mend: after a delete the data file's current record is gone, or, once an
// add reuses its place, another record: a changed write, and a delete,
// give 100 and change nothing, until the record is cleared (or read).
TEST_F(RecordWriteMend, AChangedWriteAfterADeleteStoresNothing)
{
    kvdbRecord* a = fresh(t_);
    set_row(a, 1, 10);
    ASSERT_EQ(kvdbRecordWrite(a), 0);
    const uint64_t place = a->currentOffset;
    kvdbRecord* b = kvdbRecordClone(a);   // on the same context
    ASSERT_NE(b, nullptr);
    const std::vector<uint8_t> image(a->buffer, a->buffer + a->recordLength);
    ASSERT_EQ(kvdbRecordDelete(a), 0);
    EXPECT_EQ(a->currentOffset, place);
    EXPECT_EQ(std::vector<uint8_t>(a->buffer, a->buffer + a->recordLength), image);
    EXPECT_EQ(a->isNew, 0u);
    EXPECT_EQ(a->isChanged, 0u);
    EXPECT_TRUE(rows().empty());
    // unchanged: nothing to do, and the state stays
    EXPECT_EQ(kvdbRecordWrite(a), 0);
    put(a, 1, u32(11));
    EXPECT_EQ(kvdbRecordWrite(a), KVDB_ENG_NO_CURRENT);
    EXPECT_TRUE(rows().empty());
    // a second delete deletes nothing either
    EXPECT_EQ(kvdbRecordDelete(a), KVDB_ENG_NO_CURRENT);
    // another record takes the place on the same context
    ASSERT_EQ(kvdbRecordClear(b), 0);
    set_row(b, 2, 20);
    ASSERT_EQ(kvdbRecordWrite(b), 0);
    ASSERT_EQ(b->currentOffset, place) << "the add reused the deleted place";
    put(a, 1, u32(12));
    EXPECT_EQ(kvdbRecordWrite(a), KVDB_ENG_NO_CURRENT);
    EXPECT_EQ(kvdbRecordDelete(a), KVDB_ENG_NO_CURRENT);
    EXPECT_EQ(rows().at(place), std::make_pair(u32(2), u32(20)));
    EXPECT_EQ(kvdbRecordDelete(b), 0);
    EXPECT_TRUE(rows().empty()) << "b's delete removed b's record";
    // a clear ends the state: the record is added
    ASSERT_EQ(kvdbRecordClear(a), 0);
    set_row(a, 3, 30);
    ASSERT_EQ(kvdbRecordWrite(a), 0);
    put(a, 1, u32(31));
    ASSERT_EQ(kvdbRecordWrite(a), 0);
    const auto now = rows();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.at(a->currentOffset), std::make_pair(u32(3), u32(31)));
}


// A read that fails after a delete lays no new bytes into the record: its
// image and offset are still the deleted record's, so a changed write must
// still give 100 once an add on the same context reuses the place.
TEST_F(RecordWriteMend, AFailedReadAfterADeleteKeepsTheDeletedState)
{
    struct Row {
        const char* name;
        int32_t (*read)(kvdbRecord* r, uint64_t place);
    };
    const Row cases[] = {
        {"a next past the end", [](kvdbRecord* r, uint64_t) { return kvdbRecordNext(r); }},
        {"a find of the deleted key", [](kvdbRecord* r, uint64_t) { return kvdbRecordFind(r, 0); }},
        {"a seek of the deleted place", [](kvdbRecord* r, uint64_t place) { return kvdbRecordSeek(r, place); }},
        {"a reread", [](kvdbRecord* r, uint64_t) { return kvdbRecordReread(r); }},
    };
    uint32_t id = 0;
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        kvdbRecord* a = fresh(t_);
        set_row(a, ++id, 10);
        ASSERT_EQ(kvdbRecordWrite(a), 0);
        const uint64_t place = a->currentOffset;
        kvdbRecord* b = kvdbRecordClone(a);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(kvdbRecordDelete(a), 0);
        EXPECT_NE(row.read(a, place), 0);
        ASSERT_EQ(kvdbRecordClear(b), 0);
        set_row(b, 100 + id, 20);
        ASSERT_EQ(kvdbRecordWrite(b), 0);
        ASSERT_EQ(b->currentOffset, place) << "the add reused the deleted place";
        put(a, 1, u32(11));
        EXPECT_EQ(kvdbRecordWrite(a), KVDB_ENG_NO_CURRENT);
        EXPECT_EQ(kvdbRecordDelete(a), KVDB_ENG_NO_CURRENT);
        const auto now = rows();
        EXPECT_EQ(now.size(), 1u);
        EXPECT_EQ(now.count(place) == 1 ? now.at(place) : std::make_pair(std::string(), std::string()),
                  std::make_pair(u32(100 + id), u32(20)));
        EXPECT_EQ(kvdbRecordDelete(b), 0);
    }
    // a pending image put back after a read whose kind-7 callback failed
    // (the slots were refreshed for it) is still the deleted record's
    kvdbRecord* c = added(t_, 50, 1);
    kvdbRecord* d = added(t_, 51, 2);
    ASSERT_EQ(kvdbRecordSetIndex(c, 0), 0);
    ASSERT_EQ(kvdbRecordDelete(c), 0);
    put(c, 1, u32(3));
    g_answer[7] = 555;
    ASSERT_EQ(kvdbCallbackSet(c, 7, after_read), 0);
    EXPECT_EQ(kvdbRecordFirst(c), 555);
    g_answer[7] = 0;
    EXPECT_EQ(kvdbRecordWrite(c), KVDB_ENG_NO_CURRENT);
    EXPECT_EQ(rows().at(d->currentOffset), std::make_pair(u32(51), u32(2)));
    ASSERT_EQ(kvdbRecordDelete(d), 0);

    // a mode-0 miss on an index with duplicates has read the record at the
    // next greater key: that one is current and takes the changed write
    kvdbTable* t = open_defined("dq", kColumns, {{"byQty", {1}, 1}});
    ASSERT_NE(t, nullptr);
    kvdbRecord* a = added(t, 1, 10);
    kvdbRecord* other = added(t, 2, 30);
    const uint64_t place = a->currentOffset;
    ASSERT_EQ(kvdbRecordDelete(a), 0);
    ASSERT_EQ(kvdbRecordSetIndex(a, 0), 0);
    // changed, the image is put back with its offset: still the deleted one
    put(a, 1, u32(20));
    EXPECT_EQ(kvdbRecordFind(a, 0), 101);
    EXPECT_EQ(a->currentOffset, place);
    EXPECT_EQ(kvdbRecordWrite(a), KVDB_ENG_NO_CURRENT);
    ASSERT_EQ(kvdbRecordSetChanged(a, 0), 0);
    EXPECT_EQ(kvdbRecordFind(a, 0), 101);
    EXPECT_EQ(a->currentOffset, other->currentOffset);
    put(a, 1, u32(31));
    EXPECT_EQ(kvdbRecordWrite(a), 0);
    const auto now = rows(t);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.begin()->second, std::make_pair(u32(2), u32(31)));
}

} // namespace
