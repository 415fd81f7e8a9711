// The failing index of the last add or rewrite: the position of the user
// index whose engine file refused a key, 10001 the $ROWID$ index, 10000
// the $RECBYT$ index, -1 none.
#include "tableapi/codes.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordwrite.h"

int32_t kvdbRecordGetFailingIndex(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr ? record->failingIndex : -1;
}

int32_t kvdbRecordSetFailingIndex(void* handle, int32_t file)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    record->failingIndex = -1;
    const kvdbTable* table = record->table;
    if (file < 0 || table == nullptr)
        return KVDBRET_OK;
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        const auto* index = static_cast<const kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (index != nullptr && index->fileNumber == file) {
            record->failingIndex = i;
            return KVDBRET_OK;
        }
    }
    if (table->hasRowid != 0 && table->rowidFileNumber == file)
        record->failingIndex = KVDB_INDEX_ROWID;
    else if (table->hasRecbytIndex != 0 && table->recbytFileNumber == file)
        record->failingIndex = KVDB_INDEX_RECBYT;
    return KVDBRET_OK;
}
