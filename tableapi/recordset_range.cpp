// Index ranges of a record. While rangeActive is set the range is defined
// on index file rangeIndexFile in the record's own context, and only there:
// a new range on another index frees the old one, and every free runs with
// that context current.
#include <vector>

#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/handles.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordset.h"

namespace {

int32_t range_on(kvdbRecord* record, int32_t count, const void* lower, const void* upper,
                 const uint32_t* operators, uint32_t option)
{
    int32_t code = kvdbRecordIndexReady(record);
    RecordKeyFacts facts{};
    if (code == KVDBRET_OK)
        code = kvdbRecordKeyFacts(record, &facts);
    if (code != KVDBRET_OK)
        return code;
    // the engine writes mirrored operators back into its words
    std::vector<uint32_t> words(operators, operators + count);
    code = kvdbEngCode(g_kvdbEngineCalls.kvrangeDefine(facts.file, count, lower, upper, words.data()));
    if (code != KVDBRET_OK)
        return code;
    if (record->rangeActive != 0 && record->rangeIndexFile != uint16_t(facts.file))
        g_kvdbEngineCalls.kvrangeFree(int16_t(record->rangeIndexFile));
    record->rangeActive = 1;
    record->rangeIndexFile = uint16_t(facts.file);
    record->rangeFlag = option & 1;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbRecordRangeOnEx(void* handle, int32_t count, const void* lower, const void* upper,
                            const uint32_t* operators, uint32_t option)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    int32_t code = KVDBRET_OK;
    if (record == nullptr)
        code = KVDBRET_NOTRECORD;
    else if (count < 1)
        code = KVDBRET_BADARG;
    else if (lower == nullptr || operators == nullptr)
        code = KVDBRET_NULLVALUE;
    else if ((code = kvdbRecordResolve(handle, true, &record)) == KVDBRET_OK)
        code = range_on(record, count, lower, upper, operators, option);
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordRangeOn(void* handle, int32_t count, const void* lower, const void* upper,
                          const uint32_t* operators)
{
    return kvdbRecordRangeOnEx(handle, count, lower, upper, operators, 0);
}

int32_t kvdbRecordRangeOff(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    int32_t code = KVDBRET_OK;
    // the range lives in the record's context: freed with another one
    // current, it would be that record's range that goes
    if (record->rangeActive != 0 && record->table != nullptr && record->table->isOpen != 0 &&
        record->contextSlot >= 0) {
        code = kvdbRecordUseContextResolved(record);
        if (code == KVDBRET_OK)
            code = kvdbEngCode(g_kvdbEngineCalls.kvrangeFree(int16_t(record->rangeIndexFile)));
    }
    record->rangeActive = 0;
    record->rangeFlag = 0;
    record->rangeIndexFile = 0;
    return kvdbRecordFail(record, code);
}

uint32_t kvdbRecordIsRangeOn(void* handle)
{
    const kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr && record->rangeActive != 0 ? 1 : 0;
}
