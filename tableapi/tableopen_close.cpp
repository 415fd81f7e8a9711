// The close of a table and what shares its steps: detach (the engine files
// stay open), close of all a database's tables, close of the files alone,
// forget, and the table kind.
//
// A close releases the object whatever a step answered: once it has
// started, the only answers that keep a table open are the engine close's
// 820 and 817, and the caller learns of the first failure by the result.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/database.h"
#include "tableapi/record.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"

namespace {

constexpr int32_t kFileNotOpen = 26;
constexpr int32_t kLockRelease = 18;
constexpr int32_t kCloseKeeps1 = 820;
constexpr int32_t kCloseKeeps2 = 817;
constexpr int32_t kCallbackClose = 11;

// The first failure of a run of steps; 26 (not open) is none.
struct FirstFailure {
    int32_t code = KVDBRET_OK;
    void note(int32_t result)
    {
        if (code == KVDBRET_OK && result != KVDBRET_OK && result != kFileNotOpen)
            code = result;
    }
};

bool logged_on(const kvdbTable* table)
{
    return table->session != nullptr && table->session->loggedOn != 0;
}

// The engine close of the table's files: through its IFIL, told of no
// index, when only the data file was opened; else the data file with its
// indexes.
int32_t close_engine_files(kvdbTable* table)
{
    IFIL* ifil = table->ifil;
    if ((table->openMode & KVDB_OPEN_DATA_ONLY) == 0 || ifil == nullptr)
        return kvdbEngCloseFiles(table->dataFile);
    const int16_t indexes = ifil->dnumidx;
    const int16_t number = ifil->tfilno;
    ifil->dnumidx = 0;
    ifil->tfilno = table->dataFile;
    const int32_t code = kvdbEngCloseIfil(ifil);
    ifil->dnumidx = indexes;
    ifil->tfilno = number;
    return code;
}

// The object back at its defaults with nothing it loaded: kind 0.
int32_t release(kvdbTable* table)
{
    table->workText = static_cast<char*>(kvdbFree(table->workText));
    table->fieldNameList = static_cast<uint8_t*>(kvdbFree(table->fieldNameList));
    const int32_t code = kvdbTableDropDefinition(table);
    table->tableKind = 0;
    return code;
}

int32_t remove_from_database(kvdbTable* table)
{
    return table->database != nullptr ? kvdbDatabaseRemoveOpenTable(table->database, table)
                                       : KVDBRET_OK;
}

} // namespace

int32_t kvdbCloseTable(void* handle)
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return KVDBRET_OK;
    if (table->isOpen == 0) {
        table->operation = 0;
        return KVDBRET_OK;
    }
    if (int32_t refused = kvdbTableCallback(table, kCallbackClose, KVDBRET_OK); refused != KVDBRET_OK)
        return kvdbSessionFail(table, refused);
    FirstFailure first;
    if ((table->openMode & KVDB_OPEN_UNLOCK_AT_CLOSE) != 0 && table->dataFile >= 0)
        first.note(kvdbEngLockRecord(table->dataFile, kLockRelease, 0));
    first.note(kvdbTableContextCloseAll(table));
    first.note(remove_from_database(table));
    const bool logged = logged_on(table);
    if (logged)
        first.note(kvdbTableResetRecords(table));
    int32_t closed = KVDBRET_OK;
    if (table->dataFile >= 0)
        closed = close_engine_files(table);
    if (closed == kCloseKeeps1 || closed == kCloseKeeps2) {
        if (table->database != nullptr)
            kvdbDatabaseAddOpenTable(table->database, table);
        return kvdbSessionFail(table, closed);
    }
    first.note(closed);
    table->dataFile = -1;
    first.note(release(table));
    table->operation = 0;
    return first.code != KVDBRET_OK ? kvdbSessionFail(table, first.code) : KVDBRET_OK;
}

int32_t kvdbDetachTable(void* handle)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    int32_t code = table->isOpen == 0 ? KVDBRET_NOTACTIVE
                                      : kvdbTableCallback(table, kCallbackClose, KVDBRET_OK);
    if (code == KVDBRET_OK && table->dataFile >= 0)
        code = kvdbEngLockRecord(table->dataFile, kLockRelease, 0);
    if (code == KVDBRET_OK)
        code = kvdbTableContextCloseAll(table);
    if (code == KVDBRET_OK)
        code = remove_from_database(table);
    if (code == KVDBRET_OK && logged_on(table))
        code = kvdbTableResetRecords(table);
    if (code == KVDBRET_OK)
        code = release(table);
    table->operation = 0;
    return code != KVDBRET_OK ? kvdbSessionFail(table, code) : KVDBRET_OK;
}

int32_t kvdbCloseAllTables(void* handle)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    if (database == nullptr)
        return KVDBRET_OK;
    while (PtrArrayCount(database->openTables) > 0) {
        auto* table = static_cast<kvdbTable*>(PtrArrayGet(database->openTables, 0));
        const int32_t code = kvdbCloseTable(table);
        if (code != KVDBRET_OK && code != kFileNotOpen)
            return kvdbSessionFail(handle, code);
        // a table that the close left listed (not open, or 26) is taken off,
        // so that the loop always ends
        if (PtrArrayGet(database->openTables, 0) == table)
            if (int32_t removed = kvdbDatabaseRemoveOpenTable(database, table); removed != KVDBRET_OK)
                return kvdbSessionFail(handle, removed);
    }
    return KVDBRET_OK;
}

int32_t kvdbTableCloseFiles(void* handle)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (table->session == nullptr)
        return KVDBRET_NOSESSION;
    // no data file (closed already, or a table that never opened one)
    if (table->dataFile < 0)
        return kvdbSessionFail(table, kFileNotOpen);
    FirstFailure first;
    first.note(kvdbTableContextCloseAll(table));
    first.note(kvdbEngLockRecord(table->dataFile, kLockRelease, 0));
    const int32_t closed = close_engine_files(table);
    if (closed != KVDBRET_OK)
        return kvdbSessionFail(table, closed);
    table->dataFile = -1;
    return first.code != KVDBRET_OK ? kvdbSessionFail(table, first.code) : KVDBRET_OK;
}

int32_t kvdbTableForget(kvdbTable* table)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    FirstFailure first;
    first.note(remove_from_database(table));
    first.note(release(table));
    table->operation = 0;
    return first.code != KVDBRET_OK ? kvdbSessionFail(table, first.code) : KVDBRET_OK;
}

uint32_t kvdbGetTableKind(void* handle)
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    return table != nullptr && table->isOpen != 0 ? kvdbTableComputeKind(table) : 0;
}
