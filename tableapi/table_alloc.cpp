// Allocation and release of the table object. A table is registered in its
// parent's list from allocation to release; its records, index and field
// objects hang on it, and freeing it leaves its records allocated without a
// table. A virtual field hook that releases its fields takes them out of the
// virtual field list.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/criteria.h"
#include "tableapi/database.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/tableopen.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"
#include "tableapi/tablesup.h"
#include "tableapi/virtualtable.h"

#include "isam/isam.h"

namespace {

void free_index_list(PtrArray* list)
{
    for (int32_t i = 0; i < PtrArrayCount(list); ++i)
        kvdbIndexFree(static_cast<kvdbIndex*>(PtrArrayGet(list, i)));
    PtrArrayFree(list);
}

} // namespace

kvdbTable* kvdbTableAlloc(void* handle)
{
    kvdbSession* session = handle == nullptr ? nullptr : kvdbGetSession(handle);
    if (session == nullptr)
        return nullptr;
    kvdbDatabase* database = kvdbGetDatabase(handle);
    auto* table = static_cast<kvdbTable*>(kvdbAllocZero(1, sizeof(kvdbTable)));
    if (table == nullptr) {
        kvdbSessionFail(handle, KVDBRET_NOMEMORY);
        return nullptr;
    }
    table->kind = KVDB_KIND_TABLE;
    table->session = session;
    table->database = database;
    table->indexes = PtrArrayCreate();
    table->fields = PtrArrayCreate();
    table->records = PtrArrayCreate();
    int32_t code = table->indexes == nullptr || table->fields == nullptr ||
                           table->records == nullptr
                       ? KVDBRET_NOMEMORY
                       : kvdbTableContextPoolCreate(table);
    if (code == KVDBRET_OK) {
        table->savedFileStates = PtrArrayCreate();
        table->virtualFilter = nullptr;
        code = table->savedFileStates == nullptr ? KVDBRET_NOMEMORY : kvdbTableReset(table);
    }
    if (code == KVDBRET_OK) {
        table->virtualFields = PtrArrayCreate();
        table->tableKind = 0;
        if (database != nullptr)
            kvdbCallbackInherit(table, database);
        else
            kvdbCallbackInherit(table, session);
        table->alterPhase = 3;
        table->callbackResult = 0;
        table->auxItems = PtrArrayCreate();
        if (table->virtualFields == nullptr || table->auxItems == nullptr)
            code = KVDBRET_NOMEMORY;
    }
    if (code == KVDBRET_OK)
        code = kvdbHandleRegister(table);
    if (code != KVDBRET_OK) {
        kvdbSessionFail(session, code);
        kvdbTableFree(table);
        return nullptr;
    }
    return table;
}

void kvdbTableFree(void* handle)
{
    kvdbTable* table = handle == nullptr ? nullptr : kvdbGetTable(handle);
    if (table == nullptr)
        return;
    if (table->isOpen != 0)
        kvdbCloseTable(table);
    // whatever the close answered, the freed table leaves its database's list
    if (table->database != nullptr)
        kvdbDatabaseRemoveOpenTable(table->database, table);
    if (table->session != nullptr)
        PtrArrayRemove(table->session->alteredTables, table);

    kvdbTableFreeIfil(table);
    kvdbTableFreeDoda(table);
    for (char* text : {table->name, table->physicalName, table->path, table->dataExtension,
                       table->indexExtension, table->password, table->group})
        kvdbFree(text);
    kvdbVirtualFilterFree(table->virtualFilter);

    free_index_list(table->indexes);
    free_index_list(table->hiddenIndexes);
    for (int32_t i = 0; i < PtrArrayCount(table->fields); ++i)
        kvdbFieldFree(static_cast<kvdbField*>(PtrArrayGet(table->fields, i)));
    // the hook releases the caller's virtual fields and takes them out of
    // the list; whatever it leaves there is freed with the table
    if (table->virtualFieldHook != nullptr)
        table->virtualFieldHook(table);
    for (int32_t i = 0; i < PtrArrayCount(table->virtualFields); ++i)
        kvdbFieldFree(static_cast<kvdbField*>(PtrArrayGet(table->virtualFields, i)));
    kvdbTableFreeFileStates(table);
    PtrArrayFree(table->savedFileStates);
    kvdbHandleDetachChildren(table, KVDB_KIND_TABLE);
    kvdbHandleUnregister(table);
    PtrArrayFree(table->fields);
    PtrArrayFree(table->virtualFields);
    PtrArrayFree(table->records);

    kvdbTableContextPoolFree(table);
    kvdbTableFreeCompiledFilters(table);
    kvdbFree(table->fieldNameList);
    // the record list is gone: the sets are freed as sets of no table
    for (int32_t i = 0; i < PtrArrayCount(table->criteriaSets); ++i) {
        auto* set = static_cast<kvdbCriteriaSet*>(PtrArrayGet(table->criteriaSets, i));
        set->table = nullptr;
        kvdbCriteriaSetFree(set);
    }
    PtrArrayFree(table->criteriaSets);
    for (int32_t i = 0; i < PtrArrayCount(table->auxItems); ++i)
        kvdbTableAuxFree(static_cast<kvdbTableAux*>(PtrArrayGet(table->auxItems, i)));
    PtrArrayFree(table->auxItems);
    kvdbIndexFree(table->rowidIndex);
    kvdbIndexFree(table->recbytIndex);
    kvdbFree(table->layoutImage);
    kvdbFree(table->workText);
    kvdbFree(table->mirrorName);
    kvdbFree(table->mirrorPath);
    for (char* text : {table->indexNamePrefix, table->fileTag, table->identityField})
        kvdbFree(text);
    kvdbFreeOrMarker(table->partitionRule, 2);
    kvdbFree(table);
}
