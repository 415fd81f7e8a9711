// The create of a view: its fields' DODA and IFIL built as a create builds
// them, its definition written into the physical table, its entry made in
// the database dictionary. Whatever happens the view object gives its
// definition up afterwards; a failure leaves no definition and no entry.
#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"
#include "tableapi/virtualtable.h"

namespace {

constexpr uint32_t kOperationCreate = 1;
constexpr uint32_t kViewOpenMode = 3;
constexpr int32_t kNoEntry = 101;
constexpr uint32_t kHiddenBits = KVDB_CREATE_NO_DELFLD | KVDB_CREATE_NO_ROWID | KVDB_CREATE_NO_NULFLD;

// The dictionary's conditions, looked at before anything is written: the
// name free, the physical table entered.
int32_t check_entry(kvdbDatabase* database, const char* name, const char* physicalName)
{
    int32_t code = kvdbDatabaseFindTable(database, name, nullptr, 0);
    if (code == KVDBRET_OK)
        return KVDBRET_DUPNAME;
    if (code != kNoEntry && code != KVDBRET_NOTFOUND)
        return code;
    code = kvdbDatabaseFindTable(database, physicalName, nullptr, 0);
    return code == kNoEntry ? KVDBRET_NOTFOUND : code;
}

// Every record format but 0 has records of varying length.
bool variable_format(uint32_t format)
{
    return format != 0;
}

// The view's record length against the physical table's.
int32_t check_lengths(const kvdbTable* view, const kvdbTable* physical)
{
    if (view->ifil == nullptr || physical->ifil == nullptr)
        return KVDBRET_VIEWRECLEN;
    const uint32_t mine = view->ifil->dreclen;
    const uint32_t theirs = physical->ifil->dreclen;
    const bool fits = variable_format(physical->recordFormat) ? mine >= theirs : mine == theirs;
    return fits ? KVDBRET_OK : KVDBRET_VIEWRECLEN;
}

// Steps from the physical open to the dictionary entry; the definition
// number written is removed again when the entry fails.
int32_t create(kvdbTable* view, kvdbTable* physical, const char* name, const char* physicalName,
               uint32_t createMode, const char* filterText)
{
    int32_t code = kvdbOpenTable(physical, physicalName, view->openMode);
    if (code != KVDBRET_OK)
        return code;
    if ((code = kvdbSessionReplaceText(&view->name, name)) != KVDBRET_OK ||
        (code = kvdbSessionReplaceText(&view->physicalName, name)) != KVDBRET_OK)
        return code;
    view->createMode = (createMode & ~kHiddenBits) | (physical->createMode & kHiddenBits);
    view->openMode = kViewOpenMode;
    kvdbTableChooseHiddenIndexes(view);
    view->hiddenFieldCount = 0;
    if (kvdbTableBuildDodaByMode(view, 1) == 0 || kvdbTableBuildIfil(view, 1) == 0)
        return KVDBRET_NOMEMORY;
    if ((code = check_lengths(view, physical)) != KVDBRET_OK)
        return code;
    void* filter = kvdbVirtualFilterNew(name);
    if (filter == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbVirtualFilterFree(view->virtualFilter);
    view->virtualFilter = filter;
    view->virtualKind = KVDB_VIRTUAL_VIEW;
    if ((code = kvdbSetVirtualTableFilter(view, filterText)) != KVDBRET_OK)
        return code;
    if ((code = kvdbVirtualTableWriteDef(physical, view)) != KVDBRET_OK)
        return code;
    kvdbCloseTable(physical);
    code = kvdbDatabaseAddVirtualTable(view->database, name, physicalName, view->virtualNumber);
    if (code != KVDBRET_OK && kvdbOpenTable(physical, physicalName, 0) == KVDBRET_OK) {
        kvdbVirtualTableRemoveDef(physical, view->virtualNumber);
        kvdbCloseTable(physical);
    }
    return code;
}

} // namespace

int32_t kvdbCreateVirtualTable(void* handle, const char* name, const char* physicalName,
                               uint32_t createMode, const char* filterText)
{
    kvdbTable* view = kvdbTableOrFail(handle);
    if (view == nullptr)
        return KVDBRET_NOTABLE;
    if (view->database == nullptr)
        return kvdbSessionFail(handle, KVDBRET_DBFILEOPEN);
    view->operation = kOperationCreate;
    if (name == nullptr || physicalName == nullptr || filterText == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    if (view->isOpen != 0)
        return kvdbSessionFail(handle, KVDBRET_ACTIVE);

    int32_t code = check_entry(view->database, name, physicalName);
    const bool ownTransaction = code == KVDBRET_OK && kvdbIsTransActive(view) == 0 && view->internalCreate == 0;
    if (ownTransaction)
        code = kvdbTransBegin(view);
    kvdbTable* physical = code == KVDBRET_OK ? kvdbTableAlloc(view->database) : nullptr;
    if (code == KVDBRET_OK && physical == nullptr)
        code = KVDBRET_NOMEMORY;
    if (code == KVDBRET_OK)
        code = create(view, physical, name, physicalName, createMode, filterText);
    kvdbTableFree(physical);

    kvdbTableDropObjects(view);
    view->virtualKind = 0;
    const int32_t dropped = kvdbTableDropDefinition(view);
    if (code == KVDBRET_OK)
        code = dropped;
    if (ownTransaction) {
        const int32_t ended = code == KVDBRET_OK ? kvdbTransCommit(view) : kvdbTransAbort(view);
        if (code == KVDBRET_OK)
            code = ended;
    }
    return code != KVDBRET_OK ? kvdbSessionFail(handle, code) : KVDBRET_OK;
}
