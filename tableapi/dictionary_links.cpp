// Entries linked to a table (virtual tables and index entries through
// LINK), the virtual table entry, and the SQL flag entry: TYPE 5, NAME
// "$KVDB_SQL_FLAG$", VERSION the value - 1 or-ed with 0x10000. The flag only
// grows.
#include <strings.h>

#include <cstring>

#include "tableapi/codes.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableopen.h"

namespace {

constexpr uint32_t kVirtualKind = 0x10000;
constexpr uint32_t kCheckVirtualNames = 0x10000;
constexpr uint32_t kOpenExclusive = 1;

uint16_t stored_flag(const kvdbDictEntry& entry)
{
    return uint16_t((entry.version & 0xFFFF) + 1);
}

} // namespace

int32_t kvdbDictionaryCheckLinked(void* handle, const char* tableName)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, true, tableName, tableName, &d); code != KVDBRET_OK)
        return code;
    std::vector<kvdbDictEntry> views;
    int32_t code = kvdbDictLinkedEntries(d, kvdbDictTypeVirtual, tableName, &views);
    if (code == KVDBRET_OK && !views.empty())
        code = KVDBRET_TABLELINKED;
    return kvdbSessionFail(d->session, code);
}

int32_t kvdbDictionaryListLinked(void* handle, const char* name, uint32_t type, kvdbDictLink* list)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, true, name, list, &d); code != KVDBRET_OK)
        return code;
    list->count = 0;
    std::vector<kvdbDictEntry> linked;
    const int32_t code = kvdbDictLinkedEntries(d, type, name, &linked);
    for (const kvdbDictEntry& e : linked) {
        if (list->count < list->capacity && list->items != nullptr) {
            kvdbDictLinkItem& item = list->items[list->count];
            item.number = uint16_t(e.counter);
            item.kind = type == kvdbDictTypeVirtual ? kVirtualKind : 0;
            if (item.name != nullptr && item.nameSize > 0)
                kvdbDictCopy(item.name, size_t(item.nameSize), type == kvdbDictTypeVirtual ? e.name : "");
        }
        ++list->count;
    }
    return kvdbSessionFail(d->session, code);
}

int32_t kvdbDictionaryAddVirtualTable(void* database, const char* linked, const char* name,
                                      uint32_t number, uint32_t flag)
{
    if (linked == nullptr || name == nullptr)
        return kvdbSessionFail(database, KVDBRET_NULLARG);
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(database, true, name, linked, &d); code != KVDBRET_OK)
        return code;
    if (int32_t code = kvdbDictNameFits(name); code != KVDBRET_OK)
        return kvdbSessionFail(database, code);
    kvdbTable* table = kvdbTableAlloc(kvdbGetDatabase(database));
    if (table == nullptr)
        return kvdbSessionFail(database, KVDBRET_NOMEMORY);
    const int32_t code = kvdbDictBracketed(d, kvdbDictWriteLock, [&] {
        int32_t step = kvdbDictionaryFind(d, kvdbDictTypeTable, kvdbDictEntered, name);
        if (step == kvdbDictNotFound && (flag & kCheckVirtualNames) != 0)
            step = kvdbDictionaryFind(d, kvdbDictTypeVirtual, kvdbDictEntered, name);
        if (step != kvdbDictNotFound)
            return step == KVDBRET_OK ? KVDBRET_DUPNAME : step;
        kvdbDictEntry target;
        step = kvdbDictFindEntry(d, kvdbDictTypeTable, kvdbDictEntered, linked, &target);
        if (step != KVDBRET_OK)
            return step == kvdbDictNotFound ? KVDBRET_NOTFOUND : step;
        kvdbDictEntry entry;
        step = kvdbDictNewEntry(d, kvdbDictTypeVirtual, kvdbDictEntered, name, name, &entry);
        kvdbDictCopy(entry.link, sizeof entry.link, target.name);
        entry.linkNumber = target.uid;
        entry.counter = number;
        if (step == KVDBRET_OK)
            step = kvdbDictAddEntry(d, &entry);
        if (step != KVDBRET_OK)
            return step;
        kvdbDictWrites writes = {{entry.uid, false, {}}};
        step = kvdbOpenTable(table, name, kOpenExclusive);
        if (step == KVDBRET_OK)
            step = kvdbDictAddTableIndexEntries(d, table, &writes);
        if (step != KVDBRET_OK)
            kvdbDictUndo(d, writes);
        return step;
    });
    kvdbTableFree(table);
    return kvdbSessionFail(d->session, code);
}

int32_t kvdbDictionarySetSqlFlag(void* handle, uint16_t value)
{
    if (value < 2)
        return kvdbSessionFail(handle, KVDBRET_SMALLBUF);
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, true, handle, handle, &d); code != KVDBRET_OK)
        return code;
    return kvdbDictBracketed(d, kvdbDictWriteLock, [&] {
        kvdbDictEntry entry;
        int32_t code = kvdbDictFindEntry(d, kvdbDictTypeSqlFlag, kvdbDictEntered, kvdbDictSqlFlagName, &entry);
        const uint32_t version = uint32_t(value - 1) | kvdbDictVersion;
        if (code == KVDBRET_OK) {
            if (value <= stored_flag(entry))
                return KVDBRET_BADMODE;
            entry.version = version;
            return kvdbDictRewriteEntry(d, &entry);
        }
        if (code != kvdbDictNotFound)
            return code;
        code = kvdbDictNewEntry(d, kvdbDictTypeSqlFlag, kvdbDictEntered, kvdbDictSqlFlagName,
                                kvdbDictSqlFlagName, &entry);
        entry.version = version;
        return code == KVDBRET_OK ? kvdbDictAddEntry(d, &entry) : code;
    });
}

uint16_t kvdbDictionaryGetSqlFlag(void* handle)
{
    kvdbDictionary* d = nullptr;
    if (kvdbDictResolve(handle, true, &d) != KVDBRET_OK)
        return 0;
    uint16_t value = 0;
    kvdbDictBracketed(d, kvdbDictWriteLock, [&] {
        kvdbDictEntry entry;
        const int32_t code =
            kvdbDictFindEntry(d, kvdbDictTypeSqlFlag, kvdbDictEntered, kvdbDictSqlFlagName, &entry);
        if (code == KVDBRET_OK)
            value = stored_flag(entry);
        return code;
    });
    return value;
}
