// What a batch begin takes from the record: the batch filter text, the
// batch range (batchSegmentCount > 0 while one is set; its lower and upper
// keys hold batchRangeKeyLength bytes each, the operators one word per
// segment) and the partial field list (field numbers + 1). None changes
// while a batch runs. Also the mode word's option bits and the state
// accessors.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/batch.h"
#include "tableapi/codes.h"
#include "tableapi/handles.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"

namespace {

// The record when it has no batch running: 0, 4024, 4097.
int32_t idle(void* handle, kvdbRecord** out)
{
    *out = kvdbGetRecord(handle);
    if (*out == nullptr)
        return KVDBRET_NOTRECORD;
    return (*out)->batchNumber != 0 ? KVDBRET_BATCHACTIVE : KVDBRET_OK;
}

void drop_range(kvdbRecord* record)
{
    record->batchLowerKeys = kvdbFree(record->batchLowerKeys);
    record->batchUpperKeys = kvdbFree(record->batchUpperKeys);
    record->batchOperators = kvdbFree(record->batchOperators);
    record->batchSegmentCount = 0;
    record->batchRangeKeyLength = 0;
}

void* copy_of(const void* from, size_t bytes)
{
    void* to = kvdbAllocZero(1, int32_t(bytes > 0 ? bytes : 1));
    if (to != nullptr && from != nullptr)
        std::memcpy(to, from, bytes);
    return to;
}

bool retrieving(const kvdbRecord* record)
{
    const uint32_t mode = record->batchModeWord & 0xFF;
    return record->batchNumber != 0 && mode >= 1 && mode <= 3;
}

} // namespace

uint32_t kvdbBatchEngineFlags(uint32_t modeWord)
{
    static constexpr uint32_t kFlags[][2] = {
        {0x200, 0x100},         {0x400, 0x40000},     {0x800, 0x10},          {0x1000, 0x8000},
        {0x2000, 0x800},        {0x4000, 0x1000},     {0x8000, 0x100000},     {0x10000, 0x80000},
        {0x20000, 0x2000},      {0x40000, 0x8000000}, {0x80000, 0x10000000}, {0x100000, 0x20000000},
    };
    uint32_t flags = 0;
    for (const auto& [bit, flag] : kFlags)
        if ((modeWord & bit) != 0)
            flags |= flag;
    return flags;
}

int32_t kvdbBatchSetFilter(void* handle, const char* text)
{
    kvdbRecord* record = nullptr;
    int32_t code = idle(handle, &record);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (text == nullptr || text[0] == '\0') {
        record->batchFilterText = static_cast<char*>(kvdbFree(record->batchFilterText));
        return KVDBRET_OK;
    }
    if (record->batchFilterText != nullptr || record->dataFilterMode != 0)
        return kvdbRecordFail(record, KVDBRET_BATCHSETUP);
    if ((record->batchFilterText = kvdbStrDup(text)) == nullptr)
        return kvdbRecordFail(record, KVDBRET_NOMEMORY);
    return KVDBRET_OK;
}

int32_t kvdbBatchSetRange(void* handle, int32_t count, const void* lower, const void* upper,
                          const uint32_t* operators)
{
    kvdbRecord* record = nullptr;
    int32_t code = idle(handle, &record);
    if (code == KVDBRET_OK && count < 1)
        code = KVDBRET_BADARG;
    if (code == KVDBRET_OK && record->batchSegmentCount > 0)
        code = KVDBRET_BATCHSETUP;
    if (code == KVDBRET_OK && (lower == nullptr || operators == nullptr))
        code = KVDBRET_NULLVALUE;
    if (code == KVDBRET_OK)
        code = kvdbRecordNavReady(record, &record);
    RecordKeyFacts facts{};
    if (code == KVDBRET_OK)
        code = kvdbRecordKeyFacts(record, &facts);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    const auto length = size_t(facts.length > 0 ? facts.length : 0);
    record->batchLowerKeys = copy_of(lower, length);
    record->batchUpperKeys = upper != nullptr ? copy_of(upper, length) : nullptr;
    record->batchOperators = copy_of(operators, size_t(count) * sizeof(uint32_t));
    if (record->batchLowerKeys == nullptr || (upper != nullptr && record->batchUpperKeys == nullptr) ||
        record->batchOperators == nullptr) {
        drop_range(record);
        return kvdbRecordFail(record, KVDBRET_NOMEMORY);
    }
    record->batchSegmentCount = uint32_t(count);
    record->batchRangeKeyLength = int32_t(length);
    return KVDBRET_OK;
}

int32_t kvdbBatchClearRange(void* handle)
{
    kvdbRecord* record = nullptr;
    if (int32_t code = idle(handle, &record); code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    drop_range(record);
    return KVDBRET_OK;
}

int32_t kvdbRecordAddPartialField(void* handle, int32_t n)
{
    kvdbRecord* record = nullptr;
    int32_t code = idle(handle, &record);
    if (code == KVDBRET_OK && (n < 0 || n > record->slotCount))
        code = KVDBRET_NOSUCHFIELD;
    void* item = reinterpret_cast<void*>(uintptr_t(n) + 1);
    if (code == KVDBRET_OK && PtrArrayIndexOf(record->partialFields, item) >= 0)
        code = KVDBRET_DUPFIELD;
    if (code == KVDBRET_OK && record->partialFields == nullptr &&
        (record->partialFields = PtrArrayCreate()) == nullptr)
        code = KVDBRET_NOMEMORY;
    if (code == KVDBRET_OK)
        code = PtrArrayAppend(record->partialFields, item);
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordClearPartialFields(void* handle)
{
    kvdbRecord* record = nullptr;
    if (int32_t code = idle(handle, &record); code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    record->partialFields = PtrArrayFree(record->partialFields);
    return KVDBRET_OK;
}

uint32_t kvdbRecordHasPartialFields(void* handle)
{
    const kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr && PtrArrayCount(record->partialFields) > 0 ? 1 : 0;
}

uint32_t kvdbBatchIsActive(void* handle)
{
    const kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr && record->batchNumber != 0 ? 1 : 0;
}

uint32_t kvdbBatchMode(void* handle)
{
    const kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr && record->batchNumber != 0 ? record->batchModeWord : 0;
}

uint32_t kvdbBatchLeft(void* handle)
{
    const kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr && retrieving(record) && record->batchLeft > 0 ? uint32_t(record->batchLeft) : 0;
}

uint32_t kvdbBatchSize(void* handle)
{
    const kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr && retrieving(record) ? record->batchSize : 0;
}

uint32_t kvdbBatchTotal(void* handle)
{
    const kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr && retrieving(record) ? record->batchTotal : 0;
}
