// Rebuild, compaction, delete and create-mode change of an open table, on
// tables made through the table interface's own create; the maintenance
// layer's answers and the platform's failures come through their seams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "database_fixture.h"
#include "isam/isam.h"
#include "maint/compact.h"
#include "maint/rebuild.h"
#include "platform/seam.h"
#include "tableapi/eng_calls.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/fieldset.h"
#include "tableapi/lists.h"
#include "tableapi/tablemaint.h"

namespace {

// What the faked maintenance entries saw, and what they answer after
// running the real one (or instead of it, when the answer is negative).
struct MaintCall {
    int calls = 0;
    int16_t tfilno = 1;
    int16_t answer = 0;
};
MaintCall g_rebuild, g_compact;

int16_t fake_rebuild(IFIL* ifil, const char* dext, const char* iext, uint32_t perm, const char* group,
                     const char* password)
{
    ++g_rebuild.calls;
    g_rebuild.tfilno = ifil->tfilno;
    if (g_rebuild.answer < 0)
        return int16_t(-g_rebuild.answer);
    const int16_t code = kvRebuildIfil(ifil, dext, iext, perm, group, password);
    return code != 0 ? code : g_rebuild.answer;
}

int16_t fake_compact(IFIL* ifil, const char* dext, const char* iext, uint32_t perm, const char* group,
                     const char* password)
{
    ++g_compact.calls;
    g_compact.tfilno = ifil->tfilno;
    const int16_t code = kvCompactIfil(ifil, dext, iext, perm, group, password);
    return code != 0 ? code : g_compact.answer;
}

class TableMaint : public dbfix::DatabaseTest {
protected:
    void SetUp() override
    {
        dbfix::DatabaseTest::SetUp();
        g_rebuild = {};
        g_compact = {};
        g_kvdbEngineCalls.kvRebuildIfil = fake_rebuild;
        g_kvdbEngineCalls.kvCompactIfil = fake_compact;
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        dbfix::DatabaseTest::TearDown();
    }
    // The table "name" of parent created with three records and opened.
    kvdbTable* open_with_records(void* parent, const char* name, uint32_t createMode = 0,
                                 uint32_t openMode = 0)
    {
        kvdbTable* t = table(parent);
        kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
        kvdbAddSegment(kvdbAddIndex(t, (std::string(name) + "_id").c_str(), 0, 0, 0), id, 1);
        EXPECT_EQ(kvdbCreateTable(t, name, createMode), 0) << kvdbGetError(t);
        EXPECT_EQ(kvdbOpenTable(t, name, 0), 0) << kvdbGetError(t);
        kvdbRecord* r = kvdbRecordAlloc(t);
        for (uint32_t k = 1; k <= 3; ++k) {
            EXPECT_EQ(kvdbRecordClear(r), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsUnsigned(r, 0, k), 0);
            EXPECT_EQ(kvdbRecordWrite(r), 0) << kvdbGetError(t);
        }
        kvdbRecordFree(r);
        if (openMode != 0) {
            EXPECT_EQ(kvdbCloseTable(t), 0);
            EXPECT_EQ(kvdbOpenTable(t, name, openMode), 0) << kvdbGetError(t);
        }
        return t;
    }
    // Records read through the first index, or -1 when the table cannot
    // be read.
    static int32_t records(kvdbTable* t)
    {
        kvdbRecord* r = kvdbRecordAlloc(t);
        if (r == nullptr || kvdbRecordSetIndex(r, 0) != 0)
            return -1;
        int32_t n = 0;
        int32_t code = kvdbRecordFirst(r);
        for (; code == 0; code = kvdbRecordNext(r))
            ++n;
        kvdbRecordFree(r);
        return code == 101 ? n : -1;
    }
};

TEST_F(TableMaint, RebuildOptionsGiveTheOldOptionNumbers)
{
    kvdbTable* t = open_with_records(session_, "orders");
    const struct {
        uint32_t options;
        int16_t tfilno;
    } rows[] = {{0, 0}, {KVDB_REBUILD_PURGE, -101}, {KVDB_REBUILD_UPDATE, -99},
                {KVDB_REBUILD_PURGE | KVDB_REBUILD_UPDATE, -200}};
    for (const auto& row : rows) {
        g_rebuild.tfilno = 1;
        EXPECT_EQ(kvdbRebuildTable(t, row.options), 0) << row.options << " " << kvdbGetError(t);
        EXPECT_EQ(g_rebuild.tfilno, row.tfilno) << row.options;
        EXPECT_EQ(records(t), 3) << row.options;
    }
    EXPECT_EQ(g_rebuild.calls, 4);
    EXPECT_EQ(g_compact.calls, 0);
}

// Option 8 compacts; the reopen drops open-mode bits 0x4 and 0x40.
TEST_F(TableMaint, CompactionReopensWithoutMarkAndDataOnlyBits)
{
    kvdbTable* t = open_with_records(session_, "orders", 0, KVDB_OPEN_IGNORE_MARK);
    ASSERT_TRUE(kvdbIsTableActive(t));
    t->openMode |= KVDB_OPEN_DATA_ONLY;   // the bit as an open would leave it; the reopen drops it
    EXPECT_EQ(kvdbRebuildTable(t, KVDB_REBUILD_COMPACT), 0) << kvdbGetError(t);
    EXPECT_EQ(g_compact.calls, 1);
    EXPECT_EQ(g_rebuild.calls, 0);
    EXPECT_EQ(kvdbGetTableOpenMode(t) & (KVDB_OPEN_IGNORE_MARK | KVDB_OPEN_DATA_ONLY), 0u);
    EXPECT_EQ(records(t), 3);
}

// Every result with valid rebuilt files reopens the table and is returned;
// a real failure leaves it not open, and the object opens again by name.
TEST_F(TableMaint, RebuildResultsReopenTheTable)
{
    kvdbDatabase* d = connected("sales");
    kvdbTable* t = open_with_records(d, "orders");
    for (int16_t result : {0, 650, 651, 652, 660, 661, 662, 663}) {
        g_rebuild.answer = result;
        EXPECT_EQ(kvdbRebuildTable(t, 0), result);
        EXPECT_TRUE(kvdbIsTableActive(t)) << result;
        EXPECT_GE(kvdbTableGetDatno(t), 0) << result;
        EXPECT_EQ(records(t), 3) << result;
        EXPECT_EQ(kvdbDatabaseGetTableByName(d, "orders"), t) << result;
    }
    g_rebuild.answer = -47;   // fails before any file is touched
    EXPECT_EQ(kvdbRebuildTable(t, 0), 47);
    EXPECT_FALSE(kvdbIsTableActive(t));
    EXPECT_EQ(kvdbDatabaseGetTableByName(d, "orders"), nullptr);
    EXPECT_EQ(kvdbRebuildTable(t, 0), KVDBRET_NOTACTIVE);
    g_rebuild.answer = 0;
    ASSERT_EQ(kvdbOpenTable(t, "orders", 0), 0) << kvdbGetError(t);
    EXPECT_EQ(records(t), 3);
    EXPECT_EQ(kvdbRebuildTable(nullptr, 0), KVDBRET_NOTABLE);
}

TEST_F(TableMaint, RebuildInsideATransactionBeginsANewOne)
{
    kvdbTable* t = open_with_records(session_, "orders");
    // the layer's transactions are markers: the active one is committed
    // (which empties the deletion-file list) and a new one begun
    session_->transactionActive = 1;
    ASSERT_EQ(kvdbSessionAddDeletedFile(session_, 999, "marker", 1), 0);
    EXPECT_EQ(kvdbRebuildTable(t, 0), 0);
    EXPECT_EQ(PtrArrayCount(session_->deletedFiles), 0);
    EXPECT_EQ(records(t), 3);
}

TEST_F(TableMaint, DeleteOfAnOpenTableOfADatabase)
{
    kvdbDatabase* d = connected("sales");
    kvdbTable* t = open_with_records(d, "orders");
    ASSERT_EQ(kvdbDatabaseGetTableByName(d, "orders"), t);
    EXPECT_EQ(kvdbDeleteTable(t), 0) << kvdbGetError(t);
    EXPECT_FALSE(kvdbIsTableActive(t));
    EXPECT_EQ(kvdbDatabaseGetTableByName(d, "orders"), nullptr);
    int32_t found = 0;
    entry_of(d, "orders", &found);
    EXPECT_EQ(found, 101);
    kvdbDictEntry index = {};
    EXPECT_EQ(kvdbDictionaryFindIndexByName(d, "orders_id", &index), 101);
    EXPECT_FALSE(file_exists(file("orders.dat")));
    EXPECT_FALSE(file_exists(file("orders.idx")));
    EXPECT_EQ(kvdbDeleteTable(t), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbDeleteTable(nullptr), KVDBRET_NOTABLE);
}

// The delete's exclusive open of the data file is refused once.
int g_opens = 0;
uint32_t refuse_first_data_open(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                                uint32_t flags, OsHandle* handle)
{
    const size_t n = std::strlen(path);
    if (n > 4 && std::strcmp(path + n - 4, ".dat") == 0 && ++g_opens == 1)
        return 13;
    return plat_defaults().file.open(path, access, share, disposition, flags, handle);
}

TEST_F(TableMaint, FailedDeleteLeavesTheTableOpenWithEntryAndFiles)
{
    kvdbDatabase* d = connected("sales");
    kvdbTable* t = open_with_records(d, "orders");
    const uint32_t uid = entry_of(d, "orders").uid;
    {
        SeamGuard guard;
        g_opens = 0;
        plat().file.open = refuse_first_data_open;
        EXPECT_NE(kvdbDeleteTable(t), 0);
        EXPECT_EQ(g_opens, 2);   // the refused open, then the reopen
    }
    EXPECT_TRUE(kvdbIsTableActive(t));
    EXPECT_EQ(records(t), 3);
    EXPECT_EQ(kvdbDatabaseGetTableByName(d, "orders"), t);
    EXPECT_EQ(entry_of(d, "orders").uid, uid);
    EXPECT_TRUE(file_exists(file("orders.dat")));
    EXPECT_TRUE(file_exists(file("orders.idx")));
    EXPECT_EQ(kvdbDeleteTable(t), 0) << kvdbGetError(t);
}

// The layer's transactions are markers: the commit of the delete's own
// transaction shows in the session's list of deletion files, which it
// empties.
TEST_F(TableMaint, DeleteWithoutDatabaseRunsInItsOwnTransactionForTransactionModes)
{
    for (uint32_t createMode : {0u, uint32_t(KVDB_CREATE_TRANSACTION)}) {
        const std::string name = "t" + std::to_string(createMode);
        kvdbTable* t = open_with_records(session_, name.c_str(), createMode);
        ASSERT_EQ(kvdbGetTableCreateMode(t) & KVDB_CREATE_TRANSACTION, createMode);
        ASSERT_EQ(kvdbSessionAddDeletedFile(session_, 999, "marker", 1), 0);
        EXPECT_EQ(kvdbDeleteTable(t), 0) << kvdbGetError(t);
        EXPECT_EQ(PtrArrayCount(session_->deletedFiles), createMode != 0 ? 0 : 1) << createMode;
        kvdbSessionForgetDeletedFiles(session_);
        EXPECT_FALSE(file_exists(file(name + ".dat")));
        EXPECT_FALSE(kvdbIsTableActive(t));
    }
}

TEST_F(TableMaint, CreateModeChange)
{
    kvdbTable* t = open_with_records(session_, "orders");
    const uint32_t mode = kvdbGetTableCreateMode(t);
    const int32_t datno = kvdbTableGetDatno(t);
    // the current value: nothing is altered
    EXPECT_EQ(kvdbChangeTableCreateMode(t, mode), 0);
    EXPECT_EQ(kvdbTableGetDatno(t), datno);
    // another: the full copy makes the files anew under their names, every
    // record kept, and the change's own transaction ended
    EXPECT_EQ(kvdbChangeTableCreateMode(t, mode | KVDB_CREATE_TRANSACTION), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbGetTableCreateMode(t), mode | KVDB_CREATE_TRANSACTION);
    EXPECT_EQ(records(t), 3);
    EXPECT_FALSE(kvdbIsTransActive(session_));
    ASSERT_EQ(kvdbCloseTable(t), 0);
    ASSERT_EQ(kvdbOpenTable(t, "orders", 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbGetTableCreateMode(t), mode | KVDB_CREATE_TRANSACTION);
    EXPECT_EQ(records(t), 3);

    ASSERT_EQ(kvdbCloseTable(t), 0);
    EXPECT_EQ(kvdbChangeTableCreateMode(t, mode | 1), KVDBRET_NOTACTIVE);
    ASSERT_EQ(kvdbOpenTable(t, "orders", KVDB_OPEN_READONLY), 0);
    EXPECT_EQ(kvdbChangeTableCreateMode(t, mode | 1), KVDBRET_READONLY);
    EXPECT_EQ(kvdbChangeTableCreateMode(nullptr, 1), KVDBRET_NOTABLE);
}

} // namespace
