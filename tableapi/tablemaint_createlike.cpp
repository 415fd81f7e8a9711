// A table created from another open table's definition and settings. The
// definition copy makes the files (left open); the new table is then
// entered in its database's dictionary as a create enters it, so that it
// opens by name, and closed. Its own-file indexes are named after it, and
// the source's view definitions stay with the source.
#include <string>

#include "tableapi/altercopy.h"
#include "tableapi/altercopy_internal.h"
#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/eng.h"
#include "tableapi/fileobject.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tablemaint.h"
#include "tableapi/tableopen.h"

namespace {

constexpr uint32_t kDictionaryPathModeAsGiven = 4;

// What the dictionary entry and a deletion of the files need, kept across
// the close that returns the object to its defaults.
struct Entry {
    std::string name;
    std::string physical;
    std::string file;
    std::string directory;
    std::string path;
    std::string extension;
    std::string password;
    bool hasPath = false;
    bool hasPassword = false;
};

Entry entry_of(const kvdbTable* target)
{
    Entry e;
    e.name = target->name != nullptr ? target->name : "";
    e.physical = target->physicalName != nullptr ? target->physicalName : "";
    e.file = kvdbTableDictionaryFileName(target);
    e.directory = kvdbTableDictionaryPath(target);
    e.hasPath = target->path != nullptr;
    e.path = e.hasPath ? target->path : "";
    e.extension = target->dataExtension != nullptr ? target->dataExtension : " ";
    e.hasPassword = target->password != nullptr;
    e.password = e.hasPassword ? target->password : "";
    return e;
}

// The dictionary entry of the closed new table; its files are deleted when
// the entry cannot be made.
int32_t enter(kvdbTable* target, kvdbDatabase* database, const Entry& e)
{
    const int32_t mode = kvdbDatabaseGetPathMode(database);
    kvdbDatabaseSetPathMode(database, kDictionaryPathModeAsGiven);
    const int32_t code = kvdbDatabaseAddTable(database, e.name.c_str(), e.file.c_str(), e.directory.c_str());
    if (mode >= 0)
        kvdbDatabaseSetPathMode(database, uint32_t(mode));
    if (code != KVDBRET_OK)
        kvdbDeleteTableFiles(target, e.physical.c_str(), e.hasPath ? e.path.c_str() : nullptr,
                             e.extension.c_str(), e.hasPassword ? e.password.c_str() : nullptr);
    return code;
}

void discard(kvdbTable* target)
{
    kvdbTableContextCloseAll(target);
    if (kvdbEngDeleteFiles(target->dataFile) != KVDBRET_OK)
        kvdbEngCloseFiles(target->dataFile);
    kvdbTableForget(target);
}

} // namespace

int32_t kvdbCreateTableLike(void* targetHandle, const char* name, void* sourceHandle)
{
    kvdbTable* target = kvdbTableOrFail(targetHandle);
    if (target == nullptr)
        return KVDBRET_NOTABLE;
    kvdbTable* source = kvdbOpenTableOrFail(sourceHandle);
    if (source == nullptr)
        return kvdbSessionFail(targetHandle, kvdbGetTable(sourceHandle) == nullptr ? KVDBRET_NOTABLE
                                                                                  : KVDBRET_NOTACTIVE);
    if (name == nullptr)
        return kvdbSessionFail(targetHandle, KVDBRET_NULLARG);
    if (target->isOpen != 0)
        return kvdbSessionFail(targetHandle, KVDBRET_ACTIVE);
    const bool own = kvdbIsTransActive(target) == 0;
    if (own) {
        if (const int32_t begun = kvdbTransBegin(target); begun != KVDBRET_OK)
            return kvdbSessionFail(targetHandle, begun);
    }
    CopyDefinitionRequest request;
    request.from = source;
    request.to = target;
    request.name = name;
    request.identityFlag = 1;
    request.createLike = true;
    int32_t code = kvdbTableCopyDefinitionWith(request);
    target->internalCreate = 0;
    target->createOption = 0;
    if (code != KVDBRET_OK) {
        if (target->dataFile >= 0)
            discard(target);
    } else {
        // the entry is written with the new files closed, as a create
        // writes it
        const Entry e = entry_of(target);
        kvdbDatabase* database = target->database;
        code = kvdbCloseTable(target);
        if (code == KVDBRET_OK && database != nullptr)
            code = enter(target, database, e);
    }
    if (own) {
        if (code == KVDBRET_OK)
            code = kvdbTransCommit(target);
        else
            kvdbTransAbort(target);
    }
    return code != KVDBRET_OK ? kvdbSessionFail(targetHandle, code) : KVDBRET_OK;
}
