// Record counts: the table's records by the cheapest exact count it has,
// and the entries of one index.
//
// Preference: the $RECBYT$ index's entries; without $ROWID$ the counting
// index's (a stored index without duplicates whose file-mode flag is
// clear), else the first user index that keeps every record (no null-key
// setting, no condition), else the data file's active records; with
// $ROWID$ its index's entries. A view answers 4155 with the count of its
// whole file.
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

constexpr int16_t kFileInfo33 = 33;
constexpr uint32_t kPreferredCounter = 1u << 27;

bool stored(const kvdbIndex* index)
{
    return (index->changeFlags & KVDB_INDEX_NEW) == 0;
}

// The first user index in order that holds an entry for every record, the
// walk ending at the first index not yet on disk; null when none.
kvdbIndex* complete_index(kvdbTable* table)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (!stored(index))
            return nullptr;
        if (index->nullKey == 0 && kvdbIndexConditionText(index) == nullptr)
            return index;
    }
    return nullptr;
}

int32_t count_records(kvdbTable* table, uint64_t* out)
{
    if (table->hasRecbytIndex != 0)
        return kvdbEngKeyCount(int16_t(table->recbytFileNumber), out);
    if (table->hasRowid != 0)
        return kvdbEngKeyCount(int16_t(table->rowidFileNumber), out);
    kvdbIndex* index = kvdbTableCountIndex(table);
    if (index == nullptr)
        index = complete_index(table);
    if (index != nullptr)
        return kvdbEngKeyCount(int16_t(index->fileNumber), out);
    return kvdbEngRecordCount(table->dataFile, int32_t(table->recordFormat), out);
}

} // namespace

kvdbIndex* kvdbTableCountIndex(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return nullptr;
    const bool partitioned = (table->createMode & KVDB_CREATE_PARTITION) != 0;
    kvdbIndex* first = nullptr;
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (!stored(index) || index->duplicates != 0 || kvdbIndexFileModeFlag(index) != 0)
            continue;
        if (!partitioned)
            return index;
        uint32_t info = 0;
        if (kvdbEngGetFileInfo(int16_t(index->fileNumber), kFileInfo33, &info) == KVDBRET_OK &&
            (info & kPreferredCounter) != 0)
            return index;
        if (first == nullptr)
            first = index;
    }
    return first;
}

int32_t kvdbRecordCount(void* handle, uint64_t* out)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolveWith(handle, out, KVDBRET_NULLARG, &record);
    if (code == KVDBRET_OK)
        code = kvdbRecordNavReady(record, &record);
    uint64_t count = 0;
    if (code == KVDBRET_OK)
        code = count_records(record->table, &count);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    *out = count;
    return record->table->virtualKind != 0 ? kvdbRecordFail(record, KVDBRET_FILTERCOUNT) : KVDBRET_OK;
}

uint32_t kvdbTableGetIndexKeyCount(void* handle, int32_t n)
{
    constexpr uint32_t kFailed = 0xFFFFFFFFu;
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return kFailed;
    if (n < 0 || n >= PtrArrayCount(table->indexes)) {
        kvdbSessionFail(table, KVDBRET_NOINDEX);
        return kFailed;
    }
    auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, n));
    if (index == nullptr) {
        kvdbSessionFail(table, KVDBRET_NOTINDEX);
        return kFailed;
    }
    uint32_t count = 0;
    if (int32_t code = kvdbEngKeyCount32(int16_t(index->fileNumber), &count); code != KVDBRET_OK) {
        kvdbSessionFail(table, code);
        return kFailed;
    }
    return count;
}
