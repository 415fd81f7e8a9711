// Reads by the record's current index: first, last, next, previous, and the
// finds by key, through the filtered read when the record has a data
// filter. A successful read refreshes the record's current offset.
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/recordnav.h"

namespace {

// Filtered read modes by move mode (1..4) and by find mode (0..4).
constexpr int32_t kFilteredMove[] = {0, 1, 4, 2, 3};
constexpr int32_t kFilteredFind[] = {12, 14, 13, 10, 11};

int32_t refresh_offset(kvdbRecord* record)
{
    int16_t dataFile = record->table != nullptr ? record->table->dataFile : -1;
    return kvdbEngCurrentOffset(dataFile, &record->currentOffset);
}

// The steps both reads share: the record's index file, the filtered read
// when the record has a filter, else the plain read (its Var form with a
// length), and the current offset refreshed after a success.
template <typename Plain, typename Var>
int32_t read_through(kvdbRecord* record, int32_t filteredMode, void* target, uint32_t* length,
                     Plain plain, Var var)
{
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    int32_t file = kvdbRecordIndexFileNumber(record);
    if (file < 0)
        return kvdbEngUserError();
    auto f = static_cast<int16_t>(file);
    int32_t code = 0;
    if (record->hasFilter != 0)
        code = g_kvdbEngineCalls.kvFilteredRead(f, filteredMode, record->filterTimeLimit,
                                                record->filterText, target, record->buffer, length);
    else
        code = length == nullptr ? plain(f) : var(f);
    code = kvdbEngCode(code);
    return code != 0 ? code : refresh_offset(record);
}

} // namespace

int32_t kvdbEngReadByIndex(kvdbRecord* record, int32_t mode, uint32_t* length)
{
    if (mode < 1 || mode > 4)
        return KVDBRET_BADMODE;
    const KvdbEngineCalls& e = g_kvdbEngineCalls;
    void* buffer = record != nullptr ? record->buffer : nullptr;
    return read_through(
        record, kFilteredMove[mode], nullptr, length,
        [&](int16_t f) {
            switch (mode) {
            case 1: return e.kvReadFirst(f, buffer);
            case 2: return e.kvReadLast(f, buffer);
            case 3: return e.kvReadNext(f, buffer);
            default: return e.kvReadPrev(f, buffer);
            }
        },
        [&](int16_t f) {
            switch (mode) {
            case 1: return e.kvReadFirstVar(f, buffer, length);
            case 2: return e.kvReadLastVar(f, buffer, length);
            case 3: return e.kvReadNextVar(f, buffer, length);
            default: return e.kvReadPrevVar(f, buffer, length);
            }
        });
}

int32_t kvdbEngFindByKey(kvdbRecord* record, void* target, int32_t mode, uint32_t* length)
{
    if (mode < 0 || mode > 4)
        return KVDBRET_BADFINDMODE;
    const KvdbEngineCalls& e = g_kvdbEngineCalls;
    void* buffer = record != nullptr ? record->buffer : nullptr;
    return read_through(
        record, kFilteredFind[mode], target, length,
        [&](int16_t f) {
            switch (mode) {
            case 0: return e.kvReadEqual(f, target, buffer);
            case 1: return e.kvReadLessThan(f, target, buffer);
            case 2: return e.kvReadLessOrEqual(f, target, buffer);
            case 3: return e.kvReadGreaterThan(f, target, buffer);
            default: return e.kvReadGreaterOrEqual(f, target, buffer);
            }
        },
        [&](int16_t f) {
            switch (mode) {
            case 0: return e.kvReadEqualVar(f, target, buffer, length);
            case 1: return e.kvReadLessThanVar(f, target, buffer, length);
            case 2: return e.kvReadLessOrEqualVar(f, target, buffer, length);
            case 3: return e.kvReadGreaterThanVar(f, target, buffer, length);
            default: return e.kvReadGreaterOrEqualVar(f, target, buffer, length);
            }
        });
}
