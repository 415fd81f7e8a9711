// The delete of an open table. Its files are closed for the delete; a table
// of a database leaves the database's open-table list first, because the
// database refuses to delete a table it lists as open, and goes back on it
// when the delete fails and its files are opened again.
#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/record.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tablemaint.h"
#include "tableapi/tableopen.h"

namespace {

// The files of a table without database, inside a transaction of its own
// when the table keeps transaction modes and none is active.
int32_t delete_own_files(kvdbTable* table)
{
    auto remove = [table] {
        return kvdbDeleteTableFiles(table, table->physicalName, table->path, table->dataExtension,
                                    table->password);
    };
    const uint32_t logged = KVDB_CREATE_TRANSACTION | KVDB_CREATE_TRANSACTION_LOG;
    return (table->createMode & logged) != 0 ? kvdbDictInTransaction(table->session, remove) : remove();
}

} // namespace

int32_t kvdbDeleteTable(void* handle)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (table->isOpen == 0)
        return kvdbSessionFail(table, KVDBRET_NOTACTIVE);
    const uint32_t openMode = table->openMode;
    kvdbDatabase* database = table->database;
    // a close that fails after the engine closed the files goes on to the
    // reopen below, so that the table does not stay open on no file
    int32_t code = kvdbTableCloseFiles(table);
    if (code != KVDBRET_OK && table->dataFile >= 0)
        return kvdbSessionFail(table, code);
    bool unlisted = false;
    if (code == KVDBRET_OK && database != nullptr) {
        code = kvdbDatabaseRemoveOpenTable(database, table);
        unlisted = code == KVDBRET_OK;
        if (code == KVDBRET_OK)
            code = kvdbDatabaseDeleteTable(database, table->name, table->password);
    } else if (code == KVDBRET_OK) {
        code = delete_own_files(table);
    }
    if (code == KVDBRET_OK) {
        code = kvdbTableResetRecords(table);
        const int32_t forgotten = kvdbTableForget(table);
        return kvdbSessionFail(table, code != KVDBRET_OK ? code : forgotten);
    }
    // the delete failed: the table stays open on its files
    if (int32_t reopened = kvdbTableReopenFiles(table, openMode); reopened != KVDBRET_OK)
        kvdbTableForget(table);
    else if (unlisted)
        kvdbDatabaseAddOpenTable(database, table);
    return kvdbSessionFail(table, code);
}
