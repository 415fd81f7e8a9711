// Table entries of a database dictionary: TYPE 2 (tables) and 0x10002
// (virtual tables), NAME the logical name, PHY_NAME the physical one, PATH
// the data directory with the mirror part, DATEXT and IDXEXT. A lookup of
// type 2 matches both kinds (low 16 bits).
//
// An add writes its table entry and then the table's index entries; when
// a later step fails it takes back everything it wrote: a new entry is
// deleted, a completed reservation becomes a reservation again.
#include <strings.h>

#include <cstring>
#include <string>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/record.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableopen.h"

namespace {

constexpr const char* kDefaultExtension = ".dat";
constexpr uint32_t kExclusive = 1;

int32_t set_owned(char** slot, const char* text)
{
    char* copy = kvdbStrDup(text);
    if (copy == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(*slot);
    *slot = copy;
    return KVDBRET_OK;
}

bool has_text(const char* text)
{
    return text != nullptr && text[0] != 0;
}

// The table of an add, opened on its files: 0 or the open's code.
int32_t open_for_entry(kvdbTable* table, const char* logical, const char* physical,
                       const char* directory, const char* extension, const char* mirrorName,
                       const char* mirrorDirectory)
{
    std::string path = directory != nullptr ? directory : "";
    if (has_text(mirrorDirectory))
        path += std::string("|") + mirrorDirectory;
    std::string file = std::string(physical) + extension;
    if (has_text(mirrorName))
        file += std::string("|") + mirrorName + extension;
    int32_t code = kvdbSetTableDataExt(table, extension);
    if (code == KVDBRET_OK)
        code = kvdbSetTablePath(table, path.c_str());
    if (code == KVDBRET_OK && std::strcmp(logical, physical) != 0)
        code = set_owned(&table->indexNamePrefix, logical);
    if (code == KVDBRET_OK)
        code = kvdbOpenTable(table, file.c_str(), kExclusive);
    if (code == KVDBRET_OK && std::strcmp(logical, physical) != 0)
        code = set_owned(&table->name, logical);
    return code;
}

} // namespace

int32_t kvdbDictFindTableEntry(kvdbDictionary* d, const char* name, kvdbDictEntry* entry)
{
    int32_t code = kvdbDictFindEntry(d, kvdbDictTypeTable, kvdbDictEntered, name, entry);
    if (code == kvdbDictNotFound)
        code = kvdbDictFindEntry(d, kvdbDictTypeVirtual, kvdbDictEntered, name, entry);
    return code;
}

int32_t kvdbDictReserve(kvdbDictionary* d, uint32_t type, const char* name, const char* physical,
                        uint32_t* uid)
{
    kvdbDictEntry entry;
    int32_t code = kvdbDictFindEntry(d, type, kvdbDictEntered, name, &entry);
    if (code == kvdbDictNotFound)
        code = kvdbDictFindEntry(d, type, kvdbDictReserved, name, &entry);
    if (code == kvdbDictNotFound) {
        code = kvdbDictNewEntry(d, type, kvdbDictReserved, name, physical, &entry);
        if (code == KVDBRET_OK)
            code = kvdbDictAddEntry(d, &entry);
    }
    if (code == KVDBRET_OK)
        *uid = entry.uid;
    return code;
}

int32_t kvdbDictionaryAddTable(void* handle, const char* logical, const char* physical,
                               const char* directory, const char* extension,
                               const char* mirrorName, const char* mirrorDirectory)
{
    if (logical == nullptr || physical == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    kvdbDatabase* db = kvdbGetDatabase(handle);
    if (db == nullptr)
        return kvdbSessionFail(s, KVDBRET_NODATABASE);
    const bool given = db->dictPathMode == 1 || db->dictPathMode == 4;
    const char* ext = given ? (extension != nullptr ? extension : "")
                            : (has_text(extension) ? extension : kDefaultExtension);
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, true, logical, physical, &d); code != KVDBRET_OK)
        return code;
    for (const char* name : {logical, physical, mirrorName}) {
        if (int32_t code = kvdbDictNameFits(name); code != KVDBRET_OK)
            return kvdbSessionFail(s, code);
    }
    kvdbTable* table = kvdbTableAlloc(s);
    if (table == nullptr)
        return kvdbSessionFail(s, KVDBRET_NOMEMORY);
    int32_t code = open_for_entry(table, logical, physical, directory, ext, mirrorName, mirrorDirectory);
    if (code == KVDBRET_OK) {
        code = kvdbDictBracketed(d, kvdbDictWriteLock, [&] {
            kvdbDictWrites writes;
            kvdbDictEntry entry;
            int32_t step = kvdbDictFindEntry(d, kvdbDictTypeTable, kvdbDictReserved, logical, &entry);
            if (step == KVDBRET_OK) {
                writes.push_back({entry.uid, true, entry});
                entry.status = kvdbDictEntered;
                kvdbDictCopy(entry.path, sizeof entry.path, directory);
                kvdbDictCopy(entry.dataExtension, sizeof entry.dataExtension, ext);
                kvdbDictCopy(entry.indexExtension, sizeof entry.indexExtension, kvdbGetTableIndexExt(table));
                entry.version = kvdbDictVersion;
                step = kvdbDictRewriteEntry(d, &entry);
            } else if (step == kvdbDictNotFound) {
                step = kvdbDictionaryFind(d, kvdbDictTypeTable, kvdbDictEntered, logical);
                if (step != kvdbDictNotFound)
                    return step == KVDBRET_OK ? KVDBRET_DUPNAME : step;
                step = kvdbDictNewEntry(d, kvdbDictTypeTable, kvdbDictEntered, logical, physical, &entry);
                kvdbDictCopy(entry.path, sizeof entry.path, directory);
                kvdbDictCopy(entry.dataExtension, sizeof entry.dataExtension, ext);
                kvdbDictCopy(entry.indexExtension, sizeof entry.indexExtension, kvdbGetTableIndexExt(table));
                kvdbDictCopy(entry.mirrorName, sizeof entry.mirrorName, mirrorName);
                kvdbDictCopy(entry.mirrorPath, sizeof entry.mirrorPath, mirrorDirectory);
                if (step == KVDBRET_OK && (step = kvdbDictAddEntry(d, &entry)) == KVDBRET_OK)
                    writes.push_back({entry.uid, false, {}});
            }
            if (step == KVDBRET_OK) {
                table->uid = entry.uid;
                step = kvdbDictAddTableIndexEntries(d, table, &writes);
            }
            if (step != KVDBRET_OK)
                kvdbDictUndo(d, writes);
            return step;
        });
    }
    kvdbTableFree(table);
    return kvdbSessionFail(s, code);
}

int32_t kvdbDictionaryRemoveTable(void* handle, const char* name)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, true, name, name, &d); code != KVDBRET_OK)
        return code;
    return kvdbDictBracketed(d, kvdbDictWriteLock, [&] {
        kvdbDictEntry entry;
        int32_t code = kvdbDictFindTableEntry(d, name, &entry);
        if (code != KVDBRET_OK)
            return code;
        if (entry.type == kvdbDictTypeTable) {
            std::vector<kvdbDictEntry> views;
            code = kvdbDictLinkedEntries(d, kvdbDictTypeVirtual, entry.name, &views);
            if (code == KVDBRET_OK && !views.empty())
                return KVDBRET_TABLELINKED;
        }
        if (code == KVDBRET_OK)
            code = kvdbDictionaryDeleteTableIndexes(handle, entry.name);
        if (code == KVDBRET_OK)
            code = kvdbDictionaryDeleteEntry(d, entry.type, kvdbDictEntered, entry.name);
        return code;
    });
}

int32_t kvdbDictionaryFirstTable(void* handle, kvdbDictEntry* entry)
{
    return kvdbDictWalk(handle, true, kvdbDictTypeTable, true, entry);
}

int32_t kvdbDictionaryNextTable(void* handle, kvdbDictEntry* entry)
{
    return kvdbDictWalk(handle, true, kvdbDictTypeTable, false, entry);
}

int32_t kvdbDictionaryFindTable(void* handle, const char* name, kvdbDictEntry* entry)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, true, name, entry, &d); code != KVDBRET_OK)
        return code;
    return kvdbDictBracketed(d, kvdbDictReadLock, [&] { return kvdbDictFindTableEntry(d, name, entry); });
}

int32_t kvdbDictionaryFindTableByUid(void* handle, uint32_t uid, kvdbDictEntry* entry)
{
    return kvdbDictLookUpUid(handle, true, uid, kvdbDictTypeTable, KVDBRET_NOTFOUND, entry);
}

int32_t kvdbDictionaryTableCount(void* handle)
{
    kvdbDictionary* d = nullptr;
    if (kvdbDictResolve(handle, true, &d) != KVDBRET_OK)
        return -1;
    int32_t count = -1;
    const int32_t code = kvdbDictBracketed(d, kvdbDictReadLock, [&] {
        count = kvdbDictionaryCount(d, kvdbDictTypeTable, kvdbDictEntered);
        return count >= 0 ? KVDBRET_OK : int32_t(d->session->lastError);
    });
    return code == KVDBRET_OK ? count : -1;
}

int32_t kvdbDictionaryTableUid(void* handle, const char* name, uint32_t* uid)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, true, name, name, &d); code != KVDBRET_OK)
        return code;
    return kvdbDictBracketed(d, kvdbDictReadLock, [&] {
        kvdbDictEntry entry;
        const int32_t code = kvdbDictFindTableEntry(d, name, &entry);
        if (code == KVDBRET_OK && uid != nullptr)
            *uid = entry.uid;
        return code;
    });
}

int32_t kvdbDictionaryReserveTable(void* handle, const char* name, const char* physical, uint32_t* uid)
{
    kvdbDictionary* d = nullptr;
    int32_t code = physical == nullptr ? KVDBRET_NULLARG : kvdbDictEntryDictionary(handle, true, name, uid, &d);
    if (code == KVDBRET_OK)
        code = kvdbDictNameFits(name);
    if (code == KVDBRET_OK)
        code = kvdbDictNameFits(physical);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    return kvdbDictBracketed(d, kvdbDictWriteLock, [&] {
        return kvdbDictReserve(d, kvdbDictTypeTable, name, physical, uid);
    });
}

int32_t kvdbDictionaryRenameTable(void* handle, const char* oldName, const char* newPath,
                                  const char* newName, const char* newPhysical)
{
    kvdbDictionary* d = nullptr;
    int32_t code = newName == nullptr || newPhysical == nullptr
                       ? KVDBRET_NULLARG
                       : kvdbDictEntryDictionary(handle, true, oldName, oldName, &d);
    if (code == KVDBRET_OK)
        code = kvdbDictNameFits(newName);
    if (code == KVDBRET_OK)
        code = kvdbDictNameFits(newPhysical);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    return kvdbDictBracketed(d, kvdbDictWriteLock, [&] {
        kvdbDictEntry entry;
        int32_t step = kvdbDictFindEntry(d, kvdbDictTypeTable, kvdbDictEntered, oldName, &entry);
        if (step != KVDBRET_OK)
            return step;
        kvdbDictCopy(entry.name, sizeof entry.name, newName);
        kvdbDictCopy(entry.physicalName, sizeof entry.physicalName, newPhysical);
        if (newPath != nullptr)
            kvdbDictCopy(entry.path, sizeof entry.path, newPath);
        step = kvdbDictRewriteEntry(d, &entry);
        std::vector<kvdbDictEntry> indexes;
        if (step == KVDBRET_OK)
            step = kvdbDictLinkedEntries(d, kvdbDictTypeIndex, oldName, &indexes);
        for (kvdbDictEntry& index : indexes) {
            kvdbDictCopy(index.link, sizeof index.link, newName);
            if (step == KVDBRET_OK)
                step = kvdbDictionaryFindUid(d, index.uid);
            if (step == KVDBRET_OK)
                step = kvdbDictRewriteEntry(d, &index);
        }
        return step;
    });
}
