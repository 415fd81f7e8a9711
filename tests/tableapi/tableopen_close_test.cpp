// The close of a table and its relatives: a table that is not open, the
// files closed and reopened under a kept definition, failures of the
// engine close (reported, the object released; 820 and 817 keep it open),
// a close or detach refused by callback 11, the close of all a database's
// tables, a second close and open, and a session freed after a failed
// close.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/registry.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "tableapi/eng_calls.h"
#include "tableapi/database.h"
#include "tableapi/table.h"
#include "tableopen_fixture.h"

namespace {

using tableopen::inst;
using tableopen::TableOpenTest;
using tableopen::Trace;

TEST_F(TableOpenTest, CloseOfATableThatIsNotOpenStoresNothing)
{
    kvdbTable* t = fresh();
    ASSERT_EQ(kvdbSetError(t, 99), 0);
    EXPECT_EQ(kvdbCloseTable(t), 0);
    EXPECT_EQ(kvdbGetError(t), 99);
    EXPECT_EQ(kvdbCloseTable(nullptr), 0);
}

int16_t byIdFile(const kvdbTable* t)
{
    return int16_t(static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, 0))->fileNumber);
}

TEST_F(TableOpenTest, ClosedFilesKeepTheDefinitionAndReopenUnderIt)
{
    make("orders");
    make("other");
    kvdbTable* t = fresh();
    ASSERT_EQ(open(t, "orders"), 0);
    const int32_t hidden = (t->hasRecbytIndex != 0) + (t->hasRowid != 0);
    ASSERT_EQ(kvdbTableCloseFiles(t), 0);
    EXPECT_EQ(t->dataFile, -1);
    EXPECT_EQ(open_numbers(), std::vector<int>{});
    EXPECT_EQ(PtrArrayCount(t->fields), 2);
    EXPECT_EQ(PtrArrayCount(t->indexes), 1);
    EXPECT_NE(t->ifil, nullptr);
    EXPECT_EQ(kvdbTableCloseFiles(t), 26);   // nothing left to close

    // another set takes the numbers: the reopened files get others, and
    // the index objects follow them
    int16_t other = -1;
    ASSERT_EQ(kvdbOpenDataFile(session_, file("other").c_str(), 0, nullptr, ".dat", &other, 0), 0);
    const int16_t before = byIdFile(t) - 1 - hidden;
    ASSERT_EQ(kvdbTableReopenFiles(t, 0), 0) << kvdbGetError(t);
    ASSERT_GE(t->dataFile, 0);
    EXPECT_NE(t->dataFile, before);
    ASSERT_EQ(kvdbEngCloseFiles(other), 0);
    auto* byId = static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, 0));
    EXPECT_EQ(byId->fileNumber, t->dataFile + 1 + hidden);
    if (t->hasRecbytIndex != 0) {
        EXPECT_EQ(t->recbytFileNumber, t->dataFile + 1);
    }
    EXPECT_EQ(kvdbTableRereadIndexes(t), 0);
    EXPECT_EQ(PtrArrayCount(t->indexes), 1);
    EXPECT_EQ(kvdbCloseTable(t), 0);
    EXPECT_EQ(open_numbers(), std::vector<int>{});
}

// The engine close answers code after closing the files (really: a flush
// that failed on the way), or without closing anything when keep is set.
struct CloseFault {
    static inline int16_t code = 0;
    static inline bool keep = false;
    static void install(int16_t c, bool k)
    {
        code = c;
        keep = k;
        g_kvdbEngineCalls.kvCloseIsamFile = [](int16_t file) -> int16_t {
            if (!keep)
                kvdbEngineCallDefaults().kvCloseIsamFile(file);
            inst().uerr_cod = code;
            return code;
        };
    }
};

TEST_F(TableOpenTest, AFailedEngineCloseIsReportedAndOnlyEightTwentyAndEightSeventeenKeepTheTable)
{
    make("orders");
    struct Row {
        int16_t code;
        bool keepsOpen;
    };
    for (const Row row : {Row{36, false}, Row{26, false}, Row{820, true}, Row{817, true}}) {
        SCOPED_TRACE(row.code);
        kvdbTable* t = fresh();
        ASSERT_EQ(open(t, "orders"), 0);
        CloseFault::install(row.code, row.keepsOpen);
        const int32_t result = kvdbCloseTable(t);
        kvdbEngineCallsReset();
        if (row.keepsOpen) {
            EXPECT_EQ(result, row.code);
            EXPECT_EQ(t->isOpen, 1u);
            EXPECT_GE(t->dataFile, 0);
            EXPECT_EQ(PtrArrayCount(t->fields), 2);
            EXPECT_EQ(kvdbCloseTable(t), 0);
        } else {
            // 26 (not open) is no failure
            EXPECT_EQ(result, row.code == 26 ? 0 : row.code);
            expect_released(t);
        }
        EXPECT_EQ(open_numbers(), std::vector<int>{});
    }
    kvdbTable* t = fresh();
    ASSERT_EQ(kvdbSetError(t, 0), 0);
    ASSERT_EQ(open(t, "orders"), 0);
    CloseFault::install(36, false);
    EXPECT_EQ(kvdbCloseTable(t), 36);
    EXPECT_EQ(kvdbGetError(t), 36);
}

TEST_F(TableOpenTest, CallbackElevenRefusesACloseOrADetach)
{
    make("orders");
    kvdbTable* t = fresh();
    ASSERT_EQ(open(t, "orders"), 0);
    Trace::set(t);
    Trace::refuse = 11;
    EXPECT_EQ(kvdbCloseTable(t), 77);
    EXPECT_EQ(kvdbGetError(t), 77);
    EXPECT_EQ(kvdbDetachTable(t), 77);
    EXPECT_EQ(Trace::kinds, (std::vector<int>{11, 11}));
    EXPECT_EQ(t->isOpen, 1u);
    EXPECT_EQ(PtrArrayCount(t->fields), 2);

    // a detach releases the object and leaves the files to their owner
    Trace::refuse = -1;
    const int16_t file = t->dataFile;
    const std::vector<int> files = open_numbers();
    EXPECT_EQ(kvdbDetachTable(t), 0);
    expect_released(t);
    EXPECT_EQ(open_numbers(), files);
    EXPECT_EQ(kvdbEngCloseFiles(file), 0);
}

TEST_F(TableOpenTest, CloseAllTablesOfADatabase)
{
    make("a");
    make("b");
    // tables of a database come from its dictionary, which comes later:
    // two opened on the session are put in a database's list by hand
    kvdbDatabase* database = handles_.database(session_);
    std::vector<kvdbTable*> listed;
    for (const char* name : {"a", "b"}) {
        kvdbTable* t = fresh();
        ASSERT_EQ(open(t, name), 0);
        t->database = database;
        ASSERT_EQ(kvdbDatabaseAddOpenTable(database, t), 0);
        listed.push_back(t);
    }
    Trace::set(listed[0]);
    Trace::refuse = 11;
    EXPECT_EQ(kvdbCloseAllTables(database), 77);   // ends at the refusal
    EXPECT_EQ(PtrArrayCount(database->openTables), 2);
    EXPECT_EQ(listed[1]->isOpen, 1u);
    Trace::refuse = -1;
    EXPECT_EQ(kvdbCloseAllTables(listed[1]), 0);    // any handle of the database
    EXPECT_EQ(PtrArrayCount(database->openTables), 0);
    for (kvdbTable* t : listed)
        EXPECT_EQ(t->isOpen, 0u);
    EXPECT_EQ(open_numbers(), std::vector<int>{});
    // a listed table that is not open is taken off: the loop ends
    ASSERT_EQ(kvdbDatabaseAddOpenTable(database, listed[0]), 0);
    EXPECT_EQ(kvdbCloseAllTables(database), 0);
    EXPECT_EQ(PtrArrayCount(database->openTables), 0);
    EXPECT_EQ(kvdbCloseAllTables(session_), 0);    // no database
    for (kvdbTable* t : listed)
        t->database = nullptr;
    PtrArrayFree(database->openTables);
}

TEST_F(TableOpenTest, ASecondCloseAndOpenChangesNothing)
{
    kvdbTable* def = define_orders("orders");
    kvdbSetTableIdentityField(def, "id", 5, 2);
    create(def);
    kvdbTable* t = fresh();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(open(t, "orders"), 0) << kvdbGetError(t);
        tableload::expect_same_fields(def, t);
        tableload::expect_same_indexes(def, t);
        EXPECT_EQ(t->createMode, tableload::read_back(def));
        EXPECT_STREQ(t->identityField, "id");
        ASSERT_NE(t->ifil, nullptr);
        EXPECT_EQ(t->ifil->dnumidx, def->ifil->dnumidx);
        EXPECT_EQ(t->fixedLength, def->ifil->dreclen);
        ASSERT_EQ(kvdbCloseTable(t), 0);
        expect_released(t);
        EXPECT_EQ(open_numbers(), std::vector<int>{});
    }
}

// Issue of the sessions: a session freed after its table's close failed
// stops its engine on the way (nothing it wrote is lost, no instance is
// left), and a new session reads the records back.
TEST_F(TableOpenTest, ASessionFreedAfterAFailedCloseKeepsWhatItsTableWrote)
{
    const uint32_t plain = KVDB_CREATE_NO_RECBYT | KVDB_CREATE_NO_ROWID | KVDB_CREATE_NO_DELFLD |
                           KVDB_CREATE_NO_NULFLD;
    kvdbSession* s = kvdbSessionNew(1);
    ASSERT_NE(s, nullptr);
    const std::string own = s->instanceName;
    ASSERT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 0);
    kvdbTable* t = kvdbTableAlloc(s);
    ASSERT_NE(t, nullptr);
    set_text(&t->path, dir_);
    kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
    kvdbAddField(t, "label", KV_FSTRING, 12);
    ASSERT_NE(kvdbAddSegment(kvdbAddIndex(t, "byId", 0, 0, 0), id, 1), nullptr);
    ASSERT_EQ(kvdbCreateTable(t, "kept", plain), 0) << kvdbGetError(t);
    set_text(&t->path, dir_);
    ASSERT_EQ(kvdbOpenTable(t, "kept", 0), 0) << kvdbGetError(t);
    ASSERT_EQ(t->fixedLength, 16u);
    for (uint32_t k = 1; k <= 20; ++k) {
        uint8_t image[16] = {};
        std::memcpy(image, &k, 4);
        std::memcpy(image + 4, "label", 5);
        ASSERT_EQ(kvAddRecord(t->dataFile, image), 0) << k;
    }
    // the close fails without closing anything: the files stay open
    g_kvdbEngineCalls.kvCloseIsamFile = [](int16_t) -> int16_t {
        kvCur().uerr_cod = 36;
        return 36;
    };
    EXPECT_EQ(kvdbSessionLogout(s), 36);
    EXPECT_EQ(t->isOpen, 0u);   // the object is released all the same
    kvdbEngineCallsReset();
    kvdbSessionFree(s);
    EXPECT_EQ(kvFindInstance(own.c_str()), nullptr);
    kvdbTableFree(t);   // a table outlives its session

    kvdbSession* next = kvdbSessionNew(1);
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(kvdbSessionLogon(next, nullptr, nullptr, nullptr), 0);
    kvdbTable* again = kvdbTableAlloc(next);
    set_text(&again->path, dir_);
    ASSERT_EQ(kvdbOpenTable(again, "kept", 0), 0) << kvdbGetError(again);
    uint8_t image[16] = {};
    uint32_t count = 0;
    for (int16_t code = kvReadFirst(again->dataFile + 1, image); code == 0;
         code = kvReadNext(again->dataFile + 1, image)) {
        uint32_t key = 0;
        std::memcpy(&key, image, 4);
        EXPECT_EQ(key, ++count);
        EXPECT_EQ(std::memcmp(image + 4, "label", 5), 0);
    }
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(kvdbCloseTable(again), 0);
    kvdbSessionFree(next);
    kvdbTableFree(again);
}

} // namespace

namespace {

// A saved file state of a table altered inside a transaction.
kvdbSavedFileState* state(int16_t oldFile, int16_t newFile)
{
    auto* s = static_cast<kvdbSavedFileState*>(kvdbAllocZero(1, sizeof(kvdbSavedFileState)));
    s->oldName = kvdbStrDup("orders");
    s->newName = kvdbStrDup("copy");
    s->oldDataFile = uint16_t(oldFile);
    s->newDataFile = uint16_t(newFile);
    return s;
}

TEST_F(TableOpenTest, AfterATransactionAlteredTablesGoBackToTheirOldFiles)
{
    make("orders");
    make("copy");
    make("gone");
    kvdbTable* t = fresh();
    ASSERT_EQ(open(t, "orders"), 0);
    int16_t copy = -1;
    ASSERT_EQ(kvdbOpenDataFile(session_, file("copy").c_str(), 0, nullptr, ".dat", &copy, 0), 0);
    const int16_t old = t->dataFile;
    // the table runs on the copy when the transaction ends
    t->dataFile = copy;
    ASSERT_EQ(PtrArrayAppend(t->savedFileStates, state(old, copy)), 0);
    kvdbTable* forgotten = fresh();
    ASSERT_EQ(open(forgotten, "gone"), 0);
    ASSERT_EQ(kvdbEngCloseFiles(forgotten->dataFile), 0);
    ASSERT_EQ(PtrArrayAppend(forgotten->savedFileStates, state(forgotten->dataFile, -1)), 0);
    if (session_->alteredTables == nullptr)
        session_->alteredTables = PtrArrayCreate();
    PtrArrayAppend(session_->alteredTables, t);
    PtrArrayAppend(session_->alteredTables, forgotten);

    EXPECT_EQ(kvdbTablesRestoreAfterTransaction(session_, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(PtrArrayCount(session_->alteredTables), 0);
    EXPECT_EQ(PtrArrayCount(t->savedFileStates), 0);
    // back on its own files, reloaded; the copy is still there (no delete)
    EXPECT_EQ(t->isOpen, 1u);
    EXPECT_GE(t->dataFile, 0);
    EXPECT_EQ(PtrArrayCount(t->fields), 2);
    EXPECT_EQ(PtrArrayCount(t->indexes), 1);
    // its files were not open: forgotten, at the defaults
    expect_released(forgotten);
    EXPECT_EQ(kvdbCloseTable(t), 0);
    EXPECT_EQ(kvdbEngCloseFiles(copy), 0);
    EXPECT_EQ(open_numbers(), std::vector<int>{});

    // with the delete flag the new files go
    ASSERT_EQ(open(t, "orders"), 0);
    ASSERT_EQ(kvdbOpenDataFile(session_, file("copy").c_str(), 0, nullptr, ".dat", &copy, 0), 0);
    ASSERT_EQ(PtrArrayAppend(t->savedFileStates, state(t->dataFile, copy)), 0);
    PtrArrayAppend(session_->alteredTables, t);
    EXPECT_EQ(kvdbTablesRestoreAfterTransaction(session_, 1), 0);
    EXPECT_EQ(t->isOpen, 1u);
    EXPECT_EQ(kvdbCloseTable(t), 0);
    EXPECT_EQ(open_numbers(), std::vector<int>{});
    struct stat info;
    EXPECT_NE(stat(file("copy.dat").c_str(), &info), 0);
    EXPECT_EQ(stat(file("orders.dat").c_str(), &info), 0);
    EXPECT_EQ(kvdbTablesRestoreAfterTransaction(nullptr, 0), KVDBRET_NOSESSION);
    session_->alteredTables = PtrArrayFree(session_->alteredTables);
}

} // namespace
