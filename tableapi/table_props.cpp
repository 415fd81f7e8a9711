// The table's property getters and setters. A getter that finds no table
// answers 0, null or -1 and stores nothing; the texts it returns are the
// table's own. Setters marked inactive-only refuse an open table with 4011.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fileobject.h"
#include "tableapi/indexes.h"
#include "tableapi/database.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

constexpr int32_t kMaxTableNameMode = 2;
constexpr int32_t kMaxDatabasePathMode = 4;
constexpr uint32_t kOrdinaryTableKind = 4;

// Replaces a text slot, refusing an open table with 4011 when the setter is
// inactive-only; 0, 4013, 4011 or 4001, stored on failure.
int32_t set_text(void* handle, char* kvdbTable::*slot, const char* text, bool inactiveOnly)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (inactiveOnly && table->isOpen != 0)
        return kvdbSessionFail(handle, KVDBRET_ACTIVE);
    const int32_t code = kvdbSessionReplaceText(&(table->*slot), text);
    return code == KVDBRET_OK ? code : kvdbSessionFail(handle, code);
}

// Sets a word of the table: 0, or 4013 stored.
template <typename Word, typename Value>
int32_t set_word(void* handle, Word kvdbTable::*slot, Value value)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    table->*slot = static_cast<Word>(value);
    return KVDBRET_OK;
}

} // namespace

kvdbTable* kvdbTableOrFail(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        kvdbSessionFail(handle, KVDBRET_NOTABLE);
    return table;
}

kvdbTable* kvdbOpenTableOrFail(void* handle)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table != nullptr && table->isOpen == 0) {
        kvdbSessionFail(handle, KVDBRET_NOTACTIVE);
        return nullptr;
    }
    return table;
}

uint32_t kvdbIsTableActive(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->isOpen : 0;
}

const char* kvdbGetTableName(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->name : nullptr;
}

const char* kvdbGetTablePath(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->path : nullptr;
}

int32_t kvdbSetTablePath(void* handle, const char* path)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (table->isOpen != 0)
        return kvdbSessionFail(handle, KVDBRET_ACTIVE);
    if (path == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    const char* bar = std::strchr(path, '|');
    const size_t length = bar != nullptr ? size_t(bar - path) : std::strlen(path);
    char* own = kvdbAllocString(int32_t(length));
    char* mirror = bar != nullptr ? kvdbStrDup(bar + 1) : nullptr;
    if (own == nullptr || (bar != nullptr && mirror == nullptr)) {
        kvdbFree(own);
        kvdbFree(mirror);
        return kvdbSessionFail(handle, KVDBRET_NOMEMORY);
    }
    std::memcpy(own, path, length);
    kvdbFree(table->path);
    kvdbFree(table->mirrorPath);
    table->path = own;
    table->mirrorPath = mirror;
    return KVDBRET_OK;
}

const char* kvdbGetTableDataExt(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->dataExtension : nullptr;
}

int32_t kvdbSetTableDataExt(void* handle, const char* ext)
{
    return set_text(handle, &kvdbTable::dataExtension, ext == nullptr || *ext == 0 ? " " : ext,
                    false);
}

const char* kvdbGetTableIndexExt(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->indexExtension : nullptr;
}

int32_t kvdbSetTableIndexExt(void* handle, const char* ext)
{
    return set_text(handle, &kvdbTable::indexExtension, ext == nullptr ? ".idx" : ext, false);
}

const char* kvdbGetTablePassword(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->password : nullptr;
}

int32_t kvdbSetTablePassword(void* handle, const char* text)
{
    return set_text(handle, &kvdbTable::password, text, true);
}

const char* kvdbGetTableGroupId(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->group : nullptr;
}

int32_t kvdbSetTableGroupId(void* handle, const char* text)
{
    return set_text(handle, &kvdbTable::group, text, true);
}

int32_t kvdbGetTablePermission(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->permissionMask : 0;
}

int32_t kvdbSetTablePermission(void* handle, int32_t mask)
{
    return set_word(handle, &kvdbTable::permissionMask, mask);
}

int32_t kvdbGetTableIndexCount(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr && table->indexes != nullptr ? PtrArrayCount(table->indexes) : -1;
}

int32_t kvdbGetTableFieldCountAll(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || table->fields == nullptr)
        return -1;
    return PtrArrayCount(table->fields) + PtrArrayCount(table->virtualFields);
}

uint32_t kvdbGetTableOpenMode(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->openMode : 0;
}

uint32_t kvdbGetTableCreateMode(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->createMode : 0;
}

uint32_t kvdbGetTableDataExtentSize(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->dataExtentSize : 0;
}

int32_t kvdbSetTableDataExtentSize(void* handle, uint32_t size)
{
    return set_word(handle, &kvdbTable::dataExtentSize, size);
}

uint32_t kvdbGetTableIndexExtentSize(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->indexExtentSize : 0;
}

int32_t kvdbSetTableIndexExtentSize(void* handle, uint32_t size)
{
    return set_word(handle, &kvdbTable::indexExtentSize, size);
}

int32_t kvdbGetTableUid(void* handle, uint32_t* out)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (out == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    *out = table->uid;
    return KVDBRET_OK;
}

uint64_t kvdbGetTableCallerValue(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->callerValue : 0;
}

int32_t kvdbSetTableCallerValue(void* handle, uint64_t value)
{
    return set_word(handle, &kvdbTable::callerValue, value);
}

int32_t kvdbSetTableCallerValue2(void* handle, uint64_t value)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return kvdbSessionFail(handle, KVDBRET_BADHANDLE);
    table->callerValue2 = value;
    kvdbSetError(handle, KVDBRET_OK);
    return KVDBRET_OK;
}

uint32_t kvdbTableHasNullFlags(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->hasNullFlags : 0;
}

uint32_t kvdbTableHasRecbytIndex(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->hasRecbytIndex : 0;
}

uint32_t kvdbTableHasRowid(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->hasRowid : 0;
}

uint32_t kvdbTableHasDelFlag(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->hasDeleteFlag : 0;
}

uint32_t kvdbTableIsVirtual(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr && table->virtualKind != 0 ? 1 : 0;
}

uint32_t kvdbGetTableVirtualNumber(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->virtualNumber : 0;
}

int32_t kvdbGetTableAlterProgress(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? int32_t(table->alterProgress) : -1;
}

void* kvdbGetTableHostFile(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->hostFile : nullptr;
}

int32_t kvdbSetTableHostFile(void* handle, void* file)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (file == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    if (static_cast<kvdbFileObject*>(file)->fileNumber < 0)
        return kvdbSessionFail(handle, KVDBRET_NOTACTIVE);
    table->hostFile = file;
    return KVDBRET_OK;
}

int32_t kvdbClearTableHostFile(void* handle)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    table->hostFile = nullptr;
    return KVDBRET_OK;
}

int32_t kvdbGetTablePadding(void* handle, uint8_t* pad, uint8_t* delimiter)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (pad != nullptr)
        *pad = table->padByte;
    if (delimiter != nullptr)
        *delimiter = table->delimiterByte;
    return KVDBRET_OK;
}

int32_t kvdbSetTablePadding(void* handle, uint8_t pad, uint8_t delimiter)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    table->padByte = pad;
    table->delimiterByte = delimiter;
    return KVDBRET_OK;
}

const char* kvdbGetTableFileTag(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    return table != nullptr ? table->fileTag : nullptr;
}

int32_t kvdbSetTableFileTag(void* handle, const char* text)
{
    return set_text(handle, &kvdbTable::fileTag, text, false);
}

int32_t kvdbSetTableNameMode(void* handle, uint32_t mode)
{
    const uint16_t kind = handle != nullptr ? kvdbHandleKind(handle) : 0;
    if (kind == KVDB_KIND_DATABASE)
        return mode > uint32_t(kMaxDatabasePathMode) ? kvdbSessionFail(handle, KVDBRET_BADARG)
                                                     : kvdbDatabaseSetPathMode(handle, mode);
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return kvdbSessionFail(handle, KVDBRET_BADHANDLE);
    if (mode > uint32_t(kMaxTableNameMode))
        return kvdbSessionFail(handle, KVDBRET_BADARG);
    table->nameMode = mode;
    return KVDBRET_OK;
}

int32_t kvdbGetTableNameMode(void* handle)
{
    const uint16_t kind = handle != nullptr ? kvdbHandleKind(handle) : 0;
    if (kind == KVDB_KIND_DATABASE)
        return kvdbDatabaseGetPathMode(handle);
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr) {
        kvdbSessionFail(handle, KVDBRET_BADHANDLE);
        return -1;
    }
    return int32_t(table->nameMode);
}

int32_t kvdbTableGetDatno(void* handle)
{
    kvdbTable* table = kvdbOpenTableOrFail(handle);
    return table != nullptr ? table->dataFile : -1;
}

int32_t kvdbGetTableIndexFileNumber(void* handle, int32_t n)
{
    kvdbIndex* index = kvdbIndexGet(handle, n);
    return index != nullptr ? kvdbIndexGetFileNumber(index) : -1;
}

int32_t kvdbGetTableIndexFileNumberByName(void* handle, const char* name)
{
    kvdbIndex* index = kvdbIndexGetByName(handle, name);
    return index != nullptr ? kvdbIndexGetFileNumber(index) : -1;
}

uint32_t kvdbTableHasCallbacks(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || table->tableKind != kOrdinaryTableKind)
        return 0;
    for (kvdbCallback slot : table->callbacks.slot)
        if (slot != nullptr)
            return 1;
    return 0;
}
