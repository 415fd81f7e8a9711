// Reading in the order of the current index: first, last, next, previous
// and n places on, the last by key ordinals on an index, and the skip that
// returns to the record it left when it fails.
#include <cstdlib>
#include <vector>

#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"

namespace {

constexpr int32_t kBeforeRead = 6;
constexpr int32_t kNotFound = 101;

// Mode 5 steps record by record under a data or read filter (the ordinals
// count records a filter rejects) and in physical order.
bool steps_by_record(kvdbRecord* record)
{
    if (record->hasFilter != 0 || record->dataFilterMode != 0)
        return true;
    const int32_t file = kvdbRecordIndexFileNumber(record);
    return file < 0 || file == record->table->dataFile;
}

// One read of mode 1..4 from the record's read source.
int32_t read_once(kvdbRecord* record, int32_t mode)
{
    if (record->rangeActive != 0)
        return kvdbRecordReadInRange(record, mode);
    if (record->setActive != 0) {
        std::vector<uint8_t> prefix(record->setPrefix, record->setPrefix + record->setSignificantLength);
        if (int32_t code = kvdbEngSelectSet(record->setNumber); code != KVDBRET_OK)
            return code;
        record->setSelected = 1;
        return kvdbRecordReadInSet(record, mode, prefix.data());
    }
    if (record->fullTextState != 0)
        return KVDBRET_NOTSUPPORTED;
    return kvdbRecordReadByIndex(record, mode);
}

int32_t move(kvdbRecord* record, int32_t mode, int32_t n)
{
    if (int32_t code = kvdbRecordRunCallback(record, kBeforeRead); code != KVDBRET_OK)
        return code;
    int32_t code = KVDBRET_OK;
    if (mode != KVDB_MOVE_SKIP) {
        code = read_once(record, mode);
    } else if (record->rangeActive == 0 && record->setActive == 0 && record->fullTextState == 0 &&
               !steps_by_record(record)) {
        code = kvdbRecordSkipByOrdinal(record, n);
    } else {
        const int32_t step = n > 0 ? KVDB_MOVE_NEXT : KVDB_MOVE_PREV;
        for (int64_t left = std::llabs(int64_t(n)); left > 0 && code == KVDBRET_OK; --left)
            code = read_once(record, step);
    }
    if (code != KVDBRET_OK)
        return code;
    if (kvdbRecordCallbacksOn(record) && record->callbacks.slot[7] != nullptr) {
        if ((code = kvdbRecordRefresh(record, false)) != KVDBRET_OK)
            return code;
        return kvdbRecordRunCallback(record, 7);
    }
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbRecordFirst(void* handle)
{
    return kvdbRecordMove(handle, KVDB_MOVE_FIRST, 0);
}

int32_t kvdbRecordLast(void* handle)
{
    return kvdbRecordMove(handle, KVDB_MOVE_LAST, 0);
}

int32_t kvdbRecordNext(void* handle)
{
    return kvdbRecordMove(handle, KVDB_MOVE_NEXT, 0);
}

int32_t kvdbRecordMove(void* handle, int32_t mode, int32_t n)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK && (mode < KVDB_MOVE_FIRST || mode > KVDB_MOVE_SKIP))
        code = KVDBRET_BADMODE;
    if (code == KVDBRET_OK && mode == KVDB_MOVE_SKIP && n == 0)
        code = KVDBRET_BADARG;
    if (code == KVDBRET_OK)
        code = kvdbRecordNavReady(record, &record);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    RecordPendingImage kept;
    if ((code = kvdbRecordKeepPending(record, &kept)) != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    code = move(record, mode, n);
    return kvdbRecordFail(record, kvdbRecordAfterRead(record, &kept, code));
}

int32_t kvdbRecordSkip(void* handle, int32_t n)
{
    kvdbRecord* record = kvdbRecordCheck(handle);
    const uint64_t before = record != nullptr ? record->currentOffset : 0;
    const bool pending = record != nullptr && (record->isNew != 0 || record->isChanged != 0);
    const int32_t code = kvdbRecordMove(handle, KVDB_MOVE_SKIP, n);
    // a failed skip of a pending record has put its image back; a stored
    // record returns to where it was, when it was somewhere
    if (code == KVDBRET_OK || record == nullptr || record->table == nullptr || pending || before == 0 ||
        code == KVDBRET_BADARG || code == KVDBRET_NOTACTIVE)
        return code;
    if (kvdbRecordSeek(handle, before) != KVDBRET_OK)
        return kvdbRecordFail(record, KVDBRET_BADMODE);
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordSkipByOrdinal(kvdbRecord* record, int32_t n)
{
    RecordKeyFacts facts{};
    int32_t code = kvdbRecordKeyFacts(record, &facts);
    if (code == KVDBRET_OK && facts.length <= 0)
        code = KVDBRET_NOINDEX;
    if (code == KVDBRET_OK)
        code = kvdbRecordGetKeyBuffer(record, facts.length);
    if (code != KVDBRET_OK)
        return code;
    std::vector<uint8_t> key(size_t(facts.length));
    if ((code = kvdbRecordKeyFromImage(record, facts, key.data(), false)) != KVDBRET_OK)
        return code;
    if (facts.position > 0)
        kvdbRecordKeyPutPosition(facts, key.data(), record->currentOffset);
    uint64_t target = 0;
    if (n >= 1) {
        code = kvdbEngOrdinalKey(facts.file, key.data(), n, record->keyBuffer, &target);
    } else {
        std::vector<uint8_t> first(size_t(facts.length));
        uint64_t firstOffset = 0;
        uint64_t count = 0;
        code = kvdbEngReadKey(record->table->dataFile, facts.file, &firstOffset, first.data(), facts.length,
                              KVDB_MOVE_FIRST);
        if (code == KVDBRET_OK)
            code = kvdbEngRangeEntries(facts.file, first.data(), key.data(), &count);
        const int64_t place = int64_t(count) + n - 1;
        if (code == KVDBRET_OK && place < 0)
            code = kNotFound;
        else if (code == KVDBRET_OK && place == 0)
            target = firstOffset;
        else if (code == KVDBRET_OK)
            code = place > INT32_MAX ? kNotFound
                                     : kvdbEngOrdinalKey(facts.file, first.data(), int32_t(place),
                                                         record->keyBuffer, &target);
    }
    if (code != KVDBRET_OK)
        return code;
    if ((code = kvdbRecordReadAt(record, target)) != KVDBRET_OK)
        return code;
    record->currentOffset = target;
    return KVDBRET_OK;
}
