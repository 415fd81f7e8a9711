// The change of an open table's create mode: the new mode is stored on the
// table and the alter makes the files anew with it (full copy). A failed
// alter puts the old mode back, so the object keeps describing its files.
#include "tableapi/alter.h"
#include "tableapi/codes.h"
#include "tableapi/indexes.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablemaint.h"

namespace {

// The alter's answers after which its copy is in place.
bool altered(int32_t code)
{
    return code == 0 || code == 605 || code == 650 || code == 651 || code == 652 ||
           (code >= 660 && code <= 663);
}

} // namespace

int32_t kvdbChangeTableCreateMode(void* handle, uint32_t createMode)
{
    kvdbTable* table = kvdbOpenTableOrFail(handle);
    if (table == nullptr)
        return kvdbGetTable(handle) != nullptr ? KVDBRET_NOTACTIVE : KVDBRET_NOTABLE;
    if ((table->openMode & KVDB_OPEN_READONLY) != 0)
        return kvdbSessionFail(table, KVDBRET_READONLY);
    if (createMode == table->createMode)
        return KVDBRET_OK;
    const bool active = kvdbIsTransActive(table) != 0;
    int32_t savepoint = 0;
    if (active) {
        savepoint = kvdbSavepointSet(table);
    } else if (int32_t begun = kvdbTransBegin(table); begun != KVDBRET_OK) {
        return kvdbSessionFail(table, begun);
    }
    const uint32_t previous = table->createMode;
    int32_t code = kvdbSetTableCreateMode(table, createMode);
    if (code == KVDBRET_OK)
        code = kvdbAlterTable(table, KVDB_ALTER_FULL_COPY);
    if (altered(code))
        code = KVDBRET_OK;
    else
        kvdbSetTableCreateMode(table, previous);
    if (active) {
        if (code == KVDBRET_OK)
            kvdbSavepointClear(table);
        else
            kvdbSavepointRestore(table, savepoint);
    } else if (code == KVDBRET_OK) {
        code = kvdbTransCommit(table);
    } else {
        kvdbTransAbort(table);
    }
    return kvdbSessionFail(table, code);
}
