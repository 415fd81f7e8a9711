// Reads by the record's current index: first, last, next, previous, and the
// finds by key, through the filtered read when the record has a data
// filter. A successful read refreshes the record's current offset.
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/interim.h"

namespace {

// Filtered read modes by move mode (1..4) and by find mode (0..4).
constexpr int32_t kFilteredMove[] = {0, 1, 4, 2, 3};
constexpr int32_t kFilteredFind[] = {12, 14, 13, 10, 11};

int32_t refresh_offset(kvdbRecord* record)
{
    int16_t dataFile = record->table != nullptr ? record->table->dataFile : -1;
    return kvdbEngCurrentOffset(dataFile, &record->currentOffset);
}

int32_t filtered(kvdbRecord* record, int16_t file, int32_t mode, void* target, uint32_t* length)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvFilteredRead(file, mode, record->filterTimeLimit, record->filterText, target,
                                      record->buffer, length));
}

} // namespace

int32_t kvdbEngReadByIndex(kvdbRecord* record, int32_t mode, uint32_t* length)
{
    if (mode < 1 || mode > 4)
        return KVDBRET_BADMODE;
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    int32_t file = kvdbRecordIndexFileNumber(record);
    if (file < 0)
        return kvdbEngUserError();
    auto f = static_cast<int16_t>(file);
    const KvdbEngineCalls& e = g_kvdbEngineCalls;
    int32_t code = 0;
    if (record->hasFilter != 0) {
        code = filtered(record, f, kFilteredMove[mode], nullptr, length);
    } else if (length == nullptr) {
        switch (mode) {
        case 1: code = e.kvReadFirst(f, record->buffer); break;
        case 2: code = e.kvReadLast(f, record->buffer); break;
        case 3: code = e.kvReadNext(f, record->buffer); break;
        default: code = e.kvReadPrev(f, record->buffer); break;
        }
        code = kvdbEngCode(code);
    } else {
        switch (mode) {
        case 1: code = e.kvReadFirstVar(f, record->buffer, length); break;
        case 2: code = e.kvReadLastVar(f, record->buffer, length); break;
        case 3: code = e.kvReadNextVar(f, record->buffer, length); break;
        default: code = e.kvReadPrevVar(f, record->buffer, length); break;
        }
        code = kvdbEngCode(code);
    }
    return code != 0 ? code : refresh_offset(record);
}

int32_t kvdbEngFindByKey(kvdbRecord* record, void* target, int32_t mode, uint32_t* length)
{
    if (mode < 0 || mode > 4)
        return KVDBRET_BADFINDMODE;
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    int32_t file = kvdbRecordIndexFileNumber(record);
    if (file < 0)
        return kvdbEngUserError();
    auto f = static_cast<int16_t>(file);
    const KvdbEngineCalls& e = g_kvdbEngineCalls;
    int32_t code = 0;
    if (record->hasFilter != 0) {
        code = filtered(record, f, kFilteredFind[mode], target, length);
    } else if (length == nullptr) {
        switch (mode) {
        case 0: code = e.kvReadEqual(f, target, record->buffer); break;
        case 1: code = e.kvReadLessThan(f, target, record->buffer); break;
        case 2: code = e.kvReadLessOrEqual(f, target, record->buffer); break;
        case 3: code = e.kvReadGreaterThan(f, target, record->buffer); break;
        default: code = e.kvReadGreaterOrEqual(f, target, record->buffer); break;
        }
        code = kvdbEngCode(code);
    } else {
        switch (mode) {
        case 0: code = e.kvReadEqualVar(f, target, record->buffer, length); break;
        case 1: code = e.kvReadLessThanVar(f, target, record->buffer, length); break;
        case 2: code = e.kvReadLessOrEqualVar(f, target, record->buffer, length); break;
        case 3: code = e.kvReadGreaterThanVar(f, target, record->buffer, length); break;
        default: code = e.kvReadGreaterOrEqualVar(f, target, record->buffer, length); break;
        }
        code = kvdbEngCode(code);
    }
    return code != 0 ? code : refresh_offset(record);
}
