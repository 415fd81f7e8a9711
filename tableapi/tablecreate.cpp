// A table's create: definitions built, files made (inside a host file when
// the path names one), the dictionary entry written, and the object back
// at its defaults. Until the files and the entry both exist the table keeps
// its definition, so a caller can mend it and call again; a transaction of
// the create's own makes files and entry one unit.
#include <cstdio>
#include <cstring>
#include <string>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fileobject.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/database.h"
#include "tableapi/table.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"

namespace {

constexpr uint32_t kOperationNone = 0;
constexpr uint32_t kOperationCreate = 1;
constexpr uint32_t kCreateOpenMode = 3;
constexpr int32_t kHostNotOpen = 413;
constexpr int32_t kHostUnavailable = 414;
constexpr int32_t kFileNotFound = 12;
constexpr size_t kLongestName = 253;
constexpr size_t kLongestHostPath = 255;
constexpr uint32_t kDictionaryPathModeAsGiven = 4;
constexpr int32_t kNoEntry = 101;   // the dictionary has no entry of the name

bool blank(const char* text)
{
    return text == nullptr || std::strspn(text, " ") == std::strlen(text);
}

bool has_text(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

int32_t check_indexes(const kvdbTable* table)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        const auto* x = static_cast<const kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (x != nullptr && (x->changeFlags & KVDB_INDEX_DELETED) == 0 && PtrArrayCount(x->segments) < 1)
            return KVDBRET_NOSEGMENTS;
    }
    return KVDBRET_OK;
}

// Replaces *slot by a copy of text (null stays null): 0 or 4001.
int32_t replace(char** slot, const char* text)
{
    char* copy = nullptr;
    if (text != nullptr && (copy = kvdbStrDup(text)) == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(*slot);
    *slot = copy;
    return KVDBRET_OK;
}


// The files of a member whose host is not open: the host opened shared, or
// created when missing, for the create, then closed again.
int32_t create_in_host(kvdbTable* table)
{
    const std::string path = table->path;
    if (path.size() > kLongestHostPath)
        return KVDBRET_NAMELONG;
    if (path.empty() || path.back() != '!')
        return kHostNotOpen;
    const std::string host = path.substr(0, path.size() - 1);
    const size_t dot = host.find_last_of('.');
    const size_t slash = host.find_last_of("/\\");
    const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string directory = slash == std::string::npos ? std::string() : host.substr(0, slash);
    const size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string base = host.substr(baseAt, (hasDot ? dot : host.size()) - baseAt);
    const std::string extension = hasDot ? host.substr(dot) : std::string();

    kvdbFileObject* object = kvdbFileObjectCreate(table);
    if (object == nullptr)
        return KVDBRET_NOMEMORY;
    object->modeBits = table->createMode;
    int32_t code = kvdbFileObjectSetPath(object, directory.c_str(), base.c_str(), extension.c_str());
    if (code == KVDBRET_OK) {
        code = kvdbFileObjectOpen(object, 0);
        if (code == kFileNotFound)
            code = kvdbFileObjectCreateFile(object);
        else if (code == kHostNotOpen)
            code = kHostUnavailable;
    }
    if (code == KVDBRET_OK)
        code = kvdbTableCreateFiles(table);
    kvdbFileObjectFree(object);
    return code;
}

// The create's steps from the names on; the caller ends the transaction.
int32_t create(kvdbTable* table, const std::string& name, const char* mirror, bool* madeFiles)
{
    if (table->database != nullptr) {
        const int32_t found = kvdbDatabaseFindTable(table->database, name.c_str(), nullptr, 0);
        if (found == KVDBRET_OK)
            return KVDBRET_DUPNAME;
        if (found != KVDBRET_NOTFOUND && found != kNoEntry)
            return found;
    }
    int32_t code = replace(&table->name, name.c_str());
    if (code == KVDBRET_OK)
        code = replace(&table->physicalName, name.c_str());
    if (code == KVDBRET_OK)
        code = replace(&table->mirrorName, mirror != nullptr ? mirror
                                            : has_text(table->mirrorPath) ? name.c_str()
                                                                          : nullptr);
    if (code != KVDBRET_OK)
        return code;

    if (PtrArrayCount(table->auxItems) > 0)
        table->createMode &= ~uint32_t(KVDB_CREATE_NO_ROWID);
    table->openMode = kCreateOpenMode;
    kvdbTableChooseHiddenIndexes(table);
    table->hiddenFieldCount = 0;   // the build counts the hidden fields it adds
    if (kvdbTableBuildDodaByMode(table, 1) == 0)
        return KVDBRET_NOMEMORY;
    if (kvdbTableBuildIfil(table, 1) == 0)
        return static_cast<int32_t>(table->session->lastError);

    const bool member = has_text(table->path) && table->path[std::strlen(table->path) - 1] == '!';
    if (member)
        kvdbSavepointSet(table);
    code = kvdbTableCreateFiles(table);
    if (code == kHostNotOpen && has_text(table->path)) {
        if (member && (code = kvdbSavepointRestore(table, 0)) != KVDBRET_OK)
            return code;
        code = create_in_host(table);
    }
    if (code != KVDBRET_OK)
        return code;
    *madeFiles = true;
    if (table->internalCreate != 0)
        return kvdbTableReloadDefinition(table);

    if (table->database != nullptr) {
        const int32_t mode = kvdbDatabaseGetPathMode(table->database);
        kvdbDatabaseSetPathMode(table->database, kDictionaryPathModeAsGiven);
        code = kvdbDatabaseAddTable(table->database, table->name, kvdbTableDictionaryFileName(table).c_str(),
                                    kvdbTableDictionaryPath(table).c_str());
        if (mode >= 0)
            kvdbDatabaseSetPathMode(table->database, uint32_t(mode));
        if (code != KVDBRET_OK) {
            const int32_t deleted = kvdbDeleteTableFiles(table, table->physicalName, table->path,
                                                         table->dataExtension, table->password);
            *madeFiles = false;
            return deleted != KVDBRET_OK && deleted != kFileNotFound ? deleted : code;
        }
    }
    return KVDBRET_OK;
}

} // namespace

// The data file name the dictionary records: physical name and extension,
// with the mirror's "|mirror.ext".
std::string kvdbTableDictionaryFileName(const kvdbTable* table)
{
    const std::string ext = blank(table->dataExtension) ? std::string() : table->dataExtension;
    std::string name = std::string(table->physicalName != nullptr ? table->physicalName : "") + ext;
    if (table->mirrorName != nullptr)
        name += "|" + std::string(table->mirrorName) + ext;
    return name;
}

std::string kvdbTableDictionaryPath(const kvdbTable* table)
{
    if (table->hostFile != nullptr) {
        const char* host = kvdbFileObjectGetName(static_cast<const kvdbFileObject*>(table->hostFile));
        return std::string(host != nullptr ? host : "") + "!";
    }
    const std::string path = table->path != nullptr ? table->path : "";
    return has_text(table->mirrorPath) ? path + "|" + table->mirrorPath : path;
}

int32_t kvdbTableDropDefinition(kvdbTable* table)
{
    kvdbTableFreeIfil(table);
    kvdbTableFreeDoda(table);
    for (char* text : {table->name, table->physicalName, table->indexNamePrefix, table->path,
                       table->dataExtension, table->indexExtension, table->password, table->group,
                       table->mirrorName, table->mirrorPath})
        kvdbFree(text);
    table->indexNamePrefix = nullptr;
    kvdbTableReleaseLayout(table);
    table->operation = kOperationNone;
    return kvdbTableReset(table);
}

int32_t kvdbCreateTable(void* handle, const char* name, uint32_t createMode)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    int32_t code = name == nullptr       ? KVDBRET_NULLARG
                 : table->isOpen != 0    ? KVDBRET_ACTIVE
                                         : check_indexes(table);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    table->operation = kOperationCreate;
    if ((table->createMode & KVDB_CREATE_PARTITION) != 0)
        createMode |= KVDB_CREATE_PARTITION;
    // a private copy, split at its "|": the caller's text stays as it is
    std::string base = name;
    const size_t bar = base.rfind('|');
    std::string mirror;
    if (bar != std::string::npos) {
        mirror = base.substr(bar + 1);
        base.resize(bar);
    }
    if (base.size() > kLongestName || mirror.size() > kLongestName) {
        table->operation = kOperationNone;
        return kvdbSessionFail(handle, KVDBRET_NAMELONG);
    }
    table->createMode = createMode;

    const bool ownTransaction = kvdbIsTransActive(table) == 0 && table->internalCreate != 1;
    if (ownTransaction && (code = kvdbTransBegin(table)) != KVDBRET_OK) {
        table->operation = kOperationNone;
        return kvdbSessionFail(handle, code);
    }
    bool madeFiles = false;
    code = create(table, base, bar != std::string::npos ? mirror.c_str() : nullptr, &madeFiles);
    if (code != KVDBRET_OK || table->internalCreate != 0) {
        if (ownTransaction)
            code != KVDBRET_OK ? kvdbTransAbort(table) : kvdbTransCommit(table);
        kvdbSavepointClear(table);
        table->operation = kOperationNone;
        return code != KVDBRET_OK ? kvdbSessionFail(handle, code) : code;
    }
    code = kvdbTableDropDefinition(table);
    if (code == KVDBRET_OK)
        code = ownTransaction ? kvdbTransCommit(table) : kvdbSavepointClear(table);
    else if (ownTransaction)
        kvdbTransCommit(table);
    return code != KVDBRET_OK ? kvdbSessionFail(handle, code) : KVDBRET_OK;
}
