// Index entries of a database dictionary: TYPE 3, NAME and PHY_NAME the
// index name, LINK the table's name, LINKNBR its UID. Index names are unique
// across the whole dictionary (DICTNAME holds no table part), so an add
// looks the name up first and writes nothing when it is taken (4051); a
// rename looks the new name up first and rewrites the entry in place, its
// UID kept, so that a failed write leaves the old entry.

#include <string>

#include "base/ascii_case.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

bool hidden_index(const char* name)
{
    return name != nullptr && (kvAsciiCaseCmp(name, "$RECBYT$") == 0 || kvAsciiCaseCmp(name, "$ROWID$") == 0);
}

// The database dictionary of the handle and the table: 0, 4007 a null
// index name (when one is asked for), the resolution's codes, 4013; stored.
int32_t dictionary_and_table(void* handle, void* table, bool named, const char* indexName,
                             kvdbDictionary** d, kvdbTable** t)
{
    const void* argument = named ? static_cast<const void*>(indexName) : handle;
    if (int32_t code = kvdbDictEntryDictionary(handle, true, argument, argument, d); code != KVDBRET_OK)
        return code;
    *t = kvdbGetTable(table);
    return *t != nullptr ? KVDBRET_OK : kvdbSessionFail(handle, KVDBRET_NOTABLE);
}

// The index entries linking to the table and the indexes the table keeps.
bool table_keeps(kvdbTable* table, const char* indexName)
{
    kvdbIndex* index = kvdbIndexGetByName(table, indexName);
    return index != nullptr && (kvdbIndexGetChangeFlags(index) & 2) == 0;
}

} // namespace

int32_t kvdbDictAddIndexEntry(kvdbDictionary* d, kvdbTable* table, const char* indexName,
                              kvdbDictWrites* writes)
{
    if (int32_t code = kvdbDictNameFits(indexName); code != KVDBRET_OK)
        return kvdbSessionFail(d->session, code);
    kvdbDictEntry reserved;
    int32_t code = kvdbDictFindEntry(d, kvdbDictTypeIndex, kvdbDictReserved, indexName, &reserved);
    if (code != KVDBRET_OK && code != kvdbDictNotFound)
        return code;
    const bool complete = code == KVDBRET_OK && kvdbTableIsVirtual(table) == 0;
    code = kvdbDictionaryFind(d, kvdbDictTypeIndex, kvdbDictEntered, indexName);
    if (code != kvdbDictNotFound)
        return kvdbSessionFail(d->session, code == KVDBRET_OK ? KVDBRET_DUPINDEX : code);
    kvdbDictEntry entry;
    if (complete) {
        entry = reserved;
        entry.status = kvdbDictEntered;
        code = kvdbDictionaryFindUid(d, reserved.uid);
    } else {
        code = kvdbDictNewEntry(d, kvdbDictTypeIndex, kvdbDictEntered, indexName, indexName, &entry);
        if (code == KVDBRET_OK)
            code = kvdbDictionaryClearRecord(d);
    }
    kvdbDictCopy(entry.link, sizeof entry.link, table->name);
    entry.linkNumber = table->uid;
    if (code == KVDBRET_OK)
        code = kvdbDictRewriteEntry(d, &entry);
    if (code == KVDBRET_OK && writes != nullptr)
        writes->push_back({entry.uid, complete, reserved});
    return code;
}

int32_t kvdbDictAddTableIndexEntries(kvdbDictionary* d, kvdbTable* table, kvdbDictWrites* writes)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        const char* name = kvdbIndexGetName(PtrArrayGet(table->indexes, i));
        if (hidden_index(name))
            continue;
        if (int32_t code = kvdbDictAddIndexEntry(d, table, name, writes); code != KVDBRET_OK)
            return code;
    }
    return KVDBRET_OK;
}

void kvdbDictUndo(kvdbDictionary* d, const kvdbDictWrites& writes)
{
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
        if (kvdbDictionaryFindUid(d, it->uid) != KVDBRET_OK)
            continue;
        if (it->completed)
            kvdbDictRewriteEntry(d, &it->before);
        else
            kvdbRecordDelete(d->record);
    }
}

int32_t kvdbDictLinkedEntries(kvdbDictionary* d, uint32_t type, const char* name,
                              std::vector<kvdbDictEntry>* entries)
{
    // the record set on DICTLINK, when it can be made, else a scan of the type
    if (kvdbDictionarySetOnLink(d, type, kvdbDictEntered, name) == KVDBRET_OK)
        kvdbDictionarySetOff(d);
    int32_t code = kvdbDictionaryFirstOfType(d, type, kvdbDictEntered);
    for (; code == KVDBRET_OK; code = kvdbDictionaryNextOfType(d, type, kvdbDictEntered)) {
        kvdbDictEntry entry;
        if ((code = kvdbDictionaryReadEntry(d, &entry)) != KVDBRET_OK)
            return code;
        if (kvAsciiCaseCmp(entry.link, name) == 0)
            entries->push_back(entry);
    }
    return code == kvdbDictNotFound ? KVDBRET_OK : code;
}

int32_t kvdbDictionaryAddIndex(void* handle, void* table, uint32_t indexNumber)
{
    kvdbDictionary* d = nullptr;
    kvdbTable* t = nullptr;
    if (int32_t code = dictionary_and_table(handle, table, false, nullptr, &d, &t); code != KVDBRET_OK)
        return code;
    kvdbIndex* index = kvdbIndexGet(t, int32_t(indexNumber));
    if (index == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOTINDEX);
    return kvdbDictAddIndexEntry(d, t, kvdbIndexGetName(index), nullptr);
}

int32_t kvdbDictionaryAddIndexByName(void* handle, void* table, const char* indexName)
{
    kvdbDictionary* d = nullptr;
    kvdbTable* t = nullptr;
    if (int32_t code = dictionary_and_table(handle, table, true, indexName, &d, &t); code != KVDBRET_OK)
        return code;
    if (kvdbIndexGetByName(t, indexName) == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOTINDEX);
    return kvdbDictAddIndexEntry(d, t, indexName, nullptr);
}

int32_t kvdbDictionaryAddTableIndexes(void* handle, void* table)
{
    kvdbDictionary* d = nullptr;
    kvdbTable* t = nullptr;
    if (int32_t code = dictionary_and_table(handle, table, false, nullptr, &d, &t); code != KVDBRET_OK)
        return code;
    return kvdbDictAddTableIndexEntries(d, t, nullptr);
}

int32_t kvdbDictionarySyncIndexes(void* handle, void* table)
{
    kvdbDictionary* d = nullptr;
    kvdbTable* t = nullptr;
    if (int32_t code = dictionary_and_table(handle, table, false, nullptr, &d, &t); code != KVDBRET_OK)
        return code;
    const auto work = [&] {
        std::vector<kvdbDictEntry> linked;
        int32_t step = kvdbDictLinkedEntries(d, kvdbDictTypeIndex, t->name, &linked);
        for (const kvdbDictEntry& e : linked) {
            if (step == KVDBRET_OK && !table_keeps(t, e.name))
                step = kvdbDictionaryDeleteByUid(d, e.uid);
        }
        for (int32_t i = 0; step == KVDBRET_OK && i < PtrArrayCount(t->indexes); ++i) {
            const char* name = kvdbIndexGetName(PtrArrayGet(t->indexes, i));
            if (hidden_index(name) || !table_keeps(t, name))
                continue;
            step = kvdbDictionaryFind(d, kvdbDictTypeIndex, kvdbDictEntered, name);
            if (step == kvdbDictNotFound)
                step = kvdbDictAddIndexEntry(d, t, name, nullptr);
        }
        return step;
    };
    return kvdbSessionFail(d->session, kvdbDictTransacted(d, work));
}

int32_t kvdbDictionaryDeleteIndex(void* handle, const char* indexName)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, true, indexName, indexName, &d); code != KVDBRET_OK)
        return code;
    return kvdbDictionaryDeleteEntry(d, kvdbDictTypeIndex, kvdbDictEntered, indexName);
}

int32_t kvdbDictionaryDeleteTableIndexes(void* database, const char* tableName)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(database, true, tableName, tableName, &d); code != KVDBRET_OK)
        return code;
    std::vector<kvdbDictEntry> linked;
    int32_t code = kvdbDictLinkedEntries(d, kvdbDictTypeIndex, tableName, &linked);
    for (const kvdbDictEntry& e : linked) {
        if (code == KVDBRET_OK)
            code = kvdbDictionaryDeleteByUid(d, e.uid);
    }
    return kvdbSessionFail(d->session, code);
}

int32_t kvdbDictionaryFindIndexByName(void* handle, const char* indexName, kvdbDictEntry* entry)
{
    return kvdbDictLookUp(handle, true, kvdbDictTypeIndex, indexName, entry);
}

int32_t kvdbDictionaryFindIndexByUid(void* handle, uint32_t uid, kvdbDictEntry* entry)
{
    return kvdbDictLookUpUid(handle, true, uid, kvdbDictTypeIndex, KVDBRET_NOINDEX, entry);
}

int32_t kvdbDictionaryReserveIndex(void* handle, const char* indexName, uint32_t* uid)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, true, indexName, uid, &d); code != KVDBRET_OK)
        return code;
    if (int32_t code = kvdbDictNameFits(indexName); code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    return kvdbDictBracketed(d, kvdbDictWriteLock, [&] {
        return kvdbDictReserve(d, kvdbDictTypeIndex, indexName, indexName, uid);
    });
}

int32_t kvdbDictionaryRenameIndex(void* handle, const char* newName, const char* oldName)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, true, oldName, newName, &d); code != KVDBRET_OK)
        return code;
    if (int32_t code = kvdbDictNameFits(newName); code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    const auto work = [&] {
        kvdbDictEntry entry;
        int32_t step = kvdbDictFindEntry(d, kvdbDictTypeIndex, kvdbDictEntered, oldName, &entry);
        if (step != KVDBRET_OK)
            return step;
        if (kvAsciiCaseCmp(newName, oldName) != 0) {
            step = kvdbDictionaryFind(d, kvdbDictTypeIndex, kvdbDictEntered, newName);
            if (step != kvdbDictNotFound)
                return step == KVDBRET_OK ? KVDBRET_DUPINDEX : step;
            step = kvdbDictionaryFindUid(d, entry.uid);
        }
        kvdbDictCopy(entry.name, sizeof entry.name, newName);
        kvdbDictCopy(entry.physicalName, sizeof entry.physicalName, newName);
        return step == KVDBRET_OK ? kvdbDictRewriteEntry(d, &entry) : step;
    };
    return kvdbSessionFail(d->session, kvdbDictTransacted(d, work));
}
