// The upgrade of a database dictionary to the current table definition:
// its table is compared with the definition rows, row by row; fields that
// are missing or named otherwise at their position are inserted there,
// fields of another length or type changed, indexes that are missing
// added. A check only answers 4137 when anything would change. The alter
// that applies the changes takes its rebuild results as success.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/alter.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/fields.h"
#include "tableapi/fileobject.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

constexpr uint32_t kAlterInPlace = 0x8000;

bool rebuild_result(int32_t code)
{
    return code == 0 || code == 605 || code == 650 || code == 651 || code == 652 ||
           (code >= 660 && code <= 663);
}

int32_t compare_field(kvdbTable* table, const kvdbDictDefRow& row, bool* changed)
{
    const auto k = int32_t(row.fieldNumber);
    kvdbField* field = kvdbFieldGet(table, k);
    const char* name = field != nullptr ? kvdbFieldGetName(field) : nullptr;
    if (name == nullptr || std::strcmp(name, row.name) != 0) {
        kvdbField* made = k < PtrArrayCount(table->fields)
                              ? kvdbInsertField(table, k, row.name, row.fieldType, row.length)
                              : kvdbAddField(table, row.name, row.fieldType, row.length);
        *changed = true;
        return made != nullptr ? KVDBRET_OK : kvdbGetError(table);
    }
    int32_t code = KVDBRET_OK;
    if (kvdbFieldGetType(field) != row.fieldType) {
        code = kvdbFieldSetType(field, row.fieldType);
        *changed = true;
    }
    if (code == KVDBRET_OK && uint32_t(kvdbFieldGetLength(field)) != row.length) {
        code = kvdbFieldSetLength(field, row.length);
        *changed = true;
    }
    return code;
}

// The rows against the table: 0 and *changed, or the first failure.
int32_t compare(kvdbTable* table, bool* changed)
{
    bool skipSegments = false;
    for (const kvdbDictDefRow* row = kvdbDictDefinition; row->kind != 'X'; ++row) {
        int32_t code = KVDBRET_OK;
        if (row->kind == 'F') {
            code = compare_field(table, *row, changed);
        } else if (row->kind == 'I') {
            skipSegments = false;
            if (kvdbAddIndex(table, row->name, 0, row->indexNumber, 0) != nullptr)
                *changed = true;
            else if ((code = kvdbGetError(table)) == KVDBRET_DUPINDEX)
                skipSegments = true, code = KVDBRET_OK;
        } else if (row->kind == 'S' && !skipSegments) {
            if (kvdbAddSegmentByNbr(table, int32_t(row->indexNumber), int32_t(row->fieldNumber),
                                    kvdbDictSegmentMode) == nullptr)
                code = kvdbGetError(table);
        }
        if (code != KVDBRET_OK)
            return code;
    }
    return KVDBRET_OK;
}

int32_t upgrade(kvdbDictionary* d, uint32_t checkOnly)
{
    bool changed = false;
    int32_t code = compare(d->table, &changed);
    if (code != KVDBRET_OK || checkOnly != 0)
        return code == KVDBRET_OK && changed ? KVDBRET_OLDDICT : code;
    d->table->createMode |= kvdbDictCreateMode;
    if (!changed)
        return KVDBRET_OK;
    if (d->table->hostFile != nullptr) {
        const char* host = kvdbFileObjectGetName(d->host);
        char* path = kvdbAllocString(int32_t(std::strlen(host) + 1));
        if (path == nullptr)
            return KVDBRET_NOMEMORY;
        std::strcpy(path, host);
        std::strcat(path, "!");
        code = kvdbSetTablePath(d->table, path);
        kvdbFree(path);
    }
    if (code == KVDBRET_OK)
        code = kvdbAlterTable(d->table, kAlterInPlace);
    return rebuild_result(code) ? KVDBRET_OK : code;
}

} // namespace

int32_t kvdbDictionaryUpgrade(void* handle, const char* databaseName, uint32_t checkOnly)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (databaseName == nullptr)
        return kvdbSessionFail(s, KVDBRET_NULLVALUE);
    kvdbDictEntry entry;
    int32_t code = kvdbDictionaryFindDatabase(s, databaseName, &entry);
    char* base = nullptr;
    if (code == KVDBRET_OK)
        base = kvdbPathJoin(entry.path, entry.physicalName, kvdbGetPathSeparator(s), &code);
    kvdbDictionary* d = code == KVDBRET_OK ? kvdbDictionaryAlloc(s, kvdbDictDatabase) : nullptr;
    if (code == KVDBRET_OK && d == nullptr)
        code = KVDBRET_NOMEMORY;
    if (code == KVDBRET_OK)
        code = kvdbDictionaryOpen(d, base, 1, entry.superExtension[0] != 0 ? 1 : 0);
    if (code == KVDBRET_OK)
        code = upgrade(d, checkOnly);
    kvdbFree(base);
    if (d != nullptr) {
        kvdbDictionaryClose(d);
        kvdbDictionaryFree(d);
    }
    return kvdbSessionFail(s, code);
}
