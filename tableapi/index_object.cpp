// Index objects: allocation with the defaults, the adds that check the
// name, release and deletion. The hidden $RECBYT$ and $ROWID$ indexes are
// the table's own and cannot be added or deleted by a caller.

#include "base/ascii_case.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"

namespace {

constexpr int32_t kNoEntry = 101;   // the dictionary has no entry of the name

// 0 when no index of the table has the name (case-insensitive).
bool name_taken(const kvdbTable* table, const char* name, const kvdbIndex* except)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        const auto* index = static_cast<const kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (index != except && index->name != nullptr && kvAsciiCaseCmp(index->name, name) == 0)
            return true;
    }
    return false;
}

} // namespace

kvdbIndex* kvdbIndexCheck(void* handle)
{
    return handle == nullptr ? nullptr : kvdbGetIndex(handle);
}

kvdbIndex* kvdbIndexChecked(void* handle)
{
    kvdbIndex* index = kvdbIndexCheck(handle);
    if (index == nullptr)
        kvdbFieldStored(handle, KVDBRET_NOTINDEX);
    return index;
}

int32_t kvdbIndexDictionaryCheck(kvdbTable* table, const char* name)
{
    // index names are unique across a database dictionary; a database that
    // is not connected has no dictionary to ask
    if (table->database == nullptr || table->database->connected == 0)
        return KVDBRET_OK;
    kvdbDictEntry entry = {};
    const int32_t code = kvdbDictionaryFindIndexByName(table->database, name, &entry);
    return code == KVDBRET_OK ? KVDBRET_DICTINDEXNAME : code == kNoEntry ? KVDBRET_OK : code;
}

int32_t kvdbIndexNameFree(const kvdbTable* table, const char* name, const kvdbIndex* except)
{
    return name_taken(table, name, except) ? KVDBRET_DUPINDEX : KVDBRET_OK;
}

kvdbIndex* kvdbIndexAlloc(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOTABLE);
        return nullptr;
    }
    auto* index = static_cast<kvdbIndex*>(kvdbAllocZero(1, sizeof(kvdbIndex)));
    PtrArray* segments = PtrArrayCreate();
    if (index == nullptr || segments == nullptr) {
        kvdbFree(index);
        PtrArrayFree(segments);
        kvdbFieldStored(handle, KVDBRET_NOMEMORY);
        return nullptr;
    }
    index->kind = KVDB_KIND_INDEX;
    index->table = table;
    index->segments = segments;
    index->fileModeFlag = -1;
    index->fileNumber = 65535;
    index->changeFlags = KVDB_INDEX_NEW;
    index->conditionState = -1;
    return index;
}

kvdbIndex* kvdbIndexNew(void* handle, const char* name, uint32_t keyType, uint32_t duplicates,
                        uint32_t nullKey)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || name == nullptr || name[0] == '\0') {
        kvdbFieldStored(handle, table == nullptr ? KVDBRET_NOTABLE : KVDBRET_EMPTYNAME);
        return nullptr;
    }
    kvdbIndex* index = kvdbIndexAlloc(handle);
    if (index == nullptr)
        return nullptr;
    index->keyType = keyType;
    index->duplicates = duplicates;
    index->nullKey = nullKey;
    if (duplicates != 0)
        index->keyLength = kvdbIndexDuplicateSuffix(table);
    int32_t code = kvdbIndexNameFree(table, name, nullptr);
    if (code == KVDBRET_OK && (index->name = kvdbStrDup(name)) == nullptr)
        code = KVDBRET_NOMEMORY;
    if (code == KVDBRET_OK)
        code = PtrArrayAppend(table->indexes, index);
    if (code != KVDBRET_OK) {
        kvdbIndexFree(index);
        kvdbFieldStored(handle, code);
        return nullptr;
    }
    return index;
}

kvdbIndex* kvdbAddIndex(void* handle, const char* name, uint32_t keyType, uint32_t duplicates,
                        uint32_t nullKey)
{
    kvdbTable* table = kvdbGetTable(handle);
    int32_t code = KVDBRET_OK;
    if (table == nullptr)
        code = KVDBRET_NOTABLE;
    else if (name == nullptr || name[0] == '\0')
        code = KVDBRET_EMPTYNAME;
    else if (kvdbIsHiddenName(name))
        code = KVDBRET_RESERVEDNAME;
    else
        code = kvdbIndexDictionaryCheck(table, name);
    if (code != KVDBRET_OK) {
        kvdbFieldStored(handle, code);
        return nullptr;
    }
    return kvdbIndexNew(handle, name, keyType, duplicates, nullKey);
}

void kvdbIndexFree(kvdbIndex* index)
{
    if (index == nullptr)
        return;
    for (int32_t i = 0; i < PtrArrayCount(index->segments); ++i)
        kvdbSegmentFree(static_cast<kvdbSegment*>(PtrArrayGet(index->segments, i)));
    PtrArrayFree(index->segments);
    kvdbFree(index->name);
    kvdbFree(index->fileName);
    kvdbFree(index->conditionText);
    kvdbFree(index);
}

int32_t kvdbDeleteIndex(void* handle, int32_t number)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTABLE);
    if (number < 0 || number >= PtrArrayCount(table->indexes))
        return kvdbFieldStored(handle, KVDBRET_BADPOS);
    auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, number));
    if (index == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOINDEX);
    if (index->name != nullptr && kvAsciiCaseCmp(index->name, "$RECBYT$") == 0)
        return kvdbFieldStored(handle, KVDBRET_HIDDENRECBYT);
    if (index->name != nullptr && kvAsciiCaseCmp(index->name, "$ROWID$") == 0)
        return kvdbFieldStored(handle, KVDBRET_HIDDENROWID);
    if ((index->changeFlags & KVDB_INDEX_NEW) == 0) {
        index->changeFlags |= KVDB_INDEX_DELETED;
        return KVDBRET_OK;
    }
    // a new index's segments leave their fields' lists with it
    for (int32_t i = 0; i < PtrArrayCount(index->segments); ++i) {
        auto* segment = static_cast<kvdbSegment*>(PtrArrayGet(index->segments, i));
        if (segment->field != nullptr && segment->field != kvdbRowidMarker())
            kvdbFieldRemoveSegmentRef(segment->field, segment);
    }
    PtrArrayRemoveAt(table->indexes, number);
    // a new index named the partition index takes the designation with it
    if (table->partitionIndex == index) {
        table->partitionIndex = nullptr;
        table->partitionBits = -1;
    }
    kvdbIndexFree(index);
    return KVDBRET_OK;
}
