// The list of a physical table's view definitions: every number 0..199
// read, the entries filled up to the list's capacity and every definition
// found counted. An ordinary table (kind 4, not opened raw) with a listing
// callback has the callback called with the list instead.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableres.h"
#include "tableapi/virtualtable.h"

namespace {

constexpr uint32_t kNumbersRead = 200;
constexpr int32_t kNoResource = 408;
constexpr uint32_t kOrdinaryKind = 4;
constexpr int32_t kListCallback = 21;
constexpr uint32_t kRawOpen = KVDB_OPEN_READONLY | KVDB_OPEN_NO_CALLBACKS;

// The listing callback of the table, or null when none runs for it.
kvdbCallback list_callback(kvdbTable* table)
{
    if (table->tableKind != kOrdinaryKind || (table->openMode & kRawOpen) == kRawOpen)
        return nullptr;
    return kvdbCallbackGet(table, kListCallback);
}

void fill(kvdbVirtualTableEntry* entry, uint32_t number, const kvdbVirtualDef& def)
{
    entry->number = number;
    entry->kind = def.kind;
    entry->name[0] = '\0';
    if (def.kind == KVDB_VIRTUAL_VIEW) {
        const size_t length = strnlen(def.name, KVDB_VIRTUAL_NAME_SIZE - 1);
        std::memcpy(entry->name, def.name, length);
        entry->name[length] = '\0';
    }
}

} // namespace

int32_t kvdbListVirtualTables(kvdbVirtualTableList* list)
{
    if (list == nullptr)
        return KVDBRET_NULLARG;
    kvdbTable* table = list->table;
    if (table == nullptr || table->isOpen == 0)
        return KVDBRET_NOTACTIVE;
    list->count = 0;
    if (kvdbCallback callback = list_callback(table); callback != nullptr) {
        table->callbackResult = KVDBRET_OK;
        return kvdbSessionFail(table, callback(list));
    }
    kvdbResource* resource = kvdbResourceAlloc(table, KVDB_VIRTUAL_DEF_TYPE, 0, KVDB_VIRTUAL_DEF_NAME);
    if (resource == nullptr)
        return kvdbSessionFail(table, KVDBRET_NOMEMORY);
    int32_t code = KVDBRET_OK;
    for (uint32_t number = 0; number < kNumbersRead && code == KVDBRET_OK; ++number) {
        code = kvdbResourceFind(resource, KVDB_VIRTUAL_DEF_TYPE, number, 0);
        if (code == kNoResource) {
            code = KVDBRET_OK;
            continue;
        }
        kvdbVirtualDef def;
        if (code == KVDBRET_OK)
            code = kvdbVirtualDefParse(resource->data, resource->dataLength, &def);
        if (code != KVDBRET_OK)
            break;
        if (list->count < list->capacity)
            fill(&list->entries[list->count], number, def);
        ++list->count;
    }
    kvdbResourceFree(resource);
    return code != KVDBRET_OK ? kvdbSessionFail(table, code) : KVDBRET_OK;
}

kvdbVirtualTableList* kvdbVirtualTableListAlloc(void* handle, uint16_t capacity)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return nullptr;
    auto* list = capacity > 0 ? static_cast<kvdbVirtualTableList*>(kvdbAllocZero(1, sizeof(kvdbVirtualTableList)))
                              : nullptr;
    if (list != nullptr) {
        list->table = table;
        list->capacity = capacity;
        list->entries = static_cast<kvdbVirtualTableEntry*>(kvdbAllocZero(capacity, sizeof(kvdbVirtualTableEntry)));
        for (uint16_t i = 0; list->entries != nullptr && i < capacity; ++i)
            if ((list->entries[i].name = static_cast<char*>(kvdbAllocZero(1, KVDB_VIRTUAL_NAME_SIZE))) == nullptr) {
                kvdbVirtualTableListFree(list);
                list = nullptr;
                break;
            }
        if (list != nullptr && list->entries == nullptr) {
            kvdbVirtualTableListFree(list);
            list = nullptr;
        }
    }
    if (list == nullptr)
        kvdbSessionFail(table, KVDBRET_NOMEMORY);
    return list;
}

void kvdbVirtualTableListFree(kvdbVirtualTableList* list)
{
    if (list == nullptr)
        return;
    for (uint16_t i = 0; list->entries != nullptr && i < list->capacity; ++i)
        kvdbFree(list->entries[i].name);
    kvdbFree(list->entries);
    kvdbFree(list);
}
